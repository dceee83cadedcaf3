/*
 * Finds and masks secrets in texts from outside. A Redactor keeps each non-empty secret together
 * with its base64 cores. Find searches the raw text first. When the text holds '%', '+' or a
 * backslash, it also searches a percent-decoded or JSON-unescaped View and maps each decoded hit
 * back to raw byte ranges before sorting and merging them. Redact and Excerpt splice kRedacted
 * over those ranges. Secrets gathers secrets under a mutex, and each call to Current builds a new
 * Redactor from what is kept at that moment.
 */
#include "base/redact.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "base/strings.h"

namespace tn::base {
namespace {

using Range = std::pair<std::size_t, std::size_t>;

// A decoded reading of a text: each byte remembers the raw range of the unit it came from
// ("%41" gives one byte from three raw bytes, "\u4e2d" three bytes from six).
struct View {
  // bytes is the decoded text; from[j] and to[j] are the raw range [from, to) behind bytes[j], so
  // the three vectors always have the same length.
  std::string bytes;
  std::vector<std::uint32_t> from, to;

  void add(char b, std::size_t f, std::size_t t) {
    bytes.push_back(b);
    from.push_back(static_cast<std::uint32_t>(f));
    to.push_back(static_cast<std::uint32_t>(t));
  }
  void addCodePoint(char32_t r, std::size_t f, std::size_t t) {
    std::string utf8;
    AppendCodePoint(utf8, r);
    for (char b : utf8) add(b, f, t);
  }
};

// Four hex digits at s[i], or -1.
long hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int d = HexValue(s[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The form-decoded reading: %XX in either case is one byte, "+" a blank.
View percentView(std::string_view s) {
  View v;
  for (std::size_t i = 0; i < s.size();) {
    // A '%' counts only with two hex digits after it; "%4" at the end or "%zz" keeps the '%' as an
    // ordinary byte.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = HexValue(s[i + 1]);
      const int lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        v.add(static_cast<char>(hi * 16 + lo), i, i + 3);
        i += 3;
        continue;
      }
    }
    v.add(s[i] == '+' ? ' ' : s[i], i, i + 1);
    ++i;
  }
  return v;
}

// The reading of a JSON string's escapes; anything that is no valid escape stays as it is.
View jsonView(std::string_view s) {
  View v;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      v.add(s[i], i, i + 1);
      ++i;
      continue;
    }
    const char e = s[i + 1];
    char plain = 0;
    switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      default:
        break;
    }
    if (plain != 0) {
      v.add(plain, i, i + 2);
      i += 2;
      continue;
    }
    const long unit = e == 'u' ? hex4(s, i + 2) : -1;
    if (unit >= 0 && (unit < 0xD800 || unit > 0xDFFF)) {
      v.addCodePoint(static_cast<char32_t>(unit), i, i + 6);
      i += 6;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 7 < s.size() && s[i + 6] == '\\' &&
        s[i + 7] == 'u') {
      const long low = hex4(s, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        const auto r = static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        v.addCodePoint(r, i, i + 12);
        i += 12;
        continue;
      }
    }
    v.add(s[i], i, i + 1);
    ++i;
  }
  return v;
}

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(std::string_view bytes) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : bytes) {
    acc = (acc << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kStdAlphabet[(acc >> bits) & 0x3F]);
    }
  }
  if (bits > 0) out.push_back(kStdAlphabet[(acc << (6 - bits)) & 0x3F]);
  return out;
}

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '-' || c == '_';
}

// The base64 characters that encode only the secret's own bits, for each of the three
// offsets the secret can sit at inside a longer encoding.
std::vector<std::string> base64Cores(const std::string& secret) {
  constexpr std::size_t kShortestCore = 3;
  std::vector<std::string> cores;
  for (std::size_t k = 0; k < 3; ++k) {
    const std::string encoded = base64(std::string(k, '\0') + secret);
    // With k zero bytes in front, the secret fills bits 8k to 8(k+size). first rounds up and last
    // rounds down to characters made only of secret bits; for a 4-byte secret, k=0, 1, 2 give
    // characters 0..4, 2..5 and 3..7.
    const std::size_t first = (8 * k + 5) / 6;
    const std::size_t last = (8 * (k + secret.size())) / 6;  // exclusive
    // A 2-byte secret yields only two characters at every offset, so it gets no core.
    if (last <= first || last - first < kShortestCore) continue;
    std::string core = encoded.substr(first, last - first);
    std::string url = core;
    std::replace(url.begin(), url.end(), '+', '-');
    std::replace(url.begin(), url.end(), '/', '_');
    cores.push_back(core);
    if (url != core) cores.push_back(url);
  }
  return cores;
}

// Every hit of a secret or a base64 core in `bytes`, as ranges of `bytes`.
void findIn(std::string_view bytes, const std::vector<std::string>& secrets,
            const std::vector<std::string>& cores, const std::function<void(Range)>& hit) {
  for (const std::string& s : secrets) {
    // Restarting at at + 1 also finds overlapping hits: "aaa" holds "aa" at 0 and at 1.
    for (std::size_t at = bytes.find(s); at != std::string_view::npos; at = bytes.find(s, at + 1)) {
      hit({at, at + s.size()});
    }
  }
  for (const std::string& core : cores) {
    for (std::size_t at = bytes.find(core); at != std::string_view::npos;
         at = bytes.find(core, at + 1)) {
      // The whole encoded run goes: its edge characters carry bits of the secret too.
      std::size_t b = at;
      std::size_t e = at + core.size();
      while (b > 0 && isBase64Char(bytes[b - 1])) --b;
      while (e < bytes.size() && isBase64Char(bytes[e])) ++e;
      for (int pad = 0; pad < 2 && e < bytes.size() && bytes[e] == '='; ++pad) ++e;
      hit({b, e});
    }
  }
}

}  // namespace

Redactor::Redactor(std::vector<std::string> secrets) {
  for (std::string& s : secrets) {
    if (s.empty()) continue;
    for (std::string& core : base64Cores(s)) cores_.push_back(std::move(core));
    secrets_.push_back(std::move(s));
  }
}

std::vector<Range> Redactor::Find(std::string_view text) const {
  std::vector<Range> found;
  if (secrets_.empty()) return found;
  findIn(text, secrets_, cores_, [&](Range r) { found.push_back(r); });
  // A decoded hit [a, b) maps to the raw span from the start of byte a's escape to the end of byte
  // b-1's, so a partly hit escape goes whole.
  auto search = [&](const View& v) {
    findIn(v.bytes, secrets_, cores_,
           [&](Range r) { found.emplace_back(v.from[r.first], v.to[r.second - 1]); });
  };
  // The raw search above covers the forms that need no decoding.
  if (text.find_first_of("%+") != std::string_view::npos) search(percentView(text));
  if (text.find('\\') != std::string_view::npos) search(jsonView(text));

  // Sorted by start, a range that begins at or before the last merged end extends it: [2,5) and
  // [5,8) become [2,8).
  std::sort(found.begin(), found.end());
  std::vector<Range> merged;
  for (const Range& r : found) {
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

std::string Redactor::Redact(std::string_view text) const {
  std::string out;
  std::size_t at = 0;
  for (const auto& [b, e] : Find(text)) {
    out.append(text.substr(at, b - at));
    out.append(kRedacted);
    at = e;
  }
  out.append(text.substr(at));
  return out;
}

std::string Redactor::Excerpt(std::string_view text, std::size_t maxChars) const {
  std::size_t cut = FirstChars(text, maxChars).size();
  bool marked = false;
  std::string out;
  std::size_t at = 0;
  for (const auto& [b, e] : Find(text)) {
    if (b >= cut) break;
    out.append(text.substr(at, b - at));
    // A range that crosses the cut ends the output with one kRedacted: for "abSECRETcd", a secret
    // at [2,8) and maxChars 4 give "ab<redacted>".
    if (e > cut) {
      marked = true;
      at = cut;
      break;
    }
    out.append(kRedacted);
    at = e;
  }
  if (marked) {
    out.append(kRedacted);
  } else {
    out.append(text.substr(at, cut - at));
  }
  return out;
}

Secrets::Secrets(std::vector<std::string> secrets) {
  for (const std::string& s : secrets) Add(s);
}

void Secrets::Add(std::string_view secret) {
  if (secret.empty()) return;
  std::lock_guard lock(mu_);
  if (std::find(secrets_.begin(), secrets_.end(), secret) == secrets_.end()) {
    secrets_.emplace_back(secret);
  }
}

// Only the copy happens under the lock; building the Redactor and its cores runs after the lock is
// released.
Redactor Secrets::Current(std::vector<std::string> more) const {
  {
    std::lock_guard lock(mu_);
    more.insert(more.end(), secrets_.begin(), secrets_.end());
  }
  return Redactor(std::move(more));
}

std::string_view FirstChars(std::string_view text, std::size_t maxChars) {
  std::size_t i = 0;
  // Each step takes one character, or one byte where the UTF-8 is invalid, so the cut falls on a
  // character boundary.
  for (std::size_t n = 0; n < maxChars && i < text.size(); ++n) DecodeCodePoint(text, i);
  return text.substr(0, i);
}

}  // namespace tn::base
