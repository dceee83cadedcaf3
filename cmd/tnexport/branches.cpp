#include "tnexport/branches.h"

#include <fmt/format.h>

#include <iostream>

#include "base/context.h"
#include "headless/run.h"
#include "terminal/run.h"
#include "tui/model.h"

namespace tn::cmd {

int RunHeadlessBranch(const StartupState& state) {
  headless::Outcome outcome =
      headless::Run(base::Context::Background(), state.Settings, state.Credentials, std::cerr,
                    nullptr, {.DryRun = state.Flags.dryRun});
  if (outcome.Err) {
    std::cerr.flush();
    std::cout << outcome.Path << "\n" << std::flush;
    return 0;
  }
  std::cerr << fmt::format("错误: {}\n", outcome.Err.error().Text()) << std::flush;
  return headless::ExitCodeOf(outcome.Err.error());
}

int RunInteractiveBranch(const StartupState& state, const platform::System& sys) {
  if (!sys.StdioIsConsole()) {
    std::cerr << "tnexport 需要交互式终端；脚本化导出请用 --headless\n";
    return 1;
  }
  tui::Options options;
  options.Settings = state.Settings;
  options.Credentials = state.Credentials;
  options.Paths = state.Paths;
  options.DebugLog = state.Flags.debugLog;
  options.NoAltScreen = state.Flags.noAltScreen;
  options.NoColor = state.Flags.noColor;
  options.SaveCreds = true;
  options.SettingsFound = state.SettingsFound;
  std::cerr.flush();
  base::Status outcome = terminal::Run(base::Context::Background(), std::move(options), sys);
  if (!outcome) {
    std::cerr << fmt::format("错误: {}\n", outcome.error().Text()) << std::flush;
    return 1;
  }
  return 0;
}

int RunInteractiveBranch(const StartupState& state) {
  return RunInteractiveBranch(state, platform::Default());
}

}  // namespace tn::cmd
