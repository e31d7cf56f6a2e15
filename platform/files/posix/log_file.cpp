#include "platform/files/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/posix/unique_fd.h"

namespace zeltrano {
namespace {

constexpr mode_t kLogMode = 0644;

bool IsOwnRegularFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_nlink == 1;
}

}  // namespace

LogFile::~LogFile() { close(fd_); }

std::unique_ptr<LogFile> LogFile::Create(const std::string& path) {
  // Something other than a plain file at the path is not even opened:
  // opening a device can act on it.
  struct stat before {};
  if (lstat(path.c_str(), &before) == 0 && !IsOwnRegularFile(before)) {
    errno = S_ISLNK(before.st_mode) ? ELOOP : EINVAL;
    return nullptr;
  }
  // O_NONBLOCK: whatever is put at the path after that look, the open
  // returns at once (a FIFO without reader fails with ENXIO).
  UniqueFd file(open(path.c_str(),
                     O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                     kLogMode));
  if (!file) return nullptr;
  const int fd = file.get();
  struct stat info {};
  // The check of the opened file decides; the lock comes before the
  // truncation, so that a file that another writer holds is left as it is.
  bool usable = fstat(fd, &info) == 0;
  if (usable && !IsOwnRegularFile(info)) {
    errno = EINVAL;
    usable = false;
  }
  usable = usable && flock(fd, LOCK_EX | LOCK_NB) == 0 && ftruncate(fd, 0) == 0;
  if (usable && info.st_uid == geteuid()) usable = fchmod(fd, kLogMode) == 0;
  if (!usable) {
    int error = errno;
    file.reset();
    errno = error;
    return nullptr;
  }
  return std::unique_ptr<LogFile>(new LogFile(file.release()));
}

bool LogFile::Write(const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = write(fd_, next, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    next += written;
    size -= static_cast<size_t>(written);
    size_ += static_cast<uint64_t>(written);
  }
  return true;
}

}  // namespace zeltrano
