/*
 * Tests base::ReplaceFile and base::ReadFile in temporary directories. A replacement writes the
 * whole content with the requested mode and leaves no temporary file; a failed one keeps the
 * existing target and cleans up after itself. Reads report missing files, files over a size limit
 * and directories as errors.
 */
#include "base/fileio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tempdir.h"

namespace tn::base {
namespace {

TEST(ReplaceFile, WritesWholeFileWithItsMode) {
  testing::TempDir dir;
  const auto target = dir / "out.txt";
  testing::WriteFile(target, "old");
  // The mode passed here, 0640, is checked on the replaced file below.
  ASSERT_TRUE(ReplaceFile(target, "new text", {".x-", ".tmp", 0640, true}));
  EXPECT_EQ(testing::ReadFile(target), "new text");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(testing::ListDir(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(ReplaceFile, FailureLeavesOldFileAndNoTemporary) {
  testing::TempDir dir;
  const auto target = dir / "sub";
  // The target is a directory, so the final rename fails and the error names it; the check below
  // shows no temporary file was left.
  std::filesystem::create_directory(target);  // a folder cannot be replaced by a file
  testing::WriteFile(target / "keep", "k");
  Status s = ReplaceFile(target, "data", {".x-", ".tmp", 0600, true});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Text().find("rename"), std::string::npos);
  EXPECT_EQ(testing::ListDir(dir.path()), std::vector<std::string>{"sub"});
  // As root the permission check would not apply; otherwise a read-and-execute-only folder makes
  // creating the temporary file fail.
  if (::geteuid() != 0) {
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_exec);
    EXPECT_FALSE(ReplaceFile(dir / "new", "data", {".x-", ".tmp", 0600, true}));
  }
}

TEST(ReadFile, ReportsMissingAndOversizedFiles) {
  testing::TempDir dir;
  Result<std::string> missing = ReadFile(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFound(missing.error()));
  testing::WriteFile(dir / "big", std::string(100, 'x'));
  // The limit counts bytes inclusively: 99 refuses a 100-byte file, and 100 reads it whole.
  EXPECT_FALSE(ReadFile(dir / "big", 99));
  EXPECT_EQ(ReadFile(dir / "big", 100).value().size(), 100u);
  // Reading a directory also fails.
  EXPECT_FALSE(ReadFile(dir.path()));
}

}  // namespace
}  // namespace tn::base
