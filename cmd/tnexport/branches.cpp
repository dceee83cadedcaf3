#include "tnexport/branches.h"

#include <fmt/format.h>

#include <iostream>
#include <optional>

#include "base/context.h"
#include "base/strings.h"
#include "headless/run.h"
#include "platform/system.h"
#include "terminal/run.h"
#include "tui/model.h"

namespace tn::cmd {

int RunHeadlessBranch(const StartupState& state, platform::StopOnSignals* stop) {
  // Ctrl+C and SIGTERM stop the run through its context: the requests end at once, the
  // temporary files go, and the previous output stays as it was. A second one ends the
  // process at once.
  std::optional<platform::StopOnSignals> own;
  if (stop == nullptr) stop = &own.emplace(platform::StopOnSignals::FirstStop::Requests, "已取消\n");
  stop->SetFirstStop(platform::StopOnSignals::FirstStop::Requests);
  base::Context ctx = base::Context::Background();
  ctx.Stop = stop->Token();
  // A "dumb" terminal cannot erase a line.
  const bool live = platform::StderrIsTerminal() && platform::Default().Getenv("TERM") != "dumb";
  const headless::RunOptions options{.DryRun = state.Flags.dryRun,
                                     .LiveProgress = live,
                                     .PasswordFrom = state.PasswordFrom};

  headless::Outcome outcome =
      state.Flags.list
          ? headless::List(ctx, state.Settings, state.Credentials, std::cout, std::cerr, options)
          : headless::Run(ctx, state.Settings, state.Credentials, std::cerr, options);
  if (outcome.Err) {
    std::cerr.flush();
    if (!state.Flags.list) std::cout << outcome.Path << "\n" << std::flush;
    return 0;
  }
  const int code = headless::ExitCodeOf(outcome.Err.error());
  if (code == headless::kCancelledExit) {
    // "已取消", or what was written when the stop came too late to cancel.
    std::cerr << outcome.Err.error().Text() << "\n" << std::flush;
    return code;
  }
  // Error texts quote the service (HTTP bodies, OAuth errors): no control sequence of its
  // reaches the terminal.
  std::cerr << fmt::format("错误: {}\n", base::TerminalText(outcome.Err.error().Text()));
  if (outcome.Hint) std::cerr << *outcome.Hint << "\n";
  std::cerr << std::flush;
  return code;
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
  options.Home = sys.Getenv("HOME").value_or("");
  std::cerr.flush();
  base::Status outcome = terminal::Run(base::Context::Background(), std::move(options), sys);
  if (!outcome) {
    if (const base::ExitCode* code = outcome.error().Find<base::ExitCode>()) {
      std::cerr << outcome.error().Text() << "\n" << std::flush;  // "已取消"
      return code->Code;
    }
    std::cerr << fmt::format("错误: {}\n", outcome.error().Text());
    // A terminal that cannot show the UI can still run an export.
    if (sys.Getenv("TERM") == "dumb") std::cerr << "提示: 脚本化导出请用 --headless\n";
    std::cerr << std::flush;
    return 1;
  }
  return 0;
}

int RunInteractiveBranch(const StartupState& state) {
  return RunInteractiveBranch(state, platform::Default());
}

}  // namespace tn::cmd
