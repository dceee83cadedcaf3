#include "tui/result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/service.h"
#include "config/settings.h"
#include "tui/frame.h"

namespace tn::tui {
namespace {

std::vector<std::string> lines(const std::vector<Line>& frame) {
  std::vector<std::string> out;
  for (const Line& l : frame) {
    std::string s;
    for (const Span& sp : l) s += sp.Text;
    out.push_back(s);
  }
  return out;
}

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

backend::FetchResult withWarnings(int count) {
  backend::FetchResult res;
  for (int i = 1; i <= count; ++i) res.Stats.AddWarning("节点" + std::to_string(i), "缺少密码");
  return res;
}

TEST(WarningsScreen, ScrollsUntilTheLastWarningIsOnTheLastLine) {
  const backend::FetchResult res = withWarnings(30);
  WarningsScreen w;
  std::vector<std::string> got = lines(w.View(&res, 80, 24));
  ASSERT_EQ(got.size(), 18u);  // title, empty line, 15 warnings, ""
  EXPECT_EQ(got[0], "警告（30）");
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

  w.Update(Key{"k"}, &res);
  w.Update(Key{"up"}, &res);
  EXPECT_EQ(lines(w.View(&res, 80, 24))[2], "  • 节点14: 缺少密码");
  for (int i = 0; i < 20; ++i) w.Update(Key{"k"}, &res);
  EXPECT_EQ(w.Offset, 0);

  // Without the view in between, "j" stops at the last warning; the view pulls it back.
  for (int i = 0; i < 40; ++i) w.Update(Key{"down"}, &res);
  EXPECT_EQ(w.Offset, 29);
  w.View(&res, 80, 24);
  EXPECT_EQ(w.Offset, 15);
}

TEST(WarningsScreen, FewWarningsNoWarningsAndKeys) {
  const backend::FetchResult two = withWarnings(2);
  WarningsScreen w;
  w.Offset = 5;
  EXPECT_EQ(lines(w.View(&two, 80, 24)),
            (std::vector<std::string>{"警告（2）", "", "  • 节点1: 缺少密码", "  • 节点2: 缺少密码",
                                      ""}));
  EXPECT_EQ(w.Offset, 0);

  const backend::FetchResult none;
  EXPECT_EQ(lines(w.View(&none, 80, 24)), (std::vector<std::string>{"没有警告", ""}));
  EXPECT_EQ(lines(w.View(nullptr, 80, 24)), (std::vector<std::string>{"没有警告", ""}));
  EXPECT_EQ(w.Update(Key{"j"}, nullptr), WarningsAction::None);
  EXPECT_EQ(w.Offset, 0);

  EXPECT_EQ(w.Update(Key{"q"}, &two), WarningsAction::Back);
  EXPECT_EQ(w.Update(Key{"esc"}, &two), WarningsAction::Back);
  EXPECT_EQ(w.Update(Key{"r"}, &two), WarningsAction::None);
}

}  // namespace
}  // namespace tn::tui
