#include "clash/template.h"

#include "clash/steps.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "platform/memory.h"
#include "yaml/parser.h"

namespace tn::base::resources {
std::string_view clash_ss_smart();
std::string_view clash_ss_smart_lite();
std::string_view clash_tls_smart();
std::string_view clash_tls_smart_lite();
}  // namespace tn::base::resources

namespace tn::clash {
namespace {

using yaml::Event;
using yaml::EventType;

// ---- markers ----

// Replaces every "<marker>[ \t]*\r?\n?" that starts a line ("^" of a multi-line pattern:
// the text start or just after a LF).
std::string replaceMarker(std::string_view text, std::string_view marker,
                          std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const bool lineStart = i == 0 || text[i - 1] == '\n';
    if (lineStart && text.substr(i, marker.size()) == marker) {
      std::size_t j = i + marker.size();
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
      if (j < text.size() && text[j] == '\r') ++j;
      if (j < text.size() && text[j] == '\n') ++j;
      out += replacement;
      i = j;
      continue;
    }
    out += text[i++];
  }
  return out;
}

// CR CR LF and CR LF (and a lone CR) become LF.
std::string normaliseLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') {
      ++j;  // CR CR LF
    }
    if (j < text.size() && text[j] == '\n') i = j;
    out += '\n';
  }
  return out;
}

// ---- the top-level mapping of a template, as byte ranges ----

struct Pair {
  std::string key;  // empty for keys that are not scalars (never matched)
  std::size_t keyBegin = 0;
  std::size_t colonEnd = 0;  // just after the ':' that ends the key
  bool hasContent = false;   // the value has text of its own (not an empty null)
  bool contentOnKeyLine = false;
  std::size_t contentEnd = 0;  // end of the value's last text (scalar, alias, flow end)
  bool singleScalar = false;   // the value is one scalar
  std::size_t scalarBegin = 0;
};

struct TopLevel {
  std::vector<Pair> pairs;
  std::size_t indent = 0;  // column of the keys
};

std::size_t lineStartOf(std::string_view text, std::size_t pos) {
  const std::size_t nl = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// Just past the LF that ends the line holding `pos` (or the text's end).
std::size_t lineEndOf(std::string_view text, std::size_t pos) {
  const std::size_t nl = text.find('\n', pos);
  return nl == std::string_view::npos ? text.size() : nl + 1;
}

// The ':' after a key: blanks, line breaks and comments may stand between them.
base::Result<std::size_t> colonAfter(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == ':') return pos + 1;
    if (c == '#') {
      pos = lineEndOf(text, pos);
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos;
  }
  return base::Fail(fmt::format("找不到键后的冒号 (位置 {})", pos));
}

bool zeroWidth(const Event& ev) { return ev.Begin == ev.End; }

// Reads one value whose first event is `first`, recording where its text lies.
base::Status readValue(yaml::Parser& parser, const Event& first, std::string_view text,
                       Pair& pair) {
  const std::size_t keyLine = lineStartOf(text, pair.keyBegin);
  auto note = [&](const Event& ev) {
    if (zeroWidth(ev)) return;  // an empty null, or a block end placed at the next token
    if (!pair.hasContent) {
      pair.hasContent = true;
      pair.contentOnKeyLine = lineStartOf(text, ev.Begin) == keyLine;
    }
    std::size_t end = ev.End;
    if (ev.Type == EventType::Scalar &&
        (ev.Style == yaml::ScalarStyle::Literal || ev.Style == yaml::ScalarStyle::Folded)) {
      // A block scalar's range runs on to the line of whatever follows it (a comment or
      // the next key): its text ends at its last non-blank character.
      while (end > ev.Begin && (text[end - 1] == ' ' || text[end - 1] == '\t' ||
                                text[end - 1] == '\n' || text[end - 1] == '\r')) {
        --end;
      }
    }
    pair.contentEnd = std::max(pair.contentEnd, end);
  };
  if (first.Type == EventType::Scalar || first.Type == EventType::Alias) {
    note(first);
    if (first.Type == EventType::Scalar && !zeroWidth(first)) {
      pair.singleScalar = true;
      pair.scalarBegin = first.Begin;
    }
    return {};
  }
  // A collection: block start and end events carry no text of their own; flow ones do.
  std::vector<bool> flow{first.Flow};
  if (first.Flow) note(first);
  while (!flow.empty()) {
    base::Result<Event> ev = parser.Next();
    if (!ev) return std::unexpected(ev.error());
    switch (ev->Type) {
      case EventType::SequenceStart:
      case EventType::MappingStart:
        flow.push_back(ev->Flow);
        if (ev->Flow) note(*ev);
        break;
      case EventType::SequenceEnd:
      case EventType::MappingEnd:
        if (flow.back()) note(*ev);
        flow.pop_back();
        break;
      case EventType::Scalar:
      case EventType::Alias:
        note(*ev);
        break;
      default:
        return base::Fail("YAML 意外结束");
    }
  }
  return {};
}

// The pairs of the document's top-level mapping; `notMapping` is set when the document is
// empty or its top level is something else.
base::Result<TopLevel> readTopLevel(std::string_view text, bool& notMapping) {
  notMapping = false;
  yaml::Parser parser(text);
  TopLevel top;
  base::Result<Event> ev = parser.Next();  // stream start
  if (!ev) return std::unexpected(ev.error());
  ev = parser.Next();
  if (!ev) return std::unexpected(ev.error());
  if (ev->Type != EventType::DocumentStart) {
    notMapping = true;
    return top;
  }
  base::Result<Event> root = parser.Next();
  if (!root) return std::unexpected(root.error());
  if (root->Type != EventType::MappingStart) {
    notMapping = true;
    return top;
  }
  if (root->Flow) return base::Fail("顶层映射必须是块格式");
  bool first = true;
  for (;;) {
    base::Result<Event> key = parser.Next();
    if (!key) return std::unexpected(key.error());
    if (key->Type == EventType::MappingEnd) break;
    Pair pair;
    pair.keyBegin = key->Begin;
    if (first) {
      top.indent = key->Column;
      first = false;
    }
    if (key->Type == EventType::Scalar) pair.key = key->Value;
    base::Result<Event> last = yaml::SkipNode(parser, *key);
    if (!last) return std::unexpected(last.error());
    base::Result<std::size_t> colon = colonAfter(text, last->End);
    if (!colon) return std::unexpected(colon.error());
    pair.colonEnd = *colon;
    pair.contentEnd = pair.colonEnd;
    base::Result<Event> value = parser.Next();
    if (!value) return std::unexpected(value.error());
    if (base::Status s = readValue(parser, *value, text, pair); !s) {
      return std::unexpected(s.error());
    }
    top.pairs.push_back(std::move(pair));
  }
  // The rest of the stream must read as well.
  for (;;) {
    base::Result<Event> rest = parser.Next();
    if (!rest) return std::unexpected(rest.error());
    if (rest->Type == EventType::StreamEnd) break;
  }
  return top;
}

// ---- edits ----

// What an edit writes after its text: nothing, or one of the two lists, written straight
// into the output.
enum class Block { None, Proxies, Groups };

struct Edit {
  std::size_t begin = 0, end = 0;
  std::string text;
  Block block = Block::None;
};

std::string indentLines(std::string_view block, std::size_t indent) {
  if (indent == 0) return std::string(block);
  const std::string pad(indent, ' ');
  std::string out;
  std::size_t i = 0;
  while (i < block.size()) {
    const std::size_t e = lineEndOf(block, i);
    out += pad;
    out.append(block.substr(i, e - i));
    i = e;
  }
  return out;
}

// The value of `pair` becomes the scalar `value`; a comment after it on its line stays.
Edit scalarEdit(std::string_view text, const Pair& pair, const std::string& value) {
  if (!pair.hasContent) return {pair.colonEnd, pair.colonEnd, " " + value};
  if (pair.contentOnKeyLine) return {pair.colonEnd, pair.contentEnd, " " + value};
  const std::size_t end = lineEndOf(text, pair.contentEnd);
  const bool lf = end > 0 && text[end - 1] == '\n';
  return {pair.colonEnd, end, " " + value + (lf ? "\n" : "")};
}

// The value of `pair` becomes the block text `block`, then `list` (lines indented relative
// to the key, ending in LF). The key line, with a comment on it, stays when the old value
// began below.
Edit blockEdit(std::string_view text, const Pair& pair, std::string_view block, Block list) {
  if (pair.hasContent && pair.contentOnKeyLine) {
    return {pair.colonEnd, lineEndOf(text, pair.contentEnd), "\n" + std::string(block), list};
  }
  const std::size_t keyLineEnd = lineEndOf(text, pair.colonEnd);
  const std::size_t end = pair.hasContent ? lineEndOf(text, pair.contentEnd) : keyLineEnd;
  const bool lf = keyLineEnd > 0 && text[keyLineEnd - 1] == '\n';
  return {keyLineEnd, end, (lf ? "" : "\n") + std::string(block), list};
}

std::size_t pairEnd(std::string_view text, const Pair& pair) {
  return lineEndOf(text, std::max(pair.colonEnd, pair.contentEnd));
}

// The first document node of a marshalled value, as a check that the text is one YAML list.
base::Status checkValue(std::string_view block) {
  yaml::Parser parser(block);
  base::Result<Event> ev = parser.Next();
  if (ev) ev = parser.Next();
  if (!ev) return std::unexpected(ev.error());
  if (ev->Type != EventType::DocumentStart) return base::Fail("空 YAML 节点");
  for (;;) {
    ev = parser.Next();
    if (!ev) return std::unexpected(ev.error());
    if (ev->Type == EventType::StreamEnd) return {};
  }
}

base::Status readsBack(std::string_view text) {
  yaml::Parser parser(text);
  for (;;) {
    base::Result<Event> ev = parser.Next();
    if (!ev) return std::unexpected(ev.error());
    if (ev->Type == EventType::StreamEnd) return {};
  }
}

}  // namespace

namespace {

template <class Nodes>
std::string nameOf(const Nodes& nodes, std::string_view ruleTemplate) {
  const bool tls =
      std::any_of(nodes.begin(), nodes.end(), [](const model::Node& n) { return n.Type == "tls"; });
  return fmt::format("templates/Clash_{}_{}.yaml", tls ? "tls" : "ss",
                     ruleTemplate == "lite" ? "smart_lite" : "smart");
}

}  // namespace

std::string templateName(const std::vector<model::Node>& nodes, std::string_view ruleTemplate) {
  return nameOf(nodes, ruleTemplate);
}

base::Result<std::string_view> templateText(std::string_view name) {
  namespace res = base::resources;
  if (name == "templates/Clash_ss_smart.yaml") return res::clash_ss_smart();
  if (name == "templates/Clash_ss_smart_lite.yaml") return res::clash_ss_smart_lite();
  if (name == "templates/Clash_tls_smart.yaml") return res::clash_tls_smart();
  if (name == "templates/Clash_tls_smart_lite.yaml") return res::clash_tls_smart_lite();
  return base::Fail(fmt::format("open {}: 没有这个资源", name));
}

std::string cleanTemplate(std::string_view text, bool adBlock) {
  std::string out = replaceMarker(text, "{tunnel}", "");
  out = replaceMarker(out, "{Clash-rule}", "");
  return replaceMarker(out, "{Ad-block}", adBlock ? "- RULE-SET,reject,REJECT\n" : "");
}

base::Result<std::string> renderText(std::string_view cleaned, const ProxySet& set,
                                     const TemplateOptions& options) {
  const std::string text = normaliseLineEnds(cleaned);
  bool notMapping = false;
  base::Result<TopLevel> top = readTopLevel(text, notMapping);
  if (!top) return base::Fail("解析内置模板失败", top.error());
  if (notMapping) return base::Fail("内置模板顶层不是映射");

  const std::size_t indent = top->indent;
  const auto find = [&](std::string_view key) -> const Pair* {
    for (const Pair& p : top->pairs) {
      if (p.key == key) return &p;
    }
    return nullptr;
  };
  std::vector<Edit> edits;
  std::string appended;  // keys the template lacks, written after its last pair
  const auto setScalar = [&](std::string_view key, const std::string& value) {
    if (const Pair* p = find(key)) {
      edits.push_back(scalarEdit(text, *p, value));
    } else {
      appended += std::string(indent, ' ') + std::string(key) + ": " + value + "\n";
    }
  };
  // A list under a key of the template's own is written straight into the output when it
  // needs no extra indent; otherwise, and for `fixed` text, the block is spelled out here.
  const auto setBlock = [&](std::string_view key, Block list, std::string_view fixed) {
    const Pair* p = find(key);
    if (p != nullptr && list != Block::None && indent == 0) {
      edits.push_back(blockEdit(text, *p, "", list));
      return;
    }
    const std::string block = list == Block::Proxies  ? MarshalProxies(set.Proxies)
                              : list == Block::Groups ? MarshalGroups(set.Groups)
                                                      : std::string(fixed);
    const std::string indented = indentLines(block, indent);
    if (p != nullptr) {
      edits.push_back(blockEdit(text, *p, indented, Block::None));
    } else {
      appended += std::string(indent, ' ') + std::string(key) + ":\n" + indented;
    }
  };

  setScalar("mixed-port", std::to_string(options.MixedPort));
  setScalar("allow-lan", options.AllowLan ? "true" : "false");
  setScalar("bind-address", options.AllowLan ? "0.0.0.0" : "127.0.0.1");
  setBlock("proxies", Block::Proxies, {});
  setBlock("proxy-groups", Block::Groups, {});
  setBlock("tun", Block::None, "  enable: false\n");
  if (const Pair* p = find("external-controller-pipe")) {
    edits.push_back({lineStartOf(text, p->keyBegin), pairEnd(text, *p), "", Block::None});
  }
  if (!appended.empty()) {
    // An empty mapping has no pairs; the template is then nothing but comments.
    std::size_t at = top->pairs.empty() ? text.size() : pairEnd(text, top->pairs.back());
    if (at > 0 && text[at - 1] != '\n') appended.insert(0, "\n");
    edits.push_back({at, at, std::move(appended), Block::None});
  }

  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(text.size() + YamlSizeHint(set) + 256);
  platform::PreferLargePages(out.data(), out.capacity());
  std::size_t pos = 0;
  for (const Edit& e : edits) {
    out.append(text, pos, e.begin - pos);
    out += e.text;
    if (e.block == Block::Proxies) AppendProxies(out, set.Proxies);
    if (e.block == Block::Groups) AppendGroups(out, set.Groups);
    pos = std::max(pos, e.end);
  }
  out.append(text, pos, std::string::npos);

  // One read of the whole text; only when it fails are the lists read on their own, to
  // name the part at fault.
  if (!options.ReadBack) return out;
  if (base::Status s = readsBack(out); !s) {
    if (base::Status v = checkValue(MarshalProxies(set.Proxies)); !v) {
      return base::Fail("生成 proxies 失败", v.error());
    }
    if (base::Status v = checkValue(MarshalGroups(set.Groups)); !v) {
      return base::Fail("生成 proxy-groups 失败", v.error());
    }
    return base::Fail("序列化模板失败", s.error());
  }
  return out;
}

namespace {

std::string nameFor(bool tls, std::string_view ruleTemplate) {
  return fmt::format("templates/Clash_{}_{}.yaml", tls ? "tls" : "ss",
                     ruleTemplate == "lite" ? "smart_lite" : "smart");
}

// `Nodes` is a const std::vector (the nodes stay the caller's) or model::NodeLists (used up).
template <class Nodes>
base::Result<Rendered> render(Nodes&& nodes, const TemplateOptions& options) {
  if (nodes.empty()) return base::Fail("没有可用节点");
  if (options.MixedPort < 1 || options.MixedPort > 65535) {
    return base::Fail(fmt::format("混合端口非法: {}", options.MixedPort));
  }
  const std::string name = nameOf(nodes, options.RuleTemplate);
  base::Result<ProxySet> set =
      BuildProxySet(std::forward<Nodes>(nodes), options.Group, options.IncludeDirect);
  if (!set) return std::unexpected(set.error());
  base::Result<std::string_view> raw = templateText(name);
  if (!raw) return base::Fail("读取内置模板失败", raw.error());
  const std::string cleaned = cleanTemplate(*raw, options.AdBlock);
  base::Result<std::vector<std::string>> rulesets = rulesetFiles(cleaned);
  if (!rulesets) return std::unexpected(rulesets.error());
  base::Result<std::string> text = renderText(cleaned, *set, options);
  if (!text) return std::unexpected(text.error());
  return Rendered{std::move(*text), std::move(*rulesets)};
}

}  // namespace

base::Result<Rendered> RenderTemplate(const std::vector<model::Node>& nodes,
                                      const TemplateOptions& options) {
  return render(nodes, options);
}

base::Result<Rendered> RenderTemplate(model::NodeLists&& nodes, const TemplateOptions& options) {
  return render(std::move(nodes), options);
}

base::Result<std::vector<std::string>> TemplateRulesets(std::string_view ruleTemplate, bool tls) {
  base::Result<std::string_view> raw = templateText(nameFor(tls, ruleTemplate));
  if (!raw) return base::Fail("读取内置模板失败", raw.error());
  return rulesetFiles(cleanTemplate(*raw, false));
}

}  // namespace tn::clash
