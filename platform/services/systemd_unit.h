#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zeltrano {

// The systemd unit that starts a service at boot through the same launcher
// and handshake as `zeltrano-sc start`.

// The unit's file name: the service name with every byte outside
// [A-Za-z0-9:_.-] (and a leading '.') written as \xHH, then ".service".
std::string SystemdUnitName(std::string_view serviceName);

struct SystemdUnitSpec {
  std::string serviceName;
  std::string displayName;
  std::string launcherPath;  // the zeltrano-sc program
  std::string root;          // ZELTRANO_ROOT for the service, or empty
  std::string stateFolder;   // absolute paths, writable for the service
  std::string runtimeFolder;
  std::string logFolder;     // the log files' folder
  // The service account (service_account.h) where it is not root: the
  // unit runs as that user and group (by name where the name is plain,
  // else by number), with CAP_SYS_TIME and CAP_SYS_NICE as its ambient
  // capabilities. A user id of 0: root.
  uint32_t userId = 0;
  uint32_t groupId = 0;
  std::string user;
  std::string group;
};

// The unit file: runs `<launcher> start <Name> --foreground` at boot (the
// launcher stays in the foreground while the service lives, so systemd
// follows it), stops with `<launcher> stop <Name>`, wanted by
// multi-user.target. Every path and name is quoted and escaped, so no byte
// of them acts as a specifier, variable or separator.
//
// Type=notify with NotifyAccess=main: the service process, a child of the
// launcher, tells systemd through the launcher (notify_relay.h) when it is ready, reloading (a pause up to the
// continue), stopping, and the receiver's status. Restarted on failure.
// Sandboxed as far as every feature allows: the file system read-only but
// for the state, runtime and log folders (a runtime folder directly below
// /run is made by systemd and kept across restarts, since /run is a fresh
// tmpfs at boot), no home folders, a private /tmp, no new privileges, Unix
// sockets only, devices limited to serial ports (ttyS, ttyUSB, ttyACM) and
// pseudo-terminals, and of the capabilities only CAP_SYS_TIME (setting the
// clock) and CAP_SYS_NICE (raising the receiver thread's priority); no
// network (Unix sockets with a path work across it), kernel tunables,
// modules, logs and control groups read-only, no namespaces, realtime
// scheduling or set-user-ID files, only other processes' /proc hidden, the
// system calls of services and the clock's. `ExecReload=` pauses and
// continues the service, which reads its settings again.
std::string SystemdUnitText(const SystemdUnitSpec& spec);

}  // namespace zeltrano
