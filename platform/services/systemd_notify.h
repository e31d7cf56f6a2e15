#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zeltrano {

// The messages a service sends to systemd when systemd runs it with
// Type=notify: newline-separated assignments in one datagram.

// The message for a service's move from state `previous` (0 before its
// first report) to `current`, or empty when systemd need not hear of it:
// "READY=1" on reaching RUNNING; "RELOADING=1" with MONOTONIC_USEC=<now>
// on leaving RUNNING for a pause (pause pending, paused, continue pending),
// so that a pause and the continue after it read as one reload that ends
// with the next "READY=1"; "STOPPING=1" on the first of stop pending and
// stopped.
std::string SystemdStateNotification(uint32_t previous, uint32_t current,
                                     uint64_t monotonicMicroseconds);

// "STATUS=<text>", the text on one line (line breaks become spaces).
std::string SystemdStatusNotification(std::string_view utf8Text);

// True when `message` holds only what a service tells systemd of itself:
// lines READY=1, RELOADING=1, STOPPING=1, STATUS=<text> and
// MONOTONIC_USEC=<digits>, at least one. Anything else (MAINPID=, the file
// descriptor store, watchdog settings) is the launcher's to say, not the
// service process's.
bool IsServiceNotification(std::string_view message);

// The environment variable in which systemd names its notification socket.
inline constexpr char kNotifySocketVariable[] = "NOTIFY_SOCKET";

// Sends `message` as one datagram to the Unix socket that $NOTIFY_SOCKET
// names: a path, or an abstract name written with a leading '@'. True when
// it was sent (never waiting for room in the socket); false without the
// variable (nothing is sent then), with a name of another kind, or when the
// send fails.
bool SendSystemdNotification(const std::string& message);

}  // namespace zeltrano
