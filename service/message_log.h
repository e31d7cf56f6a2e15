#pragma once

#include <mutex>
#include <stdexcept>
#include <string>

namespace zeltrano {

// A write to the open message log failed; it reaches the writer's caller.
class MessageLogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "zltr_wm.log" beside the executable: the clients' location requests,
// written while the data-log setting is on. Every use (the open test, a
// write, a switch) takes messageLogLock; no other lock is taken under it.
class MessageLog {
 public:
  MessageLog() = default;
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;
  ~MessageLog();

  // EnableMessageLog: on opens the log afresh (truncated, with its header)
  // unless it is open already; off closes it. A failed open leaves it
  // closed, silently.
  void Enable(bool on);

  // The log-open test that callers make before they format an entry.
  bool IsOpen();

  // WriteMessageLog: appends the bytes of `text` when the log is open,
  // straight to the file. Throws MessageLogError when the write fails.
  void Write(const std::string& text);

 private:
  std::mutex messageLogLock_;
  int fd_ = -1;
};

}  // namespace zeltrano
