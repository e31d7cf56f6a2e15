#pragma once

#include <cstdint>
#include <string>

namespace zeltrano {

// One sample of chrony's "refclock SOCK" protocol: at the system time
// `seconds` + `microseconds` (Unix time) the true time was that time plus
// `offset`, so `offset` is true time minus system time, in seconds.
struct RefclockSample {
  int64_t seconds = 0;
  int64_t microseconds = 0;  // 0 to 999999
  double offset = 0;
  int32_t leap = 0;  // 0 normal, 1 a leap second is inserted, 2 deleted
};

// The datagram socket through which samples go to a time daemon that
// listens on a Unix datagram socket at `path`. Sending never waits: a
// sample that cannot go (no listener, a full queue) is dropped.
class RefclockSocket {
 public:
  explicit RefclockSocket(std::string path);
  ~RefclockSocket();
  RefclockSocket(const RefclockSocket&) = delete;
  RefclockSocket& operator=(const RefclockSocket&) = delete;

  // Sends the sample as chrony's datagram (struct timeval tv, double
  // offset, int pulse 0, int leap, int pad, int magic 0x534f434b, native
  // layout). True when it went; false with the system's reason in `error`.
  bool Send(const RefclockSample& sample, std::string& error);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace zeltrano
