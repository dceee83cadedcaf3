/*
 * Wraps libyaml's event parser. The constructor strips a UTF-8 byte-order mark and gives libyaml
 * the rest with the encoding fixed to UTF-8. Next pulls one libyaml event at a time, copies its
 * text, tag, anchor and style into an Event, and frees the libyaml event; byteOffset turns
 * libyaml's character marks into byte offsets with a cursor that walks only from the previous
 * mark. A parse error or the stream's end is remembered, and SkipNode counts collection starts and
 * ends through Next.
 */
#include "yaml/parser.h"

#include <fmt/format.h>

namespace tn::yaml {
namespace {

// Maps libyaml's scalar styles one to one; YAML_ANY_SCALAR_STYLE and any other value become
// ScalarStyle::Any.
ScalarStyle styleOf(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_PLAIN_SCALAR_STYLE: return ScalarStyle::Plain;
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return ScalarStyle::Folded;
    default: return ScalarStyle::Any;
  }
}

// libyaml leaves tag and anchor pointers null when a node has none; they become the empty strings
// Event uses for "none".
std::string str(const yaml_char_t* p) { return p ? reinterpret_cast<const char*>(p) : ""; }

}  // namespace

Parser::Parser(std::string_view text) : text_(text) {
  // With the encoding given, libyaml reads a leading byte-order mark as a character in
  // column 0 and shifts the first line one column to the right, which ends a block mapping
  // at the second line ("did not find expected <document start>").
  if (text_.starts_with("\xEF\xBB\xBF")) {
    bom_ = 3;
    text_.remove_prefix(bom_);
  }
  // From here the parameter names the text after the mark, so libyaml never sees those three bytes
  // and its marks count from the first real character.
  text = text_;
  yaml_parser_initialize(&parser_);
  yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  // With the encoding set, parser->encoding is UTF-8 from the start, so tn_yaml_update_buffer's
  // UTF-8 path takes even the first read.
  yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
}

Parser::~Parser() { yaml_parser_delete(&parser_); }

base::Result<Event> Parser::Next() {
  if (failed_) return base::Fail("YAML 读取已失败");
  Event out;
  if (ended_) {
    out.Type = EventType::StreamEnd;
    // After StreamEnd libyaml is not called again; the repeated event sits at the end of the whole
    // input, mark included.
    out.Begin = out.End = bom_ + text_.size();
    return out;
  }
  yaml_event_t ev;
  if (!yaml_parser_parse(&parser_, &ev)) {
    failed_ = true;
    const yaml_mark_t& m = parser_.problem_mark;
    std::string msg = fmt::format("line {} column {}: {}", m.line + 1, m.column + 1,
                                  parser_.problem ? parser_.problem : "invalid YAML");
    if (parser_.context) {
      msg += fmt::format(" ({} at line {})", parser_.context, parser_.context_mark.line + 1);
    }
    return base::Fail(std::move(msg));
  }
  out.Begin = bom_ + byteOffset(ev.start_mark.index);
  out.End = bom_ + byteOffset(ev.end_mark.index);
  out.Line = ev.start_mark.line;
  out.Column = ev.start_mark.column;
  switch (ev.type) {
    case YAML_STREAM_START_EVENT: out.Type = EventType::StreamStart; break;
    case YAML_STREAM_END_EVENT:
      out.Type = EventType::StreamEnd;
      ended_ = true;
      break;
    case YAML_DOCUMENT_START_EVENT: out.Type = EventType::DocumentStart; break;
    case YAML_DOCUMENT_END_EVENT: out.Type = EventType::DocumentEnd; break;
    case YAML_ALIAS_EVENT:
      out.Type = EventType::Alias;
      out.Value = str(ev.data.alias.anchor);
      break;
    case YAML_SCALAR_EVENT:
      out.Type = EventType::Scalar;
      out.Value.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
      out.Tag = str(ev.data.scalar.tag);
      out.Anchor = str(ev.data.scalar.anchor);
      out.Style = styleOf(ev.data.scalar.style);
      break;
    case YAML_SEQUENCE_START_EVENT:
      out.Type = EventType::SequenceStart;
      out.Tag = str(ev.data.sequence_start.tag);
      out.Anchor = str(ev.data.sequence_start.anchor);
      out.Flow = ev.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE;
      break;
    case YAML_SEQUENCE_END_EVENT: out.Type = EventType::SequenceEnd; break;
    case YAML_MAPPING_START_EVENT:
      out.Type = EventType::MappingStart;
      out.Tag = str(ev.data.mapping_start.tag);
      out.Anchor = str(ev.data.mapping_start.anchor);
      out.Flow = ev.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
      break;
    case YAML_MAPPING_END_EVENT: out.Type = EventType::MappingEnd; break;
    default: out.Type = EventType::None; break;
  }
  yaml_event_delete(&ev);
  return out;
}

std::size_t Parser::byteOffset(std::size_t charIndex) {
  const auto isCont = [&](std::size_t b) {
    return b < text_.size() && (static_cast<unsigned char>(text_[b]) & 0xC0) == 0x80;
  };
  // Steps back one character at a time, off the current lead byte and past continuation bytes to
  // the previous lead, never below byte 0.
  while (cacheChar_ > charIndex && cacheByte_ > 0) {
    --cacheByte_;
    while (cacheByte_ > 0 && isCont(cacheByte_)) --cacheByte_;
    --cacheChar_;
  }
  // Steps forward over a lead byte and its continuation bytes per character. In "a中b", index 2
  // lands on byte 4: "a" takes one byte and 中 three.
  while (cacheChar_ < charIndex && cacheByte_ < text_.size()) {
    ++cacheByte_;
    while (isCont(cacheByte_)) ++cacheByte_;
    ++cacheChar_;
  }
  return cacheByte_;
}

base::Result<Event> SkipNode(Parser& parser, const Event& first) {
  if (first.Type != EventType::SequenceStart && first.Type != EventType::MappingStart) {
    return first;
  }
  // The first event opened one collection; the end event that brings depth back to 0 closes that
  // same node.
  int depth = 1;
  for (;;) {
    base::Result<Event> ev = parser.Next();
    if (!ev) return ev;
    switch (ev->Type) {
      case EventType::SequenceStart:
      case EventType::MappingStart: ++depth; break;
      case EventType::SequenceEnd:
      case EventType::MappingEnd:
        if (--depth == 0) return ev;
        break;
      case EventType::StreamEnd: return base::Fail("YAML 意外结束");
      default: break;
    }
  }
}

}  // namespace tn::yaml
