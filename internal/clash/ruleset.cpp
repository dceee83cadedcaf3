// The rule-set files of a template: which names it needs, where they are found on this
// machine, and their copy into the "ruleset" folder beside the output.

#include <fmt/format.h>

#include <algorithm>

#include "base/strings.h"
#include "clash/template.h"
#include "platform/files.h"
#include "yaml/parser.h"

namespace tn::clash {
namespace {

namespace fs = std::filesystem;
using yaml::Event;
using yaml::EventType;

constexpr std::size_t kMaxRulesetFile = std::size_t{256} << 20;
constexpr std::string_view kTempSuffix = ".tmp";

// A temporary of StageRuleset: "." + file name + "." + random token + ".tmp".
bool isRulesetTemp(std::string_view name) {
  constexpr std::size_t kTail = 1 + platform::kTokenLength + kTempSuffix.size();
  if (name.size() < kTail + 2 || !name.starts_with('.')) return false;
  return platform::IsTempName(name.substr(name.size() - kTail), ".", kTempSuffix);
}

bool isNull(const Event& ev) {
  if (ev.Type != EventType::Scalar || ev.Style != yaml::ScalarStyle::Plain) return false;
  if (!ev.Tag.empty() && ev.Tag != "tag:yaml.org,2002:null") return false;
  return ev.Value.empty() || ev.Value == "~" || ev.Value == "null" || ev.Value == "Null" ||
         ev.Value == "NULL";
}

// The last element of a provider path, as a path's base name is taken: trailing separators
// dropped, "." for an empty path. On Windows both slashes separate.
std::string baseName(std::string path) {
  constexpr bool kWindows = fs::path::preferred_separator == '\\';
  const auto isSep = [](char c) { return c == '/' || (kWindows && c == '\\'); };
  if (path.empty()) return ".";
  while (!path.empty() && isSep(path.back())) path.pop_back();
  if (path.empty()) return "/";
  std::size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1])) --i;
  return path.substr(i);
}

bool validName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name != "ruleset" && name != "/" &&
         name.find('\0') == std::string::npos;
}

// Reads the providers' paths of the template's "rule-providers" mapping.
base::Status readProviderPaths(std::string_view text, std::vector<std::string>& paths) {
  yaml::Parser parser(text);
  base::Result<Event> ev = parser.Next();  // stream start
  if (ev) ev = parser.Next();
  if (!ev) return std::unexpected(ev.error());
  if (ev->Type != EventType::DocumentStart) return {};
  base::Result<Event> root = parser.Next();
  if (!root) return std::unexpected(root.error());
  if (isNull(*root)) return {};
  if (root->Type != EventType::MappingStart) return base::Fail("顶层不是映射");
  bool seen = false;
  for (;;) {
    base::Result<Event> key = parser.Next();
    if (!key) return std::unexpected(key.error());
    if (key->Type == EventType::MappingEnd) return {};
    const bool wanted = !seen && key->Type == EventType::Scalar && key->Value == "rule-providers";
    if (base::Result<Event> k = yaml::SkipNode(parser, *key); !k) return std::unexpected(k.error());
    base::Result<Event> value = parser.Next();
    if (!value) return std::unexpected(value.error());
    if (!wanted) {
      if (base::Result<Event> v = yaml::SkipNode(parser, *value); !v) {
        return std::unexpected(v.error());
      }
      continue;
    }
    seen = true;
    if (isNull(*value)) continue;
    if (value->Type != EventType::MappingStart) return base::Fail("rule-providers 不是映射");
    for (;;) {
      base::Result<Event> name = parser.Next();
      if (!name) return std::unexpected(name.error());
      if (name->Type == EventType::MappingEnd) break;
      const std::string provider = name->Type == EventType::Scalar ? name->Value : "";
      if (base::Result<Event> n = yaml::SkipNode(parser, *name); !n) {
        return std::unexpected(n.error());
      }
      base::Result<Event> body = parser.Next();
      if (!body) return std::unexpected(body.error());
      std::string path;
      if (body->Type == EventType::MappingStart) {
        for (;;) {
          base::Result<Event> field = parser.Next();
          if (!field) return std::unexpected(field.error());
          if (field->Type == EventType::MappingEnd) break;
          const bool isPath = field->Type == EventType::Scalar && field->Value == "path";
          if (base::Result<Event> f = yaml::SkipNode(parser, *field); !f) {
            return std::unexpected(f.error());
          }
          base::Result<Event> v = parser.Next();
          if (!v) return std::unexpected(v.error());
          if (isPath) {
            if (v->Type != EventType::Scalar) {
              return base::Fail(fmt::format("规则集 {} 的 path 不是文本", provider));
            }
            path = isNull(*v) ? "" : v->Value;
          } else if (base::Result<Event> s = yaml::SkipNode(parser, *v); !s) {
            return std::unexpected(s.error());
          }
        }
      } else if (!isNull(*body)) {
        return base::Fail(fmt::format("规则集 {} 不是映射", provider));
      }
      paths.push_back(std::move(path));
    }
  }
}

}  // namespace

base::Result<std::vector<std::string>> rulesetFiles(std::string_view templateText) {
  std::vector<std::string> paths;
  if (base::Status s = readProviderPaths(templateText, paths); !s) {
    return base::Fail("解析 rule-providers 失败", s.error());
  }
  std::vector<std::string> names;
  for (const std::string& path : paths) {
    std::string name = baseName(path);
    if (!validName(name)) return base::Fail("rule-providers 路径非法: " + base::Quote(path));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  if (names.empty()) return base::Fail("模板没有 rule-providers");
  std::sort(names.begin(), names.end());
  return names;
}

bool hasRulesetFiles(const fs::path& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    base::Result<platform::Entry> e = platform::Lookup(dir / name);
    if (!e || e->What == platform::Entry::Kind::Missing ||
        e->What == platform::Entry::Kind::Directory) {
      return false;
    }
  }
  return true;
}

base::Result<fs::path> findRulesetDir(const std::string& chosen,
                                      const std::vector<std::string>& names,
                                      const std::vector<std::string>& search) {
  if (!chosen.empty()) {
    if (hasRulesetFiles(chosen, names)) return fs::path(chosen);
    return base::Fail("ruleset 目录缺少文件: " + chosen);
  }
  for (const std::string& dir : search) {
    if (!dir.empty() && hasRulesetFiles(dir, names)) return fs::path(dir);
  }
  return base::Fail(fmt::format(
      "未找到 ruleset（需要 {} 个规则文件）；请把 ruleset 放在 exe 同目录，或用 --ruleset-dir 指定",
      names.size()));
}

base::Result<RulesetPlan> planRuleset(std::string_view templateText, const std::string& rulesetDir,
                                      const std::string& outputDir,
                                      const std::vector<std::string>& search) {
  base::Result<std::vector<std::string>> names = rulesetFiles(templateText);
  if (!names) return std::unexpected(names.error());
  base::Result<fs::path> source = findRulesetDir(rulesetDir, *names, search);
  if (!source) return std::unexpected(source.error());
  if (outputDir.empty()) return base::Fail("输出目录为空");

  base::Result<fs::path> from = platform::AbsoluteClean(*source);
  if (!from) return std::unexpected(from.error());
  base::Result<fs::path> to = platform::AbsoluteClean(fs::path(outputDir) / "ruleset");
  if (!to) return std::unexpected(to.error());
  return RulesetPlan{std::move(*names), std::move(*from), std::move(*to)};
}

base::Result<StagedRuleset> StageRuleset(const RulesetPlan& plan) {
  StagedRuleset staged;
  staged.destination_ = plan.Destination;
  if (!plan.NeedsCopy()) return staged;

  if (base::Status s = platform::MakeDirs(plan.Destination, 0755); !s) {
    return base::Fail("创建 ruleset 目录失败", s.error());
  }
  platform::RemoveStaleTemps(plan.Destination, isRulesetTemp);
  for (const std::string& name : plan.Names) {
    const fs::path src = plan.Source / name;
    // A FIFO or a device would block the read or never end; only plain files are copied.
    if (base::Result<platform::Entry> e = platform::Lookup(src);
        e && e->What != platform::Entry::Kind::Regular) {
      return base::Fail(fmt::format("读取规则文件 {} 失败", name),
                        base::Error("read " + src.string() + ": 不是普通文件"));
    }
    base::Result<std::string> bytes = platform::ReadFile(src, kMaxRulesetFile);
    if (!bytes) return base::Fail(fmt::format("读取规则文件 {} 失败", name), bytes.error());
    // A file that already holds these bytes is left as it is. A folder or a special file
    // in the way is found now, before any file is renamed.
    const fs::path dst = plan.Destination / name;
    if (base::Result<platform::Entry> e = platform::Lookup(dst); e) {
      if (e->What == platform::Entry::Kind::Regular) {
        base::Result<std::string> old = platform::ReadFile(dst, kMaxRulesetFile);
        if (old && *old == *bytes) continue;
      } else if (e->What != platform::Entry::Kind::Missing) {
        return base::Fail(fmt::format("写入规则文件 {} 失败", name),
                          base::Error(dst.string() + ": 不是普通文件"));
      }
    }
    platform::AtomicWrite how;
    how.TempPrefix = "." + name + ".";
    how.TempSuffix = kTempSuffix;
    how.Mode = 0644;
    base::Result<platform::PendingFile> pending = platform::PendingFile::Write(dst, *bytes, how);
    if (!pending) return base::Fail(fmt::format("写入规则文件 {} 失败", name), pending.error());
    staged.files_.push_back({name, std::move(*pending)});
  }
  staged.count_ = plan.Names.size();
  return staged;
}

base::Status StagedRuleset::Commit() {
  for (File& f : files_) {
    if (base::Status s = f.Pending.Commit(); !s) {
      return base::Fail(fmt::format("写入规则文件 {} 失败", f.Name), s.error());
    }
  }
  // The renames are done; a folder that cannot be flushed does not undo them.
  if (!files_.empty()) (void)platform::SyncDir(destination_);
  files_.clear();
  return {};
}

}  // namespace tn::clash
