#pragma once
// The Shadowsocks ciphers that the Clash client accepts. Normalisation drops a node whose
// cipher is not among them, and the loader check refuses such a proxy: both ask here.

#include <span>
#include <string_view>

namespace tn::model {

/// Every cipher name the client knows, in lower case.
std::span<const std::string_view> SsCiphers();

/// True when the client accepts `cipher` for a Shadowsocks proxy. The client lower-cases
/// the ASCII letters of the name before it looks it up, and trims nothing; an empty cipher
/// is refused.
bool KnownSsCipher(std::string_view cipher);

}  // namespace tn::model
