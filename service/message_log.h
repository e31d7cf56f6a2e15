#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/files/bounded_log.h"

namespace zeltrano {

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
  // A write that the system refuses (a full disk) stops the log the same
  // way, with the line "\r\nMessageLog: Writing failed (<reason>), further
  // entries are dropped." where the system still takes it, and says so once
  // on the service's output. The caller goes on as if the log were closed:
  // a request is answered whatever becomes of its entries.
  void Write(const std::string& text);

 private:
  const uint64_t limit_;
  std::mutex messageLogLock_;
  std::unique_ptr<BoundedLog> file_;
  std::string path_;  // of the open file
};

}  // namespace zeltrano
