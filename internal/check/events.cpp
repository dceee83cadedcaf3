#include "check/events.h"

#include <fmt/format.h>

namespace tn::check {
namespace {

// The client's library refuses a document whose aliases expand to far more than it holds
// ("document contains excessive aliasing"); past this the check stops the same way.
constexpr std::size_t kFreeReplays = 100000;
constexpr std::size_t kReplaysPerEvent = 10;

std::string str(const yaml_char_t* p) { return p ? reinterpret_cast<const char*>(p) : ""; }

}  // namespace

EventSource::EventSource(std::string_view text) : text_(text) {
  yaml_parser_initialize(&parser_);
  // No encoding is set: libyaml then skips a byte-order mark and reads UTF-16 as the
  // client's library does.
  yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text_.data()),
                               text_.size());
}

EventSource::~EventSource() { yaml_parser_delete(&parser_); }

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
  yaml_event_t ev;
  if (!yaml_parser_parse(&parser_, &ev)) {
    const yaml_mark_t& m = parser_.problem_mark;
    std::string msg = fmt::format("line {} column {}: {}", m.line + 1, m.column + 1,
                                  parser_.problem ? parser_.problem : "invalid YAML");
    if (parser_.context) {
      msg += fmt::format(" ({} at line {})", parser_.context, parser_.context_mark.line + 1);
    }
    Fail(Stop::NotYaml, m.line + 1, std::move(msg));
    return false;
  }
  ++parsed_;
  out.Line = ev.start_mark.line + 1;
  out.Plain = false;
  out.Tag.clear();
  out.Anchor.clear();
  out.Value.clear();
  switch (ev.type) {
    case YAML_STREAM_START_EVENT: out.Type = Ev::StreamStart; break;
    case YAML_STREAM_END_EVENT: out.Type = Ev::StreamEnd; break;
    case YAML_DOCUMENT_START_EVENT: out.Type = Ev::DocStart; break;
    case YAML_DOCUMENT_END_EVENT: out.Type = Ev::DocEnd; break;
    case YAML_ALIAS_EVENT:
      out.Type = Ev::Alias;
      out.Value = str(ev.data.alias.anchor);
      break;
    case YAML_SCALAR_EVENT:
      out.Type = Ev::Scalar;
      out.Value.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
      if (ev.data.scalar.tag) out.Tag = str(ev.data.scalar.tag);
      if (ev.data.scalar.anchor) out.Anchor = str(ev.data.scalar.anchor);
      out.Plain = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
      break;
    case YAML_SEQUENCE_START_EVENT:
      out.Type = Ev::SeqStart;
      if (ev.data.sequence_start.tag) out.Tag = str(ev.data.sequence_start.tag);
      if (ev.data.sequence_start.anchor) out.Anchor = str(ev.data.sequence_start.anchor);
      break;
    case YAML_SEQUENCE_END_EVENT: out.Type = Ev::SeqEnd; break;
    case YAML_MAPPING_START_EVENT:
      out.Type = Ev::MapStart;
      if (ev.data.mapping_start.tag) out.Tag = str(ev.data.mapping_start.tag);
      if (ev.data.mapping_start.anchor) out.Anchor = str(ev.data.mapping_start.anchor);
      break;
    case YAML_MAPPING_END_EVENT: out.Type = Ev::MapEnd; break;
    default: out.Type = Ev::Other; break;
  }
  yaml_event_delete(&ev);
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
