// The log files' opening against what others may put at a log's path, and
// their writing.

#include "platform/files/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>

#include "platform/base/testing/temporary_root.h"
#include "platform/base/testing/test_files.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;

class LogFileTest : public testing::Test {
 protected:
  // Opens `path` on another thread, so that an opening that waits fails
  // the test instead of hanging it: a FIFO that the opening waits on gets
  // a reader, which lets it go.
  static std::unique_ptr<LogFile> CreateWithoutHanging(const std::string& path) {
    std::future<std::unique_ptr<LogFile>> opening =
        std::async(std::launch::async, [&path] { return LogFile::Create(path); });
    if (opening.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "the opening of " << path << " waits";
      int release = open(path.c_str(), O_RDONLY | O_NONBLOCK);
      std::unique_ptr<LogFile> file = opening.get();
      if (release >= 0) close(release);
      return file;
    }
    return opening.get();
  }

  static mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  TemporaryRoot root_;
  const std::string path_ = root_.path() + "/zltr_x.log";
  const std::string lockPath_ = root_.path() + "/.zltr_x.log.lock";
};

TEST_F(LogFileTest, OpensEmptiedAndTakesTheBytesAsTheyAre) {
  WriteFile(path_, "an old log that the opening empties");
  auto file = LogFile::Create(path_);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadFile(path_), "");
  const std::string bytes("head\r\nline\n\0\xff", 13);
  ASSERT_TRUE(file->Write(bytes.data(), bytes.size()));
  ASSERT_TRUE(file->Write("", 0));
  ASSERT_TRUE(file->Write("!", 1));
  EXPECT_EQ(ReadFile(path_), bytes + "!");
  EXPECT_EQ(file->size(), 14u);
}

TEST_F(LogFileTest, GetsMode0644WhateverTheUmask) {
  const std::string existing = root_.path() + "/existing.log";
  WriteFile(existing, "old");
  ASSERT_EQ(chmod(existing.c_str(), 0600), 0);
  mode_t previous = umask(077);
  auto fresh = LogFile::Create(path_);
  auto old = LogFile::Create(existing);
  umask(previous);
  ASSERT_NE(fresh, nullptr);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(ModeOf(path_), 0644u);
  EXPECT_EQ(ModeOf(existing), 0644u);
}

TEST_F(LogFileTest, ASecondWriterIsRefusedAndEmptiesNothing) {
  auto first = LogFile::Create(path_);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->Write("kept", 4));
  EXPECT_EQ(LogFile::Create(path_), nullptr);
  EXPECT_EQ(ReadFile(path_), "kept");
  first.reset();
  EXPECT_NE(LogFile::Create(path_), nullptr);
}

// The log is readable by all; a lock that a reader takes on it keeps
// nobody from the log.
TEST_F(LogFileTest, ALockOnTheLogItselfDoesNotMatter) {
  WriteFile(path_, "old");
  int reader = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(flock(reader, LOCK_EX | LOCK_NB), 0);
  auto file = LogFile::Create(path_);
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(ReadFile(path_), "");
  close(reader);
}

// What keeps a second writer off is a lock file that only the log's own
// account can open.
TEST_F(LogFileTest, TheWritersLockIsAFileOnlyTheAccountCanOpen) {
  auto file = LogFile::Create(path_);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ModeOf(lockPath_), 0600u);
  struct stat info {};
  ASSERT_EQ(stat(lockPath_.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, geteuid());
}

// Another user who holds the log open and locked, as a reader may, while
// the service opens it afresh (a restart): the service gets its log. Another
// user cannot open the lock file.
TEST_F(LogFileTest, AnotherUsersLockOnTheLogKeepsNothingFromTheService) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as user nobody";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  WriteFile(path_, "old");
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  auto first = LogFile::Create(path_);
  ASSERT_NE(first, nullptr);
  first.reset();  // the lock file stays, as after a service's end

  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(release[1]);
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
    if (open(lockPath_.c_str(), O_RDONLY | O_CLOEXEC) >= 0 || errno != EACCES) _exit(11);
    int log = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (log < 0 || flock(log, LOCK_EX | LOCK_NB) != 0) _exit(12);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(13);
    // Holds the lock until the test has opened the log.
    if (read(release[0], &byte, 1) < 0) _exit(14);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  close(ready[1]);
  close(release[0]);
  char byte = 0;
  const bool locked = read(ready[0], &byte, 1) == 1;
  auto file = locked ? LogFile::Create(path_) : nullptr;
  close(release[1]);
  close(ready[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(locked);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Write("new", 3));
  EXPECT_EQ(ReadFile(path_), "new");
}

// A lock file that others could hold, or that leads elsewhere, is not
// used: the log stays closed and is left as it is.
TEST_F(LogFileTest, RefusesALockFileThatIsNotTheAccountsOwnPlainFile) {
  const std::string target = root_.path() + "/target";
  WriteFile(target, "precious");
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool needsRoot;
  };
  const Case cases[] = {
      {"symbolic link", [&] { ASSERT_EQ(symlink(target.c_str(), lockPath_.c_str()), 0); }, false},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(lockPath_.c_str(), 0600), 0); }, false},
      {"second name of a file", [&] { ASSERT_EQ(link(target.c_str(), lockPath_.c_str()), 0); }, false},
      {"another user's file",
       [&] {
         WriteFile(lockPath_, "");
         ASSERT_EQ(chown(lockPath_.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0) continue;
    WriteFile(path_, "kept");
    c.plant();
    EXPECT_EQ(CreateWithoutHanging(path_), nullptr);
    EXPECT_EQ(ReadFile(path_), "kept");
    EXPECT_EQ(ReadFile(target), "precious");
    std::remove(lockPath_.c_str());
  }
}

TEST_F(LogFileTest, TruncateTakesBackWhatWasWritten) {
  auto file = LogFile::Create(path_);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->Write("header+entry", 12));
  ASSERT_TRUE(file->Truncate(6));
  ASSERT_TRUE(file->Write("!", 1));
  EXPECT_EQ(ReadFile(path_), "header!");
  EXPECT_EQ(file->size(), 7u);
  ASSERT_TRUE(file->Truncate(100));  // never beyond what it holds
  EXPECT_EQ(file->size(), 7u);
}

// Whatever stands at the path instead of a plain file of the log's own is
// neither written nor emptied, and the opening returns at once.
TEST_F(LogFileTest, RefusesAnythingButAPlainFileOfItsOwn) {
  const std::string target = root_.path() + "/target";
  const std::string nowhere = root_.path() + "/nowhere";
  WriteFile(target, "precious");
  int fifoReader = -1;
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"symbolic link", [&] { ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0); }},
      {"dangling link", [&] { ASSERT_EQ(symlink(nowhere.c_str(), path_.c_str()), 0); }},
      {"second name of a file", [&] { ASSERT_EQ(link(target.c_str(), path_.c_str()), 0); }},
      {"FIFO without a reader", [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0666), 0); }},
      {"FIFO with a reader",
       [&] {
         ASSERT_EQ(mkfifo(path_.c_str(), 0666), 0);
         fifoReader = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(fifoReader, 0);
       }},
      {"folder", [&] { ASSERT_EQ(mkdir(path_.c_str(), 0755), 0); }},
      {"socket",
       [&] {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         close(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    EXPECT_EQ(CreateWithoutHanging(path_), nullptr);
    EXPECT_EQ(ReadFile(target), "precious");
    EXPECT_FALSE(PathExists(nowhere));
    if (fifoReader >= 0) {
      char byte;
      EXPECT_LE(read(fifoReader, &byte, 1), 0);  // nothing came through
      close(fifoReader);
      fifoReader = -1;
    }
    std::remove(path_.c_str());
  }
}

}  // namespace
}  // namespace zeltrano
