// Names of the characters the terminal reads (the function keys are covered end to end).

#include <gtest/gtest.h>

#include <string>

#include "terminal/terminal.h"

namespace tn::terminal {
namespace {

TEST(KeyName, CharactersAndControlKeys) {
  struct Case {
    int code;
    std::string want;
  };
  const Case kCases[] = {
      {'\r', "enter"},
      {'\n', "enter"},
      {'\t', "tab"},
      {27, "esc"},
      {127, "backspace"},
      {8, "backspace"},
      {3, "ctrl+c"},
      {1, "ctrl+a"},
      {21, "ctrl+u"},
      {23, "ctrl+w"},
      {26, "ctrl+z"},
      {' ', " "},
      {'q', "q"},
      {'G', "G"},
      {'/', "/"},
      {0x4E2D, "中"},
      {0x1F1ED, "\U0001F1ED"},
      {0x9B, ""},
      {0x110000, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(KeyName(c.code, false), c.want);
  }
}

}  // namespace
}  // namespace tn::terminal
