/*
 * Tests loading, completing and saving the credentials file through LoadCredentials and
 * SaveCredentials, with a FakeSystem supplying the environment and the sealing of secrets. Loading
 * fills empty or default members from the environment and built-in defaults, but writes only the
 * file's own values and defaults back. Plain secrets are replaced by "tnsealed:v1:" values, and
 * problems are reported through the notices vector instead of failing. Each test uses a temporary
 * folder, with XDG_DATA_HOME pointing into it so the sealing key lives there. NormalizeCredentials
 * and ValidateCredentials are checked separately at the end.
 */
#include "config/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "config/settings.h"
#include "fake_system.h"
#include "ordinary_user.h"
#include "tempdir.h"

namespace tn::config {
namespace {

namespace fs = std::filesystem;
using tn::testing::EnvVar;
using tn::testing::FakeSystem;
using tn::testing::ReadFile;
using tn::testing::TempDir;
using tn::testing::WriteFile;

// Default client version written into new files. TN_CLIENT_VERSION may replace it, but not any
// other value.
constexpr char kDefaultVersion[] = "1.0.3";

// A temporary configuration folder, and a key folder for sealing under $XDG_DATA_HOME.
class CredentialsTest : public ::testing::Test {
 protected:
  // Clears notices first, so each assertion sees only what this call reported.
  base::Result<LoadedCredentials> load() {
    notices.clear();
    return LoadCredentials(path.string(), sys, &notices);
  }
  // Parses the file as it is on disk. On a parse failure it records a test failure and returns an
  // empty Json.
  base::Json stored() {
    base::Result<base::Json> j = base::ParseJson(ReadFile(path));
    EXPECT_TRUE(j.has_value());
    return j ? *j : base::Json();
  }
  // Returns "<absent>" for a missing key, which keeps a missing member apart from an empty one.
  std::string member(const char* name) {
    const base::Json j = stored();
    const base::Json* m = j.Find(name);
    return m ? m->Text() : "<absent>";
  }
  // Expected value for a file with no client ID, secret or version of its own.
  Credentials defaults(std::string user = "", std::string password = "") {
    return Credentials{std::move(user), std::move(password), DefaultClientID(),
                       DefaultClientSecret(), kDefaultVersion};
  }

  TempDir dir;
  EnvVar dataHome{"XDG_DATA_HOME", (dir / "data").string()};
  fs::path path = dir / "cfg" / "credentials.json";
  FakeSystem sys;
  std::vector<std::string> notices;
};

// The result carries the environment's account and version, but the new file holds only empty
// values and defaults, in a fixed member order. The text ends with a closing quote, newline, brace
// and final newline. The file is created with mode 0600 and its folder with 0700.
TEST_F(CredentialsTest, MissingFileIsCreatedWithDefaultsOnly) {
  sys.env = {{"TN_USERNAME", "env@x"}, {"TN_PASSWORD", "envpw"}, {"TN_CLIENT_VERSION", "9"}};
  base::Result<LoadedCredentials> got = load();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_FALSE(got->Found);
  Credentials want = defaults("env@x", "envpw");
  want.ClientVersion = "9";
  EXPECT_EQ(got->Value, want);

  // The environment's values are not written.
  const base::Json file = stored();
  std::vector<std::string> names;
  for (const auto& [name, value] : file.Members()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"username", "password", "clientId", "clientSecret",
                                             "clientVersion"}));
  EXPECT_EQ(member("username"), "");
  EXPECT_EQ(member("password"), "");
  EXPECT_EQ(member("clientId"), DefaultClientID());
  EXPECT_EQ(member("clientVersion"), kDefaultVersion);
  EXPECT_TRUE(ReadFile(path).ends_with("\"\n}\n"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A plain password is returned as read, but the file is rewritten with it sealed and the missing
// clientVersion added. Loading the sealed form gives back "plain pw" without another rewrite and
// without notices.
TEST_F(CredentialsTest, IncompleteFileIsCompletedWithTheSecretsProtected) {
  WriteFile(path, R"({"username": "me@x", "password": "plain pw"})");
  base::Result<LoadedCredentials> got = load();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_TRUE(got->Found);
  EXPECT_EQ(got->Value, defaults("me@x", "plain pw"));

  const std::string text = ReadFile(path);
  EXPECT_EQ(text.find("plain pw"), std::string::npos) << text;
  EXPECT_TRUE(member("password").starts_with("tnsealed:v1:")) << text;
  EXPECT_EQ(member("clientVersion"), kDefaultVersion);

  // And the protected form reads back as the plain value, without another rewrite.
  got = load();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Value.Password, "plain pw");
  EXPECT_EQ(ReadFile(path), text);
  EXPECT_TRUE(notices.empty());
}

// The file lacks clientId and holds a plain password. Even so, it is left exactly as written while
// TN_PASSWORD or TN_USERNAME is set.
TEST_F(CredentialsTest, AccountFromTheEnvironmentKeepsTheFileAsItIs) {
  const std::string original = R"({"username": "me@x", "password": "pw"})";
  for (const char* var : {"TN_PASSWORD", "TN_USERNAME"}) {
    SCOPED_TRACE(var);
    WriteFile(path, original);
    sys.env = {{var, "from-env"}};
    base::Result<LoadedCredentials> got = load();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Value, defaults("me@x", "pw"));  // the file's account wins
    EXPECT_EQ(ReadFile(path), original);
  }
}

// The environment only fills empty members or a clientVersion equal to the default "1.0.3". A
// username of spaces counts as a value, so TN_USERNAME is ignored while the empty password takes
// TN_PASSWORD. Key names match regardless of case, a leading byte-order mark is skipped, and null
// reads as empty.
TEST_F(CredentialsTest, EnvironmentFillsOnlyEmptyOrDefaultMembers) {
  struct Case {
    const char* name;
    std::string file;
    std::map<std::string, std::string, std::less<>> env;
    Credentials want;
  };
  const Case kCases[] = {
      {"default version replaced",
       R"({"username": "u", "password": "p", "clientVersion": "1.0.3"})",
       {{"TN_CLIENT_VERSION", "2.0"}},
       Credentials{"u", "p", DefaultClientID(), DefaultClientSecret(), "2.0"}},
      {"own version kept",
       R"({"username": "u", "password": "p", "clientVersion": "1.0.9"})",
       {{"TN_CLIENT_VERSION", "2.0"}},
       Credentials{"u", "p", DefaultClientID(), DefaultClientSecret(), "1.0.9"}},
      {"client id and secret",
       R"({"username": "u", "password": "p"})",
       {{"TN_CLIENT_ID", "id-env"}, {"TN_CLIENT_SECRET", "secret-env"}},
       Credentials{"u", "p", "id-env", "secret-env", kDefaultVersion}},
      {"own client id kept",
       R"({"clientId": "mine", "clientSecret": "s"})",
       {{"TN_CLIENT_ID", "id-env"}, {"TN_CLIENT_SECRET", "secret-env"}},
       Credentials{"", "", "mine", "s", kDefaultVersion}},
      {"blank user name is a value",
       R"({"username": "   ", "password": ""})",
       {{"TN_USERNAME", "env@x"}, {"TN_PASSWORD", "envpw"}},
       Credentials{"   ", "envpw", DefaultClientID(), DefaultClientSecret(), kDefaultVersion}},
      {"names ignore case, byte-order mark",
       "\xEF\xBB\xBF{\"USERNAME\": \"u\", \"Password\": null}",
       {},
       Credentials{"u", "", DefaultClientID(), DefaultClientSecret(), kDefaultVersion}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.file);
    sys.env = c.env;
    base::Result<LoadedCredentials> got = load();
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->Value, c.want);
  }
}

TEST_F(CredentialsTest, BadFilesReportTheirError) {
  struct Case {
    const char* name;
    std::string file;
    const char* want;
  };
  const Case kCases[] = {
      {"array", "[1]", "解析 credentials.json 失败: 应为 JSON 对象，实际是数组"},
      {"number for a string", R"({"password": 123456})",
       "解析 credentials.json 失败: password: 应为字符串，实际是数字"},
      {"empty", "", "解析 credentials.json 失败: line 1, column 1: "},
      {"truncated", R"({"username": "u)", "解析 credentials.json 失败: line 1, column "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.file);
    base::Result<LoadedCredentials> got = load();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Text().starts_with(c.want)) << got.error().Text();
    EXPECT_EQ(ReadFile(path), c.file);  // never rewritten
  }

  // A folder in place of the file fails at reading, not at parsing.
  fs::remove(path);
  fs::create_directories(path);
  base::Result<LoadedCredentials> folder = load();
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error().Text().starts_with("读取 credentials.json 失败: read "))
      << folder.error().Text();
}

// An undecryptable password and a malformed sealed clientSecret both read as empty, each with one
// notice, in member order. The empty clientSecret is then filled with the default. The file is not
// rewritten, even though clientId is missing.
TEST_F(CredentialsTest, UnreadableProtectedValueIsEmptyWithOneNotice) {
  // Sealed under another user's key: point the key folder elsewhere while sealing.
  std::string foreign;
  {
    // Only inside this block does sealing use another key folder, so foreign is sealed with a key
    // that is not ours.
    EnvVar other("XDG_DATA_HOME", (dir / "other-user").string());
    base::Result<std::string> s = sys.Seal("their password");
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    foreign = *s;
  }
  // Our own key exists too, so the failure is the wrong key, not a missing one.
  ASSERT_TRUE(sys.Seal("x").has_value());

  const std::string file = R"({"username": "u", "password": ")" + foreign +
                           R"(", "clientSecret": "tnsealed:v1:%%%", "clientVersion": ""})";
  WriteFile(path, file);
  base::Result<LoadedCredentials> got = load();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Value.Password, "");
  EXPECT_EQ(got->Value.ClientSecret, DefaultClientSecret());
  EXPECT_EQ(notices,
            (std::vector<std::string>{"警告: credentials.json 中的 password "
                                      "无法解密（可能来自其他用户或密钥已丢失），已按空值处理",
                                      "警告: credentials.json 中的 clientSecret "
                                      "无法解密（可能来自其他用户或密钥已丢失），已按空值处理"}));
  // The file still holds what its owner can open, although a member was missing.
  EXPECT_EQ(ReadFile(path), file);

  // A value protected on Windows is never taken as a plain password either.
  WriteFile(path, R"({"username": "u", "password": "tndpapi:v1:AAAA"})");
  // A "tndpapi:v1:" value also reads as an empty password, with one notice.
  got = load();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Value.Password, "");
  EXPECT_EQ(notices.size(), 1u);
}

// An empty password is stored as empty rather than sealed, while clientSecret is sealed and its
// plain text appears nowhere in the file.
TEST_F(CredentialsTest, SaveProtectsSecretsAndWritesEmptyValuesAsEmpty) {
  ASSERT_TRUE(SaveCredentials(path.string(), Credentials{"u", "", "id", "s3cret", "1.2"}, sys));
  EXPECT_EQ(member("password"), "");
  EXPECT_TRUE(member("clientSecret").starts_with("tnsealed:v1:"));
  EXPECT_EQ(ReadFile(path).find("s3cret"), std::string::npos);

  base::Result<LoadedCredentials> got = load();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Value, (Credentials{"u", "", "id", "s3cret", "1.2"}));

  // Two saves of one secret differ (fresh nonce), and both read back.
  ASSERT_TRUE(SaveCredentials(path.string(), Credentials{"u", "pw", "id", "s3cret", "1.2"}, sys));
  const std::string first = member("password");
  ASSERT_TRUE(SaveCredentials(path.string(), Credentials{"u", "pw", "id", "s3cret", "1.2"}, sys));
  EXPECT_NE(member("password"), first);
  EXPECT_EQ(load()->Value.Password, "pw");
}

// The config folder is left enterable but not writable, and the temporary folder readable by
// others, so that code run through AsOrdinaryUser can reach it. Loading still succeeds with Found
// false and creates nothing. Saving reports failure.
TEST_F(CredentialsTest, UnwritableFolderIsSilentOnLoadAndAnErrorOnSave) {
  fs::create_directories(path.parent_path());
  fs::permissions(dir.path(), fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  fs::permissions(path.parent_path(), fs::perms::owner_read | fs::perms::owner_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  EXPECT_TRUE(tn::testing::AsOrdinaryUser([&] {
    FakeSystem own;
    std::vector<std::string> n;
    base::Result<LoadedCredentials> got = LoadCredentials(path.string(), own, &n);
    const bool loaded = got.has_value() && !got->Found;
    const bool saveFails = !SaveCredentials(path.string(), Credentials{"u", "", "", "", ""}, own);
    return loaded && saveFails;
  }));
  EXPECT_FALSE(fs::exists(path));

  // A secret that cannot be protected is not stored at all.
  fs::permissions(path.parent_path(), fs::perms::owner_all);
  // A file where the data folder should be means no key can be made, and SaveCredentials refuses
  // to write the password at all.
  WriteFile(dir / "data", "a file where the key folder should be");
  base::Status s = SaveCredentials(path.string(), Credentials{"u", "pw", "", "", ""}, sys);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Text().starts_with("无法加密保存 password: ")) << s.error().Text();
  EXPECT_FALSE(fs::exists(path));
}

// Both runs must give exactly one notice each, because a secret that cannot be sealed leaves the
// file plain and the warning comes back on every load.
TEST_F(CredentialsTest, PlainSecretThatCannotBeProtectedIsReportedOnEveryLoad) {
  // Ways the key file cannot be made; the run goes on with the plain value.
  struct Case {
    const char* name;
    std::function<void()> breakKey;
  };
  const fs::path keyDir = dir / "data" / "tnexport";
  const Case kCases[] = {
      {"data folder is a file", [&] { WriteFile(dir / "data", "x"); }},
      {"dangling key link",
       [&] {
         fs::create_directories(keyDir);
         // The key path is a link to a file that does not exist, so the key can be neither read
         // nor created.
         fs::create_symlink(dir / "nowhere" / "secret.key", keyDir / "secret.key");
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "data");
    c.breakKey();
    WriteFile(path, R"({"username": "u", "password": "plain-pw"})");
    for (int run = 0; run < 2; ++run) {
      base::Result<LoadedCredentials> got = load();
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->Value.Password, "plain-pw");
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_TRUE(notices[0].starts_with("密码以明文保存在 " + path.string() + ": 无法取得本机保护密钥: "))
          << notices[0];
    }
  }
  // Without a secret in the clear, or with a key that works, nothing is said.
  WriteFile(path, R"({"username": "u", "password": ""})");
  ASSERT_TRUE(load().has_value());
  EXPECT_TRUE(notices.empty());
  // With the data folder gone, a working key can be made, so the plain password is sealed without
  // a notice.
  fs::remove_all(dir / "data");
  WriteFile(path, R"({"username": "u", "password": "plain-pw"})");
  ASSERT_TRUE(load().has_value());
  EXPECT_TRUE(notices.empty());
}

// Saving through a link keeps the link and replaces the real file's contents with mode 0600. The
// temporary file aged eleven minutes is removed, while the just-written one is kept.
TEST_F(CredentialsTest, ALinkedFileIsWrittenThroughTheLink) {
  const fs::path real = dir / "elsewhere" / "real.json";
  WriteFile(real, R"({"username": "u", "password": "old-plain"})");
  fs::create_directories(path.parent_path());
  fs::create_symlink(real, path);
  // A temporary of a killed save beside the real file, and one that may still be written.
  WriteFile(dir / "elsewhere" / "real.json.tmp-abcdefghij", "stale");
  WriteFile(dir / "elsewhere" / "real.json.tmp-0123456789", "fresh");
  const fs::path stale = dir / "elsewhere" / "real.json.tmp-abcdefghij";
  fs::last_write_time(stale, fs::last_write_time(stale) - std::chrono::minutes(11));

  ASSERT_TRUE(SaveCredentials(path.string(), Credentials{"u", "pw", "", "", ""}, sys));
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(ReadFile(real).find("old-plain"), std::string::npos);
  EXPECT_EQ(load()->Value.Password, "pw");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0600));
  EXPECT_EQ(tn::testing::ListDir(real.parent_path()),
            (std::vector<std::string>{"real.json", "real.json.tmp-0123456789"}));
}

// NormalizeCredentials returns a new value and leaves its input unchanged. A client ID of one
// space counts as empty and gets the default. ValidateCredentials rejects a whitespace-only
// username but accepts a password of spaces. When both are empty, the username is reported.
TEST(Credentials, NormalizeAndValidate) {
  FakeSystem sys;
  sys.env = {{"TN_USERNAME", "env@x"}, {"TN_CLIENT_VERSION", "3"}};
  const Credentials in{"", "pw", " ", "", ""};
  EXPECT_EQ(NormalizeCredentials(in, sys),
            (Credentials{"env@x", "pw", DefaultClientID(), DefaultClientSecret(), "3"}));
  EXPECT_EQ(in, (Credentials{"", "pw", " ", "", ""}));

  struct Case {
    Credentials c;
    const char* want;
  };
  const Case kCases[] = {
      {{"u", "   ", "", "", ""}, nullptr},
      {{" \t", "pw", "", "", ""}, "邮箱为空"},
      {{"u", "", "", "", ""}, "密码为空"},
      {{"", "", "", "", ""}, "邮箱为空"},
  };
  for (const Case& c : kCases) {
    base::Status got = ValidateCredentials(c.c);
    if (c.want == nullptr) {
      EXPECT_TRUE(got.has_value());
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

}  // namespace
}  // namespace tn::config
