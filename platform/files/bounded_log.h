#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/files/log_file.h"

namespace zeltrano {

// A log file that anyone may feed (client requests, a receiver's raw
// input) and that must neither fill the disk nor go on writing into a
// file system that refuses it. It takes writes up to a bound of bytes per
// opening; after that, or after the first write that the system refuses,
// it takes nothing more until it is opened afresh, and one last line says
// why:
//   "\r\n<name>: Size limit of <limit> bytes reached, further <dropped>."
//   "\r\n<name>: Writing failed (<reason>), further <dropped>."
class BoundedLog {
 public:
  enum class Outcome {
    kWritten,  // all bytes are in the file
    kDropped,  // not written: the log had stopped, or stops now at its bound
    kFailed,   // the system refused the write: the log stops now (once)
  };

  // `limit`: the most bytes the file holds, everything written through
  // this object and its last line included. `name` and `dropped` make the
  // last line, as above ("MessageLog", "entries are dropped").
  BoundedLog(std::unique_ptr<LogFile> file, uint64_t limit, std::string name, std::string dropped);
  BoundedLog(const BoundedLog&) = delete;
  BoundedLog& operator=(const BoundedLog&) = delete;

  // Appends all `size` bytes, or none when they would leave no room for
  // the last line. With kFailed, errno tells why; the file ends with the
  // last line when the system takes it, else with the writes before.
  Outcome Write(const void* data, size_t size);

  // Whether the log takes nothing more.
  bool stopped() const { return stopped_; }

  // The bytes in the file.
  uint64_t size() const { return file_->size(); }

 private:
  const std::unique_ptr<LogFile> file_;
  const uint64_t limit_;
  const std::string name_;
  const std::string dropped_;
  const std::string limitLine_;
  bool stopped_ = false;
};

}  // namespace zeltrano
