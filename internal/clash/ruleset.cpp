// The rule-set files of a template: which names it needs, where they are found on this
// machine, and their copy into the "ruleset" folder beside the output.

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/fileio.h"
#include "base/strings.h"
#include "clash/template.h"
#include "platform/system.h"
#include "yaml/parser.h"

namespace tn::clash {
namespace {

namespace fs = std::filesystem;
using yaml::Event;
using yaml::EventType;

constexpr std::size_t kMaxRulesetFile = std::size_t{256} << 20;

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

RulesetPlaces RulesetPlaces::FromSystem() {
  const platform::System& sys = platform::Default();
  RulesetPlaces places;
  if (base::Result<fs::path> exe = sys.ExecutablePath()) places.Executable = *exe;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) places.WorkingDir = std::move(cwd);
  places.LocalAppData = sys.Getenv("LOCALAPPDATA");
  if (base::Result<fs::path> data = sys.LocalDataDir()) places.LocalDataDir = *data;
  return places;
}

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
    std::error_code ec;
    const fs::file_status st = fs::status(dir / name, ec);
    if (ec || !fs::exists(st) || fs::is_directory(st)) return false;
  }
  return true;
}

base::Result<fs::path> findRulesetDir(const std::string& chosen,
                                      const std::vector<std::string>& names,
                                      const RulesetPlaces& places) {
  if (!chosen.empty()) {
    if (hasRulesetFiles(chosen, names)) return fs::path(chosen);
    return base::Fail("ruleset 目录缺少文件: " + chosen);
  }
  std::vector<fs::path> candidates;
  if (places.Executable) {
    const fs::path exeDir = places.Executable->parent_path();
    candidates.push_back((exeDir / "ruleset").lexically_normal());
    candidates.push_back((exeDir / ".." / "ruleset").lexically_normal());
  }
  if (places.WorkingDir) candidates.push_back((*places.WorkingDir / "ruleset").lexically_normal());
  if (places.LocalAppData && !places.LocalAppData->empty()) {
    candidates.push_back(
        (fs::path(*places.LocalAppData) / "Tarnhaven" / "ruleset").lexically_normal());
  } else if (places.LocalDataDir && !places.LocalDataDir->empty()) {
    candidates.push_back((*places.LocalDataDir / "Tarnhaven" / "ruleset").lexically_normal());
  }
  std::string searched;
  for (const fs::path& dir : candidates) {
    if (hasRulesetFiles(dir, names)) return dir;
    searched += (searched.empty() ? "" : ", ") + dir.string();
  }
  return base::Fail(fmt::format(
      "未找到 ruleset（需要 {} 个规则文件）；请把 ruleset 放在 exe 同目录，或用 --ruleset-dir 指定\n"
      "已查找: {}",
      names.size(), searched.empty() ? "（无可查找的位置）" : searched));
}

base::Status copyRuleset(std::string_view templateText, const std::string& rulesetDir,
                         const std::string& outputDir, const RulesetPlaces& places) {
  base::Result<std::vector<std::string>> names = rulesetFiles(templateText);
  if (!names) return std::unexpected(names.error());
  base::Result<fs::path> source = findRulesetDir(rulesetDir, *names, places);
  if (!source) return std::unexpected(source.error());
  if (outputDir.empty()) return base::Fail("输出目录为空");

  base::Result<fs::path> from = base::AbsoluteClean(*source);
  if (!from) return std::unexpected(from.error());
  base::Result<fs::path> to = base::AbsoluteClean(fs::path(outputDir) / "ruleset");
  if (!to) return std::unexpected(to.error());
  if (from->string() == to->string()) return {};

  if (base::Status s = base::MakeDirs(*to, 0755); !s) {
    return base::Fail("创建 ruleset 目录失败", s.error());
  }
  for (const std::string& name : *names) {
    const fs::path src = *from / name;
    // A FIFO or a device would block the read or never end; only plain files are copied.
    std::error_code ec;
    const fs::file_status st = fs::status(src, ec);
    if (!ec && !fs::is_regular_file(st)) {
      return base::Fail(fmt::format("读取规则文件 {} 失败", name),
                        base::Error("read " + src.string() + ": 不是普通文件"));
    }
    base::Result<std::string> bytes = base::ReadFile(src, kMaxRulesetFile);
    if (!bytes) return base::Fail(fmt::format("读取规则文件 {} 失败", name), bytes.error());
    base::AtomicWrite how;
    how.TempPrefix = "." + name + ".";
    how.TempSuffix = ".tmp";
    how.Mode = 0644;
    if (base::Status s = base::ReplaceFile(*to / name, *bytes, how); !s) {
      return base::Fail(fmt::format("写入规则文件 {} 失败", name), s.error());
    }
  }
  return {};
}

}  // namespace tn::clash
