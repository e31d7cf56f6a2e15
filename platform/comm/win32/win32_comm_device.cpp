// COM devices on the Win32 communications API. The device keeps its own
// receive queue and reports its own comm events; this layer hands the calls
// through and keeps the interface's few promises beyond them (see below).

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/base/win32/windows_api.h"
#include "platform/comm/comm_device.h"
#include "platform/base/win32_error.h"

namespace zeltrano {
namespace {

static_assert(sizeof(DCB) == sizeof(Dcb), "Dcb holds DCB member for member");

class Win32OverlappedEvent final : public OverlappedEvent {
 public:
  explicit Win32OverlappedEvent(HANDLE event) : event_(event) {}
  void Set() override { ::SetEvent(event_.get()); }
  void Reset() override { ::ResetEvent(event_.get()); }
  bool IsSet() const override { return ::WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0; }
  HANDLE handle() const { return event_.get(); }

 private:
  UniqueHandle event_;
};

UniqueHandle NewManualResetEvent() { return UniqueHandle(::CreateEventA(nullptr, TRUE, FALSE, nullptr)); }

bool FailWithSystemError() { return Fail(::GetLastError()); }

class Win32CommDevice final : public CommDevice {
 public:
  Win32CommDevice(HANDLE device, UniqueHandle readEvent, UniqueHandle waitEvent)
      : device_(device), readEvent_(std::move(readEvent)), waitEvent_(std::move(waitEvent)) {}

  ~Win32CommDevice() override {
    // Ends a read or wait that is under way before the handle goes.
    ::CancelIoEx(device_.get(), nullptr);
  }

  bool SetupComm(uint32_t inQueue, uint32_t outQueue) override {
    return ::SetupComm(device_.get(), inQueue, outQueue) || FailWithSystemError();
  }

  bool Purge(uint32_t flags) override {
    return ::PurgeComm(device_.get(), flags) || FailWithSystemError();
  }

  bool SetCommMask(uint32_t mask) override {
    mask_.store(mask);
    return ::SetCommMask(device_.get(), mask) || FailWithSystemError();
  }

  bool SetCommState(const Dcb& dcb) override {
    DCB native {};
    std::memcpy(&native, &dcb, sizeof native);
    native.DCBlength = sizeof native;
    native.fBinary = TRUE;  // Windows knows no other mode
    return ::SetCommState(device_.get(), &native) || FailWithSystemError();
  }

  bool EscapeCommFunction(uint32_t function) override {
    if (::EscapeCommFunction(device_.get(), function)) return true;
    // A device without modem-control lines has nothing to change.
    DWORD error = ::GetLastError();
    if (error == ERROR_NOT_SUPPORTED) return true;
    return Fail(error);
  }

  bool SetCommTimeouts(const CommTimeouts& timeouts) override {
    // Reads never wait for bytes that have not come: a read takes what
    // the queue holds and returns at once, whatever the read timeouts say.
    COMMTIMEOUTS native {};
    native.ReadIntervalTimeout = MAXDWORD;
    native.ReadTotalTimeoutMultiplier = 0;
    native.ReadTotalTimeoutConstant = 0;
    native.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
    native.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
    return ::SetCommTimeouts(device_.get(), &native) || FailWithSystemError();
  }

  bool ClearCommError(uint32_t* errors, ComStat* status) override {
    DWORD nativeErrors = 0;
    COMSTAT nativeStatus {};
    if (!::ClearCommError(device_.get(), &nativeErrors, &nativeStatus)) return FailWithSystemError();
    if (errors != nullptr) *errors = nativeErrors | lineErrors_.exchange(0);
    if (status != nullptr) {
      status->cbInQue = nativeStatus.cbInQue;
      status->cbOutQue = nativeStatus.cbOutQue;
    }
    return true;
  }

  bool ReadFile(void* buffer, uint32_t count, uint32_t* bytesRead, Overlapped& overlapped) override {
    std::lock_guard<std::mutex> guard(readLock_);
    readOverlapped_ = OVERLAPPED{};
    readOverlapped_.hEvent = EventOf(overlapped, readEvent_);
    // A read takes at most what the queue holds, so that it never waits,
    // whatever the driver makes of the timeouts (Wine's overlapped reads
    // wait on an empty queue). The line errors seen on the way are kept
    // for the caller's next ClearCommError.
    DWORD errors = 0;
    COMSTAT queue {};
    if (::ClearCommError(device_.get(), &errors, &queue)) {
      lineErrors_ |= errors;
      count = std::min<uint32_t>(count, queue.cbInQue);
    }
    if (count == 0) {
      ::SetEvent(readOverlapped_.hEvent);
      if (bytesRead != nullptr) *bytesRead = 0;
      overlapped.internal = kErrorSuccess;
      overlapped.internalHigh = 0;
      return true;
    }
    ::ResetEvent(readOverlapped_.hEvent);
    DWORD transferred = 0;
    if (::ReadFile(device_.get(), buffer, count, &transferred, &readOverlapped_)) {
      if (bytesRead != nullptr) *bytesRead = transferred;
      overlapped.internal = kErrorSuccess;
      overlapped.internalHigh = transferred;
      return true;
    }
    DWORD error = ::GetLastError();
    if (bytesRead != nullptr) *bytesRead = 0;
    overlapped.internal = error;  // ERROR_IO_PENDING while the read goes on
    overlapped.internalHigh = 0;
    return Fail(error);
  }

  bool GetOverlappedResult(Overlapped& overlapped, uint32_t* transferred, bool wait) override {
    std::lock_guard<std::mutex> guard(readLock_);
    DWORD count = 0;
    BOOL done = ::GetOverlappedResult(device_.get(), &readOverlapped_, &count, wait ? TRUE : FALSE);
    if (transferred != nullptr) *transferred = count;
    if (done) {
      overlapped.internal = kErrorSuccess;
      overlapped.internalHigh = count;
      return true;
    }
    DWORD error = ::GetLastError();
    if (error != ERROR_IO_INCOMPLETE) overlapped.internal = error;
    return Fail(error);
  }

  bool WaitCommEvent(uint32_t* events) override {
    if (mask_.load() == 0) return Fail(kErrorInvalidParameter);
    OVERLAPPED overlapped {};
    overlapped.hEvent = waitEvent_.get();
    ::ResetEvent(overlapped.hEvent);
    DWORD occurred = 0;
    if (!::WaitCommEvent(device_.get(), &occurred, &overlapped)) {
      DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING) return Fail(error);
      DWORD ignored = 0;
      if (!::GetOverlappedResult(device_.get(), &overlapped, &ignored, TRUE)) {
        // Wine ends the wait of a changed mask as cancelled, Windows as a
        // wait without events: both are the wait that the mask ended.
        if (::GetLastError() != ERROR_OPERATION_ABORTED) return FailWithSystemError();
        occurred = 0;
      }
    }
    *events = occurred & mask_.load();
    return true;
  }

 private:
  // The event of the caller's record, or the device's own when it has none.
  static HANDLE EventOf(const Overlapped& overlapped, const UniqueHandle& fallback) {
    auto* event = dynamic_cast<Win32OverlappedEvent*>(overlapped.event.get());
    return event != nullptr ? event->handle() : fallback.get();
  }

  UniqueHandle device_;
  UniqueHandle readEvent_;
  UniqueHandle waitEvent_;
  std::atomic<uint32_t> mask_{0};
  std::atomic<uint32_t> lineErrors_{0};
  std::mutex readLock_;
  OVERLAPPED readOverlapped_ {};
};

class Win32CommPorts final : public CommPorts {
 public:
  std::unique_ptr<CommDevice> OpenComPort(int32_t port) override {
    std::string path = ComPortDevicePath(port);
    if (path.empty()) {
      SetLastError(kErrorFileNotFound);
      return nullptr;
    }
    HANDLE device = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
      SetLastError(::GetLastError());
      return nullptr;
    }
    UniqueHandle readEvent = NewManualResetEvent();
    UniqueHandle waitEvent = NewManualResetEvent();
    if (!readEvent.valid() || !waitEvent.valid()) {
      SetLastError(::GetLastError());
      ::CloseHandle(device);
      return nullptr;
    }
    return std::make_unique<Win32CommDevice>(device, std::move(readEvent), std::move(waitEvent));
  }

  std::unique_ptr<OverlappedEvent> CreateOverlappedEvent() override {
    HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return nullptr;
    return std::make_unique<Win32OverlappedEvent>(event);
  }
};

}  // namespace

std::string ComPortDevicePath(int32_t port) {
  if (port < 1) return {};
  return "\\\\.\\COM" + std::to_string(port);
}

CommPorts& CommPorts::Default() {
  static Win32CommPorts ports;
  return ports;
}

}  // namespace zeltrano
