#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace zeltrano {

// A port log file, written byte for byte with no line-end translation. The
// program that writes it may run as root in a folder that others can
// reach, so the file is opened without following a link at its path, only
// as a plain file with a single name, and created with mode 0644.
class LogFile {
 public:
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // Creates `path`, or empties it when it exists, for writing only. While
  // it is open other writers are refused (they fail here); readers are not.
  // None when the file cannot be had.
  static std::unique_ptr<LogFile> Create(const std::string& path);

  // Writes all `size` bytes; false when the file takes them not all.
  bool Write(const void* data, size_t size);

 private:
  explicit LogFile(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace zeltrano
