/*
 * Replaces a file as a whole by writing a temporary file in the same folder and renaming it over
 * the target. The same folder keeps both names on one file system, as rename needs.
 */
#include "platform/files/replacing_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/posix/unique_fd.h"

namespace zeltrano {
namespace {

constexpr mode_t kFileMode = 0644;

bool WriteAll(int fd, const std::string& bytes) {
  const char* next = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = write(fd, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    next += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

bool WriteReplacingFile(const std::string& path, const std::string& bytes) {
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // A fresh name of its own: mkostemp creates it exclusively, which never
  // follows a link and never opens what another put there.
  std::string temporary = path.substr(0, nameStart) + "." + path.substr(nameStart) + ".XXXXXX";
  // mkostemp fills in the X's in place, so `temporary` then holds the real name for the rename and
  // the unlink.
  UniqueFd file(mkostemp(temporary.data(), O_CLOEXEC));
  if (!file) return false;
  // The sync comes before the rename, so that the name never moves to content not yet flushed.
  bool written = fchmod(file.get(), kFileMode) == 0 && WriteAll(file.get(), bytes) && fsync(file.get()) == 0;
  int error = errno;
  if (written) {
    // Released first, so that the descriptor is closed once and the result of close can be
    // checked.
    written = close(file.release()) == 0;
    error = errno;
  }
  if (written && rename(temporary.c_str(), path.c_str()) == 0) return true;
  // Saved before the cleanup below, which can change errno.
  if (written) error = errno;
  file.reset();
  unlink(temporary.c_str());
  errno = error;
  return false;
}

}  // namespace zeltrano
