#pragma once

#include <memory>

#include "platform/base/win32/windows_api.h"
#include "platform/pipes/named_pipe.h"
#include "platform/base/win32_error.h"

namespace zeltrano {

// The Win32 milliseconds of a wait limit (INFINITE for kInfiniteWait).
DWORD WaitMilliseconds(WaitLimit limit);

// Waits for the overlapped operation `overlapped` on `handle` to end, at
// most `limit`, and ends it early when `abort` (may be null) is signalled;
// an operation stopped so is cancelled and waited for. True with the count
// of bytes in `transferred` when it completed, also when it completed
// while it was being cancelled. Otherwise false with the last error (the
// layer's) set: the operation's own failure, ERROR_TIMEOUT after `limit`,
// ERROR_OPERATION_ABORTED after `abort`.
bool FinishOverlapped(HANDLE handle, OVERLAPPED& overlapped, DWORD* transferred, WaitLimit limit,
                      HANDLE abort);

// Starts `call` (reading or writing, overlapped) and finishes it as above.
// `event` is the manual-reset event of the operation.
template <typename Call>
bool RunOverlapped(HANDLE handle, HANDLE event, DWORD* transferred, WaitLimit limit, HANDLE abort,
                   Call call) {
  OVERLAPPED overlapped {};
  overlapped.hEvent = event;
  ::ResetEvent(event);
  *transferred = 0;
  if (call(&overlapped)) return FinishOverlapped(handle, overlapped, transferred, kInfiniteWait, nullptr);
  DWORD error = ::GetLastError();
  if (error != ERROR_IO_PENDING) return Fail(error);
  return FinishOverlapped(handle, overlapped, transferred, limit, abort);
}

// A FlushFileBuffers that may be given up: the call, which blocks until the
// peer has read everything, runs on a thread of its own, and a caller waits
// for it at most a limit. A flush that is given up goes on until the peer
// reads or the connection ends; the next wait waits for that same flush.
class BoundedFlush {
 public:
  BoundedFlush();
  ~BoundedFlush();

  // Waits up to `limit` for a flush of `handle` (starting one when none is
  // under way), and ends early when `abort` is signalled. False with the
  // last error set: the flush's own failure, ERROR_TIMEOUT or
  // ERROR_OPERATION_ABORTED.
  bool Flush(HANDLE handle, WaitLimit limit, HANDLE abort);

  // Waits for a flush under way to end (the connection must be ended
  // first, or the peer must read).
  void Join();

 private:
  struct State;
  std::shared_ptr<State> running_;
};

}  // namespace zeltrano
