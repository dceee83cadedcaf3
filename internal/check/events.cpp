#include "check/events.h"

#include <fmt/format.h>

#include <array>
#include <condition_variable>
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

// Our form of a libyaml event.
void fill(const yaml_event_t& ev, Event& out) {
  out.Line = ev.start_mark.line + 1;
  out.Plain = false;
  out.Tag.clear();
  out.Anchor.clear();
  out.Value.clear();
  const auto set = [](std::string& to, const yaml_char_t* from) {
    if (from) to.assign(reinterpret_cast<const char*>(from));
  };
  switch (ev.type) {
    case YAML_STREAM_START_EVENT:
      out.Type = Ev::StreamStart;
      break;
    case YAML_STREAM_END_EVENT:
      out.Type = Ev::StreamEnd;
      break;
    case YAML_DOCUMENT_START_EVENT:
      out.Type = Ev::DocStart;
      break;
    case YAML_DOCUMENT_END_EVENT:
      out.Type = Ev::DocEnd;
      break;
    case YAML_ALIAS_EVENT:
      out.Type = Ev::Alias;
      set(out.Value, ev.data.alias.anchor);
      break;
    case YAML_SCALAR_EVENT:
      out.Type = Ev::Scalar;
      out.Value.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
      set(out.Tag, ev.data.scalar.tag);
      set(out.Anchor, ev.data.scalar.anchor);
      out.Plain = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
      break;
    case YAML_SEQUENCE_START_EVENT:
      out.Type = Ev::SeqStart;
      set(out.Tag, ev.data.sequence_start.tag);
      set(out.Anchor, ev.data.sequence_start.anchor);
      break;
    case YAML_SEQUENCE_END_EVENT:
      out.Type = Ev::SeqEnd;
      break;
    case YAML_MAPPING_START_EVENT:
      out.Type = Ev::MapStart;
      set(out.Tag, ev.data.mapping_start.tag);
      set(out.Anchor, ev.data.mapping_start.anchor);
      break;
    case YAML_MAPPING_END_EVENT:
      out.Type = Ev::MapEnd;
      break;
    default:
      out.Type = Ev::Other;
      break;
  }
}

// ... which is then freed.
void take(yaml_event_t& ev, Event& out) {
  fill(ev, out);
  yaml_event_delete(&ev);
}

bool convert(yaml_parser_t& parser, Event& out, std::string& failure, std::size_t& failLine) {
  yaml_event_t ev;
  if (!parseOne(parser, ev, failure, failLine)) return false;
  take(ev, out);
  return true;
}

// Texts shorter than this are parsed on the reader's own thread: a thread would cost more
// than it saves.
constexpr std::size_t kThreadFrom = 256 * 1024;
constexpr std::size_t kBatch = 2048;  // events handed over at a time
constexpr std::size_t kBatches = 4;   // batches in flight

}  // namespace

// The libyaml parser, run on a thread of its own for a long text. The parser fills batches
// with libyaml's own events; the reader turns them into ours and hands the batch back, and
// the parser frees them before it fills the batch again: memory is freed by the thread that
// took it, which keeps it in that thread's cache.
class EventSource::Feed {
 public:
  explicit Feed(std::string_view text) {
    yaml_parser_initialize(&parser_);
    // No encoding is set: libyaml then skips a byte-order mark and reads UTF-16 as the
    // client's library does.
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    if (text.size() < kThreadFrom || std::thread::hardware_concurrency() < 2) return;
    for (Batch& b : batches_) free_.push_back(&b);
    try {
      thread_ = std::thread([this] { produce(); });
    } catch (const std::system_error&) {
      free_.clear();  // no thread to be had: parse on the reader's thread
    }
  }

  ~Feed() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mu_);
        stop_ = true;
      }
      cv_.notify_all();
      thread_.join();
      for (Batch& b : batches_) b.Clear();  // read or not
    }
    yaml_parser_delete(&parser_);
  }

  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // The next event; false when the text does not parse (see Failure and FailLine).
  bool Next(Event& out) {
    if (!thread_.joinable()) return convert(parser_, out, failure_, failLine_);
    while (current_ == nullptr || pos_ == current_->count) {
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
    fill(current_->events[pos_++], out);
    return true;
  }

  const std::string& Failure() const { return failure_; }
  std::size_t FailLine() const { return failLine_; }

 private:
  struct Batch {
    std::array<yaml_event_t, kBatch> events;  // libyaml's, until Clear
    std::size_t count = 0;
    void Clear() {
      for (std::size_t i = 0; i < count; ++i) yaml_event_delete(&events[i]);
      count = 0;
    }
    bool last = false;    // the stream ended, or the text failed to parse
    bool failed = false;  // ... the latter: failure_ is set
  };

  void produce() {
    for (;;) {
      Batch* b = nullptr;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || !free_.empty(); });
        if (stop_) return;
        b = free_.front();
        free_.pop_front();
      }
      b->Clear();  // the reader is done with them
      while (b->count < kBatch && !b->last) {
        yaml_event_t& ev = b->events[b->count];
        if (!parseOne(parser_, ev, failure_, failLine_)) {
          b->last = b->failed = true;
          break;
        }
        ++b->count;
        if (ev.type == YAML_STREAM_END_EVENT) b->last = true;
      }
      const bool last = b->last;
      {
        std::lock_guard lock(mu_);
        full_.push_back(b);
      }
      cv_.notify_all();
      if (last) return;
    }
  }

  yaml_parser_t parser_;
  std::string failure_;
  std::size_t failLine_ = 0;

  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::array<Batch, kBatches> batches_;
  std::deque<Batch*> free_, full_;
  Batch* current_ = nullptr;  // the reader's
  std::size_t pos_ = 0;
};

EventSource::EventSource(std::string_view text)
    : text_(text), feed_(std::make_unique<Feed>(text)) {}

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
