#pragma once

namespace zeltrano {

// Lets the Qt event loop of the calling thread (the main thread, after the
// Qt application is made) serve what RunMainLoop serves otherwise: the
// thread's windows, including inside modal loops, and the main-thread
// timers. While the thread waits in a send, Qt's loop keeps running for
// everything but input and window messages. Once per thread; later calls
// do nothing.
void ServeMainThreadInQtEventLoop();

}  // namespace zeltrano
