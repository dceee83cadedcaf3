#pragma once
// Standard base64 (with padding) for the text form of protected secrets.

#include <optional>
#include <string>
#include <string_view>

namespace tn::platform {

/// Standard alphabet, padded.
std::string Base64Encode(std::string_view bytes);
/// Strict decoding of Base64Encode's form; nullopt for anything else.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace tn::platform
