/*
 * Encodes bytes as standard padded base64 and decodes that text form back, strictly. Three bytes
 * make a 24-bit number that is cut into four 6-bit indexes into kAlphabet. Decoding reverses this
 * through kIndex, a 256-entry reverse table built at compile time. Decoding rejects any text
 * Base64Encode would not produce, so each byte string has exactly one accepted text.
 */
#include "platform/base64.h"

#include <array>
#include <cstdint>

namespace tn::platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet maps to -1, which Base64Decode rejects; '=' is among them and is
// handled before the lookup.
constexpr std::array<int, 256> makeIndex() {
  std::array<int, 256> idx{};
  for (int& v : idx) v = -1;
  for (int i = 0; i < 64; ++i) idx[static_cast<unsigned char>(kAlphabet[i])] = i;
  return idx;
}
constexpr std::array<int, 256> kIndex = makeIndex();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One leftover byte gives two characters plus "==", and two give three plus "=": "M" encodes as
  // "TQ==".
  const std::size_t left = bytes.size() - i;
  if (left == 1) {
    const std::uint32_t v = at(i) << 16;
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out += "==";
  } else if (left == 2) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  // Only whole groups of four are accepted, padding included.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      // '=' counts as padding only in the third or fourth place of the last group; anywhere else
      // it fails the table lookup.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = kIndex[static_cast<unsigned char>(c)];
      if (v[k] < 0) return std::nullopt;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out.push_back(static_cast<char>(n >> 16 & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>(n >> 8 & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    // Bits hidden under the padding must be zero, so every value has one text form.
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) return std::nullopt;
  }
  return out;
}

}  // namespace tn::platform
