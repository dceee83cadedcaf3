// The rule-set files beside an "mrs" output: the search for them, and the "ruleset" folder
// staged whole and swapped in with one rename.

#include "export/ruleset.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/files.h"

namespace tn::exporter {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxRulesetFile = std::size_t{256} << 20;
// A staged folder this old belongs to a run that was killed.
constexpr auto kStaleAge = std::chrono::minutes(10);

// ".ruleset.<random>.tmp": a folder being filled, or the old folder after a swap.
// ".ruleset.<random>.old": the old folder renamed away when the names cannot be swapped.
std::string prefixOf(const fs::path& target) { return "." + target.filename().string() + "."; }

fs::path besideTarget(const fs::path& target, std::string_view suffix) {
  return target.parent_path() / (prefixOf(target) + platform::RandomToken() + std::string(suffix));
}

bool isFolder(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

// Puts back an old folder that a run killed between its two renames left without a
// replacement, and removes what killed runs left beside the folder: old folders, and staged
// ones that no running export can still be filling.
void recover(const fs::path& target) {
  const fs::path parent = target.parent_path();
  const std::string prefix = prefixOf(target);
  std::vector<fs::path> olds, staged;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!isFolder(it->path())) continue;
    if (platform::IsTempName(name, prefix, ".old")) olds.push_back(it->path());
    if (platform::IsTempName(name, prefix, ".tmp")) staged.push_back(it->path());
  }
  std::error_code missing;
  if (!olds.empty() && fs::symlink_status(target, missing).type() == fs::file_type::not_found) {
    // The newest one was in place last.
    const auto age = [](const fs::path& p) {
      std::error_code e;
      return fs::last_write_time(p, e);
    };
    auto newest = std::max_element(olds.begin(), olds.end(), [&](const fs::path& a, const fs::path& b) {
      return age(a) < age(b);
    });
    if (platform::Rename(*newest, target)) olds.erase(newest);
  }
  for (const fs::path& p : olds) (void)platform::RemoveTree(p);
  const auto before = fs::file_time_type::clock::now() - kStaleAge;
  for (const fs::path& p : staged) {
    std::error_code e;
    const fs::file_time_type changed = fs::last_write_time(p, e);
    if (!e && changed < before) (void)platform::RemoveTree(p);
  }
}

// The folder at `target` (links followed): whether it is there, or the error of making it.
base::Result<bool> existingFolder(const fs::path& target) {
  base::Result<platform::Entry> e = platform::Lookup(target);
  if (!e) return base::Fail("创建 ruleset 目录失败", e.error());
  if (e->What == platform::Entry::Kind::Missing) return false;
  if (e->What != platform::Entry::Kind::Directory) {
    return base::Fail("创建 ruleset 目录失败", base::SystemError("mkdir", target.string(), ENOTDIR));
  }
  return true;
}

// Whether the old folder's copy of `name` already holds `bytes`; fails when something that
// is no plain file stands there.
base::Result<bool> unchanged(const fs::path& folder, const std::string& name,
                             const std::string& bytes) {
  const fs::path dst = folder / name;
  base::Result<platform::Entry> e = platform::Lookup(dst);
  if (!e) return false;  // left to the write to report
  if (e->What == platform::Entry::Kind::Missing) return false;
  if (e->What != platform::Entry::Kind::Regular) {
    return base::Fail(fmt::format("写入规则文件 {} 失败", name),
                      base::Error(dst.string() + ": 不是普通文件"));
  }
  base::Result<std::string> old = platform::ReadFile(dst, kMaxRulesetFile);
  return old && *old == bytes;
}

base::Result<std::string> readSource(const RulesetPlan& plan, const std::string& name) {
  const fs::path src = plan.Source / name;
  // A FIFO or a device would block the read or never end; only plain files are copied.
  if (base::Result<platform::Entry> e = platform::Lookup(src);
      e && e->What != platform::Entry::Kind::Regular) {
    return base::Fail(fmt::format("读取规则文件 {} 失败", name),
                      base::Error("read " + src.string() + ": 不是普通文件"));
  }
  base::Result<std::string> bytes = platform::ReadFile(src, kMaxRulesetFile);
  if (!bytes) return base::Fail(fmt::format("读取规则文件 {} 失败", name), bytes.error());
  return bytes;
}

// A hard link of `from` at `to`, or a copy where the file system has no links.
base::Status linkOrCopy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (!ec) return {};
  fs::copy_file(from, to, ec);
  if (ec) return std::unexpected(base::SystemError("link", from.string() + " " + to.string(), ec.value()));
  return {};
}

// The entries of `from` in `to`, but those named in `skip`: files linked, links copied as
// links, folders made anew and filled alike.
base::Status mirror(const fs::path& from, const fs::path& to,
                    const std::vector<std::string>& skip) {
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    const fs::path dst = to / name;
    std::error_code e;
    const fs::file_type type = fs::symlink_status(it->path(), e).type();
    if (e) return std::unexpected(base::SystemError("stat", it->path().string(), e.value()));
    if (type == fs::file_type::regular) {
      if (base::Status s = linkOrCopy(it->path(), dst); !s) return s;
    } else if (type == fs::file_type::symlink) {
      fs::copy_symlink(it->path(), dst, e);
      if (e) return std::unexpected(base::SystemError("symlink", dst.string(), e.value()));
    } else if (type == fs::file_type::directory) {
      fs::create_directory(dst, it->path(), e);
      if (e) return std::unexpected(base::SystemError("mkdir", dst.string(), e.value()));
      if (base::Status s = mirror(it->path(), dst, {}); !s) return s;
    } else {
      return base::Fail(it->path().string() + ": 不是普通文件、链接或目录");
    }
  }
  if (ec) return std::unexpected(base::SystemError("open", from.string(), ec.value()));
  return {};
}

// Makes a new empty folder beside `target` with a name of its own (".ruleset.<random>.tmp").
base::Result<fs::path> makeFolder(const fs::path& target) {
  for (int attempt = 0;; ++attempt) {
    const fs::path dir = besideTarget(target, ".tmp");
    std::error_code ec;
    if (fs::create_directory(dir, ec) && !ec) return dir;
    const int error = ec ? ec.value() : EEXIST;
    if (error != EEXIST || attempt == 99) {
      return std::unexpected(base::SystemError("mkdir", dir.string(), error));
    }
  }
}

}  // namespace

bool HasRulesetFiles(const fs::path& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    base::Result<platform::Entry> e = platform::Lookup(dir / name);
    if (!e || e->What == platform::Entry::Kind::Missing ||
        e->What == platform::Entry::Kind::Directory) {
      return false;
    }
  }
  return true;
}

base::Result<fs::path> FindRulesetDir(const std::string& chosen,
                                      const std::vector<std::string>& names,
                                      const std::vector<std::string>& search) {
  if (!chosen.empty()) {
    if (HasRulesetFiles(chosen, names)) return fs::path(chosen);
    return base::Fail("ruleset 目录缺少文件: " + chosen);
  }
  std::string searched;
  for (const std::string& dir : search) {
    if (dir.empty()) continue;
    if (HasRulesetFiles(dir, names)) return fs::path(dir);
    searched += (searched.empty() ? "" : ", ") + dir;
  }
  return base::Fail(fmt::format(
      "未找到 ruleset（需要 {} 个规则文件）；请把 ruleset 放在 exe 同目录，或用 --ruleset-dir 指定\n"
      "已查找: {}",
      names.size(), searched.empty() ? "（无可查找的位置）" : searched));
}

base::Result<RulesetPlan> PlanRuleset(std::vector<std::string> names, const std::string& rulesetDir,
                                      const std::string& outputDir,
                                      const std::vector<std::string>& search) {
  base::Result<fs::path> source = FindRulesetDir(rulesetDir, names, search);
  if (!source) return std::unexpected(source.error());
  if (outputDir.empty()) return base::Fail("输出目录为空");
  base::Result<fs::path> from = platform::AbsoluteClean(*source);
  if (!from) return std::unexpected(from.error());
  base::Result<fs::path> to = platform::AbsoluteClean(fs::path(outputDir) / "ruleset");
  if (!to) return std::unexpected(to.error());
  return RulesetPlan{std::move(names), std::move(*from), std::move(*to)};
}

StagedRuleset::StagedRuleset(StagedRuleset&& other) noexcept
    : destination_(std::move(other.destination_)),
      target_(std::move(other.target_)),
      staged_(std::exchange(other.staged_, {})),
      replaces_(other.replaces_),
      committed_(other.committed_),
      count_(other.count_) {}

StagedRuleset& StagedRuleset::operator=(StagedRuleset&& other) noexcept {
  if (this != &other) {
    if (!staged_.empty()) (void)platform::RemoveTree(staged_);
    destination_ = std::move(other.destination_);
    target_ = std::move(other.target_);
    staged_ = std::exchange(other.staged_, {});
    replaces_ = other.replaces_;
    committed_ = other.committed_;
    count_ = other.count_;
  }
  return *this;
}

StagedRuleset::~StagedRuleset() {
  // Before Commit the new folder, after it the old one.
  if (!staged_.empty()) (void)platform::RemoveTree(staged_);
}

base::Status StagedRuleset::Commit() {
  if (staged_.empty() || committed_) return {};
  const auto failed = [](base::Error e) { return base::Fail("写入规则文件失败", std::move(e)); };
  if (!replaces_) {
    if (base::Status s = platform::Rename(staged_, target_); !s) return failed(s.error());
    staged_.clear();
  } else {
    base::Result<bool> swapped = platform::Exchange(staged_, target_);
    if (!swapped) return failed(swapped.error());
    if (!*swapped) {
      // Two renames. A run killed between them leaves no folder at the target and the old
      // one under its ".old" name, which the next run puts back.
      const fs::path old = besideTarget(target_, ".old");
      if (base::Status s = platform::Rename(target_, old); !s) return failed(s.error());
      if (base::Status s = platform::Rename(staged_, target_); !s) {
        (void)platform::Rename(old, target_);
        return failed(s.error());
      }
      staged_ = old;
    }
  }
  committed_ = true;
  // The swap is done; a folder that cannot be flushed does not undo it.
  (void)platform::SyncDir(target_.parent_path());
  return {};
}

void StagedRuleset::DropOld() {
  if (!committed_ || staged_.empty()) return;
  (void)platform::RemoveTree(staged_);
  staged_.clear();
}

base::Result<StagedRuleset> StageRuleset(const RulesetPlan& plan) {
  StagedRuleset staged;
  staged.destination_ = plan.Destination;
  if (!plan.NeedsCopy()) return staged;

  base::Result<fs::path> target = platform::FollowLinks(plan.Destination);
  if (!target) return base::Fail("创建 ruleset 目录失败", target.error());
  staged.target_ = *target;
  if (base::Status s = platform::MakeDirs(target->parent_path(), 0755); !s) {
    return base::Fail("创建 ruleset 目录失败", s.error());
  }
  recover(*target);
  base::Result<bool> exists = existingFolder(*target);
  if (!exists) return std::unexpected(exists.error());
  staged.replaces_ = *exists;

  std::vector<std::string> bytes;
  std::vector<bool> same;
  bool changed = !*exists;
  for (const std::string& name : plan.Names) {
    base::Result<std::string> read = readSource(plan, name);
    if (!read) return std::unexpected(read.error());
    bool kept = false;
    if (*exists) {
      base::Result<bool> u = unchanged(*target, name, *read);
      if (!u) return std::unexpected(u.error());
      kept = *u;
    }
    changed = changed || !kept;
    same.push_back(kept);
    bytes.push_back(std::move(*read));
  }
  staged.count_ = plan.Names.size();
  if (!changed) return staged;  // every file is in place already

  base::Result<fs::path> made = makeFolder(*target);
  if (!made) return base::Fail("创建 ruleset 目录失败", made.error());
  const fs::path dir = *made;
  staged.staged_ = dir;  // from here on removed on every way out
  if (*exists) {
    if (base::Status s = mirror(*target, dir, plan.Names); !s) {
      return base::Fail("复制 ruleset 目录失败", s.error());
    }
  }
  for (std::size_t i = 0; i < plan.Names.size(); ++i) {
    const std::string& name = plan.Names[i];
    if (same[i] && linkOrCopy(*target / name, dir / name)) continue;
    platform::AtomicWrite how;
    how.TempPrefix = "." + name + ".";
    how.TempSuffix = ".tmp";
    how.Mode = 0644;
    if (base::Status s = platform::ReplaceFile(dir / name, bytes[i], how); !s) {
      return base::Fail(fmt::format("写入规则文件 {} 失败", name), s.error());
    }
    std::string().swap(bytes[i]);
  }
  (void)platform::SyncDir(dir);
  return staged;
}

base::Status CheckRulesetDestination(const RulesetPlan& plan) {
  if (!plan.NeedsCopy()) return {};
  base::Result<fs::path> target = platform::FollowLinks(plan.Destination);
  if (!target) return base::Fail("创建 ruleset 目录失败", target.error());
  if (!isFolder(target->parent_path())) return {};  // made by the output's own folder check
  base::Result<bool> exists = existingFolder(*target);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) {
    bool changed = false;
    for (const std::string& name : plan.Names) {
      base::Result<std::string> read = readSource(plan, name);
      if (!read) return {};  // left to the export, which reads them again
      base::Result<bool> u = unchanged(*target, name, *read);
      if (!u) return std::unexpected(u.error());
      if (!*u) {
        changed = true;
        break;
      }
    }
    if (!changed) return {};
  }
  base::Result<fs::path> probe = makeFolder(*target);
  if (!probe) return base::Fail("创建 ruleset 目录失败", probe.error());
  (void)platform::RemovePath(*probe);
  return {};
}

}  // namespace tn::exporter
