/*
 * Drives MessageLog through Enable and Write against real files under a temporary root, then reads
 * the file back and compares its bytes. The early tests cover the normal life of the log: off,
 * opened, opened again and closed. The later ones take the file away from it, by planting
 * something in its place, by a second writer, by the size limit and by writes the system refuses.
 * The fixture's folders and module file name must be set before a log is switched on.
 */
#include "service/message_log.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/base/format.h"
#include "platform/base/testing/temporary_root.h"
#include "platform/base/testing/test_files.h"
#include "platform/files/paths.h"
#include "platform/files/testing/full_file_system.h"

namespace zeltrano {
namespace {

// The header has no line end; the entries bring their own "\r\n" in front. As an array its sizeof
// counts the closing NUL, so sizeof kHeader - 1 is its length, 26.
constexpr char kHeader[] = "Zeltrano v.1.3 MessageLog:";

// The executable "lives" in <root>/svc; the log is <root>/log/zltr_wm.log.
class MessageLogTest : public ::testing::Test {
 protected:
  MessageLogTest() {
    mkdir((root_.path() + "/svc").c_str(), 0755);
    mkdir(folder_.c_str(), 0755);
    SetModuleFileNameForTesting(root_.path() + "/svc/zeltrano");
  }
  ~MessageLogTest() override { SetModuleFileNameForTesting(""); }

  // Must stay the first member: folder_ and logPath_ are built from its path, in order of
  // declaration. It is also destroyed last, after log_ has gone.
  TemporaryRoot root_;
  const std::string folder_ = root_.path() + "/log";
  const std::string logPath_ = folder_ + "/zltr_wm.log";
  MessageLog log_;
};

TEST_F(MessageLogTest, OffCreatesNoFileAndWritesNothing) {
  log_.Enable(false);
  EXPECT_FALSE(log_.IsOpen());
  log_.Write("\r\nOnGpsRequest: Command=GetPosition");
  EXPECT_FALSE(PathExists(logPath_));
}

TEST_F(MessageLogTest, HoldsTheHeaderThenEachEntryByteForByte) {
  WriteFile(logPath_, "an old log that the opening empties");
  log_.Enable(true);
  ASSERT_TRUE(log_.IsOpen());
  EXPECT_EQ(ReadFile(logPath_), kHeader);
  log_.Write("\r\nOnGpsRequest: Command=GetPosition");
  // A lone line feed and a byte that is not valid UTF-8 must pass through unconverted.
  log_.Write("\r\nOnGpsRequest: Command=Get\nPosition\xE4");
  log_.Write("");
  EXPECT_EQ(ReadFile(logPath_), std::string(kHeader) +
                                    "\r\nOnGpsRequest: Command=GetPosition"
                                    "\r\nOnGpsRequest: Command=Get\nPosition\xE4");
}

// Numbers take the decimal separator of the user's locale.
TEST_F(MessageLogTest, NumbersInEntriesFollowTheGermanLocale) {
  // Copied into a string, because a later setlocale call may overwrite the storage the returned
  // pointer refers to.
  std::string previous = std::setlocale(LC_ALL, nullptr);
  // A failed setlocale leaves the locale as it was, so the skip has nothing to restore.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "the de_DE.UTF-8 locale is missing (scripts/install-deps makes it)";
  }
  log_.Enable(true);
  log_.Write(StringPrintf("\r\nOnGpsRequest: Longitude=%lf Latitude=%lf Heigth=%lf PosAge=%lf",
                          8.5417, 47.3769, 408.25, -1.0));
  log_.Write(StringPrintf("\r\nOnGpsRequest: wParam = %u, isWnd = %u, lParam = %lu", 4242u, 1u,
                          0ul));
  // The locale belongs to the whole process and would carry over into the tests that follow.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(ReadFile(logPath_),
            std::string(kHeader) +
                "\r\nOnGpsRequest: Longitude=8,541700 Latitude=47,376900 Heigth=408,250000 "
                "PosAge=-1,000000"
                "\r\nOnGpsRequest: wParam = 4242, isWnd = 1, lParam = 0");
}

TEST_F(MessageLogTest, SwitchingOnWhileOpenKeepsTheFileAndOffThenOnStartsAfresh) {
  log_.Enable(true);
  log_.Write("\r\nfirst");
  // Opening empties the file, so a second Enable(true) that opened it again would lose "first".
  log_.Enable(true);
  log_.Write("\r\nsecond");
  EXPECT_EQ(ReadFile(logPath_), std::string(kHeader) + "\r\nfirst\r\nsecond");

  log_.Enable(false);
  EXPECT_FALSE(log_.IsOpen());
  // An entry made while the log is off is dropped, not kept for later: "lost" is missing after the
  // reopening too.
  log_.Write("\r\nlost");
  EXPECT_EQ(ReadFile(logPath_), std::string(kHeader) + "\r\nfirst\r\nsecond");

  log_.Enable(true);
  log_.Write("\r\nthird");
  EXPECT_EQ(ReadFile(logPath_), std::string(kHeader) + "\r\nthird");
}

// The program's folder is not the service's to write: wherever the
// executable lives, the log is in the log folder, made when missing.
TEST_F(MessageLogTest, LivesInTheLogFolderWhereverTheExecutableIs) {
  const char* executables[] = {"/other/zeltrano", "/zeltrano"};
  mkdir((root_.path() + "/other").c_str(), 0755);
  // Works because the folder is still empty. The first round thus has to make the folder, while
  // the second finds it there.
  rmdir(folder_.c_str());
  for (const char* executable : executables) {
    SetModuleFileNameForTesting(root_.path() + executable);
    // The log of the round before is destroyed by now and has let go of the file; while it was
    // open, a second writer would be refused.
    MessageLog log;
    log.Enable(true);
    EXPECT_TRUE(log.IsOpen()) << executable;
    EXPECT_EQ(ReadFile(logPath_), kHeader) << executable;
    EXPECT_FALSE(PathExists(root_.path() + "/other/zltr_wm.log"));
  }
}

TEST_F(MessageLogTest, AFileItCannotOwnLeavesTheLogClosedAndUntouched) {
  const std::string target = root_.path() + "/target";
  WriteFile(target, "precious");
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"file in the folder's place",
       [&] {
         // The fixture has already made the folder, so it must go before a file can take its name.
         rmdir(folder_.c_str());
         WriteFile(folder_, "not a folder");
       }},
      {"symbolic link", [&] { ASSERT_EQ(symlink(target.c_str(), logPath_.c_str()), 0); }},
      {"dangling link",
       [&] { ASSERT_EQ(symlink((root_.path() + "/nowhere").c_str(), logPath_.c_str()), 0); }},
      {"second name of a file", [&] { ASSERT_EQ(link(target.c_str(), logPath_.c_str()), 0); }},
      {"pipe", [&] { ASSERT_EQ(mkfifo(logPath_.c_str(), 0644), 0); }},
      {"folder", [&] { ASSERT_EQ(mkdir(logPath_.c_str(), 0755), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A failed ASSERT inside one of these functions leaves just that function, and the loop goes
    // on.
    c.plant();
    MessageLog log;
    log.Enable(true);
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(ReadFile(target), "precious");
    // Opening a dangling link for creation would follow it and make the file it names.
    EXPECT_FALSE(PathExists(root_.path() + "/nowhere"));
    // Removes the planted name and not what a link points to, so target serves every case. In the
    // first case logPath_ lies below a plain file; this call then fails harmlessly and the next
    // one clears the file.
    std::remove(logPath_.c_str());
    std::remove(folder_.c_str());  // a file, or the folder, now empty
    mkdir(folder_.c_str(), 0755);
  }
}

TEST_F(MessageLogTest, ASecondWriterOfTheSameFileIsRefusedAndTruncatesNothing) {
  log_.Enable(true);
  log_.Write("\r\nkept");
  MessageLog second;
  second.Enable(true);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(ReadFile(logPath_), std::string(kHeader) + "\r\nkept");

  // The refusal is not final: once the first log lets go, the same second object can open the
  // file.
  log_.Enable(false);
  second.Enable(true);
  EXPECT_TRUE(second.IsOpen());
}

// Any local user can make entries, so the log stops growing at its limit
// and says so in one last line; entries stay whole.
TEST_F(MessageLogTest, StopsAtItsLimitWithOneClosingLineUntilOpenedAfresh) {
  const std::string closing =
      "\r\nMessageLog: Size limit of 102 bytes reached, further entries are dropped.";
  // The limit leaves room for the header, one entry of 1 byte and the closing line.
  ASSERT_EQ(sizeof kHeader - 1 + 1 + closing.size(), 102u);
  MessageLog log(102);
  log.Enable(true);
  log.Write("x");
  log.Write("\r\nentry");
  log.Write("y");
  EXPECT_TRUE(log.IsOpen());
  EXPECT_EQ(ReadFile(logPath_), std::string(kHeader) + "x" + closing);

  log.Enable(true);  // still open: nothing changes
  log.Write("z");
  EXPECT_EQ(ReadFile(logPath_), std::string(kHeader) + "x" + closing);

  // Reopening empties the file and starts the count again, so there is room for "z".
  log.Enable(false);
  log.Enable(true);
  log.Write("z");
  EXPECT_EQ(ReadFile(logPath_), std::string(kHeader) + "z");
}

TEST_F(MessageLogTest, GarbageFloodEndsAt64MiB) {
  log_.Enable(true);
  // An entry is 1 MiB plus 24 bytes. 63 of them fit below 64 MiB with the header and the closing
  // line, the 64th does not, hence the size between 63 and 64 MiB.
  const std::string entry = "\r\nOnGpsRequest: Command=" + std::string(1 << 20, 'g');
  for (int i = 0; i < 70; ++i) log_.Write(entry);
  struct stat info {};
  ASSERT_EQ(stat(logPath_.c_str(), &info), 0);
  EXPECT_LE(info.st_size, 64 << 20);
  EXPECT_GT(info.st_size, 63 << 20);
  const std::string ending =
      "g\r\nMessageLog: Size limit of 67108864 bytes reached, further entries are dropped.";
  std::ifstream file(logPath_, std::ios::binary);
  // Reads just the end of the large file. The leading "g" shows that the closing line directly
  // follows the text of an entry.
  file.seekg(info.st_size - static_cast<off_t>(ending.size()));
  std::string tail(ending.size(), '\0');
  file.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  EXPECT_EQ(tail, ending);
}

// A write that the system refuses (here: beyond the process's file size
// limit) stops the log: its last line says why, in place of what the file
// took of the refused entry; the service's output says so once; nothing
// reaches the caller, and the log takes nothing more.
TEST_F(MessageLogTest, AFailedWriteStopsTheLogOnceAndSaysSo) {
  const std::string output = root_.path() + "/output";
  // The limit is lowered for good and the signal setting is process-wide, so both are confined to
  // a child. Its exit codes 10 to 13 tell which step failed.
  pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen(output.c_str(), "w", stdout) == nullptr) _exit(10);
    // By default SIGXFSZ ends the process; when it is ignored, the write fails with an error the
    // log can handle.
    signal(SIGXFSZ, SIG_IGN);
    // Leaves 100 bytes after the header: too few for the entry of 224 bytes, enough for the
    // closing line of 75 once the part already written is taken back.
    rlimit limit{sizeof kHeader - 1 + 100, sizeof kHeader - 1 + 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(11);
    MessageLog log;
    log.Enable(true);
    if (!log.IsOpen()) _exit(12);
    log.Write("\r\nOnGpsRequest: Command=" + std::string(200, 'g'));
    log.Write("\r\nOnGpsRequest: Command=GetPosition");
    // _exit flushes no stdio buffers and destroys no objects, so the message reaches the output
    // file only if the log has pushed it out by then.
    _exit(log.IsOpen() ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(logPath_),
            std::string(kHeader) + "\r\nMessageLog: Writing failed (File too large), further entries are dropped.");
  EXPECT_EQ(ReadFile(output),
            "Message log '" + logPath_ + "': writing failed: File too large; further entries are dropped.\n");
}

// The same on a file system that is full: the entries before stay whole,
// and the output says it once however many entries follow.
TEST_F(MessageLogTest, AFullFileSystemStopsTheLogOnce) {
  if (std::string why = FullFileSystem::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  FullFileSystem fileSystem(folder_);
  ASSERT_TRUE(fileSystem.mounted());
  log_.Enable(true);
  ASSERT_TRUE(log_.IsOpen());
  // Filled after the opening, so that the header is in the file and the entries are what meets the
  // lack of space.
  ASSERT_TRUE(fileSystem.Fill());
  const std::string entry = "\r\nOnGpsRequest: Command=" + std::string(276, 'g');
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 100; ++i) log_.Write(entry);
  const std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(said, "Message log '" + logPath_ + "': writing failed: No space left on device; further entries are dropped.\n");
  std::string log = ReadFile(logPath_);
  ASSERT_TRUE(log.starts_with(kHeader));
  log.erase(0, sizeof kHeader - 1);
  const std::string last = "\r\nMessageLog: Writing failed (No space left on device), further entries are dropped.";
  // On a full file system the closing line may itself find no room, so it is taken off if present
  // and not demanded.
  if (log.ends_with(last)) log.erase(log.size() - last.size());
  // Each entry is 300 bytes, so any remainder would be a piece of a refused entry that was not
  // taken back.
  EXPECT_EQ(log.size() % entry.size(), 0u) << "a part of an entry is left";
  // Fewer than 100 entries shows that the space did run out during the loop.
  EXPECT_LT(log.size(), 100 * entry.size());
}

}  // namespace
}  // namespace zeltrano
