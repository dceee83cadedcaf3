// tnexport --check FILE [--home DIR]

#include <fmt/format.h>

#include <map>

#include "platform/files.h"
#include "check/check.h"
#include "tnexport/branches.h"

namespace tn::cmd {
namespace {

// Beyond this many lines of one kind of finding (the same ignored key on every TLS proxy,
// the same missing group in every rule) the rest are counted, not listed.
constexpr std::size_t kSameFindings = 20;

}  // namespace

// Resolves the path, picks the client home, runs check::CheckFile, prints the findings with
// repeats folded, then a one-line tally on err; exit 2 covers a bad path and a report that could
// not be made.
int RunCheckBranch(const Flags& flags, std::ostream& out, std::ostream& err) {
  base::Result<std::filesystem::path> file = platform::AbsoluteClean(flags.check);
  // An empty --check value is also rejected with exit 2, even if AbsoluteClean accepted it.
  if (!file || flags.check.empty()) {
    err << fmt::format("错误: 配置文件路径非法: {}\n", flags.check);
    return 2;
  }
  check::Options options;
  if (flags.home.empty()) {
    // Without --home, the client home is taken to be the checked file's own directory.
    options.Home = file->parent_path();
  } else {
    base::Result<std::filesystem::path> home = platform::AbsoluteClean(flags.home);
    if (!home) {
      err << fmt::format("错误: 主目录路径非法: {}\n", home.error().Text());
      return 2;
    }
    options.Home = *home;
  }
  base::Result<check::Report> report = check::CheckFile(*file, options);
  if (!report) {
    err << fmt::format("错误: {}\n", report.error().Text());
    return 2;
  }
  using Kind = std::pair<check::Severity, std::string>;
  std::map<Kind, std::size_t> shown, hidden;
  for (const check::Finding& f : report->Findings) {
    // Every finding is counted per (severity, code); from the 21st of a kind on it is only
    // tallied, so 25 alike give 20 lines and "另有 5 处".
    if (++shown[{f.Level, f.Code}] > kSameFindings) {
      ++hidden[{f.Level, f.Code}];
      continue;
    }
    out << check::FormatFinding(f) << "\n";
  }
  // Counts the report carries without findings are merged into the same tally lines as the ones
  // folded here.
  for (const auto& [code, n] : report->MoreProblems) hidden[{check::Severity::Problem, code}] += n;
  for (const auto& [code, n] : report->MoreWarnings) hidden[{check::Severity::Warning, code}] += n;
  // The std::map keeps the tally lines ordered by severity, then by code.
  for (const auto& [kind, n] : hidden) {
    out << fmt::format("…… 另有 {} 处同类{}（{}）\n", n,
                       kind.first == check::Severity::Problem ? "问题" : "警告", kind.second);
  }
  out.flush();
  const std::size_t problems = report->Problems();
  if (report->Findings.empty()) {
    err << fmt::format("{}：未发现问题\n", file->string());
  } else {
    err << fmt::format("{}：问题 {}，警告 {}\n", file->string(), problems, report->Warnings());
  }
  // Warnings alone still give exit 0.
  return problems > 0 ? 1 : 0;
}

}  // namespace tn::cmd
