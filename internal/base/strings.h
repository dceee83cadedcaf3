#pragma once
// Small text helpers shared by every role.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tn::base {

/// Trims Unicode white space at both ends (ASCII white space, U+0085, U+00A0, U+1680,
/// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view TrimSpace(std::string_view s);
/// True when `s` is empty or only white space.
inline bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

/// The value of one hexadecimal digit (either case), or -1.
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
/// ASCII lower case.
std::string AsciiLower(std::string_view s);
/// Case-insensitive ASCII comparison.
bool EqualFold(std::string_view a, std::string_view b);
/// Quotes a text in double quotes: printable characters stay, \a \b \f \n \r \t \v \\ \"
/// are escaped, other characters become \xNN (a byte that is not UTF-8), \uNNNN or \UNNNNNNNN.
std::string Quote(std::string_view s);
/// Replaces every invalid UTF-8 sequence with U+FFFD. Returns `s` unchanged when valid.
std::string ToValidUtf8(std::string_view s);
/// True when `s` is valid UTF-8.
bool IsValidUtf8(std::string_view s);
/// The width of the valid UTF-8 sequence at `s[i]` (1 for ASCII), or 0 when it is invalid: no
/// overlong forms, surrogates or values past U+10FFFF. Inline: string scanners call it per
/// character.
inline std::size_t Utf8Width(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  const std::size_t left = s.size() - i;
  const auto cont = [&](std::size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}
/// The width (3 or 4) of the valid UTF-8 sequence at `s[i]` when it is a character from
/// U+3000 to U+CFFF or above U+FFFF, else 0. Those ranges (CJK and emoji among them) hold no
/// control, line break, byte-order mark, surrogate or non-character, and no white space but
/// U+3000 itself: a scanner that looks for those passes them without decoding.
/// It checks the bytes itself rather than through Utf8Width, which the compiler calls out of
/// line in the scanners.
inline std::size_t WideRunWidth(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  const std::size_t left = s.size() - i;
  if (c >= 0xE3 && c <= 0xEC) return left >= 3 && cont(1) && cont(2) ? 3 : 0;
  if (c >= 0xF0 && c <= 0xF4 && left >= 4 && cont(1) && cont(2) && cont(3)) {
    if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F)) return 0;
    return 4;
  }
  return 0;
}
/// Decodes one UTF-8 character at `s[i]`; returns the code point (0xFFFD for an invalid byte) and
/// advances `i` by its width (1 for an invalid byte).
char32_t DecodeCodePoint(std::string_view s, std::size_t& i);
/// Appends the UTF-8 form of `r`.
void AppendCodePoint(std::string& out, char32_t r);
/// Replaces every occurrence of `from` in `s` with `to`.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
std::vector<std::string_view> Split(std::string_view s, char sep);
/// Characters of an outside text that a message quotes, at most.
inline constexpr std::size_t kQuotedMost = 200;
/// `s` when it has at most `most` characters (a byte that is not UTF-8 counts as one), else
/// its first `most` characters and "…".
std::string Clip(std::string_view s, std::size_t most = kQuotedMost);

/// The first `maxChars` characters of `text` (see FirstChars), followed by "…" when that cut
/// something off: how a message quotes a name or a text from outside.
std::string Shorten(std::string_view text, std::size_t maxChars);
/// Text from outside made safe to print on one terminal line: tabs and line breaks become
/// spaces, other control characters (C0, DEL and C1, which a terminal would act on) are
/// dropped, and invalid UTF-8 becomes U+FFFD.
std::string OneLine(std::string_view text);
/// The same for a message of several lines: line feeds stay.
std::string TerminalText(std::string_view text);

}  // namespace tn::base
