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

// Home and End arrive in several forms, depending on the terminal and its mode, not on what
// TERM claims: every usual one is named.
TEST(SequenceKey, UsualFormsWhateverTermSays) {
  struct Case {
    const char* seq;
    const char* want;
  };
  const Case kCases[] = {
      {"[H", "home"},  {"[F", "end"},     {"[1~", "home"},   {"[4~", "end"},      {"[7~", "home"},
      {"[8~", "end"},  {"OH", "home"},    {"OF", "end"},     {"[A", "up"},        {"OB", "down"},
      {"[5~", "pgup"}, {"[6~", "pgdown"}, {"[3~", "delete"}, {"[Z", "shift+tab"}, {"[1;5H", ""},
      {"[200~", ""},   {"[", ""},         {"O", ""},         {"[9~", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.seq);
    EXPECT_EQ(SequenceKey(c.seq), c.want);
  }
}

// Dim text (placeholders, footers) has no grey on an 8-colour terminal: it takes the dim
// attribute there. Without colours by the user's wish, plain stays plain.
TEST(LookOf, DimOnFewColoursPlainWithoutColours) {
  struct Case {
    tui::Style style;
    int colours;
    Look want;
  };
  const Case kCases[] = {
      {tui::Style::Dim, 256, {.Colour = 241}},
      {tui::Style::Dim, 16, {.Colour = 8}},
      {tui::Style::Dim, 8, {.Dim = true}},
      {tui::Style::Dim, 0, {.Dim = true}},  // a terminal without colours
      {tui::Style::Dim, -1, {}},            // NO_COLOR, --no-color
      {tui::Style::Title, 8, {.Bold = true, .Colour = 5}},
      {tui::Style::Title, -1, {.Bold = true}},
      {tui::Style::Error, 8, {.Colour = 1}},
      {tui::Style::Cursor, 256, {.Reverse = true}},
      {tui::Style::Cursor, -1, {.Reverse = true}},
      {tui::Style::Plain, 8, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.style) * 1000 + c.colours);
    EXPECT_EQ(LookOf(c.style, c.colours), c.want);
  }
}

}  // namespace
}  // namespace tn::terminal
