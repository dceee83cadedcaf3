#include "check/previous.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <type_traits>

#include "base/strings.h"
#include "check/scalar.h"

namespace tn::check {
namespace {

// A line outside the proxies has a key, a list item, a comment or nothing. The structure
// is followed the way a YAML reader follows block indentation; anything beyond the simple
// block subset below makes the reader give up.
constexpr std::size_t kMaxLevels = 64;
// libyaml refuses an implicit key longer than 1024 characters; ours are short.
constexpr std::size_t kMaxKey = 128;
// The file is read in pieces of this size.
constexpr std::size_t kPiece = std::size_t{256} << 10;
// Characters that start something other than a plain scalar, and the reserved "@" and "`".
constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";

constexpr std::array<bool, 256> kIsIndicator = [] {
  std::array<bool, 256> t{};
  for (char c : kIndicators) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

bool isIndicator(char c) { return kIsIndicator[static_cast<unsigned char>(c)]; }

bool isKeyStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool isKeyChar(char c) { return isKeyStart(c) || c == '-' || c == '_' || c == '.'; }

// "key:" or "key: rest": the key and what follows ": " (empty when nothing does).
bool splitKey(std::string_view c, std::string_view& key, std::string_view& rest) {
  if (c.empty() || !isKeyStart(c[0])) return false;
  std::size_t i = 1;
  while (i < c.size() && i <= kMaxKey && isKeyChar(c[i])) ++i;
  if (i > kMaxKey || i == c.size() || c[i] != ':') return false;
  key = c.substr(0, i);
  if (i + 1 == c.size()) {
    rest = {};
    return true;
  }
  if (c[i + 1] != ' ') return false;
  rest = c.substr(i + 2);
  return true;
}

std::string_view trimLeft(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

std::string_view trimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

// Characters a YAML reader refuses or reads as a line break, and the ones our writer never
// leaves raw (a byte-order mark, non-characters).
bool accepted(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return false;
  return r != 0x2028 && r != 0x2029 && r != 0xFEFF && r != 0xFFFE && r != 0xFFFF;
}

// The end of the line that starts at `pos` (the index of its "\n", or the text's size),
// or nothing when the line is not valid UTF-8 or holds a control character, a tab or a line
// break other than "\n". (A character cut by the line feed does not decode, as no byte of
// one is a line feed.)
std::optional<std::size_t> lineEnd(std::string_view s, std::size_t pos) {
  for (std::size_t i = pos; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') return i;
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    if (c < 0x80 || base::Utf8Width(s, i) == 0) return std::nullopt;
    if (!accepted(base::DecodeCodePoint(s, i))) return std::nullopt;
  }
  return s.size();
}

// A single-quoted scalar starting at s[0]; `end` is the index after its closing quote.
// `out` (may be null) gets its text. False when the line ends first.
bool singleQuoted(std::string_view s, std::size_t& end, std::string* out) {
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] != '\'') {
      if (out) out->push_back(s[i]);
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '\'') {
      if (out) out->push_back('\'');
      ++i;
      continue;
    }
    end = i + 1;
    return true;
  }
  return false;
}

// A double-quoted scalar starting at s[0], with the escapes our writer uses. False when the
// line ends first or on another escape.
bool doubleQuoted(std::string_view s, std::size_t& end, std::string* out) {
  for (std::size_t i = 1; i < s.size();) {
    const char c = s[i];
    if (c == '"') {
      end = i + 1;
      return true;
    }
    if (c != '\\') {
      if (out) out->push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) return false;
    const char e = s[i + 1];
    i += 2;
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '0': plain = '\0'; break;
      case 'a': plain = '\a'; break;
      case 'b': plain = '\b'; break;
      case 't': plain = '\t'; break;
      case 'n': plain = '\n'; break;
      case 'v': plain = '\v'; break;
      case 'f': plain = '\f'; break;
      case 'r': plain = '\r'; break;
      case 'e': plain = '\x1b'; break;
      case 'x':
      case 'u': {
        const std::size_t digits = e == 'x' ? 2 : 4;
        if (s.size() - i < digits) return false;
        char32_t r = 0;
        for (std::size_t k = 0; k < digits; ++k) {
          const int h = base::HexValue(s[i + k]);
          if (h < 0) return false;
          r = r * 16 + static_cast<char32_t>(h);
        }
        if (r >= 0xD800 && r <= 0xDFFF) return false;  // libyaml refuses surrogates
        i += digits;
        if (out) base::AppendCodePoint(*out, r);
        continue;
      }
      default:
        return false;
    }
    if (out) out->push_back(plain);
  }
  return false;
}

// What may follow a scalar or flow list on its line: nothing, or a comment.
bool restIsComment(std::string_view s) {
  const std::string_view t = trimLeft(s);
  return t.empty() || (t.size() < s.size() && t[0] == '#');
}

// Whether `v` holds ": " or " #": one pass for both.
bool hasPairStop(std::string_view v) {
  const auto pairAt = [&](std::size_t k) {
    return v[k] == ':' ? k + 1 < v.size() && v[k + 1] == ' ' : k > 0 && v[k - 1] == ' ';
  };
  for (std::size_t i = 0; i < v.size(); ++i) {
    if ((v[i] == ':' || v[i] == '#') && pairAt(i)) return true;
  }
  return false;
}

// A plain scalar that a YAML reader reads in block context as exactly this text: it starts
// with no space or indicator, ends with no space or colon, and holds no ": " and no " #".
bool plainAsItStands(std::string_view v) {
  if (v.empty() || v[0] == ' ' || isIndicator(v[0])) return false;
  if (v.back() == ' ' || v.back() == ':') return false;
  return !hasPairStop(v);
}

// A block-context scalar that fills the rest of a line (with a comment after it, maybe).
bool blockScalar(std::string_view v) {
  std::size_t end = 0;
  if (v[0] == '\'') return singleQuoted(v, end, nullptr) && restIsComment(v.substr(end));
  if (v[0] == '"') return doubleQuoted(v, end, nullptr) && restIsComment(v.substr(end));
  const std::size_t hash = v.find(" #");
  if (hash != std::string_view::npos) v = v.substr(0, hash);
  return plainAsItStands(trimRight(v));
}

// "[a, 'b', c]" on one line, without nesting.
bool flowList(std::string_view v) {
  std::size_t i = 1;
  const auto spaces = [&] {
    while (i < v.size() && v[i] == ' ') ++i;
  };
  spaces();
  if (i < v.size() && v[i] == ']') return restIsComment(v.substr(i + 1));
  for (;;) {
    if (i >= v.size()) return false;
    const std::string_view item = v.substr(i);
    std::size_t end = 0;
    if (item[0] == '\'' || item[0] == '"') {
      if (!(item[0] == '\'' ? singleQuoted(item, end, nullptr)
                            : doubleQuoted(item, end, nullptr))) {
        return false;
      }
    } else {
      if (isIndicator(item[0]) || item[0] == ' ') return false;
      end = item.find_first_of(",]");
      if (end == std::string_view::npos) return false;
      if (item.substr(0, end).find_first_of("[]{}#:") != std::string_view::npos) return false;
    }
    i += end;
    spaces();
    if (i >= v.size()) return false;
    if (v[i] == ']') return restIsComment(v.substr(i + 1));
    if (v[i] != ',') return false;
    ++i;
    spaces();
  }
}

// ---- The proxies -------------------------------------------------------------------------

// The keys our writer puts in a proxy entry, in its order.
enum Field : unsigned {
  kName,
  kType,
  kServer,
  kPort,
  kCipher,
  kPassword,
  kUsername,
  kUdp,
  kTls,
  kSni,
  kNetwork,
  kAlpn,
  kTfo,
  kSkipCertVerify,
  kNoField,
};

Field fieldOf(std::string_view key) {
  static constexpr std::string_view kKeys[] = {
      "name", "type",    "server", "port", "cipher", "password", "username",
      "udp",  "tls",     "sni",    "network", "alpn", "tfo",    "skip-cert-verify"};
  // Told apart by length and first byte before the bytes are compared: once per line.
  for (unsigned f = 0; f < kNoField; ++f) {
    const std::string_view k = kKeys[f];
    if (k.size() == key.size() && k[0] == key[0] && k == key) return static_cast<Field>(f);
  }
  return kNoField;
}

// One string field of an entry, decoded. The text is a copy: the lines of an entry need
// not stay in memory until its end.
struct Value {
  bool present = false;
  bool plain = false;
  std::string text;
};

// A scalar that fills the rest of a line: plain, or quoted with nothing after it. False for
// anything else (a null, a comment, a block scalar, an anchor or tag).
bool scalarValue(std::string_view raw, Value& out) {
  if (raw.empty()) return false;
  out.present = true;
  out.plain = false;
  const char quote = raw[0];
  if (quote != '\'' && quote != '"') {
    out.plain = true;
    out.text.assign(raw);
    return plainAsItStands(raw);
  }
  // Most quoted values have no escape: their text is what stands between the quotes.
  if (raw.size() >= 2 && raw.back() == quote &&
      raw.find_first_of(quote == '"' ? "\"\\" : "'", 1) == raw.size() - 1) {
    out.text.assign(raw.substr(1, raw.size() - 2));
    return true;
  }
  out.text.clear();
  std::size_t end = 0;
  const bool ok = quote == '\'' ? singleQuoted(raw, end, &out.text)
                                : doubleQuoted(raw, end, &out.text);
  return ok && end == raw.size();
}

// What a string field receives, as the client's weakly typed decoder hands it over: nothing
// for a null, the decimal or exponent form of a number, the text itself otherwise. `buf`
// holds a converted text.
std::optional<std::string_view> received(const Value& v, std::string& buf) {
  if (!v.present) return std::nullopt;
  if (!v.plain) return v.text;
  Typed t = Resolve(v.text, true, "");
  switch (t.Kind) {
    case Resolved::Null:
      return std::nullopt;
    case Resolved::Int:
    case Resolved::Float:
      buf = std::move(t.Text);
      return buf;
    default:
      return v.text;
  }
}

// The text a credential adds to the comparison: the string itself, or the typed form of a
// plain scalar that is not one (empty for a null).
std::string_view credential(const Value& v, std::string& buf) {
  if (!v.present) return {};
  if (!v.plain) return v.text;
  Typed t = Resolve(v.text, true, "");
  if (t.Kind == Resolved::Str) return v.text;
  buf = std::move(t.Text);
  return buf;
}

// Reads ProxyInfo or ProxyPrint entries.
template <class Proxy>
class Reader {
 public:
  /// `bytes`: about how long the text is, to size the list once.
  explicit Reader(std::size_t bytes) {
    // About one proxy per 250 bytes of our own output: the list is not copied as it grows.
    proxies_.reserve(bytes / 200);
  }

  /// One line, without its "\n". False: the reader gives up.
  bool Line(std::string_view line) { return inProxies_ ? proxyLine(line) : otherLine(line); }

  /// After the last line: the proxies, or nothing.
  std::optional<std::vector<Proxy>> Finish() {
    if (inProxies_ && !endProxies()) return std::nullopt;
    if (!sawProxies_) return std::nullopt;
    return std::move(proxies_);
  }

  /// Every line of `text` (valid UTF-8 without control characters), then Finish.
  std::optional<std::vector<Proxy>> Lines(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
      const std::optional<std::size_t> end = lineEnd(text, pos);
      if (!end || !Line(text.substr(pos, *end - pos))) return std::nullopt;
      pos = *end + 1;
    }
    return Finish();
  }

 private:
  struct Level {
    std::size_t indent = 0;
    bool seq = false;
  };

  // ---- Lines outside the proxies ----

  bool otherLine(std::string_view line) {
    std::size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;
    const std::string_view c = line.substr(indent);
    if (c.empty() || c[0] == '#') return true;
    return content(indent, c);
  }

  bool content(std::size_t indent, std::string_view c) {
    const bool dash = c.size() >= 2 && c[0] == '-' && c[1] == ' ';
    if (levels_.empty()) {
      if (indent != 0 || dash) return false;
      levels_.push_back({0, false});
    } else if (pending_) {
      // The value of a key that had none on its line: a deeper block, or a list at the
      // key's own column, or else a null.
      pending_ = false;
      if (indent > pendingIndent_) {
        if (levels_.size() >= kMaxLevels) return false;
        levels_.push_back({indent, dash});
      } else if (indent == pendingIndent_ && dash) {
        levels_.push_back({indent, true});
      }
    }
    while (!levels_.empty() && levels_.back().indent > indent) levels_.pop_back();
    if (levels_.empty() || levels_.back().indent != indent) return false;
    if (levels_.back().seq && !dash) {
      // A list at its key's column ends at the next key of that mapping.
      levels_.pop_back();
      if (levels_.empty() || levels_.back().indent != indent || levels_.back().seq) return false;
    }
    if (levels_.back().seq != dash) return false;
    return dash ? item(indent, c.substr(2)) : pair(indent, c);
  }

  bool item(std::size_t indent, std::string_view rest) {
    if (rest.empty() || rest[0] == ' ') return false;
    std::string_view key, value;
    if (splitKey(rest, key, value)) {
      if (levels_.size() >= kMaxLevels) return false;
      levels_.push_back({indent + 2, false});
      return pair(indent + 2, rest);
    }
    return blockScalar(rest);
  }

  bool pair(std::size_t indent, std::string_view c) {
    std::string_view key, rest;
    if (!splitKey(c, key, rest)) return false;
    if (indent == 0 && key == "proxies") {
      // The client reads the first "proxies"; a second one is for Check to judge.
      if (sawProxies_ || !trimLeft(rest).empty()) return false;
      sawProxies_ = inProxies_ = true;
      return true;
    }
    const std::string_view v = trimLeft(rest);
    if (v.empty() || v[0] == '#') {
      pending_ = true;
      pendingIndent_ = indent;
      return true;
    }
    if (v[0] == '[') return flowList(v);
    return blockScalar(v);
  }

  // ---- The proxies ----

  // One line of the list: "  - name: ..." opens an entry, "    key: value" adds to it.
  bool proxyLine(std::string_view line) {
    if (!line.empty() && line[0] != ' ') {
      // A key at the left margin ends the list; a comment there may stand before it.
      if (line[0] == '#') {
        gap_ = true;
        return true;
      }
      if (!endProxies()) return false;
      return content(0, line);
    }
    if (gap_ || line.find_first_not_of(' ') == std::string_view::npos) {
      // A blank line or comment inside the list is not ours.
      gap_ = true;
      return line.find_first_not_of(' ') == std::string_view::npos;
    }
    constexpr std::string_view kEntry = "  - ";
    constexpr std::string_view kKey = "    ";
    std::string_view c;
    if (line.starts_with(kEntry) && line.size() > kEntry.size() && line[kEntry.size()] != ' ') {
      if (open_ && !finishEntry()) return false;
      open_ = true;
      seen_ = 0;
      for (Value* v : {&name_, &type_, &server_, &cipher_, &password_, &username_}) {
        v->present = false;
      }
      port_ = 0;
      c = line.substr(kEntry.size());
      if (!c.starts_with("name: ")) return false;
    } else if (open_ && line.starts_with(kKey) && line.size() > kKey.size() &&
               line[kKey.size()] != ' ') {
      c = line.substr(kKey.size());
    } else {
      return false;
    }
    const std::size_t colon = c.find(": ");
    if (colon == std::string_view::npos) return false;
    const Field f = fieldOf(c.substr(0, colon));
    if (f == kNoField || (seen_ & (1u << f)) != 0) return false;
    seen_ |= 1u << f;
    return field(f, c.substr(colon + 2));
  }

  bool field(Field f, std::string_view raw) {
    switch (f) {
      case kName:
        return scalarValue(raw, name_);
      case kType:
        return scalarValue(raw, type_);
      case kServer:
        return scalarValue(raw, server_);
      case kCipher:
        return scalarValue(raw, cipher_);
      case kPassword:
        return scalarValue(raw, password_);
      case kUsername:
        return scalarValue(raw, username_);
      case kSni:
      case kNetwork:
        return scalarValue(raw, other_);
      case kPort: {
        // Written as a plain decimal: "0", or digits without a leading zero.
        if (raw.empty() || raw.size() > 18 || (raw[0] == '0' && raw.size() > 1)) return false;
        port_ = 0;
        for (char c : raw) {
          if (c < '0' || c > '9') return false;
          port_ = port_ * 10 + (c - '0');
        }
        return true;
      }
      case kUdp:
      case kTls:
      case kTfo:
      case kSkipCertVerify:
        return raw == "true" || raw == "false";
      case kAlpn:
        return raw.starts_with('[') && flowList(raw) && raw.back() == ']';
      case kNoField:
        break;
    }
    return false;
  }

  bool finishEntry() {
    // A print is made from an info whose strings keep their room from entry to entry.
    ProxyInfo& p = [&]() -> ProxyInfo& {
      if constexpr (std::is_same_v<Proxy, ProxyInfo>) {
        return proxies_.emplace_back();
      } else {
        for (std::string* s : {&info_.Name, &info_.Type, &info_.Server, &info_.Credentials}) {
          s->clear();
        }
        return info_;
      }
    }();
    std::string& buf = buf_[0];
    if (std::optional<std::string_view> name = received(name_, buf)) p.Name = *name;
    // The type must be a real string; a number or truth value counts as missing.
    if (type_.present && (!type_.plain || Resolve(type_.text, true, "").Kind == Resolved::Str)) {
      p.Type = type_.text;
    }
    if (std::optional<std::string_view> server = received(server_, buf)) p.Server = *server;
    p.Port = port_;
    const std::string_view cipher = received(cipher_, buf_[0]).value_or("");
    const std::string_view password = credential(password_, buf_[1]);
    const std::string_view username = credential(username_, buf_[2]);
    p.Credentials.reserve(cipher.size() + password.size() + username.size() + 3);
    p.Credentials.append(cipher);
    p.Credentials.push_back('\n');
    p.Credentials.append(password);
    p.Credentials.push_back('\n');
    p.Credentials.append(username);
    p.Credentials.push_back('\n');  // no uuid: the writer has none
    if constexpr (std::is_same_v<Proxy, ProxyPrint>) proxies_.push_back(ProxyPrint::Of(p));
    open_ = false;
    return true;
  }

  bool endProxies() {
    inProxies_ = false;
    if (!open_) return false;  // "proxies:" with no entry is a null: left to Check
    return finishEntry();
  }

  std::vector<Proxy> proxies_;
  ProxyInfo info_;  // the entry being made into a print
  std::vector<Level> levels_;
  bool pending_ = false;
  std::size_t pendingIndent_ = 0;
  bool sawProxies_ = false, inProxies_ = false, gap_ = false, open_ = false;
  unsigned seen_ = 0;
  Value name_, type_, server_, cipher_, password_, username_, other_;
  std::int64_t port_ = 0;
  std::string buf_[3];
};

template <class Proxy>
std::optional<std::vector<Proxy>> readFile(const std::filesystem::path& path,
                                           std::string_view header, std::size_t bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Reader<Proxy> reader(bytes);
  std::string buf(kPiece, '\0');
  std::size_t kept = 0;  // an unfinished line at the front of buf
  bool first = true;
  for (;;) {
    if (kept == buf.size()) buf.resize(buf.size() * 2);  // a line longer than a piece
    in.read(buf.data() + kept, static_cast<std::streamsize>(buf.size() - kept));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) return std::nullopt;
    const std::string_view have(buf.data(), kept + got);
    if (first && !have.starts_with(header)) return std::nullopt;
    first = false;
    if (got == 0) {
      // The last line has no "\n".
      return kept ? reader.Lines(have) : reader.Finish();
    }
    // Whole lines only: a character is never cut in two.
    const std::size_t last = have.rfind('\n');
    if (last == std::string_view::npos) {
      kept = have.size();
      continue;
    }
    for (std::size_t pos = 0; pos <= last;) {
      const std::optional<std::size_t> end = lineEnd(have, pos);
      if (!end || !reader.Line(have.substr(pos, *end - pos))) return std::nullopt;
      pos = *end + 1;
    }
    kept = have.size() - (last + 1);
    std::memmove(buf.data(), buf.data() + last + 1, kept);
  }
}

}  // namespace

std::optional<std::vector<ProxyInfo>> ReadOwnProxies(std::string_view text) {
  return Reader<ProxyInfo>(text.size()).Lines(text);
}

std::optional<std::vector<ProxyPrint>> ReadOwnPrints(std::string_view text) {
  return Reader<ProxyPrint>(text.size()).Lines(text);
}

std::optional<std::vector<ProxyInfo>> ReadOwnProxiesFile(const std::filesystem::path& path,
                                                         std::string_view header,
                                                         std::size_t bytes) {
  return readFile<ProxyInfo>(path, header, bytes);
}

std::optional<std::vector<ProxyPrint>> ReadOwnPrintsFile(const std::filesystem::path& path,
                                                         std::string_view header,
                                                         std::size_t bytes) {
  return readFile<ProxyPrint>(path, header, bytes);
}

}  // namespace tn::check
