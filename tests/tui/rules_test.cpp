// The node rules form and the remembered deselection, through the application model.

#include "tui/rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tui/model.h"

namespace tn::tui {
namespace {

// Builds an ss node whose Host comes from the alias's length and hash, so nodes with different
// aliases differ by host too.
model::Node node(std::string alias) {
  model::Node n;
  n.ServiceID = "s1";
  n.Type = "ss";
  n.Host = std::to_string(alias.size()) + "-" + std::to_string(std::hash<std::string>{}(alias)) +
           ".example.net";
  n.Port = 443;
  n.Password = "pw";
  n.Cipher = "aes-256-gcm";
  n.Alias = std::move(alias);
  n.PlanName = "Plan";
  return n;
}

// A fetch before the rules, as the driver hands it over.
std::shared_ptr<const backend::FetchResult> fetched(std::vector<std::string> aliases) {
  // One subscription whose ServiceID and PlanName match those of the nodes.
  auto res = std::make_shared<backend::FetchResult>();
  res->Subscriptions.resize(1);
  res->Subscriptions[0].ServiceID = "s1";
  res->Subscriptions[0].PlanName = "Plan";
  for (std::string& a : aliases) res->Nodes.push_back(node(std::move(a)));
  return res;
}

const std::vector<std::string> kFour = {"🇭🇰 香港 01", "🇭🇰 香港 02 [2x]", "🇯🇵 日本 01",
                                        "🇺🇸 美国 01"};

// Wraps AppModel. Each message goes through Update, and the returned commands are kept in last, so
// the helpers look only at what the latest step asked for.
struct Driver {
  AppModel m;
  Cmds last;

  explicit Driver(config::Settings settings = config::DefaultSettings()) : m(options(settings)) {}
  static Options options(config::Settings settings) {
    Options o;
    o.Settings = std::move(settings);
    o.Credentials.Username = "user@example.com";
    o.Credentials.Password = "secret";
    o.Paths = {"/cfg", "/cfg/settings.json", "/cfg/credentials.json"};
    return o;
  }
  Driver& send(const Msg& msg) {
    last = m.Update(msg);
    return *this;
  }
  Driver& press(const std::string& name) { return send(Key{name}); }
  Driver& paste(const std::string& text) { return send(Key{text, true}); }
  // Presses enter and takes the Seq of the StartFetch it produced (0 if none). It then answers
  // with a FetchDone carrying that Seq, so the reply pairs with the model's own request.
  Driver& fetch(std::vector<std::string> aliases) {
    press("enter");
    std::uint64_t seq = 0;
    for (const Cmd& c : last) {
      if (const auto* f = std::get_if<StartFetch>(&c)) seq = f->Seq;
    }
    return send(FetchDone{seq, fetched(std::move(aliases))});
  }
  // Aliases of the listed nodes, after the rules, in list order.
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (const model::Node& n : m.Nodes().Res()->Nodes) out.push_back(n.Alias);
    return out;
  }
  // Searches only the last step's commands; returns null if that step asked for no save.
  const SaveSettings* saved() const {
    for (const Cmd& c : last) {
      if (const auto* s = std::get_if<SaveSettings>(&c)) return s;
    }
    return nullptr;
  }
  // Export of the ticked nodes, finished.
  Driver& exportAll() {
    press("e").press("enter");
    // The save request comes with ExportDone, so saved() is read right after this.
    return send(ExportDone{std::string("/work/out.yaml"), model::Stats{}});
  }
};

// start is one past the second newline, so this is the third line of the plain view.
std::string firstLine(AppModel& m) {
  const std::string text = PlainText(m.View());
  const std::size_t start = text.find('\n', text.find('\n') + 1) + 1;  // after header, blank
  return text.substr(start, text.find('\n', start) - start);
}

TEST(RulesForm, CountsLiveAndAppliesOnEnter) {
  Driver d;
  d.fetch(kFour);
  ASSERT_EQ(d.m.CurrentScreen(), Screen::Nodes);
  EXPECT_EQ(d.m.StatusNote(), "");
  // f opens the rules form from the node list, and Counts() is recomputed after every edit.
  d.press("f");
  ASSERT_EQ(d.m.CurrentScreen(), Screen::Rules);
  ASSERT_TRUE(d.m.RulesScreen());
  EXPECT_EQ(d.m.RulesScreen()->Counts(),
            (nodes::RuleCounts{.Seen = 4, .Included = 4, .Kept = 4, .Renamed = 0}));

  d.paste("香港|日本");  // include
  // The include 香港|日本 matches 3 of the 4 aliases; the exclude then drops the [2x] node, leaving 2
  // kept.
  EXPECT_EQ(d.m.RulesScreen()->Counts()->Included, 3);
  d.press("tab").paste("(?i)\\[2X\\]");  // exclude
  EXPECT_EQ(d.m.RulesScreen()->Counts()->Kept, 2);
  d.press("tab").paste("^\\S+ (\\S+) (\\d+)$=>\\1-\\2");
  EXPECT_EQ(d.m.RulesScreen()->RenameRows(), 2u);  // a new empty row for the next pair
  // A row without "=>" has one problem and an unbalanced group another. While a problem stands,
  // Counts() is empty and enter keeps the form open with the problem in ErrText.
  d.press("tab").paste("(日本");
  EXPECT_FALSE(d.m.RulesScreen()->Counts());
  EXPECT_EQ(d.m.RulesScreen()->Problem(), "改名[1]: 应为 正则=>替换文本");
  d.paste("=>JP");
  EXPECT_EQ(d.m.RulesScreen()->Problem(), "改名[1]: 缺少 )：(日本");
  const std::string form = PlainText(d.m.View());
  EXPECT_NE(form.find("改名[1]: 缺少 )：(日本"), std::string::npos) << form;
  d.press("enter");
  EXPECT_EQ(d.m.CurrentScreen(), Screen::Rules);
  EXPECT_EQ(d.m.RulesScreen()->ErrText, "改名[1]: 缺少 )：(日本");
  for (int i = 0; i < 8; ++i) d.press("backspace");  // the row emptied: no rule
  EXPECT_EQ(d.m.RulesScreen()->Counts(),
            (nodes::RuleCounts{.Seen = 4, .Included = 3, .Kept = 2, .Renamed = 2}));
  EXPECT_NE(PlainText(d.m.View()).find("保留 3/4"), std::string::npos);

  // Enter applies the rules. The rename turns "🇭🇰 香港 01" into "香港-01", and the note counts 2
  // excluded (the US node not included, the [2x] node excluded) and 2 renamed.
  d.press("enter");
  ASSERT_EQ(d.m.CurrentScreen(), Screen::Nodes);
  EXPECT_EQ(d.shown(), (std::vector<std::string>{"香港-01", "日本-01"}));
  EXPECT_EQ(d.m.StatusNote(), "规则: 排除 2，改名 2");
  EXPECT_NE(firstLine(d.m).find("规则: 排除 2，改名 2"), std::string::npos) << firstLine(d.m);

  // Esc leaves the rules as they were.
  d.press("f").paste("x").press("esc");
  EXPECT_EQ(d.shown(), (std::vector<std::string>{"香港-01", "日本-01"}));

  // Saved with the settings after an export.
  d.exportAll();
  ASSERT_NE(d.saved(), nullptr);
  EXPECT_EQ(d.saved()->Settings.Include, "香港|日本");
  EXPECT_EQ(d.saved()->Settings.Exclude, "(?i)\\[2X\\]");
  EXPECT_EQ(d.saved()->Settings.Rename, (config::TextPairs{{"^\\S+ (\\S+) (\\d+)$", "\\1-\\2"}}));
}

TEST(RulesForm, StartsFromTheSettingsRulesAndKeepsTicksWhenApplied) {
  config::Settings s = config::DefaultSettings();
  s.Exclude = "美国";
  s.Rename = {{"香港", "HK"}};
  Driver d(s);
  d.fetch(kFour);
  // Rules from Settings apply on the first fetch: the 美国 node is excluded and 香港 is renamed in
  // both Hong Kong aliases.
  EXPECT_EQ(d.shown(), (std::vector<std::string>{"🇭🇰 HK 01", "🇭🇰 HK 02 [2x]", "🇯🇵 日本 01"}));
  EXPECT_EQ(d.m.StatusNote(), "规则: 排除 1，改名 2");
  // Ticks follow the node, not its position. After the exclude is emptied (two backspaces for two
  // characters) the list grows to 4, yet "HK 02" stays unticked at index 1.
  d.press("down").press(" ");  // "HK 02" unticked
  d.press("f").press("tab");
  for (int i = 0; i < 2; ++i) d.press("backspace");  // no exclude any more
  d.press("enter");
  EXPECT_EQ(d.shown().size(), 4u);
  EXPECT_FALSE(d.m.Nodes().Selected(1));
  EXPECT_EQ(d.m.Nodes().SelectedCount(), 3);
}

// Unticked aliases are saved in Deselected when an export finishes. On the next fetch, names still
// present start unticked and vanished names are dropped, so "c" is not kept.
TEST(Deselection, UntickedNamesAreRememberedAndStartUntickedAfterTheNextFetch) {
  Driver d;
  d.fetch({"a", "b", "c"});
  d.press("down").press(" ").press("down").press(" ");  // "b" and "c" unticked
  d.exportAll();
  ASSERT_NE(d.saved(), nullptr);
  EXPECT_EQ(d.saved()->Settings.Deselected, (std::vector<std::string>{"b", "c"}));

  // The next fetch: "c" is gone, "d" is new and starts ticked.
  Driver next(d.saved()->Settings);
  next.fetch({"a", "b", "d"});
  EXPECT_TRUE(next.m.Nodes().Selected(0));
  EXPECT_FALSE(next.m.Nodes().Selected(1));
  EXPECT_TRUE(next.m.Nodes().Selected(2));
  EXPECT_EQ(next.m.StatusNote(), "已按上次取消勾选 1 个");
  // a ticks every node, so the next export saves an empty Deselected.
  next.press("a");
  EXPECT_EQ(next.m.Nodes().SelectedCount(), 3);
  next.exportAll();
  ASSERT_NE(next.saved(), nullptr);
  EXPECT_TRUE(next.saved()->Settings.Deselected.empty());
}

TEST(RulesForm, GroupsDigits) {
  // Commas go every three digits from the right, and numbers under 1,000 stay bare.
  EXPECT_EQ(GroupDigits(0), "0");
  EXPECT_EQ(GroupDigits(312), "312");
  EXPECT_EQ(GroupDigits(3201), "3,201");
  EXPECT_EQ(GroupDigits(1234567), "1,234,567");
}

}  // namespace
}  // namespace tn::tui
