#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/files/log_file.h"

namespace zeltrano {

// A write to the open message log failed; it reaches the writer's caller.
class MessageLogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How large the message log may grow per opening. Any local user can make
// entries (every pipe request is logged verbatim), so the log must not be
// able to fill the disk.
inline constexpr uint64_t kMessageLogLimit = uint64_t{64} << 20;

// "zltr_wm.log" in the log folder (LogFolder): the clients' location requests,
// written while the data-log setting is on. Every use (the open test, a
// write, a switch) takes messageLogLock; no other lock is taken under it.
class MessageLog {
 public:
  // `limit`: the most bytes the file holds per opening, header and closing
  // line included.
  explicit MessageLog(uint64_t limit = kMessageLogLimit);
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  // EnableMessageLog: on opens the log afresh (truncated, with its header)
  // unless it is open already; off closes it. A failed open leaves it
  // closed, silently. The file is opened as a LogFile (platform/files/log_file.h).
  void Enable(bool on);

  // The log-open test that callers make before they format an entry.
  bool IsOpen();

  // WriteMessageLog: appends the bytes of `text` when the log is open,
  // straight to the file. An entry that would take the file past its limit
  // is dropped, and in its place the line "\r\nMessageLog: Size limit of
  // <limit> bytes reached, further entries are dropped." ends the file;
  // the log stays open and takes nothing more until it is opened afresh.
  // Throws MessageLogError when the write fails.
  void Write(const std::string& text);

 private:
  const uint64_t limit_;
  // The line that ends a full log.
  const std::string closing_;
  std::mutex messageLogLock_;
  std::unique_ptr<LogFile> file_;
  bool full_ = false;
};

}  // namespace zeltrano
