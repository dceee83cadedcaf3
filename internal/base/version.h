#pragma once

namespace tn::base {
/// The program version, printed by --version and written into every output header.
inline constexpr char kVersion[] = "0.1.0";
}  // namespace tn::base
