#include "check/events.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tn::check {
namespace {

// The client's library refuses a document whose aliases expand to far more than it holds
// ("document contains excessive aliasing"); past this the check stops the same way.
constexpr std::size_t kFreeReplays = 100000;
constexpr std::size_t kReplaysPerEvent = 10;

// Parses one libyaml event. False when the text does not parse; `failure` then gets the
// problem and its line.
bool parseOne(yaml_parser_t& parser, yaml_event_t& ev, std::string& failure,
              std::size_t& failLine) {
  if (yaml_parser_parse(&parser, &ev)) return true;
  const yaml_mark_t& m = parser.problem_mark;
  failure = fmt::format("line {} column {}: {}", m.line + 1, m.column + 1,
                        parser.problem ? parser.problem : "invalid YAML");
  if (parser.context) {
    failure += fmt::format(" ({} at line {})", parser.context, parser.context_mark.line + 1);
  }
  failLine = m.line + 1;
  return false;
}

Ev kindOf(yaml_event_type_t type) {
  switch (type) {
    case YAML_STREAM_START_EVENT:
      return Ev::StreamStart;
    case YAML_STREAM_END_EVENT:
      return Ev::StreamEnd;
    case YAML_DOCUMENT_START_EVENT:
      return Ev::DocStart;
    case YAML_DOCUMENT_END_EVENT:
      return Ev::DocEnd;
    case YAML_ALIAS_EVENT:
      return Ev::Alias;
    case YAML_SCALAR_EVENT:
      return Ev::Scalar;
    case YAML_SEQUENCE_START_EVENT:
      return Ev::SeqStart;
    case YAML_SEQUENCE_END_EVENT:
      return Ev::SeqEnd;
    case YAML_MAPPING_START_EVENT:
      return Ev::MapStart;
    case YAML_MAPPING_END_EVENT:
      return Ev::MapEnd;
    default:
      return Ev::Other;
  }
}

// What an event carries besides its type and line.
struct Carried {
  const char* value = nullptr;  ///< scalar text or alias name; null for the others
  std::size_t length = 0;
  const char* tag = nullptr;
  const char* anchor = nullptr;
  bool plain = false;
};

[[gnu::always_inline]] inline Carried carriedBy(const yaml_event_t& ev) {
  Carried c;
  const auto text = [](const yaml_char_t* s) { return reinterpret_cast<const char*>(s); };
  switch (ev.type) {
    case YAML_ALIAS_EVENT:
      c.value = text(ev.data.alias.anchor);
      c.length = c.value != nullptr ? std::char_traits<char>::length(c.value) : 0;
      break;
    case YAML_SCALAR_EVENT:
      c.value = text(ev.data.scalar.value);
      c.length = ev.data.scalar.length;
      c.tag = text(ev.data.scalar.tag);
      c.anchor = text(ev.data.scalar.anchor);
      c.plain = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
      break;
    case YAML_SEQUENCE_START_EVENT:
      c.tag = text(ev.data.sequence_start.tag);
      c.anchor = text(ev.data.sequence_start.anchor);
      break;
    case YAML_MAPPING_START_EVENT:
      c.tag = text(ev.data.mapping_start.tag);
      c.anchor = text(ev.data.mapping_start.anchor);
      break;
    default:
      break;
  }
  return c;
}

// Our form of a libyaml event, which is then freed.
void take(yaml_event_t& ev, Event& out) {
  const Carried c = carriedBy(ev);
  out.Type = kindOf(ev.type);
  out.Line = ev.start_mark.line + 1;
  out.Plain = c.plain;
  const auto set = [](std::string& to, const char* from) {
    if (from != nullptr) {
      to.assign(from);
    } else {
      to.clear();
    }
  };
  if (c.value != nullptr) {
    out.Value.assign(c.value, c.length);
  } else {
    out.Value.clear();
  }
  set(out.Tag, c.tag);
  set(out.Anchor, c.anchor);
  yaml_event_delete(&ev);
}

bool convert(yaml_parser_t& parser, Event& out, std::string& failure, std::size_t& failLine) {
  yaml_event_t ev;
  if (!parseOne(parser, ev, failure, failLine)) return false;
  take(ev, out);
  return true;
}

}  // namespace

void GrowingText::Publish(const char* data, std::size_t size) {
  {
    std::lock_guard lock(mu_);
    // A text that moved while the reader may be copying from where it was is a fault of
    // the writer (its room was not reserved); nothing sound can follow.
    if (data_ != nullptr && data != data_) std::abort();
    data_ = data;
    size_ = size;
  }
  cv_.notify_all();
}

void GrowingText::Finish() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
}

void GrowingText::Wake() {
  { std::lock_guard lock(mu_); }
  cv_.notify_all();
}

void GrowingText::MarkEnd(std::size_t at) {
  std::lock_guard lock(mu_);
  endAt_ = at;
}

std::size_t GrowingText::EndAt() {
  std::lock_guard lock(mu_);
  return endAt_;
}

std::string_view GrowingText::WaitFor(std::size_t n, const std::atomic<bool>* stop) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return size_ >= n || done_ || (stop != nullptr && *stop); });
  return {data_, size_};
}

std::size_t GrowingText::Read(std::size_t at, char* to, std::size_t n,
                              const std::atomic<bool>* stop) {
  const char* from = nullptr;
  std::size_t ready = 0;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return size_ > at || done_ || (stop != nullptr && *stop); });
    if (size_ <= at) return 0;
    from = data_;
    ready = std::min(n, size_ - at);
  }
  // Published bytes are never written again: they are copied outside the lock.
  std::memcpy(to, from + at, ready);
  return ready;
}

namespace {

// Texts shorter than this are parsed on the reader's own thread: a thread would cost more
// than it saves.
constexpr std::size_t kThreadFrom = 256 * 1024;
constexpr std::size_t kChunk = 64 * 1024;  // packed bytes handed over at a time
constexpr std::size_t kChunks = 8;         // chunks in flight

// An event packed into bytes: a kind byte (the event type, and which of the texts below
// follow), the line as the difference to the event before, then the length and bytes of
// the value, tag and anchor that the event has.
constexpr unsigned char kPlain = 0x10, kHasValue = 0x20, kHasTag = 0x40, kHasAnchor = 0x80;

char* putNumber(char* to, std::uint64_t n) {
  while (n >= 0x80) {
    *to++ = static_cast<char>(0x80 | (n & 0x7F));
    n >>= 7;
  }
  *to++ = static_cast<char>(n);
  return to;
}

char* putText(char* to, const char* text, std::size_t n) {
  to = putNumber(to, n);
  std::memcpy(to, text, n);
  return to + n;
}

// Appends `ev` to `to`; `line` is the line of the event before, and becomes this one's.
// Written through a pointer into room made once: the parsing thread packs every event.
void pack(const yaml_event_t& ev, std::string& to, std::size_t& line) {
  constexpr std::size_t kNumber = 10;  // the longest number
  const Carried c = carriedBy(ev);
  auto kind = static_cast<unsigned char>(kindOf(ev.type));
  if (c.plain) kind |= kPlain;
  std::size_t most = 1 + kNumber;
  if (c.value != nullptr) {
    kind |= kHasValue;
    most += kNumber + c.length;
  }
  const std::size_t tagLength = c.tag != nullptr ? std::char_traits<char>::length(c.tag) : 0;
  if (c.tag != nullptr) {
    kind |= kHasTag;
    most += kNumber + tagLength;
  }
  const std::size_t anchorLength =
      c.anchor != nullptr ? std::char_traits<char>::length(c.anchor) : 0;
  if (c.anchor != nullptr) {
    kind |= kHasAnchor;
    most += kNumber + anchorLength;
  }
  // Zigzag, in case a line is lower than the one before.
  const std::size_t now = ev.start_mark.line + 1;
  const auto delta = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(line);
  line = now;
  const std::size_t before = to.size();
  to.resize_and_overwrite(before + most, [&](char* bytes, std::size_t) {
    char* at = bytes + before;
    *at++ = static_cast<char>(kind);
    at = putNumber(at, (static_cast<std::uint64_t>(delta) << 1) ^
                           static_cast<std::uint64_t>(delta >> 63));
    if (c.value != nullptr) at = putText(at, c.value, c.length);
    if (c.tag != nullptr) at = putText(at, c.tag, tagLength);
    if (c.anchor != nullptr) at = putText(at, c.anchor, anchorLength);
    return static_cast<std::size_t>(at - bytes);
  });
}

// Reads back what pack wrote, from `at` on.
class Unpacker {
 public:
  void Read(std::string_view from, std::size_t& at, Event& out) {
    const char* p = from.data() + at;
    const auto kind = static_cast<unsigned char>(*p++);
    out.Type = static_cast<Ev>(kind & 0x0F);
    out.Plain = (kind & kPlain) != 0;
    const std::uint64_t z = number(p);
    line_ += static_cast<std::size_t>((z >> 1) ^ (~(z & 1) + 1));
    out.Line = line_;
    p = text(p, (kind & kHasValue) != 0, out.Value);
    p = text(p, (kind & kHasTag) != 0, out.Tag);
    p = text(p, (kind & kHasAnchor) != 0, out.Anchor);
    at = static_cast<std::size_t>(p - from.data());
  }

 private:
  static std::uint64_t number(const char*& p) {
    std::uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
      const auto b = static_cast<unsigned char>(*p++);
      n |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (b < 0x80) return n;
    }
  }
  static const char* text(const char* p, bool present, std::string& to) {
    if (!present) {
      to.clear();
      return p;
    }
    const std::size_t n = number(p);
    // A plain copy, not a general replace. The callback's size argument is not used: when
    // the string grows, this library passes its new capacity there.
    to.resize_and_overwrite(n, [p, n](char* at, std::size_t) {
      std::memcpy(at, p, n);
      return n;
    });
    return p + n;
  }

  std::size_t line_ = 0;
};

}  // namespace

namespace {

// The last four events of the first lane, held back until its end is known: a ring, as
// every event of the half passes through it. Events are parsed into their place here and
// never copied (an event is a hundred bytes).
class HeldEvents {
 public:
  static constexpr std::size_t kSize = 4;
  bool full() const { return size_ == kSize; }
  /// The place for the next event (not full()); Unhold gives it back unfilled.
  yaml_event_t& Hold() { return ring_[(head_ + size_++) % kSize]; }
  void Unhold() { --size_; }
  /// The oldest event leaves (after the caller is done with (*this)[0]).
  void Drop() {
    head_ = (head_ + 1) % kSize;
    --size_;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  /// From the oldest (0) on.
  yaml_event_t& operator[](std::size_t i) { return ring_[(head_ + i) % kSize]; }
  const yaml_event_t& operator[](std::size_t i) const { return ring_[(head_ + i) % kSize]; }
  const yaml_event_t& back() const { return (*this)[size_ - 1]; }

 private:
  std::array<yaml_event_t, kSize> ring_{};
  std::size_t head_ = 0, size_ = 0;
};

// How the first half of a text split in two must end, and how far its first document got:
// the stream must end right after the top-level list that was cut (under a plain key such as
// "proxies" or "rules"), a block sequence that is the last value of the top-level block
// mapping, in the first and only document, with no tag directives (the second half is read
// without them).
class CutTracker {
 public:
  void See(const yaml_event_t& ev) {
    switch (ev.type) {
      case YAML_DOCUMENT_START_EVENT:
        if (++docs_ > 1 || ev.data.document_start.tag_directives.start !=
                               ev.data.document_start.tag_directives.end) {
          ok_ = false;
        }
        break;
      case YAML_SCALAR_EVENT:
      case YAML_ALIAS_EVENT:
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        if (depth_ == 0 && (ev.type != YAML_MAPPING_START_EVENT ||
                            ev.data.mapping_start.style != YAML_BLOCK_MAPPING_STYLE)) {
          ok_ = false;
        }
        if (depth_ == 1) node(ev);
        if (ev.type == YAML_SEQUENCE_START_EVENT || ev.type == YAML_MAPPING_START_EVENT) ++depth_;
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        --depth_;
        break;
      default:
        break;
    }
  }

  // Whether `tail`, the last events of the half, are the end of the list under the plain key
  // `key`, of the top-level mapping, of the document and of the stream, and nothing else.
  bool ClosesList(const HeldEvents& tail, std::string_view key) const {
    static constexpr yaml_event_type_t kTail[] = {YAML_SEQUENCE_END_EVENT, YAML_MAPPING_END_EVENT,
                                                  YAML_DOCUMENT_END_EVENT, YAML_STREAM_END_EVENT};
    if (!ok_ || docs_ != 1 || depth_ != 0 || !lastIsList_ || lastKey_ != key ||
        tail.size() != std::size(kTail)) {
      return false;
    }
    for (std::size_t i = 0; i < std::size(kTail); ++i) {
      if (tail[i].type != kTail[i]) return false;
    }
    return tail[2].data.document_end.implicit != 0;
  }

  std::size_t Column() const { return column_; }

 private:
  // A key or a value of the top-level mapping.
  void node(const yaml_event_t& ev) {
    if (key_) {
      const bool plain = ev.type == YAML_SCALAR_EVENT &&
                         ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE &&
                         ev.data.scalar.tag == nullptr && ev.data.scalar.anchor == nullptr;
      if (plain) {
        lastKey_.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
      } else {
        lastKey_.clear();  // no key line of the cut's shape gives an empty key
      }
      lastIsList_ = false;
    } else {
      lastIsList_ = !lastKey_.empty() && ev.type == YAML_SEQUENCE_START_EVENT &&
                    ev.data.sequence_start.style == YAML_BLOCK_SEQUENCE_STYLE &&
                    ev.data.sequence_start.anchor == nullptr &&
                    ev.data.sequence_start.tag == nullptr;
      if (lastIsList_) column_ = ev.start_mark.column;
    }
    key_ = !key_;
  }

  int depth_ = 0, docs_ = 0;
  bool ok_ = true, key_ = true, lastIsList_ = false;
  std::string lastKey_;  // the last top-level key, when a plain scalar
  std::size_t column_ = 0;
};

// The length of a key line that a list may be cut under, "<name>:\n" at `at`, where the name
// is a letter and then letters, digits, "-" and "_" (a plain scalar, read alike anywhere);
// 0 when the line is not one.
std::size_t keyLineAt(std::string_view t, std::size_t at) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto more = [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_'; };
  if (at >= t.size() || !letter(t[at])) return 0;
  std::size_t end = at + 1;
  while (end < t.size() && more(t[end])) ++end;
  return t.substr(end, 2) == ":\n" ? end + 2 - at : 0;
}

// Whether the line at `at` starts at column 0 with something that ends a top-level value: a
// key or a document marker, not an indented line, a comment, a blank line or the entry of
// a sequence that is not indented.
bool startsTopLevel(std::string_view t, std::size_t at) {
  if (at >= t.size()) return false;
  const char c = t[at];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#') return false;
  if (c == '-' && at + 1 < t.size() && (t[at + 1] == ' ' || t[at + 1] == '\n')) return false;
  return true;
}

// Whether the line at `at` is a block sequence entry indented by `indent` spaces.
bool isEntry(std::string_view t, std::size_t at, std::size_t indent) {
  if (at + indent + 2 > t.size()) return false;
  for (std::size_t i = 0; i < indent; ++i) {
    if (t[at + i] != ' ') return false;
  }
  return t[at + indent] == '-' && (t[at + indent + 1] == ' ' || t[at + indent + 1] == '\n');
}

// The start of the last line that does not start with a space, from the line that holds
// `at` back. The lines of a block list's entries all do, and the list's key may lie
// megabytes back: sixteen places at a time are looked at for a line feed followed by
// anything but a space (where that can be done at once), else eight bytes at a time for a
// line feed. For the middle of a 50,000-node export: 23 M instructions at eight, 5 M at
// sixteen.
std::size_t unindentedLineStart(std::string_view t, std::size_t at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const auto startsHere = [&](std::size_t q) { return t[q - 1] == '\n' && t[q] != ' '; };
  std::size_t p = at;  // lines that start at p or before are left to look at
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n'), space = _mm_set1_epi8(' ');
  for (; p >= 16; p -= 16) {
    // Bit j: a line starts at p - 15 + j.
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + p - 16));
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + p - 15));
    const auto feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(before, lf)));
    const auto spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(first, space)));
    if (const unsigned starts = feeds & ~spaces; starts != 0) {
      return p - 15 + static_cast<std::size_t>(std::bit_width(starts) - 1);
    }
  }
#endif
  for (; p >= 8; p -= 8) {
    std::uint64_t w;
    std::memcpy(&w, t.data() + p - 8, 8);
    const std::uint64_t x = w ^ (kOnes * '\n');
    if (((x - kOnes) & ~x & kHigh) == 0) continue;  // no line feed among the eight
    for (std::size_t q = p; q > p - 8; --q) {
      if (startsHere(q)) return q;
    }
  }
  for (; p > 0; --p) {
    if (startsHere(p)) return p;
  }
  return 0;
}

// The first events of a half that starts behind a list's key line: the key line's and a
// block sequence's.
bool opening(const yaml_event_t& ev, int n) {
  switch (n) {
    case 0:
      return ev.type == YAML_STREAM_START_EVENT;
    case 1:
      return ev.type == YAML_DOCUMENT_START_EVENT;
    case 2:
      return ev.type == YAML_MAPPING_START_EVENT &&
             ev.data.mapping_start.style == YAML_BLOCK_MAPPING_STYLE;
    case 3:
      return ev.type == YAML_SCALAR_EVENT;
    default:
      return ev.type == YAML_SEQUENCE_START_EVENT &&
             ev.data.sequence_start.style == YAML_BLOCK_SEQUENCE_STYLE;
  }
}
constexpr int kOpening = 5;

}  // namespace

std::optional<KnownEnd> ReadKnownEnd(std::string_view t, std::string& events) {
  // Cut behind the first entry and parsed behind the key line, as the second lane parses the
  // second half of a long text.
  const std::size_t key = keyLineAt(t, 0);
  if (key == 0) return std::nullopt;
  std::size_t indent = 0;
  while (key + indent < t.size() && t[key + indent] == ' ') ++indent;
  if (!isEntry(t, key, indent)) return std::nullopt;
  std::size_t cut = 0;
  for (std::size_t nl = t.find('\n', key); cut == 0 && nl != std::string_view::npos;
       nl = t.find('\n', nl + 1)) {
    if (startsTopLevel(t, nl + 1)) return std::nullopt;
    if (isEntry(t, nl + 1, indent)) cut = nl + 1;
  }
  if (cut == 0) return std::nullopt;
  KnownEnd end{.Text = t, .KeyLine = t.substr(0, key), .Cut = cut, .Column = 0, .Events = {}};
  const std::string input = std::string(end.KeyLine) + std::string(t.substr(cut));
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(input.data()),
                               input.size());
  events.clear();
  std::string failure;
  std::size_t failLine = 0, line = 0;
  bool ok = true;
  for (int n = 0; ok; ++n) {
    yaml_event_t ev;
    if (!parseOne(parser, ev, failure, failLine)) {
      ok = false;
      break;
    }
    const bool last = ev.type == YAML_STREAM_END_EVENT;
    if (n < kOpening) {
      ok = opening(ev, n);
      if (n == kOpening - 1) end.Column = ev.start_mark.column;
    } else {
      pack(ev, events, line);
    }
    yaml_event_delete(&ev);
    if (last) break;
  }
  yaml_parser_delete(&parser);
  if (!ok) return std::nullopt;
  end.Events = events;
  return end;
}

// The libyaml parser, run on a thread of its own for a long text (a lane). The lane packs
// each event into a chunk of bytes and frees it at once, as a plain parse does; the reader
// unpacks the chunks in turn and hands each back to be filled again. Handing over libyaml's
// own events instead cost the parse half as much again: they were freed long after they
// were made, on memory that had gone cold or over to the other core.
//
// A text of `halvesFrom` bytes and more is parsed by two lanes at once when its middle lies
// in a top-level list: "proxies" in any long configuration, "rules" in a short one with a
// long rule list. The second lane looks for an entry of that list after the middle (the cut)
// and parses from there, behind the list's key line ("proxies:\n"), which leaves libyaml
// where the first lane's parser stands at that entry; the first lane parses up to the cut.
// The reader takes the first lane's events, then the second's, with their lines moved down
// to where they stand in the text. libyaml ends the first half with the end of the list, of
// the mapping, of the document and of the stream; those four are dropped. Whatever does not
// fit this (the first half ends any other way or does not parse, the second one does not
// start as the list or does not parse) makes the reader give up (Resplit), and the text is
// read again whole: the two halves are only ever a faster way to the same events.
class EventSource::Feed {
 public:
  Feed(std::string_view text, std::size_t halvesFrom) : text_(text) {
    start(text.size(), halvesFrom);
  }

  Feed(GrowingText& text, std::size_t sizeHint, std::size_t halvesFrom, const KnownEnd* end)
      : growing_(&text), end_(end) {
    start(sizeHint, halvesFrom);
  }

  ~Feed() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    // A reader that stops early must not leave a lane waiting for more text.
    if (growing_ != nullptr) growing_->Wake();
    for (Lane& l : lanes_) {
      if (l.thread.joinable()) l.thread.join();
    }
    for (Lane& l : lanes_) {
      if (l.parserMade) yaml_parser_delete(&l.parser);
    }
  }

  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // The next event; false when the text does not parse (see Failure and FailLine), or when
  // the halves did not fit and the text must be read again whole (Resplit). Most events
  // are the next of the chunk in hand, which is read here; the rest is left to nextChunk,
  // so that this stays small enough to go inline.
  bool Next(Event& out) {
    if (current_ != nullptr && pos_ < current_->data().size()) {
      lanes_[lane_].unpacker.Read(current_->data(), pos_, out);
      out.Line += offset_;
      return true;
    }
    return nextChunk(out);
  }

  [[gnu::noinline]] bool nextChunk(Event& out) {
    if (!lanes_[0].thread.joinable()) {
      return convert(lanes_[0].parser, out, lanes_[0].failure, lanes_[0].failLine);
    }
    for (;;) {
      Lane& l = lanes_[lane_];
      if (current_ != nullptr && pos_ < current_->data().size()) {
        l.unpacker.Read(current_->data(), pos_, out);
        out.Line += offset_;
        return true;
      }
      if (current_ != nullptr && current_->last) {
        if (lane_ == 0 && current_->cut) {
          if (current_->failed || !l.cutOk) return resplit();
          Lane& second = lanes_[1];
          giveBack(l);
          current_ = take(second);
          if (!second.startOk || second.column != l.column) return resplit();
          offset_ = l.endLine - 1;  // the second half's line 2 is the one after the first half
          lane_ = 1;
          continue;
        }
        if (current_->failed) {
          // A failure after the first lane's input was cut short is told as a whole read
          // tells it: libyaml may find another fault first when its input ends elsewhere.
          if (lane_ == 1 || firstCutShort()) return resplit();
          return false;
        }
        out = Event{};  // past the end of the stream, as libyaml gives it
        return true;
      }
      giveBack(l);
      current_ = take(l);
    }
  }

  // The first lane's: the only failure told as it is (its last chunk, taken under the lock,
  // was handed over after it was set).
  const std::string& Failure() const { return lanes_[0].failure; }
  std::size_t FailLine() const { return lanes_[0].failLine; }
  bool Resplit() const { return resplit_; }

  // After the reader is done: whether what it read may differ from a whole read. Events
  // read from the first lane before its input was cut short came in the pieces of a whole
  // read; past the cut, the text must have parsed to its end in the second lane (which
  // finishes without handing anything over), so that every byte of it passed libyaml's
  // encoding checks, as in a whole read.
  bool Unsettled() {
    if (resplit_) return true;
    if (!halves_) return false;
    std::unique_lock lock(mu_);
    if (lane_ == 0) return firstCut_;
    draining_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return secondDone_; });
    return secondFailed_;
  }
  std::size_t Cut() const { return lane_ == 1 ? cut_ : std::string_view::npos; }

 private:
  struct Chunk {
    std::string bytes;       // packed events
    std::string_view fixed;  // ... or these, when set (a known end's)
    std::string_view data() const { return fixed.empty() ? std::string_view(bytes) : fixed; }
    bool last = false;    // the lane's events end here
    bool failed = false;  // ... because its text did not parse: its failure is set
    bool cut = false;     // ... the first lane's, at the cut
  };

  struct Lane {
    Feed* feed = nullptr;
    yaml_parser_t parser{};
    bool parserMade = false;
    std::size_t at = 0;       // the next byte of the text to read
    std::string_view prefix;  // read before the text
    std::string failure;
    std::size_t failLine = 0;
    std::vector<std::unique_ptr<Chunk>> chunks;
    std::size_t maxChunks = kChunks;
    std::deque<Chunk*> free, full;
    std::thread thread;
    Unpacker unpacker;  // the reader's
    // Set before the lane hands over its last chunk (first lane) or its first (second
    // lane): the first half ended as the cut needs; the column of the cut list in
    // either half; libyaml's count of the first half's lines.
    bool cutOk = false, startOk = false;
    std::size_t column = 0, endLine = 0;
  };

  // The second lane may run this many chunks ahead while the reader is still on the first.
  static constexpr std::size_t kSecondLaneChunks = 256;

  // A lane's parser. No encoding is set: libyaml then skips a byte-order mark and reads
  // UTF-16 as the client's library does.
  void makeParser(Lane& l, bool handler) {
    l.feed = this;
    yaml_parser_initialize(&l.parser);
    l.parserMade = true;
    if (handler) {
      yaml_parser_set_input(&l.parser, &Feed::readInput, &l);
    } else {
      yaml_parser_set_input_string(&l.parser, reinterpret_cast<const unsigned char*>(text_.data()),
                                   text_.size());
    }
  }

  void start(std::size_t size, std::size_t halvesFrom) {
    const bool threads =
        size >= std::min(kThreadFrom, halvesFrom) && std::thread::hardware_concurrency() >= 2;
    halves_ = threads && size >= halvesFrom && size > 0;
    mid_ = size / 2;
    // A text too short for halves but with a known end is cut where that end's second
    // entry starts, once its writer has marked it: the first lane reads up to there.
    known_ = threads && !halves_ && end_ != nullptr && growing_ != nullptr;
    if (known_) {
      halves_ = true;
      mid_ = std::string_view::npos;
    }
    // In halves the first lane reads through the input handler too: up to the cut.
    makeParser(lanes_[0], growing_ != nullptr || halves_);
    if (!threads) return;
    try {
      lanes_[0].thread = std::thread([this] { produce(lanes_[0], true); });
    } catch (const std::system_error&) {
      halves_ = known_ = false;  // no thread to be had: parse on the reader's thread, whole
      return;
    }
    if (!halves_ || known_) return;
    Lane& second = lanes_[1];
    second.maxChunks = kSecondLaneChunks;
    makeParser(second, true);
    try {
      second.thread = std::thread([this] { produce(lanes_[1], false); });
    } catch (const std::system_error&) {
      decide(std::string_view::npos);  // the first lane reads the whole text
    }
  }

  void decide(std::size_t cut) {
    {
      std::lock_guard lock(mu_);
      decided_ = true;
      cut_ = cut;
    }
    cv_.notify_all();
  }

  // libyaml's input handler: 0 bytes read means the end of the lane's text.
  static int readInput(void* data, unsigned char* buffer, std::size_t size, std::size_t* sizeRead) {
    auto* lane = static_cast<Lane*>(data);
    *sizeRead = lane->feed->read(*lane, reinterpret_cast<char*>(buffer), size);
    return 1;
  }

  std::size_t read(Lane& l, char* to, std::size_t n) {
    if (!l.prefix.empty()) {
      const std::size_t k = std::min(n, l.prefix.size());
      std::memcpy(to, l.prefix.data(), k);
      l.prefix.remove_prefix(k);
      return k;
    }
    if (&l == &lanes_[0] && halves_) {
      // The first lane reads as a whole read would, in the same pieces (libyaml checks the
      // encoding of a whole piece at once, so other pieces could find another fault first),
      // until a piece would pass the middle; then it waits for the cut and ends there.
      std::unique_lock lock(mu_);
      if (!decided_ && l.at + n > mid_) cv_.wait(lock, [&] { return decided_ || stop_; });
      const std::size_t limit = decided_ ? cut_ : mid_;
      if (l.at + n > limit) {
        firstCut_ = true;
        if (l.at >= limit) return 0;
        n = limit - l.at;
      }
    }
    std::size_t k = 0;
    if (growing_ != nullptr) {
      k = growing_->Read(l.at, to, n, &stop_);
      if (known_ && k > 0) k = atKnownEnd(l, k);
    } else if (l.at < text_.size()) {
      k = std::min(n, text_.size() - l.at);
      std::memcpy(to, text_.data() + l.at, k);
    }
    l.at += k;
    return k;
  }

  // The first lane's, when the text's end is known, with the `k` bytes just read from where
  // it stands: nothing of the end is published before the writer has marked where it
  // starts, so bytes read before the mark are all in front of the cut. Once the mark is
  // there, the cut is decided (on the whole text), and bytes read past it are left unread.
  std::size_t atKnownEnd(const Lane& l, std::size_t k) {
    if (!decided_) {  // set only by this thread: read without the lock
      const std::size_t mark = growing_->EndAt();
      if (mark == std::string_view::npos) return k;
      decideKnown(mark, l.at);
    }
    std::lock_guard lock(mu_);
    if (cut_ != std::string_view::npos && l.at + k > cut_) {
      firstCut_ = true;
      k = cut_ - l.at;
    }
    return k;
  }

  // The cut for a known end that starts at `mark`, where the text must end with it byte for
  // byte and the cut must be one findCut would make; the second lane's events are then the
  // ones parsed ahead. The first lane stands at `at`.
  void decideKnown(std::size_t mark, std::size_t at) {
    constexpr std::size_t npos = std::string_view::npos;
    const KnownEnd& end = *end_;
    const std::string_view t = view(npos);  // the whole text
    std::size_t cut = npos;
    if (!stop_ && mark <= t.size() && t.substr(mark) == end.Text) {
      cut = mark + end.Cut;
      mid_ = cut - 1;
      if (cut < at || findCut() != cut || keyLine_ != end.KeyLine) cut = npos;
    }
    if (cut != npos) {
      std::lock_guard lock(mu_);
      Lane& second = lanes_[1];
      Chunk* c = second.chunks.emplace_back(std::make_unique<Chunk>()).get();
      c->fixed = end.Events;
      c->last = true;
      second.full.push_back(c);
      second.startOk = true;
      second.column = end.Column;
      secondDone_ = true;
    }
    decide(cut);
  }

  // At least `n` bytes of the text when it has them (a growing text is waited for), or all
  // of it.
  std::string_view view(std::size_t n) {
    return growing_ != nullptr ? growing_->WaitFor(n, &stop_) : text_;
  }

  // Where the second half starts: the first entry of the top-level list the middle lies in
  // that starts on a line after the middle; npos when the middle is not in such a list. Sets
  // keyLine_, the line of the list's key.
  std::size_t findCut() {
    constexpr std::size_t npos = std::string_view::npos;
    std::string_view t = view(mid_ + 1);
    if (t.size() <= mid_) return npos;
    // The top-level key that the middle lies under.
    std::size_t key = unindentedLineStart(t, mid_);
    while (!startsTopLevel(t, key)) {
      if (key == 0) return npos;
      key = unindentedLineStart(t, key - 1);
    }
    const std::size_t keyLine = keyLineAt(t, key);
    if (keyLine == 0) return npos;
    keyLine_ = std::string(t.substr(key, keyLine));
    // How its entries are indented: as its first one.
    const std::size_t first = key + keyLine;
    std::size_t indent = 0;
    while (first + indent < t.size() && t[first + indent] == ' ') ++indent;
    if (!isEntry(t, first, indent)) return npos;
    // The next line that starts an entry, before anything ends the list.
    std::size_t at = mid_;
    bool lineStarts = false;  // `at` is the start of a line
    for (;;) {
      if (!lineStarts) {
        const std::size_t nl = t.find('\n', at);
        if (nl == npos) {
          const std::size_t had = t.size();
          t = view(had + 4096);
          if (t.size() == had || stop_) return npos;  // the text ended
          at = had;
          continue;
        }
        at = nl + 1;
        lineStarts = true;
      }
      if (t.size() < at + indent + 2) {
        const std::size_t had = t.size();
        t = view(at + indent + 2);
        if (t.size() == had || stop_) return npos;
        continue;
      }
      if (startsTopLevel(t, at)) return npos;
      if (at > first && isEntry(t, at, indent)) return at;
      lineStarts = false;
    }
  }

  Chunk* nextFree(Lane& l) {
    Chunk* c = nullptr;
    {
      std::unique_lock lock(mu_);
      for (;;) {
        if (stop_) return nullptr;
        if (!l.free.empty()) {
          c = l.free.front();
          l.free.pop_front();
          break;
        }
        if (l.chunks.size() < l.maxChunks) {
          l.chunks.push_back(std::make_unique<Chunk>());
          c = l.chunks.back().get();
          break;
        }
        if (draining_ && !l.full.empty()) {  // nobody reads them any more
          c = l.full.front();
          l.full.pop_front();
          break;
        }
        cv_.wait(lock);
      }
    }
    c->bytes.clear();
    // A chunk that grew around one huge scalar does not keep that memory.
    if (c->bytes.capacity() > 4 * kChunk) c->bytes.shrink_to_fit();
    c->bytes.reserve(kChunk + 1024);
    c->fixed = {};
    c->last = c->failed = c->cut = false;
    return c;
  }

  void hand(Lane& l, Chunk* c) {
    {
      std::lock_guard lock(mu_);
      l.full.push_back(c);
    }
    cv_.notify_all();
  }

  // The reader's.
  Chunk* take(Lane& l) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !l.full.empty(); });
    Chunk* c = l.full.front();
    l.full.pop_front();
    pos_ = 0;
    return c;
  }

  void giveBack(Lane& l) {
    if (current_ == nullptr) return;
    {
      std::lock_guard lock(mu_);
      l.free.push_back(current_);
    }
    current_ = nullptr;
    cv_.notify_all();
  }

  bool resplit() {
    resplit_ = true;
    return false;
  }

  bool firstCutShort() {
    std::lock_guard lock(mu_);
    return firstCut_;
  }

  void produce(Lane& l, bool first) {
    if (!first) {
      const std::size_t cut = findCut();
      if (cut != std::string_view::npos) l.prefix = keyLine_;
      decide(cut);
      if (cut == std::string_view::npos) return;
      l.at = cut;
    }
    const bool holdBack = first && halves_;
    HeldEvents held;  // the first lane's last events, until its end is known
    CutTracker tracker;
    int opened = first ? kOpening : 0;  // events of the second lane's key line seen
    std::size_t line = 0;
    Chunk* c = nextFree(l);
    bool failed = false;
    for (bool end = false; c != nullptr && !end;) {
      yaml_event_t parsed;
      if (holdBack && held.full()) {  // the oldest held event goes out to make room
        pack(held[0], c->bytes, line);
        yaml_event_delete(&held[0]);
        held.Drop();
        if (c->bytes.size() >= kChunk) {
          hand(l, c);
          c = nextFree(l);
          if (c == nullptr) break;
        }
      }
      yaml_event_t& ev = holdBack ? held.Hold() : parsed;
      if (!parseOne(l.parser, ev, l.failure, l.failLine)) {
        if (holdBack) held.Unhold();
        failed = true;
        break;
      }
      end = ev.type == YAML_STREAM_END_EVENT;
      if (opened < kOpening) {
        const bool fits = opening(ev, opened);
        if (opened == kOpening - 1) l.column = ev.start_mark.column;
        yaml_event_delete(&ev);
        if (!fits) {
          failed = true;
          break;
        }
        if (++opened == kOpening) l.startOk = true;
        continue;
      }
      if (holdBack) {
        tracker.See(ev);
        continue;
      }
      pack(ev, c->bytes, line);
      yaml_event_delete(&ev);
      if (c->bytes.size() >= kChunk) {
        hand(l, c);
        c = nextFree(l);
      }
    }
    if (c == nullptr) {  // the reader is gone
      for (std::size_t i = 0; i < held.size(); ++i) yaml_event_delete(&held[i]);
      return;
    }
    if (holdBack) {
      bool atCut = false;
      {
        std::lock_guard lock(mu_);
        atCut = decided_ && cut_ != std::string_view::npos && l.at >= cut_;
      }
      c->cut = atCut;
      if (atCut && !failed) {
        l.cutOk =
            tracker.ClosesList(held, std::string_view(keyLine_).substr(0, keyLine_.size() - 2));
        l.column = tracker.Column();
        if (!held.empty()) l.endLine = held.back().start_mark.line;
      } else {
        // The whole text, or a failure: the reader gets every event there is, as from a
        // lane that held nothing back (it may stop at the end of the first document).
        for (std::size_t i = 0; i < held.size(); ++i) pack(held[i], c->bytes, line);
      }
      for (std::size_t i = 0; i < held.size(); ++i) yaml_event_delete(&held[i]);
    }
    c->last = true;
    c->failed = failed;
    if (!first) {
      std::lock_guard lock(mu_);
      secondDone_ = true;
      secondFailed_ = failed;
    }
    hand(l, c);
  }

  std::string_view text_;
  GrowingText* growing_ = nullptr;
  const KnownEnd* end_ = nullptr;
  bool known_ = false;  // the text is cut where end_ starts, if it ends with it
  std::array<Lane, 2> lanes_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> stop_ = false;
  bool halves_ = false;
  std::size_t mid_ = 0;
  bool firstCut_ = false;      // the first lane's input was cut short
  bool draining_ = false;      // the reader is done: the second lane need not hand over
  bool secondDone_ = false;    // the second lane has parsed to its end (or failed)
  bool secondFailed_ = false;
  bool decided_ = false;                    // whether cut_ is known
  std::size_t cut_ = std::string_view::npos;  // where the second half starts; npos: none
  std::string keyLine_;                       // the cut list's key line; set with cut_
  // The reader's.
  std::size_t lane_ = 0;
  Chunk* current_ = nullptr;
  std::size_t pos_ = 0;
  std::size_t offset_ = 0;  // added to the lines of the second lane's events
  bool resplit_ = false;
};

EventSource::EventSource(std::string_view text, std::size_t halvesFrom)
    : feed_(std::make_unique<Feed>(text, halvesFrom)) {}

EventSource::EventSource(GrowingText& text, std::size_t sizeHint, std::size_t halvesFrom,
                         const KnownEnd* end)
    : feed_(std::make_unique<Feed>(text, sizeHint, halvesFrom, end)) {}

EventSource::~EventSource() = default;

std::size_t EventSource::Cut() const { return feed_->Cut(); }

bool EventSource::Unsettled() { return feed_->Unsettled(); }

void EventSource::Fail(Stop why, std::size_t line, std::string detail) {
  if (why_ != Stop::None) return;
  why_ = why;
  stopLine_ = line;
  detail_ = std::move(detail);
}

void EventSource::Push(std::shared_ptr<const std::vector<Event>> events) {
  if (events && !events->empty()) frames_.push_back({std::move(events), 0});
}

bool EventSource::stopped() {
  if (feed_->Resplit()) {
    Fail(Stop::Resplit, 0, {});
  } else {
    Fail(Stop::NotYaml, feed_->FailLine(), feed_->Failure());
  }
  return false;
}

inline bool EventSource::parse(Event& out) {
  if (!feed_->Next(out)) return stopped();
  ++parsed_;
  return true;
}

void EventSource::record(const Event& ev) {
  for (Recorder& r : recorders_) {
    r.events->push_back(ev);
    r.events->back().Anchor.clear();
    if (ev.Type == Ev::SeqStart || ev.Type == Ev::MapStart) ++r.depth;
    if (ev.Type == Ev::SeqEnd || ev.Type == Ev::MapEnd) --r.depth;
  }
  // Finished recordings become anchors; only the innermost can finish with this event.
  while (!recorders_.empty() && recorders_.back().depth == 0) {
    anchors_[recorders_.back().name] = std::move(recorders_.back().events);
    recorders_.pop_back();
  }
}

bool EventSource::Next(Event& out) {
  if (why_ != Stop::None) return false;
  for (;;) {
    bool fromText = false;
    if (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.pos == f.events->size()) {
        frames_.pop_back();
        continue;
      }
      out = (*f.events)[f.pos++];
      if (++replayed_ > kFreeReplays && replayed_ > kReplaysPerEvent * parsed_) {
        Fail(Stop::TooManyAliases, out.Line, "别名展开过多，客户端会拒绝整个配置");
        return false;
      }
    } else {
      if (!parse(out)) return false;
      fromText = true;
    }
    if (out.Type == Ev::Alias) {
      auto it = anchors_.find(out.Value);
      if (it == anchors_.end()) {
        Fail(Stop::UndefinedAlias, out.Line,
             fmt::format("别名 *{} 没有定义（或引用了自身），客户端拒绝整个配置", out.Value));
        return false;
      }
      frames_.push_back({it->second, 0});
      continue;
    }
    if (!recorders_.empty()) record(out);
    if (fromText && !out.Anchor.empty()) {
      auto events = std::make_shared<std::vector<Event>>();
      events->push_back(out);
      events->back().Anchor.clear();
      if (out.Type == Ev::Scalar) {
        anchors_[out.Anchor] = std::move(events);
      } else if (out.Type == Ev::SeqStart || out.Type == Ev::MapStart) {
        recorders_.push_back({out.Anchor, std::move(events), 1});
      }
    }
    return true;
  }
}

}  // namespace tn::check
