// The service's lines for the journal: their priority prefix, and that they
// go to standard error only where systemd connected it to the journal.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/services/systemd_journal.h"

namespace zeltrano {
namespace {

// The number in angle brackets is the syslog level. Each CR or LF in the text becomes one blank,
// so "\r\n" leaves two; a line break kept inside would start a second journal entry without a
// priority.
TEST(SystemdJournalTest, LinesCarryTheirPriorityOnOneLine) {
  struct Case {
    JournalPriority priority;
    std::string text;
    std::string line;
  } cases[] = {
      {JournalPriority::kError, "COM Port 3: no such device", "<3>COM Port 3: no such device\n"},
      {JournalPriority::kWarning, "silent", "<4>silent\n"},
      {JournalPriority::kNotice, "paused", "<5>paused\n"},
      {JournalPriority::kInfo, "two\r\nlines\n", "<6>two  lines \n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JournalLine(c.priority, c.text), c.line) << c.text;
  }
}

// Standard error swapped for a pipe while a case runs.
class StandardErrorPipe {
 public:
  StandardErrorPipe() {
    // Non-blocking, so that Read() on an empty pipe returns at once instead of hanging the test.
    EXPECT_EQ(pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
    saved_ = dup(STDERR_FILENO);
    dup2(fds_[1], STDERR_FILENO);
  }
  ~StandardErrorPipe() {
    // Standard error is put back before its saved copy is closed, or the rest of the test program
    // would lose it.
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(fds_[0]);
    close(fds_[1]);
  }
  // Device and inode of the current standard error in decimal, the form systemd uses in
  // $JOURNAL_STREAM.
  std::string Identity() const {
    struct stat info {};
    fstat(STDERR_FILENO, &info);
    return std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(info.st_ino));
  }
  std::string Read() {
    char buffer[256];
    ssize_t length = read(fds_[0], buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

TEST(SystemdJournalTest, WritesOnlyToTheJournalsStream) {
  // Must exist before the table, whose last row asks for its identity.
  StandardErrorPipe pipe;
  struct Case {
    const char* name;
    std::string stream;  // empty: no $JOURNAL_STREAM
    bool written;
  } cases[] = {
      {"no journal", "", false},
      {"another stream", "1:2", false},
      {"the journal", pipe.Identity(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stream.empty()) {
      unsetenv("JOURNAL_STREAM");
    } else {
      setenv("JOURNAL_STREAM", c.stream.c_str(), 1);
    }
    EXPECT_EQ(WriteJournalLine(JournalPriority::kInfo, "started"), c.written);
    // Reading also empties the pipe, so no row sees the line of an earlier one.
    EXPECT_EQ(pipe.Read(), c.written ? "<6>started\n" : "");
  }
  unsetenv("JOURNAL_STREAM");
}

}  // namespace
}  // namespace zeltrano
