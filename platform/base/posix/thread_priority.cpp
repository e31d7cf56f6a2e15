#include "platform/base/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace zeltrano {

void RaiseThreadPriorityAboveNormal() {
  // On Linux the nice value of PRIO_PROCESS with a thread id belongs to
  // that thread alone.
  id_t thread = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, thread);
  if (errno != 0) return;
  setpriority(PRIO_PROCESS, thread, nice - 2);
}

}  // namespace zeltrano
