#include "nodes/name.h"

#include <fmt/format.h>

#include "base/strings.h"

namespace tn::nodes {
namespace {

bool isControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

// True when cleaning leaves `s` as it is: valid UTF-8 without control characters or two
// spaces in a row (its ends are already trimmed). One pass: CJK and emoji, most of a name,
// are passed without decoding.
bool isClean(std::string_view s) {
  char prev = 0;  // the ASCII character before, or 0
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F || (c == ' ' && prev == ' ')) return false;
      prev = s[i++];
      continue;
    }
    prev = 0;
    if (const std::size_t wide = base::WideRunWidth(s, i); wide != 0) {
      i += wide;
      continue;
    }
    const std::size_t w = base::Utf8Width(s, i);
    // U+0080..U+009F, the C1 controls, are 0xC2 0x80..0x9F.
    if (w == 0 || (c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0)) return false;
    i += w;
  }
  return true;
}

}  // namespace

std::string SanitizeName(std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return {};
  if (isClean(trimmed)) return std::string(trimmed);
  std::string out;
  out.reserve(trimmed.size());
  bool lastSpace = false;
  for (std::size_t i = 0; i < trimmed.size();) {
    char32_t r = base::DecodeCodePoint(trimmed, i);  // an invalid byte comes back as U+FFFD
    if (isControl(r)) r = ' ';
    if (r == ' ') {
      if (lastSpace) continue;
      lastSpace = true;
    } else {
      lastSpace = false;
    }
    base::AppendCodePoint(out, r);
  }
  return std::string(base::TrimSpace(out));
}

std::string DisplayName(const model::Node& node) {
  if (std::string name = SanitizeName(node.Alias); !name.empty()) return name;
  if (!node.Location.empty() || !node.Group.empty()) {
    std::string both;
    both.reserve(node.Location.size() + 1 + node.Group.size());
    both.append(node.Location).append(" ").append(node.Group);
    if (std::string name = SanitizeName(both); !name.empty()) return name;
  }
  const fmt::format_int port(node.Port);
  std::string address;
  address.reserve(node.Host.size() + 1 + port.size());
  address.append(node.Host).append(":").append(port.data(), port.size());
  if (std::string name = SanitizeName(address); !name.empty()) return name;
  return "node";
}

}  // namespace tn::nodes
