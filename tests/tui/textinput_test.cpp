/*
 * Exercises TextInput, a single-line editor. Update takes a key and reports whether it used it,
 * and Value and Cursor give the text and a cursor position counted in characters. While focused,
 * View renders spans with the cursor cell in Cursor style. The tests cover the editing keys, the
 * character limit, folding pastes onto one line, password echo, the placeholder and horizontal
 * scrolling by display width.
 */
#include "tui/textinput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tn::tui {
namespace {

std::string plain(const Line& line) {
  std::string out;
  for (const Span& s : line) out += s.Text;
  return out;
}

// The line with the cursor cell marked by brackets.
std::string marked(const Line& line) {
  std::string out;
  for (const Span& s : line) out += s.St == Style::Cursor ? "[" + s.Text + "]" : s.Text;
  return out;
}

// Focused input with an empty prompt, so View shows only the text. Width and limit are 0 unless a
// test sets them.
TextInput focused(int width = 0, std::size_t limit = 0) {
  TextInput in;
  in.Prompt = "";
  in.Width = width;
  in.CharLimit = limit;
  in.Focus();
  return in;
}

void type(TextInput& in, const std::vector<std::string>& keys) {
  for (const std::string& k : keys) in.Update(Key{k});
}

// The cursor counts characters, not bytes: "ab 中" leaves it at 4. ctrl+w deletes back over the
// trailing blank and the word before it, ctrl+u deletes to the start, and ctrl+k deletes to the
// end.
TEST(TextInput, EditingKeys) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::string value;
    std::size_t cursor;
  };
  const Case kCases[] = {
      {"typing", {"a", "b", " ", "中"}, "ab 中", 4},
      {"insert in the middle", {"a", "c", "left", "b"}, "abc", 2},
      {"backspace", {"a", "b", "c", "left", "backspace"}, "ac", 1},
      {"backspace at start", {"a", "home", "backspace"}, "a", 0},
      {"delete", {"a", "b", "home", "delete"}, "b", 0},
      {"delete at end", {"a", "delete"}, "a", 1},
      {"ctrl+a ctrl+e", {"a", "b", "ctrl+a", "x", "ctrl+e", "y"}, "xaby", 4},
      {"ctrl+u", {"a", "b", "c", "left", "ctrl+u"}, "c", 0},
      {"ctrl+k", {"a", "b", "c", "left", "left", "ctrl+k"}, "a", 1},
      {"ctrl+w", {"o", "n", "e", " ", "t", "w", "o", " ", "ctrl+w"}, "one ", 4},
      {"right stops at the end", {"a", "right", "right", "b"}, "ab", 2},
      {"left stops at the start", {"a", "left", "left", "b"}, "ba", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TextInput in = focused();
    type(in, c.keys);
    EXPECT_EQ(in.Value(), c.value);
    EXPECT_EQ(in.Cursor(), c.cursor);
  }
}

// Update returns false for navigation, submit, quit and control keys, so the owning form can act
// on them; a printable key such as q is taken.
TEST(TextInput, KeysItDoesNotHandleAreNotTaken) {
  TextInput in = focused();
  for (const char* k :
       {"enter", "tab", "shift+tab", "esc", "up", "down", "pgup", "ctrl+c", "\x01"}) {
    EXPECT_FALSE(in.Update(Key{k})) << k;
  }
  EXPECT_EQ(in.Value(), "");
  EXPECT_TRUE(in.Update(Key{"q"}));
}

// Once three characters are in, neither typing nor pasting adds more. SetValue cuts to the limit
// and puts the cursor at the end.
TEST(TextInput, CharacterLimitRefusesTheRest) {
  TextInput in = focused(0, 3);
  type(in, {"a", "b", "c", "d"});
  EXPECT_EQ(in.Value(), "abc");
  in.Update(Key{"home"});
  in.Update(Key{"xyz", true});
  EXPECT_EQ(in.Value(), "abc");
  in.SetValue("12345");
  EXPECT_EQ(in.Value(), "123");
  EXPECT_EQ(in.Cursor(), 3u);
}

TEST(TextInput, PasteKeepsOneLine) {
  TextInput in = focused();
  // Each tab and line break becomes one blank, with CR LF counting as one. The escape byte is
  // dropped while the rest of the sequence stays as text, so the cursor ends after 10 characters.
  in.Update(Key{"a\tb\r\nc\nd\x1b[0m", true});
  EXPECT_EQ(in.Value(), "a b c d[0m");
  EXPECT_EQ(in.Cursor(), 10u);
}

// A copied password often ends in its line break: that one break goes, nothing else does.
TEST(TextInput, PasteDropsOneFinalLineBreakOnly) {
  struct Case {
    std::string pasted, want;
  };
  const Case kCases[] = {
      {"s3cret\n", "s3cret"},
      {"s3cret\r\n", "s3cret"},
      {"s3cret\r", "s3cret"},
      {" s3cret \n", " s3cret "},  // blanks are part of a password
      {"s3cret\n\n", "s3cret "},   // only the last break
      {"s3\ncret", "s3 cret"},     // inner breaks stay as blanks
      {"\n", ""},
      {"s3cret\t", "s3cret "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pasted);
    TextInput in = focused();
    in.Password = true;
    in.Update(Key{c.pasted, true});
    EXPECT_EQ(in.Value(), c.want);
  }
}

// Each character, the blank included, shows as one bullet. ctrl+w from before the last "s" deletes
// everything back to the start instead of stopping at the blank.
TEST(TextInput, PasswordEchoesBullets) {
  TextInput in = focused();
  in.Password = true;
  in.SetValue("pa ss");
  EXPECT_EQ(marked(in.View()), "•••••[ ]");
  in.Blur();
  EXPECT_EQ(plain(in.View()), "•••••");
  in.Focus();
  in.Update(Key{"left"});
  in.Update(Key{"ctrl+w"});  // no word boundaries are revealed
  EXPECT_EQ(in.Value(), "s");
}

TEST(TextInput, PlaceholderShowsWhenEmpty) {
  TextInput in = focused();
  in.Prompt = "> ";
  in.Placeholder = "搜索";
  // Focused, the cursor sits on the placeholder's first character; the placeholder is Dim.
  EXPECT_EQ(marked(in.View()), "> [搜]索");
  EXPECT_EQ(in.View().back().St, Style::Dim);
  in.Blur();
  EXPECT_EQ(plain(in.View()), "> 搜索");
  in.Placeholder = "";
  in.Focus();
  EXPECT_EQ(marked(in.View()), "> [ ]");
}

TEST(TextInput, ScrollsToKeepTheCursorInsideTheWidth) {
  TextInput in = focused(5);
  in.SetValue("abcdefgh");
  // With width 5, the end shows the last four characters plus the cursor cell. Moving right shifts
  // the window only as far as the cursor needs.
  EXPECT_EQ(marked(in.View()), "efgh[ ]");
  in.Update(Key{"home"});
  EXPECT_EQ(marked(in.View()), "[a]bcde");
  for (int i = 0; i < 6; ++i) in.Update(Key{"right"});
  EXPECT_EQ(marked(in.View()), "cdef[g]");
  in.Update(Key{"end"});
  in.Update(Key{"backspace"});
  in.Update(Key{"backspace"});
  in.Update(Key{"backspace"});
  EXPECT_EQ(marked(in.View()), "bcde[ ]");  // the window fills again from the left
}

// DisplayWidth counts each CJK character as 2 cells and a combining accent as 0. At width 6 the
// end shows 字符 (4 cells) plus the cursor cell, and home shows three characters, 6 cells.
TEST(TextInput, WideCharactersTakeTwoCells) {
  EXPECT_EQ(DisplayWidth("ab"), 2);
  EXPECT_EQ(DisplayWidth("中文"), 4);
  EXPECT_EQ(DisplayWidth("e\u0301"), 1);
  TextInput in = focused(6);
  in.SetValue("中文字符");
  EXPECT_EQ(marked(in.View()), "字符[ ]");
  in.Update(Key{"home"});
  EXPECT_EQ(marked(in.View()), "[中]文字");
  for (const Span& s : in.View()) EXPECT_LE(DisplayWidth(s.Text), 6);
}

TEST(TextInput, UnfocusedShowsNoCursor) {
  TextInput in = focused();
  in.SetValue("abc");
  in.Blur();
  for (const Span& s : in.View()) EXPECT_NE(s.St, Style::Cursor);
  EXPECT_EQ(plain(in.View()), "abc");
}

}  // namespace
}  // namespace tn::tui
