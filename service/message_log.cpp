#include "service/message_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.h"

namespace zeltrano {
namespace {

constexpr char kFileName[] = "zltr_wm.log";
constexpr char kHeader[] = "Zeltrano v.1.3 MessageLog:";

// Writes all `size` bytes; false with errno set when the system refuses.
bool WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Opens the log file for writing only, truncated, with its header. The
// process may be root and the folder someone else's, so the path's last
// element must be a plain file of its own: a symbolic link, a second name of
// another file, a device or a pipe is refused. A file that another writer
// holds (its exclusive lock) is left alone. -1 on any failure.
int OpenLogFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0644);
  if (fd < 0) return -1;
  struct stat info {};
  bool usable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                flock(fd, LOCK_EX | LOCK_NB) == 0 && ftruncate(fd, 0) == 0 &&
                WriteAll(fd, kHeader, sizeof kHeader - 1);
  if (!usable) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

MessageLog::~MessageLog() {
  if (fd_ >= 0) ::close(fd_);
}

void MessageLog::Enable(bool on) {
  std::lock_guard<std::mutex> guard(messageLogLock_);
  if (!on) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  if (fd_ >= 0) return;
  fd_ = OpenLogFile(ProgramFolder() + kFileName);
}

bool MessageLog::IsOpen() {
  std::lock_guard<std::mutex> guard(messageLogLock_);
  return fd_ >= 0;
}

void MessageLog::Write(const std::string& text) {
  std::lock_guard<std::mutex> guard(messageLogLock_);
  if (fd_ < 0) return;
  if (!WriteAll(fd_, text.data(), text.size())) {
    throw MessageLogError(std::string("Writing ") + kFileName + " failed: " + std::strerror(errno));
  }
}

}  // namespace zeltrano
