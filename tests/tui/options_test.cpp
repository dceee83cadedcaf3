/*
 * Drives OptionsForm, the export options screen, through key presses and checks its rendered rows,
 * span styles, focus movement and the Settings it builds. Each test builds the form from the fixed
 * settings() baseline, tabs until Focus() reaches an item, sends keys through Update, and reads
 * View(100, 30) as plain lines. Settings(base, home) is checked for the order of its checks (path,
 * then port, then the whole result), for home folder expansion, and for replacing only the form's
 * own fields. The two label helpers are checked last.
 */
#include "tui/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "lines.h"
#include "tui/frame.h"

namespace tn::tui {
namespace {

// Baseline whose values each show a known mark in the view. With DNS and IncludeDirect off and
// AllowLan on, a single space or left on those rows makes a visible change in KeysByItem.
config::Settings settings() {
  config::Settings s = config::DefaultSettings();
  s.Out = "/home/u/clash.yaml";
  s.MixedPort = 7890;
  s.Group = "select";
  s.RuleTemplate = "default";
  s.SSRMode = "ss";
  s.OutputFormat = "mrs";
  s.DNS = false;
  s.AllowLan = true;
  s.IncludeDirect = false;
  return s;
}

// Replaces an input's text. Tab cycles through the items, so any item is reached. ctrl+a moves to
// the start and ctrl+k cuts to the end, which empties the field. The text then arrives as one
// pasted key, so the input's character limit applies to it. An empty text leaves the field empty.
void typeInto(OptionsForm& f, int item, const std::string& text) {
  while (f.Focus() != item) f.Update(Key{"tab"});
  f.Update(Key{"ctrl+a"});
  f.Update(Key{"ctrl+k"});
  if (!text.empty()) f.Update(Key{text, true});
}

TEST(OptionsForm, ViewShowsTheSettings) {
  OptionsForm f(settings());
  // Row i + 2 holds item i, after the title and a blank line. The focused row starts with "> ",
  // and the focused input ends in a blank cursor cell, hence the trailing space after the path.
  EXPECT_EQ(lines(f.View(100, 30)), (std::vector<std::string>{
                                        "导出选项",
                                        "",
                                        "> 输出文件  /home/u/clash.yaml ",
                                        "  混合端口  7890",
                                        "  分组  (•) select  ( ) auto",
                                        "  规则模板 (MRS)  (•) 默认  ( ) Lite",
                                        "  写入 DNS 块（旧版）  [ ]",
                                        "  允许局域网  [x]",
                                        "  Proxy 组加入 DIRECT  [ ]",
                                        "  SSR 订阅  (•) ss  ( ) skip",
                                        "  输出格式  (•) MRS  ( ) 单 YAML",
                                        "",
                                        "  [ 开始导出 ]",
                                        "",
                                    }));
  const std::vector<Line> frame = f.View(100, 30);
  // Span 1 of the focused row is in Focus style, and the same span of an unfocused row is Dim.
  EXPECT_EQ(frame[0][0].St, Style::Title);
  EXPECT_EQ(frame[2][1].St, Style::Focus);
  EXPECT_EQ(frame[3][1].St, Style::Dim);
}

TEST(OptionsForm, ChoicesMarkTheirValue) {
  config::Settings s = settings();
  s.RuleTemplate = "lite";
  s.OutputFormat = "inline";
  s.Group = "balance";  // neither choice
  s.SSRMode = "skip";
  OptionsForm f(s);
  // ErrText is set directly, not by a failed check. The view puts it two rows below the button, at
  // row 14, in Error style.
  f.ErrText = "端口必须是 1–65535 的整数";
  // Focus starts on item 0, so kButton tabs land on the button.
  for (int i = 0; i < OptionsForm::kButton; ++i) f.Update(Key{"tab"});
  const std::vector<std::string> got = lines(f.View(100, 30));
  // A Group that matches neither choice marks neither radio; the form does not fall back to the
  // first one.
  EXPECT_EQ(got[4], "  分组  ( ) select  ( ) auto");
  EXPECT_EQ(got[5], "  规则模板 (MRS)  ( ) 默认  (•) Lite");
  EXPECT_EQ(got[9], "  SSR 订阅  ( ) ss  (•) skip");
  EXPECT_EQ(got[10], "  输出格式  ( ) MRS  (•) 单 YAML");
  EXPECT_EQ(got[12], "> [ 开始导出 ]");
  EXPECT_EQ(got[13], "");
  EXPECT_EQ(got[14], "端口必须是 1–65535 的整数");
  EXPECT_EQ(f.View(100, 30)[14][0].St, Style::Error);
}

// Each case starts a fresh form, focuses one item, sends one key and looks for the wanted text in
// that item's row. Space, left and right all flip a two-way choice or a checkbox. Text inputs take
// keys as typing, and left moves their cursor. Keys that a choice does not use, down included,
// change neither the value nor the focus.
TEST(OptionsForm, KeysByItem) {
  struct Case {
    int item;
    const char* key;
    const char* want;  // the changed line of the view
  };
  const Case kCases[] = {
      {OptionsForm::kGroup, " ", "(•) auto"},
      {OptionsForm::kGroup, "left", "(•) auto"},
      {OptionsForm::kGroup, "right", "(•) auto"},
      {OptionsForm::kTemplate, "right", "(•) Lite"},
      {OptionsForm::kDNS, " ", "块（旧版）  [x]"},
      {OptionsForm::kAllowLan, "left", "局域网  [ ]"},
      {OptionsForm::kDirect, " ", "DIRECT  [x]"},
      {OptionsForm::kSSR, " ", "(•) skip"},
      {OptionsForm::kFormat, "left", "(•) 单 YAML"},
      {OptionsForm::kOut, " ", "/home/u/clash.yaml  "},       // typed
      {OptionsForm::kPort, "x", "7890x"},                     // typed (checked on Enter)
      {OptionsForm::kOut, "left", "/home/u/clash.yaml"},      // moves the text cursor
      {OptionsForm::kGroup, "x", "(•) select  ( ) auto"},     // ignored
      {OptionsForm::kGroup, "down", "(•) select  ( ) auto"},  // no focus change
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.item) + " " + c.key);
    OptionsForm f(settings());
    while (f.Focus() != c.item) f.Update(Key{"tab"});
    EXPECT_EQ(f.Update(Key{c.key}), OptionsAction::None);
    EXPECT_EQ(f.Focus(), c.item);
    // Row index is the item plus the title and blank line above the items.
    const std::string row = lines(f.View(100, 30))[static_cast<std::size_t>(c.item) + 2];
    EXPECT_NE(row.find(c.want), std::string::npos) << row;
  }

  OptionsForm f(settings());
  // The form opens on kOut with the cursor after the last character, so left leaves it one before
  // the end.
  f.Update(Key{"left"});
  EXPECT_EQ(f.Out().Cursor(), f.Out().Value().size() - 1);
  // shift+tab from the first item wraps to the button and blurs the Out input.
  f.Update(Key{"shift+tab"});
  EXPECT_EQ(f.Focus(), OptionsForm::kButton);
  EXPECT_FALSE(f.Out().Focused());
  f.Update(Key{" "});
  f.Update(Key{"left"});
  // Space and left on the button leave it there; tab then wraps forward to kOut and focuses its
  // input again.
  f.Update(Key{"tab"});
  EXPECT_EQ(f.Focus(), OptionsForm::kOut);
  EXPECT_TRUE(f.Out().Focused());
  // Only the input under focus reports Focused: moving to kPort blurs Out.
  f.Update(Key{"tab"});
  EXPECT_TRUE(f.Port().Focused());
  EXPECT_FALSE(f.Out().Focused());
}

// Enter returns Submit from every item, not only from the button, and esc then returns Back.
TEST(OptionsForm, EnterOnAnyItemSubmitsAndEscGoesBack) {
  for (int item = 0; item < OptionsForm::kItemCount; ++item) {
    SCOPED_TRACE(item);
    OptionsForm f(settings());
    while (f.Focus() != item) f.Update(Key{"tab"});
    EXPECT_EQ(f.Update(Key{"enter"}), OptionsAction::Submit);
    EXPECT_EQ(f.Update(Key{"esc"}), OptionsAction::Back);
  }
}

// Settings reports only the first problem. A blank path outranks a bad port, and a bad port
// outranks Concurrency 0 from base. The port is trimmed, may carry one plus sign and leading
// zeros, and must be 1–65535. Inner blanks, a lone sign, an empty field and negatives are refused.
TEST(OptionsForm, SettingsChecksPathThenPortThenTheSettings) {
  struct Case {
    const char* out;
    const char* port;
    std::int64_t concurrency;
    const char* want;  // the error, or "" for success
  };
  const Case kCases[] = {
      {"", "0", 4, "输出路径不能为空"},
      {" \t ", "abc", 0, "输出路径不能为空"},
      {"a.yaml", "0", 0, "端口必须是 1–65535 的整数"},
      {"a.yaml", "65536", 4, "端口必须是 1–65535 的整数"},
      {"a.yaml", "-1", 4, "端口必须是 1–65535 的整数"},
      {"a.yaml", "abc", 4, "端口必须是 1–65535 的整数"},
      {"a.yaml", "", 4, "端口必须是 1–65535 的整数"},
      {"a.yaml", "7 8", 4, "端口必须是 1–65535 的整数"},
      {"a.yaml", "+", 4, "端口必须是 1–65535 的整数"},
      {"a.yaml", "80", 0, "concurrency 超出 1–8: 0"},
      {"a.yaml", "65535", 4, ""},
      {"a.yaml", " 1 ", 4, ""},
      {"a.yaml", "+443", 4, ""},
      {"a.yaml", "00080", 4, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.out) + "|" + c.port);
    OptionsForm f(settings());
    typeInto(f, OptionsForm::kOut, c.out);
    typeInto(f, OptionsForm::kPort, c.port);
    config::Settings base = settings();
    // Concurrency is not on the form, so only base carries it, and its 1–8 check runs after the
    // path and the port.
    base.Concurrency = c.concurrency;
    base::Result<config::Settings> got = f.Settings(base);
    // An empty want means success.
    if (*c.want != '\0') {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
    }
  }
}

// A leading "~/" is the home folder, as a shell would have it; nothing else is expanded.
TEST(OptionsForm, HomeFolderInThePath) {
  struct Case {
    const char* out;
    const char* home;
    const char* want;
  };
  const Case kCases[] = {
      {"~/x/clash.yaml", "/home/me", "/home/me/x/clash.yaml"},
      {"  ~/clash.yaml ", "/home/me/", "/home/me/clash.yaml"},
      {"~/a", "/", "/a"},
      {"~", "/home/me", "~"},
      {"~other/x.yaml", "/home/me", "~other/x.yaml"},
      {"x/~/y.yaml", "/home/me", "x/~/y.yaml"},
      {"~/x.yaml", "", "~/x.yaml"},  // no home known
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.out);
    OptionsForm f(settings());
    typeInto(f, OptionsForm::kOut, c.out);
    // The second argument is the home folder. Settings trims the path and replaces only a leading
    // "~/". A home ending in "/" gives no doubled slash, so "~/a" with home "/" becomes "/a". A
    // bare "~", "~other", an inner "~/" and an empty home are left as typed.
    base::Result<config::Settings> got = f.Settings(settings(), c.home);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->Out, c.want);
  }
}

// Fields outside the form (SubUser, ServiceIDs, Concurrency, Raw) pass through from base, while
// every field on the form is replaced.
TEST(OptionsForm, SettingsTakeTheFormsValuesAndKeepTheRest) {
  config::Settings base = settings();
  base.SubUser = true;
  base.ServiceIDs = std::vector<std::string>{"s1"};
  base.Concurrency = 3;
  base.Raw = "/tmp/raw";
  OptionsForm f(base);
  typeInto(f, OptionsForm::kOut, "  /tmp/my out.yaml  ");
  typeInto(f, OptionsForm::kPort, " 123456");  // five characters fit
  // The port input holds five characters, and the leading blank is one of them, so Settings trims
  // " 1234" to 1234.
  EXPECT_EQ(f.Port().Value(), " 1234");
  for (int item :
       {OptionsForm::kGroup, OptionsForm::kTemplate, OptionsForm::kDNS, OptionsForm::kAllowLan,
        OptionsForm::kDirect, OptionsForm::kSSR, OptionsForm::kFormat}) {
    while (f.Focus() != item) f.Update(Key{"tab"});
    // One space flips each choice and checkbox away from its baseline value, which gives the
    // values in want.
    f.Update(Key{" "});
  }
  config::Settings want = base;
  // The path is trimmed at both ends, but the inner blank stays.
  want.Out = "/tmp/my out.yaml";
  want.MixedPort = 1234;
  want.Group = "auto";
  want.RuleTemplate = "lite";
  want.DNS = true;
  want.AllowLan = false;
  want.IncludeDirect = true;
  want.SSRMode = "skip";
  want.OutputFormat = "inline";
  base::Result<config::Settings> got = f.Settings(base);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, want);
}

TEST(OptionsForm, Labels) {
  // FormatLabel compares case-sensitively: only the exact "inline" gets the single-YAML label, and
  // anything else, "Inline" included, reads MRS.
  EXPECT_EQ(FormatLabel("inline"), "单 YAML");
  EXPECT_EQ(FormatLabel("mrs"), "MRS");
  EXPECT_EQ(FormatLabel("Inline"), "MRS");
  EXPECT_EQ(TemplateLabel("lite"), "Lite");
  EXPECT_EQ(TemplateLabel("default"), "默认");
}

}  // namespace
}  // namespace tn::tui
