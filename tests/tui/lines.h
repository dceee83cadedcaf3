#pragma once
// A frame or a body as the text of its lines, for comparing views whole.

#include <string>
#include <vector>

#include "tui/frame.h"

namespace tn::tui {

inline std::vector<std::string> lines(const std::vector<Line>& frame) {
  std::vector<std::string> out;
  for (const Line& l : frame) {
    std::string s;
    for (const Span& sp : l) s += sp.Text;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tn::tui
