#pragma once

namespace zeltrano {

// The main thread's own event loop, for a process that runs no Qt: it
// serves the main thread's windows (window_system.h) and the main-thread
// timers (TimerFactory::Default) until QuitMainLoop. While the main thread
// waits in a send, the windows' messages wait; on POSIX the timers go on
// meanwhile, as they do inside Qt's event loop, while Windows holds its
// window timers back as well.

// Serves the main thread until QuitMainLoop; returns the code given there.
// Main thread only.
int RunMainLoop();

// Lets RunMainLoop return `code` once the work at hand is done. Any thread;
// a quit before RunMainLoop makes the next run return at once.
void QuitMainLoop(int code);

}  // namespace zeltrano
