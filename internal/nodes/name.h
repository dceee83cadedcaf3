#pragma once
// The name a node goes by: the proxy name an export gives it (before names are made unique)
// and the text the include, exclude and rename rules see. Pure.

#include <string>
#include <string_view>

#include "model/types.h"

namespace tn::nodes {

/// `text` trimmed, with each control character made a space, runs of spaces made one and
/// invalid UTF-8 made U+FFFD; empty when nothing but white space is left.
std::string SanitizeName(std::string_view text);

/// The cleaned alias, else the cleaned "location group", else "host:port", else "node".
/// Never empty.
std::string DisplayName(const model::Node& node);

}  // namespace tn::nodes
