#include "tnexport/branches.h"

#include <iostream>

#include <fmt/format.h>

#include "base/context.h"
#include "headless/run.h"
#include "platform/system.h"

namespace tn::cmd {

int RunHeadlessBranch(const StartupState& state) {
  // Ctrl+C and SIGTERM stop the run through its context: the requests end at once, the
  // temporary files go, and the previous output stays as it was.
  const platform::StopOnSignals stop;
  base::Context ctx = base::Context::Background();
  ctx.Stop = stop.Token();
  // A "dumb" terminal cannot erase a line.
  const bool live = platform::StderrIsTerminal() && platform::Default().Getenv("TERM") != "dumb";
  const headless::RunOptions options{.LiveProgress = live, .PasswordFrom = state.PasswordFrom};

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
    std::cerr << "已取消\n" << std::flush;
    return code;
  }
  std::cerr << fmt::format("错误: {}\n", outcome.Err.error().Text());
  if (outcome.Hint) std::cerr << *outcome.Hint << "\n";
  std::cerr << std::flush;
  return code;
}

int RunInteractiveBranch(const StartupState&) {
  std::cerr << "终端界面尚未提供，请使用 --headless 导出\n";
  return 1;
}

}  // namespace tn::cmd
