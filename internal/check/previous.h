#pragma once
// The proxies of an earlier output of this program, read straight from its text. Our writer
// lays every file out the same way (one key per line, scalars plain, single- or double-quoted
// on one line), so the proxies can be taken line by line without a YAML parser, at a small
// fraction of the cost of Check.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "check/check.h"

namespace tn::check {

/// The entries of "proxies" exactly as Check with CollectProxies reports them, or nothing
/// when any line of `text` has a shape our writer does not produce (a hand-edited file, a
/// flow mapping, an anchor or tag, a comment inside the list, a key it does not know, a
/// scalar it would have written another way). Nothing also when the text has no "proxies"
/// list of entries. Never a different answer from Check: when in doubt it gives up.
std::optional<std::vector<ProxyInfo>> ReadOwnProxies(std::string_view text);

/// ReadOwnProxies of the file at `path`, read in pieces: the whole text is never in memory.
/// Nothing also when the file cannot be read or does not start with `header`. `bytes` is
/// about the file's size.
std::optional<std::vector<ProxyInfo>> ReadOwnProxiesFile(const std::filesystem::path& path,
                                                         std::string_view header,
                                                         std::size_t bytes);

/// The same as prints (ProxyPrint::Of of each entry).
std::optional<std::vector<ProxyPrint>> ReadOwnPrints(std::string_view text);
std::optional<std::vector<ProxyPrint>> ReadOwnPrintsFile(const std::filesystem::path& path,
                                                         std::string_view header,
                                                         std::size_t bytes);

}  // namespace tn::check
