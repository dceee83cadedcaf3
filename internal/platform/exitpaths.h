#pragma once
// Temporary files that a process ended at once by a second stop signal removes first (see
// StopOnSignals). The table is fixed in size and read by the signal handler, which may only
// call async-signal-safe functions: unlink(2) on each armed path and nothing else.

#include <cstddef>
#include <filesystem>

namespace tn::platform {

/// Arms a path for removal; returns its slot, or kNoExitSlot when the table is full or the
/// path is too long (the file is then left behind, as a kill would leave it).
std::size_t ArmExitRemoval(const std::filesystem::path& p);
/// Disarms a slot of ArmExitRemoval (kNoExitSlot does nothing).
void DisarmExitRemoval(std::size_t slot);
inline constexpr std::size_t kNoExitSlot = static_cast<std::size_t>(-1);

}  // namespace tn::platform
