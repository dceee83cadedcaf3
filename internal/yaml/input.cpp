#include "yaml/input.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Measured on the check of a 50,000-node export (callgrind): libyaml's decoding took 414 M
// of the two lanes' 2,311 M instructions; this takes 84 M.

namespace {

// The largest input libyaml reads: half the address space.
constexpr std::size_t kMaxInput = ~std::size_t{0} / 2;

int readerError(yaml_parser_t* parser, const char* problem, std::size_t offset, int value) {
  parser->error = YAML_READER_ERROR;
  parser->problem = problem;
  parser->problem_offset = offset;
  parser->problem_value = value;
  return 0;
}

// Moves the bytes not decoded yet to the front of the raw buffer and reads more behind
// them, unless it is full or the input has ended. An empty read marks the end.
int fillRaw(yaml_parser_t* parser) {
  auto& raw = parser->raw_buffer;
  if (raw.start == raw.pointer && raw.last == raw.end) return 1;
  if (parser->eof) return 1;
  if (raw.start < raw.pointer && raw.pointer < raw.last) {
    std::memmove(raw.start, raw.pointer, static_cast<std::size_t>(raw.last - raw.pointer));
  }
  raw.last -= raw.pointer - raw.start;
  raw.pointer = raw.start;
  std::size_t got = 0;
  if (!parser->read_handler(parser->read_handler_data, raw.last,
                            static_cast<std::size_t>(raw.end - raw.last), &got)) {
    return readerError(parser, "input error", parser->offset, -1);
  }
  raw.last += got;
  if (got == 0) parser->eof = 1;
  return 1;
}

// What YAML lets a stream hold: tab, line feed, carriage return, printable ASCII, NEL, and
// the rest of Unicode but for the C1 controls, surrogates, U+FFFE and U+FFFF.
bool allowed(std::uint32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

#if defined(__SSE2__)
// How many of the 16 bytes at `p` are, from the first on, printable ASCII, tab, line feed or
// carriage return.
unsigned asciiRun16(const unsigned char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)),
                                          _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
  const __m128i breaks = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
  const auto good = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(printable, breaks)));
  return static_cast<unsigned>(__builtin_ctz(~good | 0x10000u));
}
#endif

}  // namespace

extern "C" int tn_yaml_update_buffer(yaml_parser_t* parser, std::size_t length) {
  // Until the byte order mark is read, and for UTF-16, libyaml's own.
  if (parser->encoding != YAML_UTF8_ENCODING) return yaml_parser_update_buffer(parser, length);
  if (parser->eof && parser->raw_buffer.pointer == parser->raw_buffer.last) return 1;
  if (parser->unread >= length) return 1;

  auto& buf = parser->buffer;
  if (buf.start < buf.pointer && buf.pointer < buf.last) {
    const auto size = static_cast<std::size_t>(buf.last - buf.pointer);
    std::memmove(buf.start, buf.pointer, size);
    buf.pointer = buf.start;
    buf.last = buf.start + size;
  } else if (buf.pointer == buf.last) {
    buf.pointer = buf.start;
    buf.last = buf.start;
  }

  bool first = true;
  while (parser->unread < length) {
    if (!first || parser->raw_buffer.pointer == parser->raw_buffer.last) {
      if (!fillRaw(parser)) return 0;
    }
    first = false;

    // The whole raw buffer is decoded, as libyaml does: a fault in it is found now, not when
    // the scanner gets there. The state is written back before every return.
    const unsigned char* in = parser->raw_buffer.pointer;
    const unsigned char* const end = parser->raw_buffer.last;
    unsigned char* out = buf.last;
    std::size_t unread = parser->unread;
    std::size_t offset = parser->offset;
    const auto fail = [&](const char* problem, std::size_t at, int value) {
      parser->raw_buffer.pointer = const_cast<unsigned char*>(in);
      buf.last = out;
      parser->unread = unread;
      parser->offset = offset;
      return readerError(parser, problem, at, value);
    };
    while (in != end) {
      const unsigned char lead = *in;
      if (lead >= 0x80) {
        // The characters of names: CJK (three bytes, none of them a surrogate or a
        // non-character but from U+F000 on) and emoji (four), when whole and well formed.
        const auto trail = [&](std::size_t k) { return (in[k] & 0xC0) == 0x80; };
        std::size_t width = 0;
        if (((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE) && end - in >= 3 && trail(1) &&
            trail(2)) {
          width = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4 && end - in >= 4 && trail(1) && trail(2) &&
                   trail(3)) {
          const std::uint32_t value = ((lead & 0x07u) << 18) | ((in[1] & 0x3Fu) << 12);
          if (value >= 0x10000 && value <= 0x10FFFF) width = 4;
        }
        if (width != 0) {
          std::memcpy(out, in, width);
          out += width;
          in += width;
          offset += width;
          ++unread;
          continue;
        }
      }
#if defined(__SSE2__)
      if (lead < 0x80 && end - in >= 16) {
        const unsigned run = asciiRun16(in);
        if (run != 0) {
          // The bytes past the run are copied too, and written over next.
          std::memcpy(out, in, 16);
          in += run;
          out += run;
          unread += run;
          offset += run;
          continue;
        }
      }
#endif
      if (lead < 0x80) {
        if (!allowed(lead)) return fail("control characters are not allowed", offset, lead);
        *out++ = lead;
        ++in;
        ++unread;
        ++offset;
        continue;
      }
      const std::size_t width = (lead & 0xE0) == 0xC0   ? 2
                                : (lead & 0xF0) == 0xE0 ? 3
                                : (lead & 0xF8) == 0xF0 ? 4
                                                        : 0;
      if (width == 0) return fail("invalid leading UTF-8 octet", offset, lead);
      if (width > static_cast<std::size_t>(end - in)) {
        if (parser->eof) return fail("incomplete UTF-8 octet sequence", offset, -1);
        break;  // the rest of it comes with the next read
      }
      std::uint32_t value = lead & (width == 2 ? 0x1Fu : width == 3 ? 0x0Fu : 0x07u);
      for (std::size_t k = 1; k < width; ++k) {
        const unsigned char trail = in[k];
        if ((trail & 0xC0) != 0x80) {
          return fail("invalid trailing UTF-8 octet", offset + k, trail);
        }
        value = (value << 6) + (trail & 0x3Fu);
      }
      if ((width == 2 && value < 0x80) || (width == 3 && value < 0x800) ||
          (width == 4 && value < 0x10000)) {
        return fail("invalid length of a UTF-8 sequence", offset, -1);
      }
      if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
        return fail("invalid Unicode character", offset, static_cast<int>(value));
      }
      if (!allowed(value)) {
        return fail("control characters are not allowed", offset, static_cast<int>(value));
      }
      // Valid and in its shortest form: written again, it is the same bytes.
      std::memcpy(out, in, width);
      out += width;
      in += width;
      offset += width;
      ++unread;
    }
    parser->raw_buffer.pointer = const_cast<unsigned char*>(in);
    buf.last = out;
    parser->unread = unread;
    parser->offset = offset;

    if (parser->eof) {
      *buf.last++ = '\0';
      ++parser->unread;
      return 1;
    }
  }
  if (parser->offset >= kMaxInput) {
    return readerError(parser, "input is too long", parser->offset, -1);
  }
  return 1;
}
