#pragma once
// Cancellation context of a request: a stop token and an optional deadline.

#include <chrono>
#include <optional>
#include <stop_token>

namespace tn::base {

struct Context {
  std::stop_token Stop;
  std::optional<std::chrono::steady_clock::time_point> Deadline;

  /// A context that nothing cancels.
  static Context Background() { return {}; }
  bool Cancelled() const { return Stop.stop_requested(); }
  bool Expired() const { return Deadline && std::chrono::steady_clock::now() >= *Deadline; }
  bool Done() const { return Cancelled() || Expired(); }
};

}  // namespace tn::base
