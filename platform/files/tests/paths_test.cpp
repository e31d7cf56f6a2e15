#include "platform/files/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/base/testing/temporary_root.h"

namespace zeltrano {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Other users reach what lies in the folders only when the mode asked for
// is what they get, also under a strict umask.
TEST(MakeFoldersTest, NewFoldersGetTheModeAskedForWhateverTheUmaskAndOldOnesKeepTheirs) {
  TemporaryRoot root;
  const std::string old = root.path() + "/old";
  ASSERT_EQ(mkdir(old.c_str(), 0700), 0);
  mode_t previous = umask(077);
  bool made = MakeFolders(old + "/a/b", 0755);
  bool madeSticky = MakeFolders(old + "/shared", 01777);
  umask(previous);
  ASSERT_TRUE(made);
  ASSERT_TRUE(madeSticky);
  EXPECT_EQ(ModeOf(old), 0700u);
  EXPECT_EQ(ModeOf(old + "/a"), 0755u);
  EXPECT_EQ(ModeOf(old + "/a/b"), 0755u);
  EXPECT_EQ(ModeOf(old + "/shared"), 01777u);
}

TEST(MakeFoldersTest, FailsWhereAFileStands) {
  TemporaryRoot root;
  const std::string file = root.path() + "/file";
  FILE* created = fopen(file.c_str(), "w");
  ASSERT_NE(created, nullptr);
  fclose(created);
  EXPECT_FALSE(MakeFolders(file, 0755));
  EXPECT_FALSE(MakeFolders(file + "/below", 0755));
}

// The logs stay out of the program's folder, which a service must not
// write; a relocated machine keeps them below its root.
TEST(LogFolderTest, IsBelowTheRootWhereverTheProgramLivesAndIsMadeWhenMissing) {
  TemporaryRoot root;
  SetModuleFileNameForTesting(root.path() + "/bin/zeltrano");
  mode_t previous = umask(077);
  std::string folder = LogFolder();
  umask(previous);
  SetModuleFileNameForTesting("");
  EXPECT_EQ(folder, root.path() + "/log/");
  EXPECT_EQ(ModeOf(root.path() + "/log"), 0755u);
}

TEST(LogFolderTest, AFileInItsPlaceLeavesItUnmade) {
  TemporaryRoot root;
  FILE* created = fopen((root.path() + "/log").c_str(), "w");
  ASSERT_NE(created, nullptr);
  fclose(created);
  EXPECT_EQ(LogFolder(), root.path() + "/log/");
  struct stat info {};
  ASSERT_EQ(stat((root.path() + "/log").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

}  // namespace
}  // namespace zeltrano
