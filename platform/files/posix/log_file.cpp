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
constexpr mode_t kLockMode = 0600;

bool IsOwnRegularFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// Opens `path` without following a link and without waiting (a FIFO
// without writer opens at once, a FIFO without reader fails with ENXIO),
// and keeps it only when it is a plain file of its own. Something other
// than a plain file at the path is not even opened: opening a device can
// act on it.
UniqueFd OpenOwnRegularFile(const std::string& path, int access, mode_t mode) {
  struct stat before {};
  if (lstat(path.c_str(), &before) == 0 && !IsOwnRegularFile(before)) {
    errno = S_ISLNK(before.st_mode) ? ELOOP : EINVAL;
    return UniqueFd();
  }
  UniqueFd file(open(path.c_str(), access | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!file) return file;
  // The check of the opened file decides.
  struct stat info {};
  if (fstat(file.get(), &info) != 0) return UniqueFd();
  if (!IsOwnRegularFile(info)) {
    errno = EINVAL;
    return UniqueFd();
  }
  return file;
}

// The lock that keeps a second writer off the log at `path`: on
// ".<name>.lock" in the log's folder, which only this account may open, so
// that no other user can take it.
UniqueFd TakeWriterLock(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string lockPath = path.substr(0, nameStart) + "." + path.substr(nameStart) + ".lock";
  UniqueFd lock = OpenOwnRegularFile(lockPath, O_RDONLY, kLockMode);
  if (!lock) return lock;
  struct stat info {};
  if (fstat(lock.get(), &info) != 0) return UniqueFd();
  // One that another account owns, or may open, could be held by others.
  if (info.st_uid != geteuid()) {
    errno = EPERM;
    return UniqueFd();
  }
  if ((info.st_mode & 07777) != kLockMode && fchmod(lock.get(), kLockMode) != 0) return UniqueFd();
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return UniqueFd();
  return lock;
}

}  // namespace

LogFile::~LogFile() {
  close(fd_);
  if (lockFd_ >= 0) close(lockFd_);
}

std::unique_ptr<LogFile> LogFile::Create(const std::string& path) {
  // The lock comes before the truncation, so that a file that another
  // writer holds is left as it is.
  UniqueFd lock = TakeWriterLock(path);
  if (!lock) return nullptr;
  UniqueFd file = OpenOwnRegularFile(path, O_WRONLY | O_APPEND, kLogMode);
  if (!file) return nullptr;
  const int fd = file.get();
  struct stat info {};
  bool usable = fstat(fd, &info) == 0 && ftruncate(fd, 0) == 0;
  if (usable && info.st_uid == geteuid()) usable = fchmod(fd, kLogMode) == 0;
  if (!usable) return nullptr;
  return std::unique_ptr<LogFile>(new LogFile(file.release(), lock.release()));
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

bool LogFile::Truncate(uint64_t size) {
  if (size > size_) size = size_;
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return false;
  size_ = size;
  return true;
}

}  // namespace zeltrano
