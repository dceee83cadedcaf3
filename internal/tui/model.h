#pragma once
// The application model of the terminal UI: the screens and the flow between them, the
// messages it reacts to and the commands it asks for. Pure: no terminal, no threads, no clock,
// no file. The terminal driver feeds it messages, carries out its commands (each background
// command answers with exactly one completion message) and draws its frames.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "backend/service.h"
#include "base/error.h"
#include "config/credentials.h"
#include "config/settings.h"
#include "model/types.h"
#include "tui/browser.h"
#include "tui/frame.h"
#include "tui/key.h"
#include "tui/login.h"
#include "tui/options.h"
#include "tui/result.h"
#include "tui/rules.h"

namespace tn::tui {

/// What start-up hands to the terminal UI.
struct Options {
  config::Settings Settings;        ///< after defaults, settings.json and the given options
  config::Credentials Credentials;  ///< after file, environment, options and defaults
  config::Paths Paths;              ///< where the UI writes settings and credentials back
  std::string DebugLog;             ///< debug log file; empty for none
  bool NoAltScreen = false;         ///< draw in the normal screen
  bool NoColor = false;             ///< no colours
  bool SaveCreds = true;            ///< first state of the login form's save box
  bool SettingsFound = false;       ///< settings.json existed at start-up (not consulted)
  std::string Home;                 ///< the home folder, for "~/" in the output path
};

enum class Screen { Login, Loading, Nodes, Options, Exporting, Done, Warnings, Rules };

// ---- Messages ----

/// The terminal's size in cells.
struct Resize {
  int Width = 0;
  int Height = 0;
};
/// A spinner frame is due; ticks of an earlier spinner run are dropped.
struct Tick {
  std::uint64_t Run = 0;
};
/// A step of the running fetch number Seq.
struct FetchProgress {
  std::uint64_t Seq = 0;
  backend::FetchEvent Event;
};
/// The end of fetch number Seq: the result, or why there is none. Index, when set, is the
/// browser's index of that result through the settings' node rules, made beside the fetch so
/// the UI thread need not.
struct FetchDone {
  std::uint64_t Seq = 0;
  base::Result<std::shared_ptr<const backend::FetchResult>> Res;
  std::shared_ptr<const ResultIndex> Index{};
};
/// The end of the export: the written file's path, or why there is none.
struct ExportDone {
  base::Result<std::string> Path;
  model::Stats Stats;
  /// "与上次相比：…" when the export replaced one of our earlier outputs, else empty.
  std::string Changes{};
};
/// The outcome of a save command.
struct SaveDone {
  enum class What { Credentials, Settings };
  What Which = What::Credentials;
  base::Status Result;
};
/// The outcome of a Reveal command.
struct RevealDone {
  base::Status Result;
};
/// The process was asked to end (SIGTERM, SIGHUP): quit with ExitCode, after a running
/// export has finished its file.
struct Terminate {
  int ExitCode = 130;
};
using Msg = std::variant<Key, Resize, Tick, FetchProgress, FetchDone, ExportDone, SaveDone,
                         RevealDone, Terminate>;

// ---- Commands, carried out by the driver in the order given ----

/// Background: log in and fetch with these copies, the nodes as backend::NodeShape::Unfiltered
/// gives them (the model applies the node rules itself); progress as FetchProgress, the end
/// as one FetchDone with the same Seq. Cancelled through Stop.
struct StartFetch {
  std::uint64_t Seq = 0;
  config::Settings Settings;
  config::Credentials Credentials;
  std::stop_source Stop;
};
/// Background: write the nodes of Res at Rows (NodesAt) to the output file, with the
/// counters of ExportStatsOf; the end as one ExportDone carrying those counters. The nodes
/// are copied there, not on the UI thread.
struct StartExport {
  std::shared_ptr<const backend::FetchResult> Res;
  std::vector<std::uint32_t> Rows;
  config::Settings Settings;
};
/// Tells the fetch that uses this source to stop.
struct CancelFetch {
  std::stop_source Stop;
};
/// Deliver Tick after the delay.
struct ScheduleTick {
  Tick Msg;
  std::chrono::milliseconds After{100};
};
/// At once, on the loop: write credentials.json; answer with SaveDone.
struct SaveCredentials {
  std::string Path;
  config::Credentials Credentials;
};
/// At once, on the loop: write settings.json (0644); answer with SaveDone.
struct SaveSettings {
  std::string Path;
  config::Settings Settings;
};
/// Show the written file in the file manager; answered with RevealDone.
struct Reveal {
  std::string Path;
};
/// End the loop.
struct Quit {};
/// Background: let go of data the UI no longer holds (freeing a large fetch result takes
/// longer than a frame); no answer.
struct Discard {
  std::shared_ptr<const void> Data;
};
using Cmd = std::variant<StartFetch, StartExport, CancelFetch, ScheduleTick, SaveCredentials,
                         SaveSettings, Reveal, Quit, Discard>;
using Cmds = std::vector<Cmd>;

/// The eight spinner frames, one every 100 ms.
inline constexpr const char* kSpinnerFrames[8] = {"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "};
inline constexpr std::chrono::milliseconds kSpinnerInterval{100};

class AppModel {
 public:
  /// A model on the login form, filled in from the options' account.
  explicit AppModel(Options options);

  /// The first commands: the spinner's first tick.
  Cmds Init();
  /// Reacts to one message; returns the commands it asks for, possibly none.
  Cmds Update(const Msg& msg);
  /// The whole frame: header, body, error and notice lines (wrapped at the width), footer;
  /// or the size message, wrapped, when the terminal is smaller than 80x24. Never taller
  /// than the terminal: the body gives way to the error lines and the footer. Keeps the
  /// scroll offsets of the screens in range.
  Frame View();

  /// The command that cancels the current fetch context (the driver runs it when the loop
  /// ends, so a fetch still running is told to stop).
  CancelFetch CancelCurrent() const { return {ctx_}; }

  Screen CurrentScreen() const { return screen_; }
  /// True while the key help of the current screen is shown ("?", F1; any key closes it).
  bool HelpShown() const { return help_ && helpScreen_ == screen_; }
  /// The exit code the process should end with: 0, or the Terminate message's.
  int ExitCode() const { return exitCode_; }
  const Options& Opts() const { return opts_; }
  const std::string& ErrMsg() const { return errMsg_; }
  const std::string& Notice() const { return notice_; }
  const std::string& Status() const { return status_; }
  const LoginForm& Login() const { return login_; }
  const Browser& Nodes() const { return browser_; }
  const std::optional<OptionsForm>& Form() const { return opt_; }
  const std::optional<RulesForm>& RulesScreen() const { return rulesForm_; }
  /// What the status line of the node browser says beside the browser's own text: the
  /// rules' effect ("规则: 排除 3,201") and the ticks taken from the last export.
  const std::string& StatusNote() const { return statusNote_; }
  const std::string& DonePath() const { return donePath_; }
  const model::Stats& DoneStats() const { return doneStat_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  Cmds onKey(const Key& key);
  Cmds updateLogin(const Key& key);
  Cmds updateLoading(const Key& key);
  Cmds updateNodes(const Key& key);
  Cmds updateOptions(const Key& key);
  Cmds updateDone(const Key& key);
  Cmds updateWarnings(const Key& key);
  Cmds updateRules(const Key& key);
  bool showNodes(bool keepTicks, std::shared_ptr<const ResultIndex> index = nullptr,
                 Cmds* cmds = nullptr);
  std::vector<std::string> untickedNames() const;
  Cmds onFetchDone(const FetchDone& msg);
  Cmds onExportDone(const ExportDone& msg);
  Cmds quitAfterExport(int exitCode);
  bool opensHelp(const Key& key) const;
  std::vector<Line> helpView() const;
  Cmds startFetch(std::string status);
  ScheduleTick firstTick();
  Line headerView() const;
  std::vector<Line> footerView() const;
  std::vector<Line> bodyView(int height);

  std::stop_source ctx_;  // the context of the next or the running fetch
  Options opts_;
  int width_ = 0;
  int height_ = 0;
  Screen screen_ = Screen::Login;
  LoginForm login_;
  int spinFrame_ = 0;
  std::uint64_t spinRun_ = 0;
  std::string status_;
  std::string progress_;  // the running fetch's progress, shown after the status
  std::string errMsg_;
  std::string notice_;
  Browser browser_;  // holds the last successful fetch's result, through the rules
  std::shared_ptr<const backend::FetchResult> fetched_;  // that result before the rules
  std::optional<RulesForm> rulesForm_;
  std::string statusNote_;
  std::optional<OptionsForm> opt_;
  std::string donePath_;
  model::Stats doneStat_;
  std::string doneChanges_;
  WarningsScreen warnings_;
  Screen warnBack_ = Screen::Nodes;
  std::uint64_t fetchSeq_ = 0;  // number of the last fetch started; older answers are stale
  bool help_ = false;
  Screen helpScreen_ = Screen::Login;
  bool quitWhenExported_ = false;  // Ctrl+C or a signal came during the export
  int exitCode_ = 0;
};

}  // namespace tn::tui
