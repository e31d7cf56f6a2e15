#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zeltrano {

// Starts a service process and hands it over to the manager: the launcher
// of StartService and of `zeltrano-sc start`.
//
// The launcher claims the service's control endpoint, runs the ImagePath
// with its standard input on /dev/null and its standard output and error
// appended to <state>/services/<Name>.out (when systemd itself runs the
// launcher in the foreground and $JOURNAL_STREAM names the launcher's
// standard output or error, the service inherits the launcher's two
// instead, so that its output reaches the journal), and gives the process
// the handshake socket as descriptor 3, named by ZELTRANO_SERVICE_CONTROLLER
// in its environment. Until the process's StartServiceCtrlDispatcher
// answers the handshake, the launcher itself answers the endpoint
// (START_PENDING; controls refused with ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
// then it passes the listening socket on and waits for the service's first
// status report.
//
// The process's environment is the service's own, never the caller's
// (service_environment.h): a fixed PATH, the system's locale from
// /etc/default/locale, the launcher's ZELTRANO_ROOT, the entries of the
// record's "Environment" value, and NOTIFY_SOCKET and JOURNAL_STREAM only
// when systemd runs the launcher (its SYSTEMD_EXEC_PID names the launcher
// and INVOCATION_ID is set).
//
// The manager never runs two processes of one service: the launcher first
// takes the service's process lock (control_endpoint.h), waiting while a
// previous process still ends, and the process inherits it as descriptor
// kProcessLockFd, which it keeps open until it ends.

// The environment variable that names the handshake descriptor.
inline constexpr char kServiceControllerVariable[] = "ZELTRANO_SERVICE_CONTROLLER";

// The descriptor of the process lock in a service process.
inline constexpr int kProcessLockFd = 4;

struct LaunchRequest {
  std::string serviceName;      // as the record's key spells it
  uint32_t serviceType = 0;     // the record's Type, reported while pending
  std::string imagePath;        // the record's ImagePath
  std::vector<std::string> arguments;  // for ServiceMain, after the name
  std::vector<std::string> environment;  // the record's "Environment" entries
  // The service's NOTIFY_SOCKET where the launcher relays its notifications
  // (notify_relay.h); empty: systemd's own, when systemd runs the launcher.
  std::string notifySocket;
  // Detached: in a session of its own, no child of the caller. Foreground:
  // a child of the caller, for WaitForServiceProcess.
  bool foreground = false;
  // How long a start waits for a previous process of the service that has
  // stopped but not yet ended; ERROR_SERVICE_ALREADY_RUNNING after that.
  std::chrono::milliseconds previousProcessTimeout{30000};
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::milliseconds reportTimeout{30000};
};

struct LaunchResult {
  pid_t pid = -1;
  uint32_t firstState = 0;  // the first reported state; 0 when none came in time
};

// Returns ERROR_SUCCESS once the process has connected, or the Win32 error
// of StartService (service_manager.h): ERROR_SERVICE_ALREADY_RUNNING at
// once while a process of the service answers its endpoint, and after
// `previousProcessTimeout` while one that stopped has not ended. A process
// that did not connect in time is killed, and has ended when this returns
// (unless it outlives a bounded wait).
uint32_t LaunchService(const LaunchRequest& request, LaunchResult* result);

// True when systemd itself runs this process as its unit's process: it
// names the process's pid in SYSTEMD_EXEC_PID and gives an INVOCATION_ID.
// Whoever runs `zeltrano-sc start` from a shell has neither.
bool RunBySystemd();

// Waits for a process started in the foreground to end and returns its
// exit status as the shell shows it (128 + the signal that ended it).
int WaitForServiceProcess(pid_t pid);

}  // namespace zeltrano
