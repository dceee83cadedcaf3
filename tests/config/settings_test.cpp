/*
 * Tests the settings code: how LoadSettings decodes settings.json and fills blanks, how it reports
 * bad, missing or unreadable files, which failure Validate reports first, and what ApplyDefaults
 * changes. It also covers DefaultPaths and RulesetSearch through a FakeSystem, and WriteJSON's
 * layout, file modes and behaviour on failure. The table-driven tests give every case its own
 * TempDir, so no case sees another's file. Whole records are compared with Settings equality and
 * printed on failure through the PrintTo overloads of fake_system.h.
 */
#include "config/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "fake_system.h"
#include "ordinary_user.h"
#include "tempdir.h"

namespace tn::config {
namespace {

namespace fs = std::filesystem;
using tn::testing::ListDir;
using tn::testing::ReadFile;
using tn::testing::TempDir;
using tn::testing::WriteFile;

// Returns a fresh Settings by value, so every case table entry stores its own copy of the
// defaults.
Settings defaults() { return DefaultSettings(); }

// Starts from the defaults and applies one lambda's edits, so a case names only the fields it
// expects to differ; with([](Settings& s) { s.Group = "auto"; }) equals the defaults except for
// Group.
template <class F>
Settings with(F change) {
  Settings s = DefaultSettings();
  change(s);
  return s;
}

// The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so the result compares directly with literals such as 0644.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The defaults must pass Validate, because LoadSettings hands them back for a missing file, as
// LoadOfAMissingOrUnreadableFile checks.
TEST(Settings, DefaultsAreValid) {
  const Settings& d = DefaultSettings();
  EXPECT_EQ(d.Out, "tarnhaven.yaml");
  EXPECT_EQ(d.MixedPort, 7890);
  EXPECT_EQ(d.Group, "select");
  EXPECT_EQ(d.OutputFormat, "mrs");
  EXPECT_EQ(d.RuleTemplate, "default");
  EXPECT_EQ(d.SSRMode, "ss");
  EXPECT_EQ(d.Concurrency, 4);
  EXPECT_EQ(d.TimeoutSeconds, 30);
  EXPECT_FALSE(d.ServiceIDs.has_value());
  // Only the shape of BaseURL is pinned here: an https scheme and a trailing slash.
  EXPECT_TRUE(d.BaseURL.starts_with("https://") && d.BaseURL.ends_with("/")) << d.BaseURL;
  EXPECT_TRUE(d.Validate().has_value());
}

TEST(Settings, LoadDecodesLenientlyAndFillsBlanks) {
  struct Case {
    const char* name;
    std::string file;
    Settings want;
  };
  // Member names match regardless of case, and for a repeated name the last occurrence wins
  // whatever its case. A null leaves a field as it was, and unknown members are skipped. A value
  // is filled in only when it is zero or whitespace-only, or, as timeoutSeconds -3 shows, not
  // positive. The "every field" case lists the members in declaration order, so reordering
  // Settings breaks it. Null entries inside rename and deselected are dropped, and an empty
  // serviceIds list stays an empty vector rather than nullopt.
  const Case kCases[] = {
      {"blanks fall back", R"({"concurrency": 0, "mixedPort": 0, "out": "  "})", defaults()},
      {"names ignore case", R"({"Group": "auto", "MIXEDPORT": 1080})", with([](Settings& s) {
         s.Group = "auto";
         s.MixedPort = 1080;
       })},
      {"byte-order mark", "\xEF\xBB\xBF{\"group\": \"auto\"}",
       with([](Settings& s) { s.Group = "auto"; })},
      {"last of a repeated member", R"({"group": "auto", "group": "select", "Group": "auto"})",
       with([](Settings& s) { s.Group = "auto"; })},
      {"last of repeats in mixed case", R"({"group": "auto", "Group": "x", "group": "select"})",
       with([](Settings& s) { s.Group = "select"; })},
      {"invalid UTF-8 read as U+FFFD", "{\"out\": \"a\xff.yaml\"}",
       with([](Settings& s) { s.Out = "a\xEF\xBF\xBD.yaml"; })},
      {"null leaves the field", R"({"out": null, "serviceIds": null, "dns": null})", defaults()},
      {"unknown members ignored", R"({"future": {"deep": [1, 2.5, "x"]}, "raw": "r"})",
       with([](Settings& s) { s.Raw = "r"; })},
      {"text with blanks is kept", R"({"out": " a.yaml ", "timeoutSeconds": -3})",
       with([](Settings& s) { s.Out = " a.yaml "; })},
      {"every field",
       R"js({"baseUrl": "http://h:8080/x/", "subUser": true, "out": "o.yaml", "mixedPort": 65535,
           "group": "auto", "includeDirect": true, "outputFormat": "inline",
           "ruleTemplate": "lite", "rulesetDir": "rs", "dns": true, "allowLan": true,
           "ssrMode": "skip", "serviceIds": ["a", "b"], "concurrency": 8,
           "timeoutSeconds": 1, "raw": "raw", "include": "香港|日本", "exclude": "(?i)2x",
           "rename": [["(\\d+)", "#\\1"], null, ["", ""]], "deselected": ["🇭🇰 香港 01", null]})js",
       Settings{"http://h:8080/x/", true, "o.yaml", 65535, "auto", true, "inline", "lite", "rs",
                true, true, "skip", std::vector<std::string>{"a", "b"}, 8, 1, "raw", "香港|日本",
                "(?i)2x", TextPairs{{"(\\d+)", "#\\1"}, {"", ""}},
                std::vector<std::string>{"🇭🇰 香港 01"}, {}, {}}},
      {"empty list stays empty", R"({"serviceIds": []})",
       with([](Settings& s) { s.ServiceIDs = std::vector<std::string>{}; })},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "settings.json", c.file);
    // A file that was read sets Found, even when every member fell back to its default.
    base::Result<LoadedSettings> got = LoadSettings((dir / "settings.json").string());
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_TRUE(got->Found);
    EXPECT_EQ(got->Value, c.want);
  }
}

TEST(Settings, LoadReportsBadFilesAndReturnsTheDefaults) {
  struct Case {
    const char* name;
    std::string file;
    std::string wantError;  // whole text, or a prefix when it ends in "…"
  };
  // Range errors come from Validate after decoding, so their text has no parse prefix, while type
  // and syntax errors carry it. The case with a bad value before a good repeat shows that each
  // occurrence is decoded, not only the last. In the deep-nesting case the six characters of {"x":
  // come before the brackets, so column 70 is the 64th '[', the 65th level when the outer object
  // is counted.
  const Case kCases[] = {
      {"mixedPort below range", R"({"mixedPort": -1})", "mixedPort 超出范围: -1"},
      {"mixedPort above range", R"({"mixedPort": 65536})", "mixedPort 超出范围: 65536"},
      {"concurrency above range", R"({"concurrency": 9})", "concurrency 超出 1\u20138: 9"},
      {"group with a blank", R"({"group": " auto"})", R"(group 只能是 select / auto: " auto")"},
      {"ftp base URL", R"({"baseUrl": "ftp://h/"})",
       R"(baseUrl 不是合法的 http(s) 地址: "ftp://h/")"},
      {"empty file", "", "解析 settings.json 失败: line 1, column 1: …"},
      {"only a byte-order mark", "\xEF\xBB\xBF", "解析 settings.json 失败: …"},
      {"array", "[]", "解析 settings.json 失败: 应为 JSON 对象，实际是数组"},
      {"string for an int", R"({"mixedPort": "7890"})",
       "解析 settings.json 失败: mixedPort: 应为整数，实际是字符串"},
      {"fraction for an int", R"({"concurrency": 1.5})",
       "解析 settings.json 失败: concurrency: 1.5 不是整数"},
      {"exponent for an int", R"({"concurrency": 1e2})",
       "解析 settings.json 失败: concurrency: 1e2 不是整数"},
      {"number beyond any range", R"({"concurrency": 1e400})",
       "解析 settings.json 失败: concurrency: 1e400 不是整数"},
      {"int beyond 64 bits", R"({"mixedPort": 99999999999999999999})",
       "解析 settings.json 失败: mixedPort: 99999999999999999999 超出整数范围"},
      {"string for a bool", R"({"dns": "true"})",
       "解析 settings.json 失败: dns: 应为布尔值，实际是字符串"},
      {"number for a string", R"({"out": 1})",
       "解析 settings.json 失败: out: 应为字符串，实际是数字"},
      {"string for the list", R"({"serviceIds": "a"})",
       "解析 settings.json 失败: serviceIds: 应为字符串数组，实际是字符串"},
      {"number in the list", R"({"serviceIds": ["a", 2]})",
       "解析 settings.json 失败: serviceIds[1]: 应为字符串，实际是数字"},
      {"rename not a list", R"({"rename": {"a": "b"}})",
       "解析 settings.json 失败: rename: 应为数组，实际是对象"},
      {"rename pair of one", R"({"rename": [["a", "b"], ["a"]]})",
       "解析 settings.json 失败: rename[1]: 应为两个字符串的数组 [表达式, 替换文本]"},
      {"rename pair with a number", R"({"rename": [["a", 1]]})",
       "解析 settings.json 失败: rename[0][1]: 应为字符串，实际是数字"},
      {"number among the deselected", R"({"deselected": ["a", 2]})",
       "解析 settings.json 失败: deselected[1]: 应为字符串，实际是数字"},
      {"syntax error names the line", "{\n  \"out\": \"x\",\n  \"group\": \n}",
       "解析 settings.json 失败: line 4, column 1: …"},
      {"truncated", R"({"out": "x)", "解析 settings.json 失败: …"},
      {"trailing garbage", R"({} {})", "解析 settings.json 失败: …"},
      {"binary", std::string("\x00\xff\xfe\x01{", 5), "解析 settings.json 失败: …"},
      {"bad value before a good repeat", R"({"mixedPort": "x", "mixedPort": 1})",
       "解析 settings.json 失败: …"},
      {"deep nesting", R"({"x": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "解析 settings.json 失败: line 1, column 70: 嵌套层数超过 64"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "settings.json", c.file);
    // partial starts with Out "junk" and Found false, so the checks below prove that LoadSettings
    // writes into it even when it fails.
    LoadedSettings partial{with([](Settings& s) { s.Out = "junk"; }), false, {}};
    base::Result<LoadedSettings> got = LoadSettings((dir / "settings.json").string(), &partial);
    ASSERT_FALSE(got.has_value());
    const std::string text = got.error().Text();
    if (c.wantError.ends_with("…")) {
      // "…" is one character but three UTF-8 bytes, so size() - 3 strips it before the prefix
      // comparison.
      EXPECT_TRUE(text.starts_with(c.wantError.substr(0, c.wantError.size() - 3))) << text;
    } else {
      EXPECT_EQ(text, c.wantError);
    }
    EXPECT_TRUE(partial.Found);
    // Value is compared with the defaults only after a parse failure; after a Validate failure the
    // test does not pin it.
    if (text.starts_with("解析")) {
      EXPECT_EQ(partial.Value, defaults());
    }
  }
}

TEST(Settings, LoadOfAMissingOrUnreadableFile) {
  TempDir dir;
  base::Result<LoadedSettings> missing = LoadSettings((dir / "settings.json").string());
  ASSERT_TRUE(missing.has_value());
  // A missing file is not an error by default: Found is false and Value holds the defaults.
  EXPECT_FALSE(missing->Found);
  EXPECT_EQ(missing->Value, defaults());
  // A file the user named must be there.
  base::Result<LoadedSettings> required =
      LoadSettings((dir / "settings.json").string(), nullptr, true);
  ASSERT_FALSE(required.has_value());
  // With the third argument true, a missing file is an error whose text quotes the failed open and
  // the system's error text.
  EXPECT_EQ(required.error().Text(), "读取 settings.json 失败: open " +
                                         (dir / "settings.json").string() +
                                         ": No such file or directory");

  fs::create_directory(dir / "folder.json");
  // A folder opens but cannot be read as a file, so the failure is reported as a read error.
  base::Result<LoadedSettings> folder = LoadSettings((dir / "folder.json").string());
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error().Text().starts_with("读取 settings.json 失败: read "))
      << folder.error().Text();

  // Larger than any settings file: refused before it is read into memory.
  WriteFile(dir / "huge.json", "{\"raw\": \"" + std::string((16u << 20) + 1, 'x') + "\"}");
  // 16u << 20 is 16,777,216 bytes of 'x', and the 11 bytes of {"raw": "…"} around them push the
  // file one byte plus the wrapper past 16 MiB.
  base::Result<LoadedSettings> huge = LoadSettings((dir / "huge.json").string());
  ASSERT_FALSE(huge.has_value());
  EXPECT_TRUE(huge.error().Text().starts_with("读取 settings.json 失败: ")) << huge.error().Text();
  EXPECT_TRUE(huge.error().Text().ends_with("文件过大")) << huge.error().Text();
}

TEST(Settings, ValidateNamesTheFirstBadKey) {
  struct Case {
    const char* name;
    Settings s;
    const char* want;  // nullptr: valid
  };
  // The scheme may be in any case and may carry a port, a path, user info or an IPv6 literal. A
  // missing host, a blank, a non-numeric port or a control character is rejected, and the message
  // quotes the value with escapes such as \n. The enumerated fields are case-sensitive ("Auto"
  // fails), unlike the member names in the JSON file.
  const Case kCases[] = {
      {"capital scheme", with([](Settings& s) { s.BaseURL = "HTTPS://example.com"; }), nullptr},
      {"http with port and path",
       with([](Settings& s) { s.BaseURL = "http://127.0.0.1:8080/api/"; }), nullptr},
      {"user info and IPv6", with([](Settings& s) { s.BaseURL = "https://u:p@[::1]:443/"; }),
       nullptr},
      {"no host", with([](Settings& s) { s.BaseURL = "https:///api/"; }),
       R"(baseUrl 不是合法的 http(s) 地址: "https:///api/")"},
      {"port only", with([](Settings& s) { s.BaseURL = "https://:443/"; }),
       R"(baseUrl 不是合法的 http(s) 地址: "https://:443/")"},
      {"no scheme", with([](Settings& s) { s.BaseURL = "example.com"; }),
       R"(baseUrl 不是合法的 http(s) 地址: "example.com")"},
      {"blank in host", with([](Settings& s) { s.BaseURL = "https://exa mple.com/"; }),
       R"(baseUrl 不是合法的 http(s) 地址: "https://exa mple.com/")"},
      {"bad port", with([](Settings& s) { s.BaseURL = "https://h:x/"; }),
       R"(baseUrl 不是合法的 http(s) 地址: "https://h:x/")"},
      {"control character", with([](Settings& s) { s.BaseURL = "https://h/\n"; }),
       R"(baseUrl 不是合法的 http(s) 地址: "https://h/\n")"},
      {"mixedPort 0", with([](Settings& s) { s.MixedPort = 0; }), "mixedPort 超出范围: 0"},
      {"group case", with([](Settings& s) { s.Group = "Auto"; }),
       R"(group 只能是 select / auto: "Auto")"},
      {"ruleTemplate", with([](Settings& s) { s.RuleTemplate = "full"; }),
       R"(ruleTemplate 只能是 default / lite: "full")"},
      {"outputFormat", with([](Settings& s) { s.OutputFormat = "yaml"; }),
       R"(outputFormat 只能是 mrs / inline: "yaml")"},
      {"ssrMode", with([](Settings& s) { s.SSRMode = ""; }), R"(ssrMode 只能是 ss / skip: "")"},
      {"concurrency 0", with([](Settings& s) { s.Concurrency = 0; }),
       "concurrency 超出 1\u20138: 0"},
      {"timeout 0", with([](Settings& s) { s.TimeoutSeconds = 0; }), "timeoutSeconds 必须大于 0"},
      {"blank out", with([](Settings& s) { s.Out = " \t"; }), "out 不能为空"},
      {"first failure wins", with([](Settings& s) {
         // Both fields are invalid; the expected text shows that mixedPort is checked before out.
         s.Out = "";
         s.MixedPort = -5;
       }),
       "mixedPort 超出范围: -5"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Validate works on a const record; a Status holding a value means the record is valid.
    base::Status got = c.s.Validate();
    if (c.want == nullptr) {
      EXPECT_TRUE(got.has_value()) << got.error().Text();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

TEST(Settings, ApplyDefaultsOnlyTouchesBlankOrOutOfRangeValues) {
  Settings s;
  s.MixedPort = -1;  // only 0 means "unset"
  s.Out = " x ";
  s.Concurrency = -7;
  s.TimeoutSeconds = 0;
  // Concurrency -7 and TimeoutSeconds 0 are reset to 4 and 30, while MixedPort -1 and the padded
  // Out are kept for Validate to judge.
  s.ApplyDefaults();
  EXPECT_EQ(s.MixedPort, -1);
  EXPECT_EQ(s.Out, " x ");
  EXPECT_EQ(s.Concurrency, 4);
  EXPECT_EQ(s.TimeoutSeconds, 30);
  EXPECT_EQ(s.Group, "select");
  EXPECT_EQ(s.BaseURL, DefaultSettings().BaseURL);
  // An absent ServiceIDs stays absent; ApplyDefaults does not turn it into an empty list.
  EXPECT_FALSE(s.ServiceIDs.has_value());
}

TEST(Settings, DefaultPathsFallBackToTheWorkingFolder) {
  tn::testing::FakeSystem sys;
  sys.configDir = "/home/u/.config";
  Paths p = DefaultPaths(sys);
  // The program folder name "tnexport" is appended to ConfigDir.
  EXPECT_EQ(p.Dir, "/home/u/.config/tnexport");
  EXPECT_EQ(p.Settings, "/home/u/.config/tnexport/settings.json");
  EXPECT_EQ(p.Credentials, "/home/u/.config/tnexport/credentials.json");

  // The first value makes ConfigDir fail, and the second makes it succeed with an empty path.
  // DefaultPaths treats both alike and falls back to the relative folder "tnexport".
  for (std::optional<fs::path> none : {std::optional<fs::path>(), std::optional<fs::path>("")}) {
    sys.configDir = none;
    p = DefaultPaths(sys);
    EXPECT_EQ(p.Dir, "tnexport");
    EXPECT_EQ(p.Settings, "tnexport/settings.json");
  }
}

TEST(Settings, RulesetSearchPlacesInOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> localAppData;
    std::vector<std::string> want;
  };
  // With exe /app/bin/tnexport, the order is the exe's folder, its parent, the working folder, and
  // then LOCALAPPDATA, or the local data folder when the variable is unset, each followed by
  // Tarnhaven/ruleset where needed.
  const Case kCases[] = {
      {"every place",
       "/la",
       {"/app/bin/ruleset", "/app/ruleset", "/work/ruleset", "/la/Tarnhaven/ruleset"}},
      {"the data folder stands in for LOCALAPPDATA",
       std::nullopt,
       {"/app/bin/ruleset", "/app/ruleset", "/work/ruleset", "/data/Tarnhaven/ruleset"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tn::testing::FakeSystem sys;
    sys.exe = "/app/bin/tnexport";
    sys.workDir = "/work";
    sys.dataDir = "/data";
    // The variable is set only when the case gives one; FakeSystem::Getenv reports an empty value
    // the same as a missing one.
    if (c.localAppData) sys.env["LOCALAPPDATA"] = *c.localAppData;
    EXPECT_EQ(RulesetSearch(sys), c.want);
  }
  // Places the system cannot tell are left out.
  tn::testing::FakeSystem none;
  // An empty path makes FakeSystem's given() fail all three calls, and with no LOCALAPPDATA no
  // place is left to list.
  none.exe = none.workDir = none.dataDir = "";
  EXPECT_TRUE(RulesetSearch(none).empty());
}

TEST(Settings, UnknownKeysAreIgnoredAndNamedOnce) {
  TempDir dir;
  WriteFile(dir / "settings.json",
            R"({"outputFormt": "inline", "DNS": true, "extra": {"a": 1}, "outputFormt": null})");
  base::Result<LoadedSettings> got = LoadSettings((dir / "settings.json").string());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // Unknown names appear in first-seen order and only once, even though outputFormt appears twice.
  // "DNS" is not unknown, because names match regardless of case.
  EXPECT_EQ(got->UnknownKeys, (std::vector<std::string>{"outputFormt", "extra"}));
  EXPECT_TRUE(got->Value.DNS);
  // The misspelled key sets nothing, so OutputFormat keeps its default.
  EXPECT_EQ(got->Value.OutputFormat, "mrs");
}

TEST(WriteJSON, WritesTheSettingsLayout) {
  TempDir dir;
  Settings s = defaults();
  s.BaseURL = "https://api.example.com/";
  s.Raw = "<a&b>\u2028";
  const fs::path file = dir / "new" / "sub" / "settings.json";
  ASSERT_TRUE(WriteJSON(file.string(), s.ToJson(), 0644).has_value());
  EXPECT_EQ(ReadFile(file), R"({
  "baseUrl": "https://api.example.com/",
  "subUser": false,
  "out": "tarnhaven.yaml",
  "mixedPort": 7890,
  "group": "select",
  "includeDirect": false,
  "outputFormat": "mrs",
  "ruleTemplate": "default",
  "rulesetDir": "",
  "dns": false,
  "allowLan": false,
  "ssrMode": "ss",
  "serviceIds": null,
  "concurrency": 4,
  "timeoutSeconds": 30,
  "raw": "\u003ca\u0026b\u003e\u2028",
  "include": "",
  "exclude": "",
  "rename": [],
  "deselected": []
}
)");
  EXPECT_EQ(modeOf(file), 0644u);
  // Missing parent folders are created along the way with mode 0700.
  EXPECT_EQ(modeOf(dir / "new"), 0700u);
  EXPECT_EQ(modeOf(dir / "new" / "sub"), 0700u);

  s.ServiceIDs = std::vector<std::string>{};
  ASSERT_TRUE(WriteJSON(file.string(), s.ToJson(), 0600).has_value());
  // An empty list is written as [] and not as null, unlike an absent one.
  EXPECT_NE(ReadFile(file).find("\"serviceIds\": [],"), std::string::npos);
  // Rewriting an existing file with 0600 changes its mode too, and the listing shows no temporary
  // file left beside it.
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(ListDir(file.parent_path()), std::vector<std::string>{"settings.json"});

  // What was written loads back as the same record.
  s.ServiceIDs = std::vector<std::string>{"a", "b"};
  s.Include = "香港";
  s.Rename = {{"(\\d+)", "\\1"}, {"", "x"}};
  s.Deselected = {"a", "🇭🇰 b"};
  ASSERT_TRUE(WriteJSON(file.string(), s.ToJson(), 0644).has_value());
  base::Result<LoadedSettings> back = LoadSettings(file.string());
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->Value, s);
}

TEST(WriteJSON, FailureLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  fs::permissions(dir.path(),
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const fs::path file = dir / "settings.json";
  WriteFile(file, "old");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const base::Json big = base::Json::String(std::string(4096, 'x'));

  // A read-only folder.
  fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::remove);
  fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::others_read,
                  fs::perm_options::add);
  // Without the owner write bit no entry can be created in the folder, so the write must fail with
  // the system's "Permission denied" text before the old file is touched.
  EXPECT_TRUE(tn::testing::AsOrdinaryUser([&] {
    base::Status s = WriteJSON(file.string(), big, 0644);
    return !s.has_value() && s.error().Text().find("Permission denied") != std::string::npos;
  }));
  // Write access comes back so that the later steps can create files in the folder.
  fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(ReadFile(file), "old");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"settings.json"});

  // A write that fails half-way (the file size limit stands in for a full disk).
  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, going past RLIMIT_FSIZE makes the write fail instead of ending the
  // process. The 100-byte limit is far below the JSON of more than 4096 bytes, so the write stops
  // part way.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 100;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The old limit is restored before any assertion, so a failed ASSERT cannot leave the small
  // limit on the rest of the run.
  base::Status s = WriteJSON(file.string(), big, 0644);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(ReadFile(file), "old");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"settings.json"});

  // A folder in the way of the target.
  fs::create_directories(dir / "taken" / "x");
  // A non-empty folder already sits at the target name. The write fails, and the listing shows
  // that nothing else was left beside it.
  EXPECT_FALSE(WriteJSON((dir / "taken").string(), big, 0644).has_value());
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"settings.json", "taken"}));

  // A file in the way of the folder.
  EXPECT_FALSE(WriteJSON((dir / "settings.json" / "x.json").string(), big, 0644).has_value());
  // Here the parent "folder" is a regular file, so creating it fails and the old contents stay as
  // they were.
  EXPECT_EQ(ReadFile(file), "old");
}

}  // namespace
}  // namespace tn::config
