// The rule-set files a template names.

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "base/strings.h"
#include "clash/steps.h"
#include "yaml/parser.h"

namespace tn::clash {
namespace {

using yaml::Event;
using yaml::EventType;

// Only a plain, untagged or null-tagged scalar counts as null, when it is empty or one of the four
// null spellings; a quoted "null" is text, not null.
bool isNull(const Event& ev) {
  if (ev.Type != EventType::Scalar || ev.Style != yaml::ScalarStyle::Plain) return false;
  if (!ev.Tag.empty() && ev.Tag != "tag:yaml.org,2002:null") return false;
  return ev.Value.empty() || ev.Value == "~" || ev.Value == "null" || ev.Value == "Null" ||
         ev.Value == "NULL";
}

// The last element of a provider path, as a path's base name is taken: trailing separators
// dropped, "." for an empty path. On Windows both slashes separate.
std::string baseName(std::string path) {
  // On POSIX the preferred separator is '/', so a backslash stays part of the name there.
  constexpr bool kWindows = std::filesystem::path::preferred_separator == '\\';
  const auto isSep = [](char c) { return c == '/' || (kWindows && c == '\\'); };
  if (path.empty()) return ".";
  while (!path.empty() && isSep(path.back())) path.pop_back();
  // A path of nothing but separators, such as "///", reduces to "/", which validName rejects.
  if (path.empty()) return "/";
  // Scan back to the last separator: "rules/ad.yaml/" loses its trailing slash, then yields
  // "ad.yaml".
  std::size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1])) --i;
  return path.substr(i);
}

// A provider path with no usable file name yields one of these names, for example "" gives "."
// from baseName.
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
  // A stream that holds no document has no providers, which is not an error here.
  if (ev->Type != EventType::DocumentStart) return {};
  base::Result<Event> root = parser.Next();
  if (!root) return std::unexpected(root.error());
  if (isNull(*root)) return {};
  if (root->Type != EventType::MappingStart) return base::Fail("顶层不是映射");
  // Only the first "rule-providers" key is read; any later key of that name is skipped like any
  // other.
  bool seen = false;
  for (;;) {
    base::Result<Event> key = parser.Next();
    if (!key) return std::unexpected(key.error());
    if (key->Type == EventType::MappingEnd) return {};
    const bool wanted = !seen && key->Type == EventType::Scalar && key->Value == "rule-providers";
    // A key may itself be a collection; skipping the rest of it leaves the next event at the
    // value.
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
    // A null "rule-providers" adds no paths, and the remaining top-level keys are still read.
    if (isNull(*value)) continue;
    if (value->Type != EventType::MappingStart) return base::Fail("rule-providers 不是映射");
    for (;;) {
      base::Result<Event> name = parser.Next();
      if (!name) return std::unexpected(name.error());
      if (name->Type == EventType::MappingEnd) break;
      // A provider name that is not a scalar appears as an empty name in error messages.
      const std::string provider = name->Type == EventType::Scalar ? name->Value : "";
      if (base::Result<Event> n = yaml::SkipNode(parser, *name); !n) {
        return std::unexpected(n.error());
      }
      base::Result<Event> body = parser.Next();
      if (!body) return std::unexpected(body.error());
      // A provider with a null body, or with no "path" field, keeps the empty path; rulesetFiles
      // then fails on it.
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
            // When "path" appears twice, the last one wins.
            path = isNull(*v) ? "" : v->Value;
          } else if (base::Result<Event> s = yaml::SkipNode(parser, *v); !s) {
            return std::unexpected(s.error());
          }
        }
      } else if (!isNull(*body)) {
        return base::Fail(fmt::format("规则集 {} 不是映射", provider));
      }
      // There is one entry per provider, even when two providers share a path; rulesetFiles
      // removes duplicates.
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
    // Any invalid path fails the whole call, even when other providers are valid.
    if (!validName(name)) return base::Fail("rule-providers 路径非法: " + base::Quote(path));
    // A linear search keeps the first copy of each name: "a/x.yaml" and "b/x.yaml" give one
    // "x.yaml".
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  // An empty mapping and a missing key both end here, as does a template that has no document.
  if (names.empty()) return base::Fail("模板没有 rule-providers");
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tn::clash
