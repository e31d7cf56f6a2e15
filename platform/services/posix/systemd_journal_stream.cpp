/*
 * Writes one journal line to standard error, but only where JOURNAL_STREAM names the device and
 * inode of that very descriptor, so that redirected output gets no journal lines.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/services/systemd_journal.h"

namespace zeltrano {

bool WriteJournalLine(JournalPriority priority, std::string_view utf8Text) {
  // systemd names the stream it connected as "<device>:<inode>".
  const char* named = std::getenv("JOURNAL_STREAM");
  struct stat info {};
  if (named == nullptr || fstat(STDERR_FILENO, &info) != 0) return false;
  std::string expected = std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
                         std::to_string(static_cast<unsigned long long>(info.st_ino));
  if (expected != named) return false;
  std::string line = JournalLine(priority, utf8Text);
  size_t done = 0;
  while (done < line.size()) {
    // write may take only part of the line, so the loop goes on from done; a failure midway
    // returns false although the first part is already out.
    ssize_t written = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

}  // namespace zeltrano
