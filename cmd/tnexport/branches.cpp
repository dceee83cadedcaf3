#include "tnexport/branches.h"

#include <iostream>

namespace tn::cmd {

int RunHeadlessBranch(const StartupState&) {
  std::cerr << "前端尚未实现: headless\n";
  return 1;
}

int RunInteractiveBranch(const StartupState&) {
  std::cerr << "前端尚未实现: tui\n";
  return 1;
}

}  // namespace tn::cmd
