// COM devices on Linux ttys. The receive queue is a buffer of this layer:
// bytes move into it from the tty when a wait for comm events wakes and
// when ClearCommError or ReadFile look for input, and every byte that
// enters it is matched against the event mask there, so the count of
// waiting bytes and EV_RXFLAG are exact. A wait sleeps in poll() on the tty
// and on an eventfd that SetCommMask signals. Line settings and modem
// lines reach the tty through a TtyDriver.

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/base/posix/unique_fd.h"
#include "platform/base/win32_error.h"
#include "platform/comm/comm_device.h"
#include "platform/comm/posix/dcb_termios.h"
#include "platform/comm/posix/tty_comm_ports.h"
#include "platform/files/paths.h"

namespace zeltrano {
namespace {

constexpr uint32_t kDefaultQueueSize = 4096;

class FlagEvent final : public OverlappedEvent {
 public:
  void Set() override { set_.store(true, std::memory_order_release); }
  void Reset() override { set_.store(false, std::memory_order_release); }
  bool IsSet() const override { return set_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> set_{false};
};

class TtyCommDevice final : public CommDevice {
 public:
  TtyCommDevice(TtyDriver& driver, UniqueFd fd, UniqueFd wakeFd)
      : driver_(driver), fd_(std::move(fd)), wakeFd_(std::move(wakeFd)), queue_(kDefaultQueueSize) {
    serial_icounter_struct counts {};
    if (ioctl(fd_.get(), TIOCGICOUNT, &counts) == 0) {
      lastCounts_ = counts;
    } else {
      hasCounters_ = false;  // a pseudo-terminal or a USB adapter without line counters
    }
  }

  ~TtyCommDevice() override {
    // Exclusive mode outlives this descriptor when someone else still holds
    // the tty (the far end of a pseudo-terminal does): give it back.
    ioctl(fd_.get(), TIOCNXCL);
  }

  bool SetupComm(uint32_t inQueue, uint32_t) override {
    if (inQueue == 0) return Fail(kErrorInvalidParameter);
    std::lock_guard<std::mutex> guard(lock_);
    Compact();
    queue_.resize(std::max<size_t>(inQueue, size_));
    return true;
  }

  bool Purge(uint32_t flags) override {
    std::lock_guard<std::mutex> guard(lock_);
    if ((flags & PURGE_RXCLEAR) != 0) {
      head_ = 0;
      size_ = 0;
      if (!failed_ && ioctl(fd_.get(), TCFLSH, TCIFLUSH) != 0) return FailFromErrno();
    }
    if ((flags & PURGE_TXCLEAR) != 0 && !failed_ && ioctl(fd_.get(), TCFLSH, TCOFLUSH) != 0) {
      return FailFromErrno();
    }
    return true;  // nothing runs that an abort could end
  }

  bool SetCommMask(uint32_t mask) override {
    std::lock_guard<std::mutex> guard(lock_);
    mask_ = mask;
    history_ = 0;
    ++maskGeneration_;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wakeFd_.get(), &one, sizeof one);
    return true;
  }

  bool SetCommState(const Dcb& dcb) override {
    std::lock_guard<std::mutex> guard(lock_);
    termios2 current {};
    if (!driver_.GetSettings(fd_.get(), &current)) return FailFromErrno();
    termios2 wanted {};
    if (!TermiosFromDcb(dcb, current, &wanted)) return Fail(kErrorInvalidParameter);
    uint32_t refusal = kErrorInvalidParameter;
    termios2 reported {};
    if (!driver_.SetSettings(fd_.get(), wanted)) {
      refusal = Win32ErrorFromErrno(errno);
    } else if (!driver_.GetSettings(fd_.get(), &reported)) {
      refusal = Win32ErrorFromErrno(errno);
    } else if (TermiosLineSettingsTaken(wanted, reported)) {
      eventChar_ = dcb.EvtChar;
      SetModemLineLocked(TIOCM_DTR, dcb.DtrControl() != DTR_CONTROL_DISABLE);
      // A toggled RTS is up only while sending, and nothing is ever sent.
      SetModemLineLocked(TIOCM_RTS, dcb.RtsControl() == RTS_CONTROL_ENABLE ||
                                        dcb.RtsControl() == RTS_CONTROL_HANDSHAKE);
      return true;
    }
    // The driver may have taken part of it (a rate of its own): back to the
    // rate and line settings from before, binary whatever else has changed
    // the tty since.
    driver_.SetSettings(fd_.get(), RawTermios(current));
    return Fail(refusal);
  }

  bool EscapeCommFunction(uint32_t function) override {
    int line;
    bool raise;
    switch (function) {
      case SETDTR: line = TIOCM_DTR; raise = true; break;
      case CLRDTR: line = TIOCM_DTR; raise = false; break;
      case SETRTS: line = TIOCM_RTS; raise = true; break;
      case CLRRTS: line = TIOCM_RTS; raise = false; break;
      default: return Fail(kErrorInvalidParameter);
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (SetModemLineLocked(line, raise)) return true;
    return FailFromErrno();
  }

  bool SetCommTimeouts(const CommTimeouts& timeouts) override {
    std::lock_guard<std::mutex> guard(lock_);
    timeouts_ = timeouts;
    return true;
  }

  bool ClearCommError(uint32_t* errors, ComStat* status) override {
    std::lock_guard<std::mutex> guard(lock_);
    PullLocked();
    ReadLineErrorsLocked();
    if (errors != nullptr) *errors = lineErrors_;
    lineErrors_ = 0;
    if (status != nullptr) {
      status->cbInQue = static_cast<uint32_t>(size_);
      status->cbOutQue = 0;  // nothing is ever written through this layer
    }
    if (failed_ && size_ == 0) return Fail(failure_);
    return true;
  }

  bool ReadFile(void* buffer, uint32_t count, uint32_t* bytesRead,
                Overlapped& overlapped) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (overlapped.event) overlapped.event->Reset();
    if (size_ < count) PullLocked();
    size_t taken = std::min<size_t>(count, size_);
    if (taken == 0 && count != 0 && failed_) {
      overlapped.internal = failure_;
      overlapped.internalHigh = 0;
      if (bytesRead != nullptr) *bytesRead = 0;
      return Fail(failure_);
    }
    std::memcpy(buffer, queue_.data() + head_, taken);
    head_ += taken;
    size_ -= taken;
    if (size_ == 0) head_ = 0;
    overlapped.internal = kErrorSuccess;
    overlapped.internalHigh = static_cast<uint32_t>(taken);
    if (overlapped.event) overlapped.event->Set();
    if (bytesRead != nullptr) *bytesRead = static_cast<uint32_t>(taken);
    return true;
  }

  bool GetOverlappedResult(Overlapped& overlapped, uint32_t* transferred, bool) override {
    // Reads complete within ReadFile, so there is never one to wait for.
    if (transferred != nullptr) *transferred = overlapped.internalHigh;
    if (overlapped.internal != kErrorSuccess) return Fail(overlapped.internal);
    return true;
  }

  bool WaitCommEvent(uint32_t* events) override {
    std::unique_lock<std::mutex> guard(lock_);
    if (mask_ == 0) return Fail(kErrorInvalidParameter);
    const uint64_t generation = maskGeneration_;
    for (;;) {
      if (generation != maskGeneration_) {
        *events = 0;
        return true;
      }
      if ((history_ & mask_) != 0) {
        *events = history_ & mask_;
        history_ = 0;
        return true;
      }
      if (failed_) return Fail(failure_);

      pollfd fds[2] = {{wakeFd_.get(), POLLIN, 0}, {fd_.get(), 0, 0}};
      // With the queue full, input stays in the tty until the queue is read.
      if (size_ < queue_.size()) fds[1].events = POLLIN;
      guard.unlock();
      int ready = poll(fds, 2, -1);
      int pollError = errno;
      guard.lock();
      if (ready < 0) {
        if (pollError == EINTR) continue;
        return Fail(Win32ErrorFromErrno(pollError));
      }
      if (fds[0].revents != 0) {
        uint64_t count;
        [[maybe_unused]] ssize_t drained = read(wakeFd_.get(), &count, sizeof count);
      }
      if ((fds[1].revents & POLLIN) != 0) PullLocked();
      if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        PullLocked();
        MarkFailedLocked(EIO);
      }
    }
  }

 private:
  // True also where the device has no modem-control lines (a
  // pseudo-terminal), which ignores them.
  bool SetModemLineLocked(int line, bool raise) {
    if (driver_.SetModemLines(fd_.get(), line, raise)) return true;
    return errno == ENOTTY || errno == EINVAL;
  }

  void Compact() {
    if (head_ == 0) return;
    std::memmove(queue_.data(), queue_.data() + head_, size_);
    head_ = 0;
  }

  void MarkFailedLocked(int error) {
    if (failed_) return;
    failed_ = true;
    failure_ = Win32ErrorFromErrno(error);
  }

  // Moves what the tty holds into the receive queue, as far as it has room,
  // and records the comm events of the new bytes.
  void PullLocked() {
    if (failed_) return;
    Compact();
    while (size_ < queue_.size()) {
      size_t room = queue_.size() - size_;
      char* tail = queue_.data() + size_;
      ssize_t got = read(fd_.get(), tail, room);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) MarkFailedLocked(errno);
        return;
      }
      if (got == 0) return;  // nothing there; a hang-up shows in poll()
      uint32_t seen = EV_RXCHAR;
      if (std::memchr(tail, eventChar_, static_cast<size_t>(got)) != nullptr) seen |= EV_RXFLAG;
      history_ |= seen & mask_;
      size_ += static_cast<size_t>(got);
      if (static_cast<size_t>(got) < room) return;  // the tty had no more
    }
  }

  void ReadLineErrorsLocked() {
    if (!hasCounters_ || failed_) return;
    serial_icounter_struct counts {};
    if (ioctl(fd_.get(), TIOCGICOUNT, &counts) != 0) return;
    if (counts.buf_overrun != lastCounts_.buf_overrun) lineErrors_ |= CE_RXOVER;
    if (counts.overrun != lastCounts_.overrun) lineErrors_ |= CE_OVERRUN;
    if (counts.parity != lastCounts_.parity) lineErrors_ |= CE_RXPARITY;
    if (counts.frame != lastCounts_.frame) lineErrors_ |= CE_FRAME;
    if (counts.brk != lastCounts_.brk) lineErrors_ |= CE_BREAK;
    lastCounts_ = counts;
  }

  std::mutex lock_;
  TtyDriver& driver_;
  const UniqueFd fd_;
  const UniqueFd wakeFd_;
  std::vector<char> queue_;  // the receive queue: size_ bytes from head_
  size_t head_ = 0;
  size_t size_ = 0;
  uint32_t mask_ = 0;
  uint32_t history_ = 0;  // events of the mask seen since the last wait
  uint64_t maskGeneration_ = 0;
  char eventChar_ = 0;
  bool failed_ = false;
  uint32_t failure_ = kErrorSuccess;
  bool hasCounters_ = true;
  serial_icounter_struct lastCounts_ {};
  uint32_t lineErrors_ = 0;
  CommTimeouts timeouts_;
};

class TtyCommPorts final : public CommPorts {
 public:
  explicit TtyCommPorts(TtyDriver& driver) : driver_(driver) {}

  std::unique_ptr<CommDevice> OpenComPort(int32_t port) override {
    std::string path = ComPortDevicePath(port);
    if (path.empty()) {
      SetLastError(kErrorFileNotFound);
      return nullptr;
    }
    UniqueFd device(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    const int fd = device.get();
    if (fd < 0) {
      SetLastErrorFromErrno(errno);
      return nullptr;
    }
    int error = 0;
    termios2 settings {};
    if (!driver_.GetSettings(fd, &settings)) {
      error = errno == EINVAL ? ENOTTY : errno;  // not a serial device
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      error = errno == EWOULDBLOCK ? EBUSY : errno;  // another opener holds it
    } else if (!driver_.SetSettings(fd, RawTermios(settings))) {
      // A tty fresh from its last close is in cooked mode: it would echo
      // every byte back to the receiver and turn CR into LF. No later
      // refusal of a line setting may leave it so.
      error = errno;
    }
    UniqueFd wake(error == 0 ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1);
    if (error == 0 && !wake) error = errno;
    if (error != 0) {
      SetLastErrorFromErrno(error);
      return nullptr;
    }
    // Refuses later opens by processes that do not take the lock; root
    // passes this, which is what the lock above is for.
    ioctl(fd, TIOCEXCL);
    return std::make_unique<TtyCommDevice>(driver_, std::move(device), std::move(wake));
  }

  std::unique_ptr<OverlappedEvent> CreateOverlappedEvent() override {
    return std::make_unique<FlagEvent>();
  }

 private:
  TtyDriver& driver_;
};

}  // namespace

bool TtyDriver::GetSettings(int fd, termios2* settings) { return ioctl(fd, TCGETS2, settings) == 0; }

bool TtyDriver::SetSettings(int fd, const termios2& settings) {
  return ioctl(fd, TCSETS2, &settings) == 0;
}

bool TtyDriver::SetModemLines(int fd, int lines, bool raise) {
  return ioctl(fd, raise ? TIOCMBIS : TIOCMBIC, &lines) == 0;
}

TtyDriver& TtyDriver::Kernel() {
  static TtyDriver driver;
  return driver;
}

std::unique_ptr<CommPorts> NewTtyCommPorts(TtyDriver& driver) {
  return std::make_unique<TtyCommPorts>(driver);
}

std::string ComPortDevicePath(int32_t port) {
  if (port < 1) return {};
  std::string link = StateFolder() + "/dosdevices/com" + std::to_string(port);
  struct stat info {};
  if (lstat(link.c_str(), &info) == 0) return link;
  return "/dev/ttyS" + std::to_string(port - 1);
}

CommPorts& CommPorts::Default() {
  static TtyCommPorts ports(TtyDriver::Kernel());
  return ports;
}

}  // namespace zeltrano
