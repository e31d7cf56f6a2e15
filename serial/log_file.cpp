/*
 * Creates, locks and empties a log file, then hands the descriptor to a LogFile, which writes
 * through it and closes it on destruction, giving up the lock as well.
 */
#include "serial/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zeltrano {

LogFile::~LogFile() { close(fd_); }

std::unique_ptr<LogFile> LogFile::Create(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return nullptr;
  struct stat info {};
  // The lock comes before the truncation, so that a file that another
  // writer holds is left as it is.
  bool usable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                flock(fd, LOCK_EX | LOCK_NB) == 0 && ftruncate(fd, 0) == 0;
  // The umask cuts the mode given to open(): 077 would leave 0600. A file that belongs to another
  // user keeps its mode.
  if (usable && info.st_uid == geteuid()) usable = fchmod(fd, 0644) == 0;
  if (!usable) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<LogFile>(new LogFile(fd));
}

bool LogFile::Write(const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = write(fd_, next, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write() may take only a part: 3 of 10 bytes leave 7 for the next round.
    next += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace zeltrano
