#pragma once

namespace zeltrano {

// Raises the calling thread one step above the normal priority
// (THREAD_PRIORITY_ABOVE_NORMAL). Only a process with the right to raise
// priorities (root, for a service) gets it; elsewhere the thread keeps the
// normal priority, which is no fault.
void RaiseThreadPriorityAboveNormal();

}  // namespace zeltrano
