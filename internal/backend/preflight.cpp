// The checks that run before the login: whatever the export would refuse without needing
// the service, refused with the same error before the user waits for the network.

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "backend/service.h"
#include "clash/template.h"
#include "export/ruleset.h"
#include "platform/files.h"
#include "platform/system.h"

namespace tn::backend {
namespace {

namespace fs = std::filesystem;
using platform::Entry;

bool isFolder(const fs::path& p) {
  base::Result<Entry> e = platform::Lookup(p);
  return e && e->What == Entry::Kind::Directory;
}

// Whether making `dir` (with its missing parents) would fail: the nearest existing
// ancestor is not a folder, cannot be looked up, or takes no new entry.
bool creationFails(const fs::path& dir) {
  for (fs::path p = dir;; p = p.parent_path()) {
    base::Result<Entry> e = platform::Lookup(p);
    if (!e) return true;
    if (e->What == Entry::Kind::Directory) {
      return !platform::ProbeCreate(p / (".tnexport-" + platform::RandomToken() + ".tmp"));
    }
    if (e->What != Entry::Kind::Missing) return true;
    if (!p.has_relative_path()) return true;  // not even the root is there
  }
}

// The error of making `dir`, or nothing when that would work. Nothing is created: a making
// that fails stops at its first folder, and one that would work is left to the export.
base::Status checkCreatable(const fs::path& dir) {
  if (isFolder(dir) || !creationFails(dir)) return {};
  return platform::MakeDirs(dir, 0755);
}

// The rule-set files of the chosen template family, and the folder they are found in.
// Which template of the family the export renders depends on the nodes (any TLS node picks
// the TLS one), so finding the files of either is enough.
base::Result<exporter::RulesetPlan> planRuleset(const config::Settings& settings,
                                                const fs::path& outputDir) {
  std::optional<base::Error> firstFailure;
  for (const bool tls : {false, true}) {
    base::Result<std::vector<std::string>> names = clash::TemplateRulesets(settings.RuleTemplate, tls);
    if (!names) return std::unexpected(names.error());
    base::Result<exporter::RulesetPlan> plan =
        exporter::PlanRuleset(std::move(*names), settings.RulesetDir, outputDir.string(),
                              settings.Places.RulesetSearch);
    if (plan) return plan;
    if (!firstFailure) firstFailure = plan.error();
  }
  return std::unexpected(*firstFailure);
}

}  // namespace

base::Status Preflight(const config::Settings& settings, bool forWrite) {
  base::Result<fs::path> cleaned = platform::AbsoluteClean(fs::path(settings.Out));
  if (!cleaned) return std::unexpected(cleaned.error());
  const fs::path target = *cleaned;
  const std::string abs = target.string();
  const fs::path folder = target.parent_path();

  std::optional<exporter::RulesetPlan> plan;
  if (settings.OutputFormat != "inline") {
    base::Result<exporter::RulesetPlan> found = planRuleset(settings, folder);
    if (!found) return std::unexpected(found.error());
    plan = std::move(*found);
  }

  if (forWrite && !isFolder(folder)) {
    if (base::Status s = checkCreatable(folder); !s) return base::Fail("创建目录失败", s.error());
  }
  if (!target.has_filename()) return base::Fail(fmt::format("输出路径是目录: {}", abs));
  if (base::Result<Entry> e = platform::Lookup(target); e) {
    if (e->What == Entry::Kind::Directory) {
      return base::Fail(fmt::format("输出路径是目录: {}", abs));
    }
    if (e->What == Entry::Kind::Other) {
      return base::Fail(fmt::format("输出路径不是普通文件: {}", abs));
    }
  }
  for (const std::string& own : settings.Places.OwnFiles) {
    if (!own.empty() && platform::SameFile(target, own)) {
      return base::Fail(fmt::format("输出路径是本程序的配置文件: {}", abs));
    }
  }
  if (!forWrite) return {};

  // The new file is made beside the link's final target when the path is a link.
  base::Result<fs::path> final = platform::FollowLinks(target);
  if (!final) return std::unexpected(final.error());
  const fs::path finalFolder = final->parent_path();
  if (finalFolder != folder || isFolder(folder)) {
    if (base::Status s = platform::ProbeCreate(finalFolder / (".tnexport-" +
                                                              platform::RandomToken() + ".tmp"));
        !s) {
      return s;
    }
  }
  if (plan && isFolder(folder)) return exporter::CheckRulesetDestination(*plan);
  return {};
}

}  // namespace tn::backend
