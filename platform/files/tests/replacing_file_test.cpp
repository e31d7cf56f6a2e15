// A file replaced as a whole: never written through what stands at its
// name, never waiting, and on failure the old file stays.

#include "platform/files/replacing_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>

#include "platform/base/testing/temporary_root.h"
#include "platform/base/testing/test_files.h"
#include "platform/files/testing/full_file_system.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

class ReplacingFileTest : public ::testing::Test {
 protected:
  // Writes on another thread, so that a write that waits fails the test
  // instead of hanging it: a FIFO that it waits on gets a reader.
  bool WriteWithoutHanging(const std::string& path, const std::string& bytes) {
    std::future<bool> writing = std::async(std::launch::async, [&] { return WriteReplacingFile(path, bytes); });
    if (writing.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "the write to " << path << " waits";
      int release = open(path.c_str(), O_RDONLY | O_NONBLOCK);
      bool written = writing.get();
      if (release >= 0) close(release);
      return written;
    }
    return writing.get();
  }

  TemporaryRoot root_;
  const std::string folder_ = root_.path() + "/run";
  const std::string path_ = folder_ + "/status-window.png";
  const std::string target_ = root_.path() + "/target";
};

// Whatever stands at the name is replaced by a plain file of mode 0644 with
// the new bytes; nothing it leads to is touched, and nothing is left over.
TEST_F(ReplacingFileTest, ReplacesWhatStandsAtTheNameWithoutFollowingIt) {
  WriteFile(target_, "precious");
  int fifoReader = -1;
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"nothing", [] {}},
      {"an old picture", [&] { WriteFile(path_, "old picture"); }},
      {"symbolic link", [&] { ASSERT_EQ(symlink(target_.c_str(), path_.c_str()), 0); }},
      {"dangling link", [&] { ASSERT_EQ(symlink((root_.path() + "/nowhere").c_str(), path_.c_str()), 0); }},
      {"second name of a file", [&] { ASSERT_EQ(link(target_.c_str(), path_.c_str()), 0); }},
      {"FIFO without a reader", [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0666), 0); }},
      {"FIFO with a reader",
       [&] {
         ASSERT_EQ(mkfifo(path_.c_str(), 0666), 0);
         fifoReader = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(fifoReader, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
    c.plant();
    mode_t previous = umask(077);
    EXPECT_TRUE(WriteWithoutHanging(path_, "\x89PNG new"));
    umask(previous);
    struct stat info {};
    ASSERT_EQ(lstat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(ReadFile(path_), "\x89PNG new");
    EXPECT_EQ(ReadFile(target_), "precious");
    EXPECT_FALSE(PathExists(root_.path() + "/nowhere"));
    EXPECT_EQ(Names(folder_), std::set<std::string>{"status-window.png"});
    if (fifoReader >= 0) {
      char byte;
      EXPECT_LE(read(fifoReader, &byte, 1), 0);  // nothing came through
      close(fifoReader);
      fifoReader = -1;
    }
    std::filesystem::remove_all(folder_);
  }
}

TEST_F(ReplacingFileTest, FailsWhereNoFileCanStand) {
  EXPECT_FALSE(WriteReplacingFile(path_, "png"));  // no folder
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path_.c_str(), 0755), 0);
  EXPECT_FALSE(WriteReplacingFile(path_, "png"));  // a folder at the name
  EXPECT_EQ(Names(folder_), std::set<std::string>{"status-window.png"});
}

// A file system without room: the write fails, says why, and leaves the
// old picture whole and nothing else.
TEST_F(ReplacingFileTest, AFullFileSystemLeavesTheOldFile) {
  if (std::string why = FullFileSystem::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
  FullFileSystem fileSystem(folder_);
  ASSERT_TRUE(fileSystem.mounted());
  const std::string old(10000, 'o');
  WriteFile(path_, old);
  ASSERT_TRUE(fileSystem.Fill());
  EXPECT_FALSE(WriteReplacingFile(path_, std::string(20000, 'n')));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(ReadFile(path_), old);
  EXPECT_EQ(Names(folder_), (std::set<std::string>{"filler", "status-window.png"}));
}

}  // namespace
}  // namespace zeltrano
