// The checks that run before the login: whatever the export would refuse without needing
// the service, refused with the same error before the user waits for the network.

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "clash/template.h"
#include "headless/run.h"
#include "platform/files.h"
#include "platform/system.h"

namespace tn::headless {
namespace {

namespace fs = std::filesystem;
using platform::Entry;

constexpr std::size_t kMaxRulesetFile = std::size_t{256} << 20;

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
base::Result<clash::RulesetPlan> planRuleset(const config::Settings& settings,
                                             const fs::path& outputDir) {
  std::optional<base::Error> firstFailure;
  for (const bool tls : {false, true}) {
    std::vector<model::Node> sample(tls ? 1 : 0);
    if (tls) sample[0].Type = "tls";
    base::Result<std::string_view> raw =
        clash::templateText(clash::templateName(sample, settings.RuleTemplate));
    if (!raw) return base::Fail("读取内置模板失败", raw.error());
    base::Result<clash::RulesetPlan> plan =
        clash::planRuleset(clash::cleanTemplate(*raw, false), settings.RulesetDir,
                           outputDir.string(), settings.Places.RulesetSearch);
    if (plan) return plan;
    if (!firstFailure) firstFailure = plan.error();
  }
  return std::unexpected(*firstFailure);
}

// The rule-set folder beside the output can be made, and the first file the copy would
// write can be written there. Files that already hold the source's bytes are not written.
base::Status checkRulesetDestination(const clash::RulesetPlan& plan) {
  if (!plan.NeedsCopy()) return {};
  if (!isFolder(plan.Destination)) {
    if (base::Status s = checkCreatable(plan.Destination); !s) {
      return base::Fail("创建 ruleset 目录失败", s.error());
    }
    return {};
  }
  for (const std::string& name : plan.Names) {
    const fs::path dst = plan.Destination / name;
    base::Result<Entry> e = platform::Lookup(dst);
    if (!e) continue;  // left to the copy to report
    if (e->What == Entry::Kind::Regular) {
      base::Result<std::string> old = platform::ReadFile(dst, kMaxRulesetFile);
      base::Result<std::string> src = platform::ReadFile(plan.Source / name, kMaxRulesetFile);
      if (old && src && *old == *src) continue;
    } else if (e->What != Entry::Kind::Missing) {
      return base::Fail(fmt::format("写入规则文件 {} 失败", name),
                        base::Error(dst.string() + ": 不是普通文件"));
    }
    if (base::Status s = platform::ProbeCreate(plan.Destination /
                                               ("." + name + "." + platform::RandomToken() + ".tmp"));
        !s) {
      return base::Fail(fmt::format("写入规则文件 {} 失败", name), s.error());
    }
    return {};  // a folder that takes one new file takes the others
  }
  return {};
}

}  // namespace

base::Status CheckOutput(const config::Settings& settings, bool forWrite) {
  base::Result<fs::path> cleaned = platform::AbsoluteClean(fs::path(settings.Out));
  if (!cleaned) return std::unexpected(cleaned.error());
  const fs::path target = *cleaned;
  const std::string abs = target.string();
  const fs::path folder = target.parent_path();

  std::optional<clash::RulesetPlan> plan;
  if (settings.OutputFormat != "inline") {
    base::Result<clash::RulesetPlan> found = planRuleset(settings, folder);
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
  if (plan && isFolder(folder)) return checkRulesetDestination(*plan);
  return {};
}

}  // namespace tn::headless
