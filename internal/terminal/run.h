#pragma once
// The interactive front end's entry point: prepares colours, the screen mode and the debug
// log, runs the event loop of the UI model until the user quits, and gives the terminal back.

#include "base/context.h"
#include "base/error.h"
#include "platform/system.h"
#include "tui/model.h"

namespace tn::terminal {

/// Runs the terminal UI. Returns no error when the user quit; "打开调试日志失败: ..." when the
/// debug log cannot be opened (nothing is shown then); the terminal's own failure when it
/// cannot be prepared; "已取消" with base::ExitCode 130 (SIGHUP: 129) when SIGTERM, SIGHUP
/// or SIGINT ended it (a running export first finishes its file). Cancelling `ctx` cancels a
/// running fetch. The terminal is restored on every way out.
base::Status Run(const base::Context& ctx, tui::Options options, const platform::System& sys);

}  // namespace tn::terminal
