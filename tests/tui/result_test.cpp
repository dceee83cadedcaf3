/*
 * Tests the screens after an export. DoneView renders a summary from the output path, Stats and
 * Settings, and UpdateDone maps a key to a DoneAction. WarningsScreen lists the warnings in Stats,
 * keeping a public Offset that Update moves. View then clamps Offset to the last page that fits
 * the height, so the tests draw between key presses as the main loop would. Pages count wrapped
 * display lines, and failed subscriptions are listed first in Error style.
 */
#include "tui/result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/service.h"
#include "config/settings.h"
#include "lines.h"
#include "tui/frame.h"
#include "tui/textinput.h"

namespace tn::tui {
namespace {

// The format row follows OutputFormat, and MRS adds a note about the ruleset folder. The warning
// count comes from AddWarning calls only, not from Skipped or Duplicated, and the hint for w
// appears only when there are warnings.
TEST(DoneView, ShowsPathFormatAndCounters) {
  model::Stats st;
  st.Kept = 12;
  st.TypeSS = 10;
  st.TypeTLS = 2;
  st.Skipped = 3;
  st.Duplicated = 4;
  config::Settings s = config::DefaultSettings();
  s.OutputFormat = "inline";
  EXPECT_EQ(lines(DoneView("/home/u/my clash.yaml", st, s)),
            (std::vector<std::string>{"✔ 导出完成", "", "  文件  /home/u/my clash.yaml",
                                      "  格式  单 YAML", "  节点  12（ss 10 / tls 2）",
                                      "  跳过  3   去重 4   警告 0", ""}));

  s.OutputFormat = "mrs";
  st.AddWarning("Plan A", "x");
  st.AddWarning("Plan B", "y");
  const std::vector<Line> frame = DoneView("/o.yaml", st, s);
  EXPECT_EQ(lines(frame), (std::vector<std::string>{
                              "✔ 导出完成", "", "  文件  /o.yaml", "  格式  MRS（ruleset/ 同目录）",
                              "  节点  12（ss 10 / tls 2）", "  跳过  3   去重 4   警告 2", "",
                              "按 w 查看警告明细", ""}));
  // The check-mark title is Ok, the detail rows Plain, and the w hint Dim.
  EXPECT_EQ(frame[0][0].St, Style::Ok);
  EXPECT_EQ(frame[2][0].St, Style::Plain);
  EXPECT_EQ(frame[7][0].St, Style::Dim);
}

TEST(DoneView, Keys) {
  struct Case {
    Key key;
    DoneAction want;
  };
  const Case kCases[] = {
      {{"q"}, DoneAction::Quit},       {{"r"}, DoneAction::Refetch}, {{"w"}, DoneAction::Warnings},
      {{"o"}, DoneAction::Reveal},     {{"esc"}, DoneAction::None},  {{"enter"}, DoneAction::None},
      {{"q", true}, DoneAction::None},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key.Name);
    EXPECT_EQ(UpdateDone(c.key), c.want);
  }
}

// Warnings are named 节点1, 节点2 and so on with one shared message, so a row's position can be read
// from its name.
backend::FetchResult withWarnings(int count) {
  backend::FetchResult res;
  for (int i = 1; i <= count; ++i) res.Stats.AddWarning("节点" + std::to_string(i), "缺少密码");
  return res;
}

// At height 24 a page holds 15 warnings, between a title plus blank line above and an empty line
// below. Twenty j presses, each followed by a draw, stop at Offset 15 = 30 − 15, the last page.
TEST(WarningsScreen, ScrollsUntilTheLastWarningIsOnTheLastLine) {
  const backend::FetchResult res = withWarnings(30);
  WarningsScreen w;
  std::vector<std::string> got = lines(w.View(&res, 80, 24));
  ASSERT_EQ(got.size(), 18u);  // title, empty line, 15 warnings, ""
  EXPECT_EQ(got[0], "警告（30）  第 1–15 行，共 30");
  EXPECT_EQ(got[2], "  • 节点1: 缺少密码");
  EXPECT_EQ(got[16], "  • 节点15: 缺少密码");

  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(w.Update(Key{"j"}, &res), WarningsAction::None);
    w.View(&res, 80, 24);
  }
  got = lines(w.View(&res, 80, 24));
  EXPECT_EQ(w.Offset, 15);
  EXPECT_EQ(got[2], "  • 节点16: 缺少密码");
  EXPECT_EQ(got[16], "  • 节点30: 缺少密码");

  // k and up each step back one line: 15 − 2 = 13, so the first row shows 节点14.
  w.Update(Key{"k"}, &res);
  w.Update(Key{"up"}, &res);
  EXPECT_EQ(lines(w.View(&res, 80, 24))[2], "  • 节点14: 缺少密码");
  for (int i = 0; i < 20; ++i) w.Update(Key{"k"}, &res);
  EXPECT_EQ(w.Offset, 0);

  // Without the view in between, "j" stops at the last warning; the view pulls it back.
  for (int i = 0; i < 40; ++i) w.Update(Key{"down"}, &res);
  // Update alone clamps only to the last warning, index 29, and the next View pulls Offset back to
  // 15.
  EXPECT_EQ(w.Offset, 29);
  w.View(&res, 80, 24);
  EXPECT_EQ(w.Offset, 15);
}

TEST(WarningsScreen, FewWarningsNoWarningsAndKeys) {
  const backend::FetchResult two = withWarnings(2);
  WarningsScreen w;
  // A stale Offset beyond a short list is reset to 0 by View.
  w.Offset = 5;
  EXPECT_EQ(lines(w.View(&two, 80, 24)),
            (std::vector<std::string>{"警告（2）  第 1–2 行，共 2", "", "  • 节点1: 缺少密码",
                                      "  • 节点2: 缺少密码", ""}));
  EXPECT_EQ(w.Offset, 0);

  const backend::FetchResult none;
  EXPECT_EQ(lines(w.View(&none, 80, 24)), (std::vector<std::string>{"没有警告", ""}));
  // A null result reads as no warnings, and Update with it ignores the key and leaves Offset at 0.
  EXPECT_EQ(lines(w.View(nullptr, 80, 24)), (std::vector<std::string>{"没有警告", ""}));
  EXPECT_EQ(w.Update(Key{"j"}, nullptr), WarningsAction::None);
  EXPECT_EQ(w.Offset, 0);

  EXPECT_EQ(w.Update(Key{"q"}, &two), WarningsAction::Back);
  EXPECT_EQ(w.Update(Key{"esc"}, &two), WarningsAction::Back);
  // r, which refetches on the done screen, does nothing here.
  EXPECT_EQ(w.Update(Key{"r"}, &two), WarningsAction::None);
}

// 1,003 warnings take a few pages, not a thousand presses; the title says where the page is.
TEST(WarningsScreen, PagesLikeTheBrowser) {
  // Each case starts a new screen and draws once before any key, so the page height is known to
  // pgdown. pgdown and pgup move by 15, G and end go to the last page (989–1,003), and g and home
  // go to the top. pgdown on the last page and pgup on the first stay put. Counts are grouped by
  // thousands.
  const backend::FetchResult res = withWarnings(1003);
  struct Case {
    std::vector<const char*> keys;
    const char* place;
  };
  const Case kCases[] = {
      {{}, "第 1–15 行，共 1,003"},
      {{"pgdown"}, "第 16–30 行，共 1,003"},
      {{"pgdown", "pgdown", "pgup"}, "第 16–30 行，共 1,003"},
      {{"G"}, "第 989–1,003 行，共 1,003"},
      {{"end", "pgdown"}, "第 989–1,003 行，共 1,003"},
      {{"end", "pgup"}, "第 974–988 行，共 1,003"},
      {{"end", "g"}, "第 1–15 行，共 1,003"},
      {{"pgdown", "home"}, "第 1–15 行，共 1,003"},
      {{"pgup"}, "第 1–15 行，共 1,003"},
      {{"j", "j"}, "第 3–17 行，共 1,003"},
  };
  for (const Case& c : kCases) {
    WarningsScreen w;
    w.View(&res, 80, 24);  // the loop draws before the first key
    std::string trace;
    for (const char* k : c.keys) {
      trace += std::string(k) + " ";
      w.Update(Key{k}, &res);
      w.View(&res, 80, 24);
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(lines(w.View(&res, 80, 24))[0], std::string("警告（1,003）  ") + c.place);
  }
}

// The failed subscriptions come first, in the error style; a long warning is wrapped by
// display cells onto further lines, which count against the page.
TEST(WarningsScreen, FailuresFirstAndLongWarningsWrapped) {
  backend::FetchResult res = withWarnings(3);
  res.Stats.AddWarning("Plan B",
                       "拉取节点失败: 请求 \"https://api.example.com/api/shadowsocks/2/\" 失败: "
                       "无法连接到 203.0.113.9 端口 443");
  // Index 3 is the added Plan B warning; View moves it to the top in Error style.
  res.Failures = {3};
  WarningsScreen w;
  const std::vector<Line> body = w.View(&res, 80, 24);
  const std::vector<std::string> got = lines(body);
  ASSERT_GE(got.size(), 8u);
  // A colon does not open a line: the character before it comes along.
  EXPECT_EQ(got[2],
            "  • Plan B: 拉取节点失败: 请求 \"https://api.example.com/api/shadowsocks/2/\" 失");
  EXPECT_EQ(got[3], "    败: 无法连接到 203.0.113.9 端口 443");
  EXPECT_EQ(body[2][0].St, Style::Error);
  EXPECT_EQ(body[3][0].St, Style::Error);
  EXPECT_EQ(got[4], "  • 节点1: 缺少密码");
  EXPECT_EQ(body[4][0].St, Style::Plain);
  // No wrapped line is wider than the 80-cell width.
  for (const std::string& l : got) EXPECT_LE(DisplayWidth(l), 80) << l;

  // Five one-line warnings and a two-line one fill a page of 6 lines with 5 warnings.
  backend::FetchResult six = withWarnings(5);
  // The long two-line warning goes first. Height 24 gave 15 lines and height 15 gives 6, so the
  // page is the height minus 9 lines, and 2 + 4 lines fill it with 5 warnings.
  six.Stats.Warnings.insert(six.Stats.Warnings.begin(), res.Stats.Warnings.back());
  w.Offset = 0;
  EXPECT_EQ(lines(w.View(&six, 80, 15)),
            (std::vector<std::string>{"警告（6）  第 1–5 行，共 6", "", got[2], got[3],
                                      "  • 节点1: 缺少密码", "  • 节点2: 缺少密码",
                                      "  • 节点3: 缺少密码", "  • 节点4: 缺少密码", ""}));
  // On the last page warnings 2–6 take the 5 lines, so the two-line warning drops off the top.
  w.Update(Key{"G"}, &six);
  EXPECT_EQ(lines(w.View(&six, 80, 15))[0], "警告（6）  第 2–6 行，共 6");
}

}  // namespace
}  // namespace tn::tui
