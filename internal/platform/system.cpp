#include "platform/system.h"

namespace tn::platform {

const System& Default() {
  static const std::unique_ptr<System> system = MakeSystem();
  return *system;
}

}  // namespace tn::platform
