#include "tui/frame.h"

namespace tn::tui {

std::string PlainText(const Frame& frame) {
  std::string out;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (i > 0) out += '\n';
    for (const Span& s : frame[i]) out += s.Text;
  }
  return out;
}

}  // namespace tn::tui
