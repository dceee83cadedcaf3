/*
 * Tests the node browser and its text helpers. Each test builds a fetch result from made-up nodes,
 * hands it to Browser::Apply, drives the browser with Update and named Key events, and checks
 * Visible, Cursor, Offset, the selection and the lines View renders. Offset is always read after a
 * View call, because scrolling depends on the page height that View receives. The free helpers
 * Truncate, Wrap, Grouped, PadCells and DisplayWidth are checked on their own, cell by cell.
 */
#include "tui/browser.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backend/service.h"
#include "base/strings.h"
#include "lines.h"
#include "model/types.h"
#include "tui/frame.h"

namespace tn::tui {
namespace {

using model::Node;

// Builds a node with fixed connection fields. An empty host becomes alias + ".example.net", and
// UniqueID copies the alias, so distinct aliases give distinct keys. For example, node("x", "s2")
// has host "x.example.net" and plan "Plan B".
Node node(std::string alias, std::string service = "s1", std::string type = "ss",
          std::string host = "") {
  Node n;
  n.ServiceID = std::move(service);
  n.Type = std::move(type);
  // The alias is read here and at the UniqueID line, so it can only be moved after this line.
  n.Host = host.empty() ? alias + ".example.net" : std::move(host);
  n.Port = 8388;
  n.Password = "pw";
  n.Cipher = "aes-128-gcm";
  n.Alias = std::move(alias);
  // Reads n.ServiceID because service was already moved. Any service other than "s1" gets "Plan
  // B", matching the second subscription built by result.
  n.PlanName = n.ServiceID == "s1" ? "Plan A" : "Plan B";
  n.UniqueID = n.Alias;
  return n;
}

// The two subscriptions use the same IDs and plan names as node. The tests rely on subscription
// index 1 meaning "s1" and index 2 meaning "s2". Bandwidth, Stats and Failures stay default unless
// a test sets them.
std::shared_ptr<backend::FetchResult> result(std::vector<Node> nodes) {
  auto res = std::make_shared<backend::FetchResult>();
  res->Subscriptions.resize(2);
  res->Subscriptions[0].ServiceID = "s1";
  res->Subscriptions[0].PlanName = "Plan A";
  res->Subscriptions[1].ServiceID = "s2";
  res->Subscriptions[1].PlanName = "Plan B";
  res->Nodes = std::move(nodes);
  return res;
}

// Aliases n0 to n(count-1), all in s1 with type ss, so their hosts are nX.example.net.
std::vector<Node> numbered(int count) {
  std::vector<Node> nodes;
  for (int i = 0; i < count; ++i) nodes.push_back(node("n" + std::to_string(i)));
  return nodes;
}

void press(Browser& b, std::initializer_list<const char*> keys) {
  for (const char* k : keys) b.Update(Key{k});
}

// Opens search mode, sends the whole text as one Key with its flag set, and applies it with enter,
// leaving search mode.
void search(Browser& b, const std::string& text) {
  b.Update(Key{"/"});
  b.Update(Key{text, true});
  b.Update(Key{"enter"});
}

// Visible holds indices into the full node list, so the aliases come back in fetch order.
std::vector<std::string> visibleAliases(Browser& b) {
  std::vector<std::string> out;
  for (std::uint32_t i : b.Visible()) out.push_back(b.Res()->Nodes[i].Alias);
  return out;
}

// The query is trimmed, lower-cased per code point and split into words. Each word must appear in
// the joined alias, host, group, location and plan name text. All four nodes are in s1 and so
// share "Plan A", which is why a query of "plan a" matches every node.
TEST(Browser, SearchMatchesTheLowerCasedJoinedFields) {
  Node upper = node("ÄPFEL Tokyo");
  Node wide = node("东京 01");
  wide.Group = "亚洲";
  Node located = node("plain");
  located.Location = "Frankfurt";
  Node portOnly = node("other");
  portOnly.Port = 4242;
  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {"äpfel", {"ÄPFEL Tokyo"}},
      {"  TOKYO ", {"ÄPFEL Tokyo"}},
      {"东京", {"东京 01"}},
      {"01 东京", {"东京 01"}},  // across alias and host
      {"亚洲", {"东京 01"}},
      {"frankfurt plan a", {"plain"}},  // location, then the plan name
      {"   ", {"ÄPFEL Tokyo", "东京 01", "plain", "other"}},
      {"4242", {}},  // the port is not searched
      {"aes", {}},   // neither is the cipher
      // Words: each must be found, anywhere and in any order.
      {"tokyo äpfel", {"ÄPFEL Tokyo"}},
      {"东京 亚洲", {"东京 01"}},
      {"东京\u3000亚洲", {"东京 01"}},
      {"  plan   a  ", {"ÄPFEL Tokyo", "东京 01", "plain", "other"}},
      {"东京 plan b", {}},
      {"plan a frankfurt", {"plain"}},
  };
  // A fresh browser per case keeps one query's state out of the next.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    Browser b;
    b.Apply(result({upper, wide, located, portOnly}));
    search(b, c.query);
    EXPECT_EQ(visibleAliases(b), c.want);
  }
}

// The visible list updates on every key while in search mode. "a" matches all six because every
// host ends in ".host". "alp" also catches "Alpine" through lower-casing.
TEST(Browser, TypingNarrowsAndWideningWalksAgain) {
  std::vector<Node> nodes;
  for (const char* a : {"alpha", "alps", "beta", "alphabet", "gamma", "Alpine"}) {
    nodes.push_back(node(a, "s1", "ss", std::string(a) + ".host"));
  }
  Browser b;
  b.Apply(result(nodes));
  b.Update(Key{"/"});
  // "home" moves the input caret to the start, so the next "x" makes "xalps". The backspace then
  // removes that x and leaves the caret at 0, so "ctrl+k" deletes the rest and the empty query
  // shows everything.
  const std::vector<std::pair<Key, std::vector<std::string>>> kSteps = {
      {Key{"a"}, {"alpha", "alps", "beta", "alphabet", "gamma", "Alpine"}},
      {Key{"l"}, {"alpha", "alps", "alphabet", "Alpine"}},
      {Key{"p"}, {"alpha", "alps", "alphabet", "Alpine"}},
      {Key{"h"}, {"alpha", "alphabet"}},
      {Key{"backspace"}, {"alpha", "alps", "alphabet", "Alpine"}},
      {Key{"s"}, {"alps"}},
      {Key{"home"}, {"alps"}},
      {Key{"x"}, {}},  // "xalps"
      {Key{"backspace"}, {"alps"}},
      {Key{"ctrl+k"}, {"alpha", "alps", "beta", "alphabet", "gamma", "Alpine"}},
  };
  for (const auto& [key, want] : kSteps) {
    SCOPED_TRACE(key.Name);
    b.Update(key);
    EXPECT_EQ(visibleAliases(b), want);
  }
}

// The kept lists never change what is visible: after every key of a long random walk the
// visible list equals a plain filter of all nodes.
TEST(Browser, KeptListsMatchAPlainFilter) {
  // Mixed case, a diacritic and Greek make the comparison depend on lower-casing beyond ASCII.
  const char* kAliases[] = {"Alpha", "alps", "ÄLPLER", "beta", "Bet", "gamma", "γάμμα", "Ab"};
  std::vector<Node> nodes;
  // The suffix i % 13 gives digit matches. Every third node goes to s2 and every fourth is tls, so
  // the subscription and type filters cut across each other.
  for (int i = 0; i < 200; ++i) {
    nodes.push_back(node(std::string(kAliases[i % 8]) + " " + std::to_string(i % 13),
                         i % 3 == 0 ? "s2" : "s1", i % 4 == 0 ? "tls" : "ss"));
  }
  // A reference lower-casing. DecodeCodePoint advances i, which is why the loop has no increment
  // of its own.
  const auto lowerText = [](const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
      base::AppendCodePoint(out, static_cast<char32_t>(utf8proc_tolower(
                                static_cast<utf8proc_int32_t>(base::DecodeCodePoint(s, i)))));
    }
    return out;
  };
  const char* kKeys[] = {"s",         "t",     "a",   "l", "p", "ä", "1",      " ", "backspace",
                         "backspace", "enter", "esc", "/", "/", "γ", "ctrl+u", "b", "e"};
  Browser b;
  b.Apply(result(nodes));
  // A linear congruential generator with a fixed seed makes the 1500-key walk the same on every
  // run. Bits from 8 upward pick the key because the low bits of such a generator cycle quickly.
  std::uint32_t seed = 12345;
  for (int step = 0; step < 1500; ++step) {
    seed = seed * 1664525u + 1013904223u;
    const char* key = kKeys[(seed >> 8) % std::size(kKeys)];
    // Outside search mode these letters would act as commands, so they are swapped for "/". As a
    // result they only ever reach the browser as search text.
    if (!b.FilterMode() && (std::string_view(key) == "a" || std::string_view(key) == "e" ||
                            std::string_view(key) == "b")) {
      key = "/";
    }
    b.Update(Key{key});
    // The expected query comes from the applied filter, trimmed and lowered just as the browser is
    // expected to do it.
    const std::string query = lowerText(std::string(base::TrimSpace(b.Filter())));
    std::vector<std::string> want;
    for (const Node& n : nodes) {
      // Index 0 of either filter means all. A subscription index of 1 is s1 and 2 is s2, and a
      // nonzero type index must match the label in kTypeLabels.
      if (b.SubIdx() != 0 && n.ServiceID != (b.SubIdx() == 1 ? "s1" : "s2")) continue;
      if (b.TypeIdx() != 0 && n.Type != kTypeLabels[b.TypeIdx()]) continue;
      const std::string text =
          lowerText(n.Alias + " " + n.Host + " " + n.Group + " " + n.Location + " " + n.PlanName);
      // istringstream splits only on ASCII whitespace. This is enough here, since the key set has
      // no other space.
      std::istringstream words(query);
      bool all = true;
      for (std::string w; words >> w;) all = all && text.find(w) != std::string::npos;
      if (!all) continue;
      want.push_back(n.Alias);
    }
    ASSERT_EQ(visibleAliases(b), want) << "step " << step << " key " << key << " query " << query;
    // The cursor stays inside the list, and on an empty list it must be 0.
    ASSERT_LE(b.Cursor(), std::max<int>(0, static_cast<int>(want.size()) - 1));
  }
}

// In search mode, letters go to the input and return None. Outside it, "q" returns Quit.
TEST(Browser, SearchModeKeepsLettersAndLeavesWithEnterOrEsc) {
  Browser b;
  b.Apply(result({node("quick"), node("slow")}));
  EXPECT_EQ(b.Update(Key{"/"}), BrowserAction::None);
  ASSERT_TRUE(b.FilterMode());
  for (const char* k : {"q", "e", "w"}) EXPECT_EQ(b.Update(Key{k}), BrowserAction::None);
  EXPECT_TRUE(b.FilterMode());
  EXPECT_EQ(b.Filter(), "qew");
  EXPECT_EQ(visibleAliases(b), std::vector<std::string>{});

  b.Update(Key{"backspace"});
  b.Update(Key{"backspace"});
  EXPECT_EQ(visibleAliases(b), std::vector<std::string>{"quick"});
  // Enter leaves search mode but keeps both the applied filter and the input text.
  EXPECT_EQ(b.Update(Key{"enter"}), BrowserAction::None);
  EXPECT_FALSE(b.FilterMode());
  EXPECT_EQ(b.Filter(), "q");
  EXPECT_EQ(b.FilterInput().Value(), "q");

  // Out of search mode the letters act again; Esc clears the applied search.
  EXPECT_EQ(b.Update(Key{"esc"}), BrowserAction::None);
  EXPECT_EQ(b.Filter(), "");
  EXPECT_EQ(visibleAliases(b).size(), 2u);
  EXPECT_EQ(b.Update(Key{"q"}), BrowserAction::Quit);

  // "/" starts from the applied search; Esc in search mode clears it and the input.
  search(b, "slow");
  // Reopening search starts from the applied text. Esc inside search mode then clears both the
  // filter and the input.
  b.Update(Key{"/"});
  EXPECT_EQ(b.FilterInput().Value(), "slow");
  b.Update(Key{"esc"});
  EXPECT_FALSE(b.FilterMode());
  EXPECT_EQ(b.Filter(), "");
  EXPECT_EQ(b.FilterInput().Value(), "");
}

// Apply selects every node. "s" steps the subscription filter from all to Plan A, to Plan B and
// back to all. "n" clears only the visible nodes, so b1 and b2 stay selected.
TEST(Browser, AllAndNoneTouchOnlyTheVisibleNodes) {
  Browser b;
  b.Apply(result({node("a1"), node("b1", "s2"), node("a2"), node("b2", "s2", "tls")}));
  press(b, {"s"});  // Plan A only
  ASSERT_EQ(visibleAliases(b), (std::vector<std::string>{"a1", "a2"}));
  press(b, {"n"});
  EXPECT_EQ(b.SelectedCount(), 2);
  std::vector<std::string> selected;
  for (const Node& n : b.SelectedNodes()) selected.push_back(n.Alias);
  EXPECT_EQ(selected, (std::vector<std::string>{"b1", "b2"}));

  // The trace runs as follows: "s" shows Plan B and "n" clears b1 and b2, leaving 0. Then "s"
  // shows all and "s" shows Plan A again.
  press(b, {"s", "n", "s", "s"});  // Plan B: all off; back to Plan A ...
  EXPECT_EQ(b.SelectedCount(), 0);
  // With Plan B and the tls type, only b2 is left. The search "b" keeps it, and "a" selects just
  // that one node.
  press(b, {"s", "t", "t"});  // ... Plan B, tls only: b2
  search(b, "b");
  press(b, {"a"});
  EXPECT_EQ(b.SelectedCount(), 1);
  ASSERT_EQ(b.SelectedNodes().size(), 1u);
  EXPECT_EQ(b.SelectedNodes()[0].Alias, "b2");
  // The status line counts every node.
  EXPECT_TRUE(lines(b.View(100, 30))[0].starts_with("已选 1/4  "));
}

// One flag is kept per key, while counts and SelectedNodes go per node. Toggling twin also clears
// copy, so the count drops from 3 to 1.
TEST(Browser, EqualKeysShareOneFlagAndCountPerNode) {
  Node twin = node("twin");
  Node copy = twin;
  copy.Alias = "copy";  // same UniqueID and service: same key
  Browser b;
  b.Apply(result({twin, node("solo"), copy}));
  EXPECT_EQ(b.SelectedCount(), 3);
  press(b, {" "});
  EXPECT_EQ(b.SelectedCount(), 1);
  EXPECT_FALSE(b.Selected(2));
  // "e" returns OpenOptions only while something is selected. Clearing solo as well makes it
  // return NoneSelected.
  EXPECT_EQ(b.Update(Key{"e"}), BrowserAction::OpenOptions);
  press(b, {"j", " "});
  EXPECT_EQ(b.Update(Key{"e"}), BrowserAction::NoneSelected);
  press(b, {"k", " "});
  std::vector<std::string> selected;
  for (const Node& n : b.SelectedNodes()) selected.push_back(n.Alias);
  EXPECT_EQ(selected, (std::vector<std::string>{"twin", "copy"}));
}

// No View call is made, and pgdown and pgup still move by 10 and clamp to 0 and 24. An unknown key
// leaves the cursor where it is.
TEST(Browser, CursorKeys) {
  struct Case {
    int from;
    const char* key;
    int want;
  };
  // 25 nodes; the page step is always 10 rows.
  const Case kCases[] = {
      {0, "pgdown", 10}, {20, "pgdown", 24}, {24, "pgdown", 24}, {15, "pgup", 5}, {5, "pgup", 0},
      {0, "pgup", 0},    {0, "k", 0},        {24, "j", 24},      {3, "down", 4},  {3, "up", 2},
      {7, "g", 0},       {7, "G", 24},       {7, "home", 0},     {7, "end", 24},  {7, "x", 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.from) + " " + c.key);
    Browser b;
    b.Apply(result(numbered(25)));
    // Each "j" moves down one row from 0, which gives the starting cursor.
    for (int i = 0; i < c.from; ++i) b.Update(Key{"j"});
    ASSERT_EQ(b.Cursor(), c.from);
    b.Update(Key{c.key});
    EXPECT_EQ(b.Cursor(), c.want);
  }
}

// These are the page rows expected for each terminal height. The height of 10 still gets 3 rows.
TEST(Browser, PageHeightAndScrolling) {
  struct Case {
    int height, page;
  };
  for (const Case c : {Case{24, 15}, Case{40, 31}, Case{10, 3}}) {
    SCOPED_TRACE(c.height);
    Browser b;
    b.Apply(result(numbered(100)));
    std::vector<std::string> got = lines(b.View(80, c.height));
    ASSERT_EQ(got.size(), static_cast<std::size_t>(c.page) + 3);  // status, header, rows, ""
    EXPECT_TRUE(got[2].starts_with(">✔  n0 ")) << got[2];
    EXPECT_EQ(got.back(), "");

    // One row below the last shown row scrolls by one.
    for (int i = 0; i < c.page; ++i) b.Update(Key{"j"});
    got = lines(b.View(80, c.height));
    EXPECT_EQ(b.Offset(), 1);
    EXPECT_TRUE(got[2].starts_with(" ✔  n1 ")) << got[2];
    EXPECT_TRUE(got[static_cast<std::size_t>(c.page) + 1].starts_with(">✔"));

    // "pgup" above the first shown row puts the cursor row first.
    b.Update(Key{"G"});
    b.View(80, c.height);
    const int bottom = b.Offset();
    EXPECT_EQ(bottom, 100 - c.page);
    while (b.Cursor() >= bottom) b.Update(Key{"pgup"});
    got = lines(b.View(80, c.height));
    EXPECT_EQ(b.Offset(), b.Cursor());
    EXPECT_TRUE(got[2].starts_with(">✔")) << got[2];
  }
}

// An empty list draws a placeholder row instead of node rows. Movement, toggle and select-all keys
// do nothing, and "w" still returns Warnings.
TEST(Browser, EmptyListAndEmptyResult) {
  Browser b;
  b.Apply(result({}));
  EXPECT_EQ(lines(b.View(80, 30)),
            (std::vector<std::string>{
                "已选 0/0  订阅: 全部  类型: 全部  搜索: ",
                "#   NAME                 SUB          TYPE SERVER                   PORT",
                "（没有匹配的节点）", ""}));
  press(b, {"G", " ", "a"});
  EXPECT_EQ(b.Cursor(), 0);
  EXPECT_EQ(b.Update(Key{"e"}), BrowserAction::NoneSelected);
  EXPECT_EQ(b.Update(Key{"w"}), BrowserAction::Warnings);

  // A search with no match hides both nodes. Space, "n" and "G" then have nothing to act on, so
  // both nodes stay selected and the cursor stays at 0.
  b.Apply(result({node("one"), node("two")}));
  search(b, "nothing");
  press(b, {" ", "n", "G"});
  EXPECT_EQ(b.SelectedCount(), 2);
  EXPECT_EQ(b.Cursor(), 0);
  EXPECT_EQ(lines(b.View(100, 30))[2], "（没有匹配的节点）");

  // A browser that has never been given a result still answers keys and draws its status line with
  // zero counts.
  Browser none;  // before any fetch
  EXPECT_EQ(none.Update(Key{"e"}), BrowserAction::NoneSelected);
  EXPECT_TRUE(none.SelectedNodes().empty());
  EXPECT_EQ(lines(none.View(100, 30))[0], "已选 0/0  订阅: 全部  类型: 全部  搜索: ");
}

// A new Apply brings back full selection, cursor 0, both filters at all, and no applied search.
// Only the search input's text survives.
TEST(Browser, ApplyResetsEverythingButTheSearchInput) {
  Browser b;
  b.Apply(result(numbered(30)));
  press(b, {"j", "j", " ", "s", "t"});
  search(b, "n1");
  b.Apply(result(numbered(30)));
  EXPECT_EQ(b.SelectedCount(), 30);
  EXPECT_EQ(b.Cursor(), 0);
  EXPECT_EQ(b.SubIdx(), 0);
  EXPECT_EQ(b.TypeIdx(), 0);
  EXPECT_EQ(b.Filter(), "");
  EXPECT_EQ(b.FilterInput().Value(), "n1");
  EXPECT_EQ(b.Visible().size(), 30u);
}

// At width 80 the columns are 20 cells for name, 12 for sub, 4 for type and 24 for server. The
// 32-cell name keeps 9 wide characters (18 cells), adds "…" and pads with one space, because a
// tenth character would overflow. The 25 x's become 19 plus "…". The 20 y's fit exactly.
TEST(Browser, RowsPadByDisplayCells) {
  Node wide = node("东京高速线路一号东京高速线路一号");  // 32 cells
  wide.PlanName = "计划";
  wide.Type = "tls";
  wide.Port = 443;
  Node narrow = node(std::string(25, 'x'), "s2", "ss", "h.example.net");
  narrow.Port = 8388;
  Node exact = node(std::string(20, 'y'), "s2", "ss", "h2");
  Browser b;
  b.Apply(result({wide, narrow, exact}));
  // The cursor moves down, clears "narrow" and moves back, so row two lacks "✔" and the cursor
  // mark ">" is on the first row.
  press(b, {"j", " ", "k"});
  EXPECT_EQ(lines(b.View(80, 30)),
            (std::vector<std::string>{
                "已选 2/3  订阅: 全部  类型: 全部  搜索: ",
                "#   NAME                 SUB          TYPE SERVER                   PORT",
                ">✔  东京高速线路一号东…  计划         tls  东京高速线路一号东京高…  443",
                "    xxxxxxxxxxxxxxxxxxx… Plan B       ss   h.example.net            8388",
                " ✔  yyyyyyyyyyyyyyyyyyyy Plan B       ss   h2                       8388", ""}));
  std::vector<Line> frame = b.View(80, 30);
  // The header is drawn Dim, the cursor row Focus and the other rows Plain.
  EXPECT_EQ(frame[1][0].St, Style::Dim);
  EXPECT_EQ(frame[2][0].St, Style::Focus);
  EXPECT_EQ(frame[3][0].St, Style::Plain);
}

// "…" takes one cell. At width 11, five wide characters (10 cells) plus "…" fit. At width 10, only
// four fit (8 cells), since a fifth would need 10 cells plus 1 for "…".
TEST(Browser, TruncateCountsDisplayCells) {
  struct Case {
    std::string text;
    int width;
    std::string want;
  };
  const Case kCases[] = {
      {"", 20, ""},
      {std::string(20, 'a'), 20, std::string(20, 'a')},
      {std::string(25, 'a'), 20, std::string(19, 'a') + "…"},
      {"中文中文中文", 12, "中文中文中文"},
      {"中文中文中文", 11, "中文中文中…"},
      {"中文中文中文", 10, "中文中文…"},         // a wide character never splits
      {"e\u0301e\u0301e\u0301", 2, "e\u0301…"},  // combining marks stay with their letter
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Truncate(c.text, c.width), c.want);
  }
}

// ASCII words break at spaces and are split hard only when longer than the width. Wide text breaks
// between characters, and the indent goes before each continuation line. A width of 0 returns the
// text whole.
TEST(Wrap, BreaksByDisplayCellsNeverInsideACharacter) {
  struct Case {
    std::string text;
    int width, indent;
    std::vector<std::string> want;
  };
  // At width 9, "无法连接：" takes 10 cells. Breaking before "：" would open a line with it, so "接"
  // moves down with it: "无法连" and then "接：拒绝".
  const Case kCases[] = {
      {"", 10, 0, {""}},
      {"short", 10, 0, {"short"}},
      {"one two three", 7, 0, {"one two", "three"}},
      {"one two three", 7, 2, {"one two", "  three"}},
      {"中文中文中文", 5, 0, {"中文", "中文", "中文"}},        // a wide character never splits
      {"请按 Ctrl+C 退出", 8, 0, {"请按", "Ctrl+C", "退出"}},  // nor an ASCII word that fits
      {std::string(12, 'a'), 5, 0, {"aaaaa", "aaaaa", "aa"}},
      {"无法连接：拒绝", 10, 0, {"无法连接：", "拒绝"}},
      {"无法连接：拒绝", 9, 0, {"无法连", "接：拒绝"}},  // no line opens with "："
      {"e\u0301e\u0301e\u0301", 2, 0, {"e\u0301e\u0301", "e\u0301"}},
      {"x", 0, 0, {"x"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text + "/" + std::to_string(c.width));
    EXPECT_EQ(Wrap(c.text, c.width, c.indent), c.want);
  }
}

// Escape and bell bytes are dropped, while tab, newline and carriage return are drawn as spaces.
// So the alias appears as "a]0;titlez b c".
TEST(Browser, ServiceTextIsDrawnWithoutControlCharacters) {
  Node evil = node("a\x1b]0;title\x07z\tb\nc");
  evil.Host = "h\r.example";
  Browser b;
  b.Apply(result({evil}));
  const std::string row = lines(b.View(100, 30))[2];
  EXPECT_EQ(row.find('\x1b'), std::string::npos);
  EXPECT_EQ(row.find('\x07'), std::string::npos);
  EXPECT_NE(row.find("a]0;titlez b c"), std::string::npos);
  EXPECT_NE(row.find("h .example"), std::string::npos);
}

// Traffic appears only while a subscription with a Bandwidth entry is chosen. Use is upload plus
// download: 1 GiB + 11.3 GiB = 12.3 GiB, shown as "12 GiB", and 300 + 212 MiB shows as "512 MiB".
// An allowance of 1024 GiB reads "1 TiB".
TEST(Browser, StatusLineShowsTheSubscriptionsTrafficUse) {
  constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;
  struct Case {
    std::int64_t up, down, allowance;
    const char* want;
  };
  const Case kCases[] = {
      // Each number in its own unit, with two significant digits at least.
      {0, kGiB * 931 / 100, 1024 * kGiB, "流量 9.3 GiB / 1 TiB"},
      {kGiB, kGiB * 113 / 10, 100 * kGiB, "流量 12 GiB / 100 GiB"},
      {0, 0, 100 * kGiB, "流量 0 B / 100 GiB"},
      {512 * 1024, 0, 0, "流量 512 KiB"},  // no allowance: the use alone
      {kGiB, 0, 2048 * kGiB, "流量 1 GiB / 2 TiB"},
      {300 * 1024 * 1024, 212 * 1024 * 1024, 10 * kGiB, "流量 512 MiB / 10 GiB"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    auto res = result({node("a"), node("b", "s2")});
    res->Bandwidth.resize(1);
    res->Bandwidth[0].ServiceID = "s1";
    res->Bandwidth[0].Upload = c.up;
    res->Bandwidth[0].Download = c.down;
    res->Bandwidth[0].Allowance = c.allowance;
    Browser b;
    b.Apply(res);
    EXPECT_EQ(lines(b.View(100, 30))[0], "已选 2/2  订阅: 全部  类型: 全部  搜索: ");
    b.Update(Key{"s"});
    EXPECT_EQ(lines(b.View(100, 30))[0], std::string("已选 2/2  订阅: Plan A  ") + c.want +
                                             "  类型: 全部  搜索:   匹配 1 · 第 1 行");
    // Plan B has no Bandwidth entry, so its status line shows no traffic at all.
    b.Update(Key{"s"});  // Plan B's counters could not be read
    EXPECT_EQ(lines(b.View(100, 30))[0],
              "已选 2/2  订阅: Plan B  类型: 全部  搜索:   匹配 1 · 第 1 行");
  }
}

// A new query or filter puts the cursor on the first match and fills the page from there,
// wherever the cursor was; the status line counts the matches and gives the cursor's place.
TEST(Browser, NewQueryOrFilterStartsAtTheFirstMatch) {
  std::vector<Node> nodes = numbered(100);
  // Nodes n50 to n99 move to s2, so each subscription holds 50 nodes.
  for (int i = 50; i < 100; ++i) nodes[static_cast<std::size_t>(i)].ServiceID = "s2";
  struct Case {
    const char* name;
    std::vector<Key> keys;
    int visible;
    const char* first;  // the first row, the cursor's
    const char* place;
  };
  // Searching "n9" matches n9 and n90 to n99, which makes 11. "no match" stays in search mode with
  // an empty list, so only "匹配 0" is shown. The "cleared search" case shows no count, since no
  // search remains.
  const Case kCases[] = {
      {"search from the end",
       {Key{"G"}, Key{"/"}, Key{"n9", true}, Key{"enter"}},
       11,
       "n9",
       "匹配 11 · 第 1 行"},
      {"search while typing",
       {Key{"G"}, Key{"/"}, Key{"n"}, Key{"9"}},
       11,
       "n9",
       "匹配 11 · 第 1 行"},
      {"subscription from the end", {Key{"G"}, Key{"s"}}, 50, "n0", "匹配 50 · 第 1 行"},
      {"second subscription", {Key{"s"}, Key{"G"}, Key{"s"}}, 50, "n50", "匹配 50 · 第 1 行"},
      {"type from the middle",
       {Key{"pgdown"}, Key{"pgdown"}, Key{"t"}},
       100,
       "n0",
       "匹配 100 · 第 1 行"},
      {"cleared search",
       {Key{"/"}, Key{"n1", true}, Key{"enter"}, Key{"G"}, Key{"esc"}},
       100,
       "n0",
       ""},
      {"no match", {Key{"G"}, Key{"/"}, Key{"zzz", true}}, 0, nullptr, "匹配 0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Browser b;
    b.Apply(result(nodes));
    for (const Key& k : c.keys) {
      b.Update(k);
      // View runs after every key because it is what moves Offset. That lets the test check that
      // the reset to 0 is kept when the next page is drawn.
      b.View(80, 24);
    }
    const std::vector<std::string> got = lines(b.View(80, 24));
    EXPECT_EQ(static_cast<int>(b.Visible().size()), c.visible);
    EXPECT_EQ(b.Cursor(), 0);
    EXPECT_EQ(b.Offset(), 0);
    if (c.first != nullptr) {
      EXPECT_TRUE(got[2].starts_with(std::string(">✔  ") + c.first + " ")) << got[2];
      // The page is full: 15 rows at 24 lines, or every match.
      EXPECT_EQ(got.size(), static_cast<std::size_t>(std::min(c.visible, 15)) + 3);
    }
    if (*c.place != 0) {
      EXPECT_TRUE(got[0].ends_with("  " + std::string(c.place))) << got[0];
    } else {
      EXPECT_EQ(got[0].find("匹配"), std::string::npos) << got[0];
    }
  }

  // The place follows the cursor; thousands are grouped.
  Browser b;
  // 1,200 nodes in one type, then "G", put the cursor on the last row. Both numbers print with
  // thousands grouped.
  b.Apply(result(numbered(1200)));
  press(b, {"t", "G"});
  EXPECT_TRUE(lines(b.View(80, 24))[0].ends_with("匹配 1,200 · 第 1,200 行"));
  EXPECT_EQ(Grouped(1234567), "1,234,567");
  EXPECT_EQ(Grouped(999), "999");
}

// The status line keeps the traffic, the type, the search and the place in view: a long
// plan name is cut, and what does not fit goes on to a further line, not off the screen.
TEST(Browser, StatusLineFitsTheWidth) {
  auto res = result({node("a"), node("b", "s2")});
  res->Subscriptions[0].PlanName = "Premium Unlimited Business Plan for Teams with Extras 2026";
  res->Bandwidth.resize(1);
  res->Bandwidth[0].ServiceID = "s1";
  // 9,990,000,000 bytes is about 9.30 GiB, and 1 << 40 bytes is 1 TiB.
  res->Bandwidth[0].Download = 9'990'000'000;
  res->Bandwidth[0].Allowance = 1LL << 40;
  Browser b;
  b.Apply(res);
  search(b, "a");
  b.Update(Key{"s"});
  for (int width : {80, 100, 200}) {
    SCOPED_TRACE(width);
    const std::vector<Line> body = b.View(width, 30);
    std::string status;
    std::size_t statusLines = 0;
    // Every line before the header counts as status. Each must fit the width, and together they
    // must hold the cut plan name, the traffic, the type, the search and the place.
    for (; statusLines < body.size(); ++statusLines) {
      const std::string text = lines({body[statusLines]})[0];
      if (text.starts_with("#   NAME")) break;
      EXPECT_LE(DisplayWidth(text), width) << text;
      status += text + "\n";
    }
    EXPECT_NE(status.find("订阅: Premium"), std::string::npos) << status;
    EXPECT_NE(status.find("…  流量 9.3 GiB / 1 TiB"), std::string::npos) << status;
    EXPECT_NE(status.find("类型: 全部"), std::string::npos) << status;
    EXPECT_NE(status.find("搜索: a"), std::string::npos) << status;
    EXPECT_NE(status.find("匹配 1 · 第 1 行"), std::string::npos) << status;
    EXPECT_EQ(body.size(), statusLines + 3);  // the header, the one match, ""
  }
}

// A non-empty Failures puts a warning prefix in front of the status line, and its first span is
// drawn in Error style. A later Apply without failures removes it.
TEST(Browser, FailedSubscriptionsShowInTheStatusLine) {
  auto res = result({node("a")});
  res->Stats.AddWarning("Plan B", "拉取节点失败: HTTP 500");
  res->Failures = {0};
  Browser b;
  b.Apply(res);
  const std::vector<Line> body = b.View(80, 24);
  EXPECT_TRUE(lines(body)[0].starts_with("! 1 个订阅拉取失败（w 查看）  已选 1/1"))
      << lines(body)[0];
  EXPECT_EQ(body[0][0].St, Style::Error);
  b.Apply(result({node("a")}));
  EXPECT_TRUE(lines(b.View(80, 24))[0].starts_with("已选 1/1"));
}

// The columns of the description are the narrowest; beyond 80 cells the name and the
// server take the extra width, so wide terminals cut less.
TEST(Browser, WideTerminalsWidenNameAndServer) {
  Node n = node(std::string(70, 'x'), "s1", "ss", std::string(90, 'h') + ".example.net");
  struct Case {
    int width, name, host;
  };
  // Width 80 or less keeps 20 cells for name and 24 for server, so 79 gives the same as 80. Extra
  // cells are shared evenly: at 100 each gains 10, and at 200 each gains 60.
  for (const Case c : {Case{80, 20, 24}, Case{100, 30, 34}, Case{200, 80, 84}, Case{79, 20, 24}}) {
    SCOPED_TRACE(c.width);
    Browser b;
    b.Apply(result({n}));
    const std::vector<std::string> got = lines(b.View(c.width, 30));
    const std::string header = std::string("#   ") + PadCells("NAME", c.name) +
                               " SUB          TYPE " + PadCells("SERVER", c.host) + " PORT";
    EXPECT_EQ(got[1], header);
    const std::string row = got[2];
    const auto name = static_cast<std::size_t>(c.name);
    // The 70-character name is cut to column width minus one plus "…", unless the column already
    // holds all 70.
    const std::string shown = name >= 70 ? std::string(70, 'x') : std::string(name - 1, 'x') + "…";
    EXPECT_NE(row.find(" " + shown + " "), std::string::npos) << row;
    EXPECT_EQ(DisplayWidth(row), 3 + 1 + c.name + 1 + 12 + 1 + 4 + 1 + c.host + 1 + 4);
  }
}

// In search mode the status line shows the prompt "> " and placeholder text. Only the first 50
// bytes are compared.
TEST(Browser, SearchModeShowsTheInputInTheStatusLine) {
  Browser b;
  b.Apply(result({node("a")}));
  b.Update(Key{"/"});
  EXPECT_EQ(lines(b.View(100, 30))[0].substr(0, 50),
            std::string("已选 1/1  订阅: 全部  类型: 全部  搜索: > 搜索别名").substr(0, 50));
  b.Update(Key{"x"});
  b.Update(Key{"enter"});
  EXPECT_EQ(lines(b.View(100, 30))[0],
            "已选 1/1  订阅: 全部  类型: 全部  搜索: x  匹配 1 · 第 1 行");
}

// Deselecting "c" leaves a (ss) and b (tls). The export is expected to count only those nodes, by
// type, and to carry Skipped, Duplicated and Warnings over from the fetch. The expected stats
// leave Total unset, while the fetch's Total is 9.
TEST(Browser, ExportStatsCountTheListAndCopyTheFetch) {
  auto res = result({node("a"), node("b", "s1", "tls"), node("c", "s2", "tls")});
  res->Stats.Total = 9;
  res->Stats.Skipped = 2;
  res->Stats.Duplicated = 1;
  res->Stats.AddWarning("Plan A", "节点缺少密码");
  Browser b;
  b.Apply(res);
  press(b, {"j", "j", " "});
  const std::vector<Node> nodes = b.SelectedNodes();
  model::Stats want;
  want.Kept = 2;
  want.TypeSS = 1;
  want.TypeTLS = 1;
  want.Skipped = 2;
  want.Duplicated = 1;
  want.Warnings = res->Stats.Warnings;
  EXPECT_EQ(b.ExportStats(nodes), want);
}

}  // namespace
}  // namespace tn::tui
