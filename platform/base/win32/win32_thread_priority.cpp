/*
 * Raises the calling thread's priority on Windows; a refusal goes unreported.
 */
#include "platform/base/thread_priority.h"

#include "platform/base/win32/windows_api.h"

namespace zeltrano {

void RaiseThreadPriorityAboveNormal() {
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
}

}  // namespace zeltrano
