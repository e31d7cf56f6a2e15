// Named pipes on the Win32 API: the server end.
//
// The instance is opened for overlapped I/O, so that every call that waits
// also waits for the pipe's close event: CloseHandle from another thread
// sets it, the waiting call cancels its operation and fails with
// ERROR_OPERATION_ABORTED. FlushFileBuffers, which Windows offers only as a
// blocking call, runs on a thread of its own (BoundedFlush), so that its
// wait is bounded too.

#include <condition_variable>
#include <mutex>

#include "platform/pipes/named_pipe.h"
#include "platform/pipes/win32/pipe_waits.h"
// After <windows.h>, which it needs.
#include <sddl.h>
#include "platform/pipes/win32/win32_pipe_name.h"
#include "platform/base/win32_error.h"

namespace zeltrano {
namespace {

// The pipe's output and input buffers: a request is at most 1024 bytes,
// a reply 88.
constexpr DWORD kBufferSize = 1024;
constexpr DWORD kPauseAfterFailedConnectMs = 100;

// Everyone may connect, read and write; the system, the administrators and
// the pipe's owner have full control.
constexpr const char* kPipeSecurity = "D:(A;;GRGW;;;WD)(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;OW)";

class Win32NamedPipe final : public NamedPipe {
 public:
  explicit Win32NamedPipe(HANDLE pipe)
      : pipe_(pipe),
        closeEvent_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        ioEvent_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

  bool valid() const { return closeEvent_.valid() && ioEvent_.valid(); }

  ~Win32NamedPipe() override { CloseHandle(); }

  bool ConnectNamedPipe() override {
    Call call(*this);
    if (!call.entered()) return false;
    if (state_ == State::kConnected) return Fail(kErrorPipeConnected);
    for (;;) {
      DWORD ignored = 0;
      bool connected = RunOverlapped(pipe_.get(), ioEvent_.get(), &ignored, kInfiniteWait,
                                     closeEvent_.get(), [this](OVERLAPPED* overlapped) {
                                       return ::ConnectNamedPipe(pipe_.get(), overlapped) != FALSE;
                                     });
      uint32_t error = connected ? kErrorSuccess : GetLastError();
      if (connected || error == kErrorPipeConnected) break;
      if (error == kErrorNoData) {
        // A client came and went before the call: listen again.
        ::DisconnectNamedPipe(pipe_.get());
        continue;
      }
      if (error != kErrorOperationAborted) ::Sleep(kPauseAfterFailedConnectMs);
      return Fail(error);
    }
    state_ = State::kConnected;
    return true;
  }

  bool ReadFile(void* buffer, uint32_t size, uint32_t* bytesRead, WaitLimit limit) override {
    *bytesRead = 0;
    Call call(*this);
    if (!call.entered() || !Connected()) return false;
    DWORD transferred = 0;
    bool read = RunOverlapped(pipe_.get(), ioEvent_.get(), &transferred, limit, closeEvent_.get(),
                              [&](OVERLAPPED* overlapped) {
                                return ::ReadFile(pipe_.get(), buffer, size, nullptr, overlapped) != FALSE;
                              });
    *bytesRead = transferred;
    return read || BrokenPipe();
  }

  bool WriteFile(const void* data, uint32_t size, uint32_t* bytesWritten) override {
    *bytesWritten = 0;
    Call call(*this);
    if (!call.entered() || !Connected()) return false;
    const char* next = static_cast<const char*>(data);
    while (*bytesWritten < size) {
      DWORD transferred = 0;
      bool written = RunOverlapped(pipe_.get(), ioEvent_.get(), &transferred, kInfiniteWait,
                                   closeEvent_.get(), [&](OVERLAPPED* overlapped) {
                                     return ::WriteFile(pipe_.get(), next, size - *bytesWritten,
                                                        nullptr, overlapped) != FALSE;
                                   });
      if (!written) return BrokenPipe();
      next += transferred;
      *bytesWritten += transferred;
    }
    return true;
  }

  bool FlushFileBuffers(WaitLimit limit) override {
    Call call(*this);
    if (!call.entered() || !Connected()) return false;
    return flush_.Flush(pipe_.get(), limit, closeEvent_.get());
  }

  bool DisconnectNamedPipe() override {
    Call call(*this);
    if (!call.entered()) return false;
    // Ends a flush that waits for a client who does not read.
    ::DisconnectNamedPipe(pipe_.get());
    flush_.Join();
    state_ = State::kDisconnected;
    return true;
  }

  void CloseHandle() override {
    {
      std::unique_lock<std::mutex> guard(lock_);
      if (closed_) return;
      closed_ = true;
      if (closeEvent_.valid()) ::SetEvent(closeEvent_.get());
      idle_.wait(guard, [this] { return calls_ == 0; });
    }
    ::DisconnectNamedPipe(pipe_.get());
    flush_.Join();
    pipe_.Reset();
  }

 private:
  enum class State { kListening, kConnected, kDisconnected };

  // One call under way; CloseHandle waits until there is none.
  class Call {
   public:
    explicit Call(Win32NamedPipe& pipe) : pipe_(pipe) {
      std::lock_guard<std::mutex> guard(pipe_.lock_);
      entered_ = !pipe_.closed_;
      if (entered_) {
        ++pipe_.calls_;
      } else {
        SetLastError(kErrorInvalidHandle);
      }
    }
    ~Call() {
      if (!entered_) return;
      std::lock_guard<std::mutex> guard(pipe_.lock_);
      if (--pipe_.calls_ == 0) pipe_.idle_.notify_all();
    }
    bool entered() const { return entered_; }

   private:
    Win32NamedPipe& pipe_;
    bool entered_ = false;
  };

  // Reads and writes need a client taken by ConnectNamedPipe.
  bool Connected() {
    if (state_ == State::kListening) return Fail(kErrorPipeListening);
    if (state_ == State::kDisconnected) return Fail(kErrorPipeNotConnected);
    return true;
  }

  // The failure of a read or write, with a client gone named as the broken
  // pipe whatever the system calls it.
  static bool BrokenPipe() {
    uint32_t error = GetLastError();
    if (error == kErrorNoData || error == kErrorPipeNotConnected) SetLastError(kErrorBrokenPipe);
    return false;
  }

  UniqueHandle pipe_;
  UniqueHandle closeEvent_;
  UniqueHandle ioEvent_;
  BoundedFlush flush_;
  State state_ = State::kListening;

  std::mutex lock_;
  std::condition_variable idle_;
  int calls_ = 0;
  bool closed_ = false;
};

class Win32NamedPipeFactory final : public NamedPipeFactory {
 public:
  std::unique_ptr<NamedPipe> CreateNamedPipe(const std::string& name) override {
    std::optional<std::string> native = Win32PipeName(name);
    if (!native) {
      SetLastError(kErrorInvalidName);
      return nullptr;
    }
    SECURITY_ATTRIBUTES security {};
    security.nLength = sizeof security;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorA(kPipeSecurity, SDDL_REVISION_1,
                                                               &descriptor, nullptr)) {
      security.lpSecurityDescriptor = descriptor;
    }
    HANDLE pipe = ::CreateNamedPipeA(
        native->c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kBufferSize,
        kBufferSize, 0, &security);
    DWORD error = ::GetLastError();
    if (descriptor != nullptr) ::LocalFree(descriptor);
    if (pipe == INVALID_HANDLE_VALUE) {
      // Windows refuses a first instance of a pipe that exists already,
      // here or in another process, as access denied.
      SetLastError(error == ERROR_ACCESS_DENIED ? static_cast<DWORD>(kErrorPipeBusy) : error);
      return nullptr;
    }
    auto instance = std::make_unique<Win32NamedPipe>(pipe);
    if (!instance->valid()) {
      SetLastError(::GetLastError());
      return nullptr;
    }
    return instance;
  }
};

}  // namespace

NamedPipeFactory& NamedPipeFactory::Default() {
  static Win32NamedPipeFactory factory;
  return factory;
}

}  // namespace zeltrano
