#include "check/events.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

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

Carried carriedBy(const yaml_event_t& ev) {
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
  cv_.notify_one();
}

void GrowingText::Finish() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_one();
}

std::size_t GrowingText::Read(std::size_t at, char* to, std::size_t n) {
  const char* from = nullptr;
  std::size_t ready = 0;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return size_ > at || done_; });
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

void putNumber(std::string& to, std::uint64_t n) {
  while (n >= 0x80) {
    to.push_back(static_cast<char>(0x80 | (n & 0x7F)));
    n >>= 7;
  }
  to.push_back(static_cast<char>(n));
}

void putText(std::string& to, const char* text, std::size_t n) {
  putNumber(to, n);
  to.append(text, n);
}

void putText(std::string& to, const char* text) {
  putText(to, text, std::char_traits<char>::length(text));
}

// Appends `ev` to `to`; `line` is the line of the event before, and becomes this one's.
void pack(const yaml_event_t& ev, std::string& to, std::size_t& line) {
  const Carried c = carriedBy(ev);
  auto kind = static_cast<unsigned char>(kindOf(ev.type));
  if (c.plain) kind |= kPlain;
  if (c.value != nullptr) kind |= kHasValue;
  if (c.tag != nullptr) kind |= kHasTag;
  if (c.anchor != nullptr) kind |= kHasAnchor;
  to.push_back(static_cast<char>(kind));
  // Zigzag, in case a line is lower than the one before.
  const std::size_t now = ev.start_mark.line + 1;
  const auto delta = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(line);
  putNumber(to, (static_cast<std::uint64_t>(delta) << 1) ^ static_cast<std::uint64_t>(delta >> 63));
  line = now;
  if (c.value != nullptr) putText(to, c.value, c.length);
  if (c.tag != nullptr) putText(to, c.tag);
  if (c.anchor != nullptr) putText(to, c.anchor);
}

// Reads back what pack wrote, from `at` on.
class Unpacker {
 public:
  void Read(const std::string& from, std::size_t& at, Event& out) {
    from_ = &from;
    at_ = &at;
    const auto kind = static_cast<unsigned char>(from[at++]);
    out.Type = static_cast<Ev>(kind & 0x0F);
    out.Plain = (kind & kPlain) != 0;
    const std::uint64_t z = number();
    line_ += static_cast<std::size_t>((z >> 1) ^ (~(z & 1) + 1));
    out.Line = line_;
    text((kind & kHasValue) != 0, out.Value);
    text((kind & kHasTag) != 0, out.Tag);
    text((kind & kHasAnchor) != 0, out.Anchor);
  }

 private:
  std::uint64_t number() {
    std::uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
      const auto b = static_cast<unsigned char>((*from_)[(*at_)++]);
      n |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (b < 0x80) return n;
    }
  }
  void text(bool present, std::string& to) {
    if (!present) {
      to.clear();
      return;
    }
    const std::size_t n = number();
    to.assign(from_->data() + *at_, n);
    *at_ += n;
  }

  const std::string* from_ = nullptr;
  std::size_t* at_ = nullptr;
  std::size_t line_ = 0;
};

}  // namespace

// The libyaml parser, run on a thread of its own for a long text. The parser packs each
// event into a chunk of bytes and frees it at once, as a plain parse does; the reader
// unpacks the chunks in turn and hands each back to be filled again. Handing over libyaml's
// own events instead cost the parse half as much again: they were freed long after they
// were made, on memory that had gone cold or over to the other core.
class EventSource::Feed {
 public:
  explicit Feed(std::string_view text) {
    yaml_parser_initialize(&parser_);
    // No encoding is set: libyaml then skips a byte-order mark and reads UTF-16 as the
    // client's library does.
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    start(text.size());
  }

  Feed(GrowingText& text, std::size_t sizeHint) : growing_(&text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input(&parser_, &Feed::readGrowing, this);
    start(sizeHint);
  }

  // A long text gets a thread of its own.
  void start(std::size_t size) {
    if (size < kThreadFrom || std::thread::hardware_concurrency() < 2) return;
    for (Chunk& c : chunks_) {
      c.bytes.reserve(kChunk + 1024);
      free_.push_back(&c);
    }
    try {
      thread_ = std::thread([this] { produce(); });
    } catch (const std::system_error&) {
      free_.clear();  // no thread to be had: parse on the reader's thread
    }
  }

  ~Feed() {
    // A reader that stops early must not leave the parsing thread waiting for more text.
    if (growing_ != nullptr) growing_->Finish();
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mu_);
        stop_ = true;
      }
      cv_.notify_all();
      thread_.join();
    }
    yaml_parser_delete(&parser_);
  }

  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // The next event; false when the text does not parse (see Failure and FailLine).
  bool Next(Event& out) {
    if (!thread_.joinable()) return convert(parser_, out, failure_, failLine_);
    while (current_ == nullptr || pos_ == current_->bytes.size()) {
      if (current_ != nullptr && current_->last) {
        if (current_->failed) return false;
        out = Event{};  // past the end of the stream, as libyaml gives it
        return true;
      }
      std::unique_lock lock(mu_);
      if (current_ != nullptr) {
        free_.push_back(current_);
        cv_.notify_all();
      }
      cv_.wait(lock, [&] { return !full_.empty(); });
      current_ = full_.front();
      full_.pop_front();
      pos_ = 0;
    }
    unpacker_.Read(current_->bytes, pos_, out);
    return true;
  }

  const std::string& Failure() const { return failure_; }
  std::size_t FailLine() const { return failLine_; }

 private:
  // libyaml's input handler for a growing text: 0 bytes read means its end.
  static int readGrowing(void* data, unsigned char* buffer, std::size_t size,
                         std::size_t* sizeRead) {
    auto* feed = static_cast<Feed*>(data);
    *sizeRead = feed->growing_->Read(feed->readAt_, reinterpret_cast<char*>(buffer), size);
    feed->readAt_ += *sizeRead;
    return 1;
  }

  struct Chunk {
    std::string bytes;    // packed events
    bool last = false;    // the stream ended, or the text failed to parse
    bool failed = false;  // ... the latter: failure_ is set
  };

  void produce() {
    std::size_t line = 0;
    for (;;) {
      Chunk* c = nullptr;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || !free_.empty(); });
        if (stop_) return;
        c = free_.front();
        free_.pop_front();
      }
      c->bytes.clear();
      // A chunk that grew around one huge scalar does not keep that memory.
      if (c->bytes.capacity() > 4 * kChunk) {
        c->bytes.shrink_to_fit();
        c->bytes.reserve(kChunk + 1024);
      }
      while (c->bytes.size() < kChunk && !c->last) {
        yaml_event_t ev;
        if (!parseOne(parser_, ev, failure_, failLine_)) {
          c->last = c->failed = true;
          break;
        }
        pack(ev, c->bytes, line);
        if (ev.type == YAML_STREAM_END_EVENT) c->last = true;
        yaml_event_delete(&ev);
      }
      const bool last = c->last;
      {
        std::lock_guard lock(mu_);
        full_.push_back(c);
      }
      cv_.notify_all();
      if (last) return;
    }
  }

  yaml_parser_t parser_;
  GrowingText* growing_ = nullptr;
  std::size_t readAt_ = 0;
  std::string failure_;
  std::size_t failLine_ = 0;

  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::array<Chunk, kChunks> chunks_;
  std::deque<Chunk*> free_, full_;
  // The reader's.
  Chunk* current_ = nullptr;
  std::size_t pos_ = 0;
  Unpacker unpacker_;
};

EventSource::EventSource(std::string_view text) : feed_(std::make_unique<Feed>(text)) {}

EventSource::EventSource(GrowingText& text, std::size_t sizeHint)
    : feed_(std::make_unique<Feed>(text, sizeHint)) {}

EventSource::~EventSource() = default;

void EventSource::Fail(Stop why, std::size_t line, std::string detail) {
  if (why_ != Stop::None) return;
  why_ = why;
  stopLine_ = line;
  detail_ = std::move(detail);
}

void EventSource::Push(std::shared_ptr<const std::vector<Event>> events) {
  if (events && !events->empty()) frames_.push_back({std::move(events), 0});
}

bool EventSource::parse(Event& out) {
  if (!feed_->Next(out)) {
    Fail(Stop::NotYaml, feed_->FailLine(), feed_->Failure());
    return false;
  }
  ++parsed_;
  return true;
}

void EventSource::record(const Event& ev) {
  if (recorders_.empty()) return;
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
    record(out);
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
