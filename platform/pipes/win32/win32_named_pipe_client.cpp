// Named pipes on the Win32 API: the client end.

#include <chrono>

#include "platform/pipes/named_pipe.h"
#include "platform/pipes/win32/pipe_waits.h"
#include "platform/pipes/win32/win32_pipe_name.h"
#include "platform/base/win32_error.h"

namespace zeltrano {
namespace {

using Clock = std::chrono::steady_clock;

// What is left of `limit` that started at `start`; kInfiniteWait stays.
WaitLimit Remaining(WaitLimit limit, Clock::time_point start) {
  if (limit.count() < 0) return limit;
  auto spent = std::chrono::duration_cast<WaitLimit>(Clock::now() - start);
  return spent >= limit ? WaitLimit{0} : limit - spent;
}

// A server that has ended the connection reads as the end of the stream or
// as the broken pipe, whatever the system calls it.
bool ServerGone(uint32_t error) {
  return error == kErrorBrokenPipe || error == kErrorNoData || error == kErrorPipeNotConnected;
}

class Win32NamedPipeClient final : public NamedPipeClient {
 public:
  Win32NamedPipeClient(HANDLE pipe, HANDLE event) : pipe_(pipe), event_(event) {}

  bool Write(const void* data, size_t size, WaitLimit limit) override {
    Clock::time_point start = Clock::now();
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
      DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
      DWORD transferred = 0;
      bool written = RunOverlapped(pipe_.get(), event_.get(), &transferred, Remaining(limit, start),
                                   nullptr, [&](OVERLAPPED* overlapped) {
                                     return ::WriteFile(pipe_.get(), next, chunk, nullptr, overlapped) != FALSE;
                                   });
      if (!written) {
        if (ServerGone(GetLastError())) SetLastError(kErrorBrokenPipe);
        return false;
      }
      next += transferred;
      size -= transferred;
    }
    return true;
  }

  bool Read(void* buffer, size_t size, size_t* bytesRead, WaitLimit limit) override {
    *bytesRead = 0;
    DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    DWORD transferred = 0;
    bool read = RunOverlapped(pipe_.get(), event_.get(), &transferred, limit, nullptr,
                              [&](OVERLAPPED* overlapped) {
                                return ::ReadFile(pipe_.get(), buffer, chunk, nullptr, overlapped) != FALSE;
                              });
    *bytesRead = transferred;
    if (read) return true;
    return ServerGone(GetLastError());  // the end of the stream: 0 bytes
  }

  bool ReadExactly(void* buffer, size_t size, WaitLimit limit, size_t* bytesRead) override {
    Clock::time_point start = Clock::now();
    char* next = static_cast<char*>(buffer);
    size_t total = 0;
    bool complete = true;
    while (total < size) {
      size_t got = 0;
      if (!Read(next + total, size - total, &got, Remaining(limit, start))) {
        complete = false;
        break;
      }
      if (got == 0) {
        complete = Fail(kErrorBrokenPipe);
        break;
      }
      total += got;
    }
    if (bytesRead != nullptr) *bytesRead = total;
    return complete;
  }

  bool Flush(WaitLimit limit) override { return flush_.Flush(pipe_.get(), limit, nullptr); }

  // A Windows pipe cannot be closed for writing alone: the server sees the
  // end of the requests when the client closes its handle.
  void EndWriting() override {}

 private:
  UniqueHandle pipe_;
  UniqueHandle event_;
  BoundedFlush flush_;
};

}  // namespace

std::unique_ptr<NamedPipeClient> NamedPipeClient::Open(const std::string& name, WaitLimit busyWait) {
  std::optional<std::string> native = Win32PipeName(name);
  if (!native) {
    SetLastError(kErrorInvalidName);
    return nullptr;
  }
  Clock::time_point start = Clock::now();
  for (;;) {
    HANDLE pipe = ::CreateFileA(native->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
      if (event == nullptr) {
        SetLastError(::GetLastError());
        ::CloseHandle(pipe);
        return nullptr;
      }
      return std::make_unique<Win32NamedPipeClient>(pipe, event);
    }
    DWORD error = ::GetLastError();
    if (error != ERROR_PIPE_BUSY) {
      SetLastError(error);
      return nullptr;
    }
    WaitLimit left = Remaining(busyWait, start);
    if (left.count() == 0) {
      SetLastError(kErrorPipeBusy);
      return nullptr;
    }
    // WaitNamedPipeA takes 0 as "the pipe's default": wait at least 1 ms.
    DWORD wait = WaitMilliseconds(left);
    if (wait == INFINITE) wait = NMPWAIT_WAIT_FOREVER;
    ::WaitNamedPipeA(native->c_str(), wait == 0 ? 1 : wait);
  }
}

}  // namespace zeltrano
