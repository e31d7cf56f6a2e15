#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zeltrano {

// A diagnostic log file of the program (the port logs and the message log),
// written byte for byte with no line-end translation.
//
// The program may run as root and write into a folder that other users can
// reach, and the log's name is known to all. So the opening never waits and
// never writes through anything but a file of the log's own:
// - a symbolic link at the path is not followed, and a second name of
//   another file (a hard link) is refused;
// - anything but a regular file (a FIFO, a device, a socket, a folder) is
//   refused, without waiting for a reader of a FIFO or for a device;
// - a file that another writer holds open is left as it is, not emptied.
//   On POSIX systems what tells is a lock that only the program's own
//   account can take, on a lock file ".<name>.lock" beside the log (mode
//   0600, of that account; refused when it is anything else): the log is
//   readable by all, and a lock on it would let any user keep the program
//   from its log. On Windows the file's share mode tells;
// - a file of the program's own account gets mode 0644, whatever the
//   umask; a new one is created with it.
// Readers may open the file at any time.
class LogFile {
 public:
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // Opens `path` for writing only, created or emptied, and holds it against
  // other writers until destroyed. None when the file cannot be had as
  // described above, with errno telling why.
  static std::unique_ptr<LogFile> Create(const std::string& path);

  // Appends all `size` bytes; false with errno set when the system takes
  // them not all.
  bool Write(const void* data, size_t size);

  // Cuts the file back to its first `size` bytes, no more than it holds;
  // false with errno set when the system refuses.
  bool Truncate(uint64_t size);

  // The bytes written since the opening.
  uint64_t size() const { return size_; }

 private:
  explicit LogFile(int fd, int lockFd = -1) : fd_(fd), lockFd_(lockFd) {}
  int fd_;
  int lockFd_;  // holds the lock against other writers, where one is needed
  uint64_t size_ = 0;
};

}  // namespace zeltrano
