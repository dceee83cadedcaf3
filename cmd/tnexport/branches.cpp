#include "tnexport/branches.h"

#include <iostream>

#include <fmt/format.h>

#include "base/context.h"
#include "headless/run.h"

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

int RunInteractiveBranch(const StartupState&) {
  std::cerr << "终端界面尚未提供，请使用 --headless 导出\n";
  return 1;
}

}  // namespace tn::cmd
