#pragma once
// Scalar writing for the YAML text this program produces. libyaml's emitter treats every
// character outside the Basic Multilingual Plane as unprintable and escapes it (a flag emoji
// comes out as "\U0001F1ED\U0001F1F0"), so the records are written as text here, with a
// scalar quoting of our own; libyaml stays the reader.

#include <string>
#include <string_view>

namespace tn::yaml {

/// Where a scalar stands: in block context, or inside a flow collection ([a, b]), where
/// commas and brackets end a plain scalar.
enum class ScalarContext { Block, Flow };

/// Appends `text` as a one-line YAML scalar that readers following YAML 1.1 or YAML 1.2
/// both read back as this same string. It is plain only when plain syntax allows it and
/// no reader would take it for a null, bool, number, timestamp, merge or value key; else
/// single-quoted; double-quoted with escapes when it holds control characters, line breaks
/// (U+0085, U+2028 and U+2029 included), U+FEFF or non-characters. Invalid UTF-8 is
/// written as U+FFFD. Other characters, emoji included, are written as they are.
void AppendString(std::string& out, std::string_view text,
                  ScalarContext context = ScalarContext::Block);
/// The scalar that AppendString writes.
std::string QuoteString(std::string_view text, ScalarContext context = ScalarContext::Block);

/// True when a plain scalar with this text would be read as something other than a string
/// by a YAML 1.1 or YAML 1.2 reader (null, bool, int, float, timestamp, "<<", "=").
bool PlainIsNotString(std::string_view text);

}  // namespace tn::yaml
