#pragma once

// POSIX only: a stand-in for timerfd_settime, for the tests of timers whose
// arming the system refuses.

#include <sys/timerfd.h>

#include <atomic>
#include <cerrno>

namespace zeltrano {

// How many of the next calls RefusingTimerSetTime refuses.
inline std::atomic<int> timerSetRefusals{0};

// Refuses (ENOMEM) while timerSetRefusals is above 0, counting it down;
// otherwise sets the descriptor's time.
inline int RefusingTimerSetTime(int fd, int flags, const itimerspec* value, itimerspec* old) {
  if (timerSetRefusals > 0) {
    --timerSetRefusals;
    errno = ENOMEM;
    return -1;
  }
  return timerfd_settime(fd, flags, value, old);
}

}  // namespace zeltrano
