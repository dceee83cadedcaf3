/*
 * Tests the platform file helpers against a real temporary folder. Covered are ReplaceFile writing
 * through a temporary named from the given prefix and suffix, PendingFile's uncommitted write,
 * ReadFile with a byte limit, Lookup and SameFile, Tighten, and sweeping stale temporaries. Each
 * test builds its own TempDir, so no state crosses tests. modeOf and age read and backdate file
 * metadata through raw POSIX calls, so the checks do not lean on the code under test.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "tempdir.h"

namespace tn::platform {
namespace {

namespace fs = std::filesystem;
using base::Result;
using base::Status;
using testing::ListDir;
using testing::TempDir;

// Keeps only the permission, setuid, setgid and sticky bits (07777) so the mode compares against
// plain octal like 0640; stat's result is unchecked and st starts zeroed, so a missing path gives
// 0.
FileMode modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Sets a file's change time `minutes` into the past.
void age(const fs::path& p, int minutes) {
  // utimes takes the access time then the modification time; both are set to now minus minutes *
  // 60 seconds, so 11 minutes puts them 660 seconds back.
  timeval times[2];
  ::gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= minutes * 60;
  times[1] = times[0];
  ASSERT_EQ(::utimes(p.c_str(), times), 0);
}

TEST(ReplaceFile, WritesWholeFileWithItsMode) {
  TempDir dir;
  const auto target = dir / "out.txt";
  testing::WriteFile(target, "old");
  // The fourth field is false here, so the existing file takes the given 0640 rather than keeping
  // its old bits.
  ASSERT_TRUE(ReplaceFile(target, "new text", {".x-", ".tmp", 0640, false, true}));
  EXPECT_EQ(testing::ReadFile(target), "new text");
  EXPECT_EQ(modeOf(target), 0640u);
  // Only out.txt remains, so no file with the .x- prefix and .tmp suffix outlives a successful
  // write.
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(ReplaceFile, KeepModeKeepsTheOldBitsAndANewFileGetsTheGivenOnes) {
  TempDir dir;
  testing::WriteFile(dir / "old", "x");
  fs::permissions(dir / "old", fs::perms(0640));
  // With the fourth field true an existing file keeps its own bits (0640 here), and 0600 applies
  // only to a target that does not exist yet.
  const AtomicWrite how{".x-", ".tmp", 0600, true, false};
  ASSERT_TRUE(ReplaceFile(dir / "old", "y", how));
  ASSERT_TRUE(ReplaceFile(dir / "new", "y", how));
  EXPECT_EQ(modeOf(dir / "old"), 0640u);
  EXPECT_EQ(modeOf(dir / "new"), 0600u);
}

TEST(ReplaceFile, WritesThroughLinksAndKeepsThem) {
  TempDir dir;
  fs::create_directories(dir / "real");
  testing::WriteFile(dir / "real" / "file", "old");
  // A chain of two links, the second one relative.
  fs::create_symlink("real/file", dir / "hop");
  // link names hop by absolute path and hop names real/file relative to dir, so resolving takes
  // two steps, the second taken against the link's own folder.
  fs::create_symlink(dir / "hop", dir / "link");
  // A dangling link makes its target.
  fs::create_symlink("real/made", dir / "dangling");
  // Both names must still be links afterwards, so the new text has to land at the resolved target
  // instead of replacing the link itself.
  for (const char* name : {"link", "dangling"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(ReplaceFile(dir / name, "new", {".x-", ".tmp", 0600, false, false}));
    EXPECT_TRUE(fs::is_symlink(dir / name));
    EXPECT_EQ(testing::ReadFile(dir / name), "new");
  }
  EXPECT_EQ(testing::ReadFile(dir / "real" / "file"), "new");
  // The dangling link made real/made where it pointed, and no temporary is left beside the real
  // files.
  EXPECT_EQ(ListDir(dir / "real"), (std::vector<std::string>{"file", "made"}));
  EXPECT_EQ(FollowLinks(dir / "link").value(), dir / "real" / "file");
  // A path that is not a link resolves to itself.
  EXPECT_EQ(FollowLinks(dir / "real" / "file").value(), dir / "real" / "file");

  // A link naming itself never resolves, so ReplaceFile must fail rather than loop; the default
  // AtomicWrite is enough for that.
  fs::create_symlink("loop", dir / "loop");
  EXPECT_FALSE(ReplaceFile(dir / "loop", "x", {}));
}

TEST(ReplaceFile, FailureLeavesOldFileAndNoTemporary) {
  TempDir dir;
  const auto target = dir / "sub";
  fs::create_directory(target);  // a folder cannot be replaced by a file
  testing::WriteFile(target / "keep", "k");
  // Writing over a folder fails with a SystemErrno cause inside the error.
  Status s = ReplaceFile(target, "data", {".x-", ".tmp", 0600, false, true});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Find<base::SystemErrno>(), nullptr);
  // Only sub remains, so no temporary is left beside it after the failure.
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"sub"});
  // Root ignores permission bits, so the read-only folder case runs only for other users; owner
  // access is restored before the test ends.
  if (::geteuid() != 0) {
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(ReplaceFile(dir / "new", "data", {".x-", ".tmp", 0600, false, true}));
    fs::permissions(dir.path(), fs::perms::owner_all);
  }
}

TEST(PendingFile, DroppedWithoutCommitLeavesTheTargetAlone) {
  TempDir dir;
  testing::WriteFile(dir / "t", "old");
  {
    // Write puts the text in a temporary beside the target at once, which is why dir holds two
    // entries before any commit.
    Result<PendingFile> p = PendingFile::Write(dir / "t", "new", {".x-", ".tmp", 0600});
    ASSERT_TRUE(p);
    EXPECT_EQ(ListDir(dir.path()).size(), 2u);
    // The temporary follows the move, and Temporary() names the file holding the new text.
    PendingFile moved = std::move(*p);
    EXPECT_EQ(testing::ReadFile(moved.Temporary()), "new");
  }
  // Leaving the scope without a commit deletes the temporary and leaves the target's old text.
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"t"});
  EXPECT_EQ(testing::ReadFile(dir / "t"), "old");
}

TEST(ReadFile, ReportsMissingAndOversizedFiles) {
  TempDir dir;
  Result<std::string> missing = ReadFile(dir / "none");
  ASSERT_FALSE(missing);
  // IsNotFound tells a missing file apart from other failures.
  EXPECT_TRUE(IsNotFound(missing.error()));
  testing::WriteFile(dir / "big", std::string(100, 'x'));
  // The limit is inclusive: a 100-byte file is refused at 99 and read whole at 100.
  EXPECT_FALSE(ReadFile(dir / "big", 99));
  EXPECT_EQ(ReadFile(dir / "big", 100).value().size(), 100u);
  // A folder cannot be read as a file.
  EXPECT_FALSE(ReadFile(dir.path()));
  // A file known to be past the limit is refused before a byte is read: a sparse one of
  // 10 GiB against the --check limit of 512 MiB costs no memory.
  { std::ofstream(dir / "sparse"); }
  // off_t{10} << 30 is 10 GiB made sparse by truncate, and std::size_t{512} << 20 is 512 MiB.
  ASSERT_EQ(::truncate((dir / "sparse").c_str(), off_t{10} << 30), 0);
  Result<std::string> sparse = ReadFile(dir / "sparse", std::size_t{512} << 20);
  ASSERT_FALSE(sparse);
  EXPECT_NE(sparse.error().Text().find("文件过大"), std::string::npos) << sparse.error().Text();
}

// Files are read straight into the string; every length round the buffer sizes comes back
// whole, from a regular file and from a pipe alike.
TEST(ReadFile, ReadsEveryLengthWhole) {
  TempDir dir;
  // Lengths sit at 0, around 16 and 32, and around 65536, so every edge of a buffer read in chunks
  // is crossed; a limit of n - 1 must fail for every nonzero n.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 65535u, 65536u, 65537u, 200000u}) {
    SCOPED_TRACE(n);
    std::string text(n, '\0');
    // A repeating a-to-z pattern exposes a shifted or dropped chunk, which a single repeated byte
    // would hide.
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    testing::WriteFile(dir / "f", text);
    EXPECT_EQ(ReadFile(dir / "f").value(), text);
    EXPECT_EQ(ReadFile(dir / "f", n).value(), text);
    if (n > 0) {
      EXPECT_FALSE(ReadFile(dir / "f", n - 1));
    }
  }
  // A FIFO has no size up front, so ReadFile must read until end of data; the writer needs its own
  // thread because opening a FIFO for writing blocks until a reader opens it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::string piped(150000, 'p');
  std::thread writer([&] { testing::WriteFile(dir / "fifo", piped); });
  Result<std::string> got = ReadFile(dir / "fifo");
  writer.join();
  EXPECT_EQ(got.value(), piped);
}

TEST(Lookup, TellsFilesFoldersAndSpecialEntries) {
  TempDir dir;
  testing::WriteFile(dir / "file", "x");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("file", dir / "link");
  fs::create_symlink("none", dir / "dangling");
  struct Case {
    fs::path path;
    Entry::Kind want;
  };
  // Links are followed: a link to a file is Regular, while a dangling link and a path under a
  // regular file count as Missing rather than as errors.
  const Case kCases[] = {
      {dir / "file", Entry::Kind::Regular},     {dir / "link", Entry::Kind::Regular},
      {dir.path(), Entry::Kind::Directory},     {dir / "fifo", Entry::Kind::Other},
      {"/dev/null", Entry::Kind::Other},        {dir / "none", Entry::Kind::Missing},
      {dir / "dangling", Entry::Kind::Missing}, {dir / "file" / "x", Entry::Kind::Missing},
  };
  for (const Case& c : kCases) {
    Result<Entry> e = Lookup(c.path);
    ASSERT_TRUE(e) << c.path;
    EXPECT_EQ(e->What, c.want) << c.path;
  }
  // A dangling link matches the missing path it names, yet two different missing paths do not, so
  // missing entries compare by where they resolve.
  EXPECT_TRUE(SameFile(dir / "link", dir / "file"));
  EXPECT_TRUE(SameFile(dir / "dangling", dir / "none"));
  EXPECT_FALSE(SameFile(dir / "file", dir / "fifo"));
  EXPECT_FALSE(SameFile(dir / "none", dir / "other"));
}

// Only bits are cleared: 0644 against 0600 drops the group and other read bits to give 0600, while
// 0400 already grants less and stays 0400.
TEST(Tighten, NarrowsOnlyWhatGrantsMore) {
  TempDir dir;
  testing::WriteFile(dir / "wide", "x");
  testing::WriteFile(dir / "narrow", "x");
  fs::permissions(dir / "wide", fs::perms(0644));
  fs::permissions(dir / "narrow", fs::perms(0400));
  ASSERT_TRUE(Tighten(dir / "wide", 0600));
  ASSERT_TRUE(Tighten(dir / "narrow", 0600));
  EXPECT_EQ(modeOf(dir / "wide"), 0600u);
  EXPECT_EQ(modeOf(dir / "narrow"), 0400u);
  EXPECT_FALSE(Tighten(dir / "none", 0600));
}

TEST(RemoveStaleTemps, RemovesOnlyOldFilesOfOurPattern) {
  TempDir dir;
  const auto ours = [](std::string_view n) { return IsTempName(n, ".t-", ".tmp"); };
  struct Case {
    std::string name;
    int minutesOld;
    bool removed;
  };
  // Only the first case is both well formed and old enough; the one-minute case stays, so the age
  // cutoff lies between 1 and 11 minutes.
  const Case kCases[] = {
      {".t-abcdef0123.tmp", 11, true},   // a killed run's temporary
      {".t-abcdef0124.tmp", 1, false},   // a run that may still be writing
      {".t-ABCDEF0123.tmp", 60, false},  // not our random part
      {".t-abc.tmp", 60, false},         // too short
      {"user-file.tmp", 60, false},
  };
  for (const Case& c : kCases) {
    testing::WriteFile(dir / c.name, "x");
    age(dir / c.name, c.minutesOld);
  }
  // Neither a folder nor a link with our name is touched.
  fs::create_directory(dir / ".t-0000000000.tmp");
  fs::create_symlink("user-file.tmp", dir / ".t-1111111111.tmp");
  // The return value counts removed files, so exactly one here.
  EXPECT_EQ(RemoveStaleTemps(dir.path(), ours), 1u);
  for (const Case& c : kCases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(dir / ".t-0000000000.tmp"));
  EXPECT_TRUE(fs::is_symlink(dir / ".t-1111111111.tmp"));
  // A missing folder removes nothing and is not an error.
  EXPECT_EQ(RemoveStaleTemps(dir / "missing", ours), 0u);
}

}  // namespace
}  // namespace tn::platform
