#pragma once
// A thin RAII layer over libyaml's event parser. Every event carries the byte offsets of
// its text in the input, so callers can splice new text into a document and keep the rest
// (comments and blank lines included) byte for byte.

#include <yaml.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tn::yaml {

enum class EventType {
  None, StreamStart, StreamEnd, DocumentStart, DocumentEnd,
  Alias, Scalar, SequenceStart, SequenceEnd, MappingStart, MappingEnd,
};

enum class ScalarStyle { Any, Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct Event {
  EventType Type = EventType::None;
  std::string Value;   // scalar text (after unescaping), or the alias name
  std::string Tag;     // explicit tag, e.g. "tag:yaml.org,2002:int"; empty when none
  std::string Anchor;
  ScalarStyle Style = ScalarStyle::Any;
  bool Flow = false;   // sequence or mapping written in flow style
  std::size_t Begin = 0;  // byte offset where the event's text starts
  std::size_t End = 0;    // byte offset just after it
  std::size_t Line = 0;   // 0-based line and column of Begin
  std::size_t Column = 0;
};

/// Reads events from one UTF-8 text. The text must outlive the parser. A leading UTF-8
/// byte-order mark is skipped (offsets still count it).
class Parser {
 public:
  explicit Parser(std::string_view text);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  /// The next event; StreamEnd repeats at the end. Fails with libyaml's problem and
  /// position ("line 3 column 5: mapping values are not allowed in this context").
  base::Result<Event> Next();

 private:
  // libyaml counts marks in characters; this turns them into byte offsets.
  std::size_t byteOffset(std::size_t charIndex);

  yaml_parser_t parser_;
  std::string_view text_;  // the input after a leading byte-order mark
  std::size_t bom_ = 0;    // bytes of that mark (0 or 3), added back to every offset
  std::size_t cacheChar_ = 0, cacheByte_ = 0;
  bool failed_ = false;
  bool ended_ = false;
};

/// Skips the node whose first event is `first` (a scalar, alias or a whole collection).
/// Returns the event that ends it (`first` itself for scalars and aliases).
base::Result<Event> SkipNode(Parser& parser, const Event& first);

}  // namespace tn::yaml
