// The checks that run before the login: whatever the export would refuse without needing
// the service, refused with the same error before the user waits for the network.

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "base/fileio.h"
#include "headless/run.h"
#include "platform/system.h"

namespace tn::headless {
namespace {

namespace fs = std::filesystem;

// Whether making `dir` (with its missing parents) would fail: the nearest existing
// ancestor is not a folder, cannot be looked up, or takes no new entry.
bool creationFails(const fs::path& dir) {
  for (fs::path p = dir;; p = p.parent_path()) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return true;
    if (!ec) {
      if (!fs::is_directory(st)) return true;
      return !platform::ProbeCreate(p / (".tnexport-" + base::RandomToken() + ".tmp"));
    }
    if (!p.has_relative_path()) return true;  // not even the root exists
  }
}

// The error of making `dir`, or nothing when that would work. Nothing is created: a making
// that fails stops at its first folder, and one that would work is left to the export.
base::Status checkCreatable(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec) || !creationFails(dir)) return {};
  return base::MakeDirs(dir, 0755);
}

bool isFolder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The rule-set files of the chosen template family are found, and their folder beside the
// output can be made and written. Which template of the family the export renders depends
// on the nodes (any TLS node picks the TLS one), so finding the files of either is enough.
base::Status checkRuleset(const config::Settings& settings, const fs::path& outputDir,
                          const clash::RulesetPlaces& places) {
  std::optional<base::Error> firstFailure;
  std::vector<std::string> names;
  fs::path source;
  for (const bool tls : {false, true}) {
    std::vector<model::Node> sample(tls ? 1 : 0);
    if (tls) sample[0].Type = "tls";
    base::Result<std::string_view> raw =
        clash::templateText(clash::templateName(sample, settings.RuleTemplate));
    if (!raw) return base::Fail("读取内置模板失败", raw.error());
    base::Result<std::vector<std::string>> needed =
        clash::rulesetFiles(clash::cleanTemplate(*raw, false));
    if (!needed) return std::unexpected(needed.error());
    base::Result<fs::path> found = clash::findRulesetDir(settings.RulesetDir, *needed, places);
    if (found) {
      names = std::move(*needed);
      source = std::move(*found);
      break;
    }
    if (!firstFailure) firstFailure = found.error();
  }
  if (names.empty()) return std::unexpected(*firstFailure);

  base::Result<fs::path> from = base::AbsoluteClean(source);
  if (!from) return std::unexpected(from.error());
  const fs::path to = outputDir / "ruleset";
  if (from->string() == to.string()) return {};  // the files are in place already
  if (!isFolder(to)) {
    if (base::Status s = checkCreatable(to); !s) {
      return base::Fail("创建 ruleset 目录失败", s.error());
    }
    return {};
  }
  const std::string& first = names.front();
  if (base::Status s =
          platform::ProbeCreate(to / ("." + first + "." + base::RandomToken() + ".tmp"));
      !s) {
    return base::Fail(fmt::format("写入规则文件 {} 失败", first), s.error());
  }
  return {};
}

}  // namespace

base::Status CheckOutput(const config::Settings& settings, const clash::RulesetPlaces& places) {
  base::Result<fs::path> target = base::AbsoluteClean(fs::path(settings.Out));
  if (!target) return std::unexpected(target.error());

  if (settings.OutputFormat != "inline") {
    if (base::Status s = checkRuleset(settings, target->parent_path(), places); !s) return s;
  }

  // An output path that is a link is written beside the link's final target.
  fs::path file = *target;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(file, ec))) {
    fs::path resolved = fs::weakly_canonical(file, ec);
    if (!ec) file = std::move(resolved);
  }
  const fs::path folder = file.parent_path();
  if (!isFolder(folder)) {
    if (base::Status s = checkCreatable(folder); !s) return base::Fail("创建目录失败", s.error());
  }
  if (!target->has_filename() || isFolder(*target)) {
    return base::Fail(fmt::format("输出路径是目录: {}", target->string()));
  }
  if (isFolder(folder)) {
    return platform::ProbeCreate(folder / (".tnexport-" + base::RandomToken() + ".tmp"));
  }
  return {};
}

}  // namespace tn::headless
