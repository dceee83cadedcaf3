/*
 * Tests the POSIX System and the free platform helpers: XDG folder lookup and its fallbacks,
 * environment and executable path, sealing secrets with a key file made on first use, opening
 * folders through a fake xdg-open found on PATH, Base64, StopOnSignals and ProbeCreate. EnvVar
 * sets or clears a variable for one scope, so each case sees a chosen environment. SealTest points
 * XDG_DATA_HOME into a fresh TempDir, so every seal test starts without a key. The signal tests
 * fork, so a process that ends at once can be watched from outside.
 */
#include "platform/system.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "../config/fake_system.h"
#include "platform/files.h"
#include "fake_opener.h"
#include "platform/base64.h"
#include "tempdir.h"

namespace tn::platform {
namespace {

namespace fs = std::filesystem;
using tn::testing::EnvVar;
using tn::testing::ReadFile;
using tn::testing::TempDir;
using tn::testing::WaitForOpenerLog;
using tn::testing::WriteFakeXdgOpen;
using tn::testing::WriteFile;

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(Base64, RoundTripsAndRejectsOtherForms) {
  // Lengths 0 to 3 cover no padding and the cases with padding; the last value holds a NUL and
  // 0xff, so its length of 10 is given explicitly.
  for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"),
                                   std::string("foo"), std::string("\0\xff\x10 binary", 10)}) {
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes);
  }
  // Four bytes make one full group of three, encoded as Zm9v, plus one byte left over, encoded as
  // Yg with two pad characters.
  EXPECT_EQ(Base64Encode("foob"), "Zm9vYg==");
  // Each is refused: a length not a multiple of four, three pads, a pad inside the text, a
  // newline, stray bits in the last padded group, a space, and a character outside the alphabet.
  for (const char* bad : {"Zm9", "Zm9vY===", "Zm=v", "Zm9v\n", "Zm9vYh==", "Zm 9v", "Zm9v!A=="}) {
    EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
  }
}

TEST(PosixSystem, FoldersFollowTheEnvironment) {
  std::unique_ptr<System> sys = MakeSystem();
  struct Case {
    std::optional<std::string> xdgConfig, xdgData, home;
    std::string wantConfig, wantData;
  };
  // Only absolute XDG values count; a relative or empty one falls back under $HOME just as an
  // unset one does.
  const Case kCases[] = {
      {"/x/cfg", "/x/data", "/home/u", "/x/cfg", "/x/data"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.config", "/home/u/.local/share"},
      {"relative", "", "/home/u", "/home/u/.config", "/home/u/.local/share"},
  };
  for (const Case& c : kCases) {
    EnvVar a("XDG_CONFIG_HOME", c.xdgConfig), b("XDG_DATA_HOME", c.xdgData), h("HOME", c.home);
    EXPECT_EQ(sys->ConfigDir().value(), c.wantConfig);
    EXPECT_EQ(sys->LocalDataDir().value(), c.wantData);
  }
  // Without $HOME the password database still knows the home folder.
  EnvVar a("XDG_CONFIG_HOME", std::nullopt), h("HOME", std::nullopt);
  // With HOME cleared the real home is unknown, so only an absolute path ending in .config is
  // checked.
  base::Result<fs::path> dir = sys->ConfigDir();
  ASSERT_TRUE(dir.has_value()) << dir.error().Text();
  EXPECT_TRUE(dir->is_absolute());
  EXPECT_EQ(dir->filename(), ".config");
}

TEST(PosixSystem, EnvironmentAndExecutable) {
  std::unique_ptr<System> sys = MakeSystem();
  EnvVar set("TN_TEST_VALUE", "v"), empty("TN_TEST_EMPTY", ""),
      unset("TN_TEST_UNSET", std::nullopt);
  EXPECT_EQ(sys->Getenv("TN_TEST_VALUE"), "v");
  // An empty variable reads as unset.
  EXPECT_EQ(sys->Getenv("TN_TEST_EMPTY"), std::nullopt);
  EXPECT_EQ(sys->Getenv("TN_TEST_UNSET"), std::nullopt);
  // The test binary's own name shows ExecutablePath finds the running program.
  EXPECT_EQ(sys->ExecutablePath().value().filename(), "platform_tests");
}

// Members initialise in declaration order, so XDG_DATA_HOME already points into dir when the
// System is made, and keyFile is where the key should appear under it.
class SealTest : public ::testing::Test {
 protected:
  TempDir dir;
  EnvVar data{"XDG_DATA_HOME", (dir / "data").string()};
  std::unique_ptr<System> sys = MakeSystem();
  fs::path keyFile = dir / "data" / "tnexport" / "secret.key";
};

TEST_F(SealTest, RoundTripWithAKeyMadeOnFirstUse) {
  EXPECT_FALSE(fs::exists(keyFile));
  const std::string secret = "pässwörd \"with\" quotes";
  base::Result<std::string> sealed = sys->Seal(secret);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().Text();
  EXPECT_TRUE(sealed->starts_with("tnsealed:v1:"));
  EXPECT_EQ(sealed->find("pässwörd"), std::string::npos);
  EXPECT_TRUE(sys->IsSealed(*sealed));
  EXPECT_FALSE(sys->IsSealed(secret));
  EXPECT_EQ(sys->Unseal(*sealed).value(), secret);
  EXPECT_NE(sys->Seal(secret).value(), *sealed);  // a fresh nonce each time

  // The key is 32 bytes, readable only by its owner, inside a folder only the owner can enter, and
  // making it leaves nothing else there.
  EXPECT_EQ(fs::file_size(keyFile), 32u);
  EXPECT_EQ(modeOf(keyFile), 0600u);
  EXPECT_EQ(modeOf(keyFile.parent_path()), 0700u);
  EXPECT_EQ(tn::testing::ListDir(keyFile.parent_path()), std::vector<std::string>{"secret.key"});

  // Another System (another process) uses the same key.
  EXPECT_EQ(MakeSystem()->Unseal(*sealed).value(), secret);
}

TEST_F(SealTest, ValuesThatCannotBeOpened) {
  const std::string sealed = sys->Seal("pw").value();
  std::string tampered = sealed;
  // Swapping A and B guarantees the character really changes, so the value must no longer open.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  // Every bad value carries a recognised prefix, so IsSealed stays true while Unseal fails: empty
  // body, characters outside Base64, a three-byte body, and the other prefix.
  for (const std::string& bad :
       {tampered, std::string("tnsealed:v1:"), std::string("tnsealed:v1:@@@@"),
        std::string("tnsealed:v1:AAAA"), std::string("tndpapi:v1:AAAA")}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(sys->IsSealed(bad));
    EXPECT_FALSE(sys->Unseal(bad).has_value());
  }

  // Lost key: unsealing fails and does not invent a new key.
  fs::remove(keyFile);
  EXPECT_FALSE(sys->Unseal(sealed).has_value());
  EXPECT_FALSE(fs::exists(keyFile));
  // A new key cannot open the old value.
  ASSERT_TRUE(sys->Seal("x").has_value());
  EXPECT_FALSE(sys->Unseal(sealed).has_value());
}

TEST_F(SealTest, AKeyOthersCanReadIsTightened) {
  ASSERT_TRUE(sys->Seal("pw").has_value());
  fs::permissions(keyFile, fs::perms(0644));
  fs::permissions(keyFile.parent_path(), fs::perms(0777));
  // The next Seal narrows both back to 0600 and 0700 before using the key.
  const std::string sealed = sys->Seal("pw").value();
  EXPECT_EQ(modeOf(keyFile), 0600u);
  EXPECT_EQ(modeOf(keyFile.parent_path()), 0700u);
  // Opening a value reads the key as well.
  fs::permissions(keyFile, fs::perms(0640));
  EXPECT_EQ(sys->Unseal(sealed).value(), "pw");
  EXPECT_EQ(modeOf(keyFile), 0600u);
}

// A key of the wrong length fails with an error and the file is kept as it was, not replaced by a
// fresh key.
TEST_F(SealTest, DamagedKeyFileIsReportedAndKept) {
  WriteFile(keyFile, "short");
  base::Result<std::string> sealed = sys->Seal("pw");
  ASSERT_FALSE(sealed.has_value());
  EXPECT_NE(sealed.error().Text().find("已损坏"), std::string::npos) << sealed.error().Text();
  EXPECT_EQ(ReadFile(keyFile), "short");
}

// Eight threads each make their own System against an empty folder and seal at once; all must
// settle on one key, so every value opens with the fixture's System and only secret.key remains.
TEST_F(SealTest, ProcessesStartingTogetherAgreeOnOneKey) {
  std::vector<std::string> sealed(8);
  {
    // jthreads join when the vector leaves this scope, so every result is written before the
    // checks.
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < sealed.size(); ++i) {
      workers.emplace_back([&, i] { sealed[i] = MakeSystem()->Seal("same").value_or("failed"); });
    }
  }
  for (const std::string& s : sealed) EXPECT_EQ(sys->Unseal(s).value_or("<no>"), "same");
  EXPECT_EQ(tn::testing::ListDir(keyFile.parent_path()), std::vector<std::string>{"secret.key"});
}

TEST(PosixSystem, OpenFolderPassesThePathAsOneArgument) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  const fs::path log = dir / "args.txt";
  WriteFakeXdgOpen(dir / "bin", log);
  // The name holds shell metacharacters that would run touch if the path went through a shell; the
  // log must show one argument equal to the whole path.
  const fs::path target = dir / "a folder; $(touch pwned) `x`";
  fs::create_directories(target);

  EnvVar path("PATH", (dir / "bin").string());
  ASSERT_TRUE(MakeSystem()->OpenFolder(target).has_value());
  EXPECT_EQ(WaitForOpenerLog(log), "1|" + target.string() + "|");
  EXPECT_FALSE(fs::exists(dir / "pwned"));

  // No xdg-open at all is an error that says so, not a crash.
  EnvVar empty("PATH", (dir / "nothing").string());
  const base::Status none = MakeSystem()->OpenFolder(target);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "未找到 xdg-open");
}

TEST(PosixSystem, RevealFileOpensTheFilesFolder) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  const fs::path log = dir / "args.txt";
  WriteFakeXdgOpen(dir / "bin", log);
  const fs::path folder = dir / "out put";
  fs::create_directories(folder);

  EnvVar path("PATH", (dir / "bin").string());
  // A file that need not exist still has its parent folder opened, with the space kept inside a
  // single argument.
  ASSERT_TRUE(MakeSystem()->RevealFile(folder / "clash config.yaml").has_value());
  EXPECT_EQ(WaitForOpenerLog(log), "1|" + folder.string() + "|");
}

TEST(PosixSystem, DefaultIsOneInstance) { EXPECT_EQ(&Default(), &Default()); }

}  // namespace
}  // namespace tn::platform

namespace tn::platform {
namespace {

// The SIGINT handling is recorded before any StopOnSignals exists so it can be compared once the
// last one is destroyed.
TEST(StopOnSignals, TurnsTheSignalsIntoAStopRequestWhileItLives) {
  struct sigaction before {};
  ::sigaction(SIGINT, nullptr, &before);
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const StopOnSignals stop;
    std::stop_token token = stop.Token();
    EXPECT_FALSE(token.stop_requested());
    ASSERT_EQ(::raise(sig), 0);  // would end the process without the handler
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The stop may be seen only after raise returns, so the loop polls for up to ten seconds.
    while (!token.stop_requested() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(token.stop_requested());
  }
  struct sigaction after {};
  ::sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);  // the earlier handling is back
}

// A stop that is not looked at: a second signal (or with FirstStop::Ends the first) ends the
// process at once with 130, after removing the temporary files of pending writes and
// writing the note. Each case runs in a child process that never looks at its stop.
TEST(StopOnSignals, ASecondSignalEndsTheProcessAtOnce) {
  struct Case {
    const char* label;
    StopOnSignals::FirstStop first;
    std::vector<int> signals;
  };
  const Case kCases[] = {
      {"Ctrl+C twice", StopOnSignals::FirstStop::Requests, {SIGINT, SIGINT}},
      {"SIGINT then SIGTERM", StopOnSignals::FirstStop::Requests, {SIGINT, SIGTERM}},
      {"one signal before a front end looks", StopOnSignals::FirstStop::Ends, {SIGTERM}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    int note[2];
    // The child's stderr is sent into this pipe so the parent can read the note written on the way
    // out.
    ASSERT_EQ(::pipe(note), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(note[1], 2);
      StopOnSignals stop(c.first, "stopped\n");
      base::Result<PendingFile> pending =
          PendingFile::Write(dir / "out.yaml", "new", AtomicWrite{.TempPrefix = ".t-", .TempSuffix = ".tmp"});
      // Exit codes 3 for a failed setup and 4 for a child that outlived its signals both differ
      // from the expected 130.
      if (!pending) ::_exit(3);
      for (const int sig : c.signals) {
        ::raise(sig);
        // The first of two only requests a stop: the child goes on, looking at nothing.
        for (int i = 0; i < 1000 && !stop.Token().stop_requested(); ++i) ::usleep(1000);
      }
      ::_exit(4);  // not reached
    }
    ::close(note[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    char buf[64] = {};
    const ssize_t n = ::read(note[0], buf, sizeof buf - 1);
    ::close(note[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // read returns at most 63 bytes; zero or a failed read gives an empty string, which does not
    // match the note.
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "stopped\n");
    EXPECT_TRUE(tn::testing::ListDir(dir.path()).empty());  // the temporary file is gone
  }
}

// The probe file is created and removed again; a missing parent gives an error naming open, the
// path and the errno text, and an existing file is refused and left unchanged.
TEST(ProbeCreate, LeavesNothingBehind) {
  TempDir dir;
  EXPECT_TRUE(ProbeCreate(dir / "probe").has_value());
  EXPECT_TRUE(tn::testing::ListDir(dir.path()).empty());
  base::Status s = ProbeCreate(dir / "missing" / "probe");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(),
            "open " + (dir / "missing" / "probe").string() + ": No such file or directory");
  WriteFile(dir / "taken", "x");
  EXPECT_FALSE(ProbeCreate(dir / "taken").has_value());  // never an existing file
  EXPECT_EQ(ReadFile(dir / "taken"), "x");
}

}  // namespace
}  // namespace tn::platform
