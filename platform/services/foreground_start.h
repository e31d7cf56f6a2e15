#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zeltrano {

// Where a foreground start failed: the Win32 call and its error.
struct ForegroundStartFailure {
  std::string call;  // "OpenSCManager" without administrative rights, else "StartService"
  uint32_t error = 0;
};

// How the boot unit runs the installed service `name` (any case): its
// process is a child of the caller, which tells `started` the first state
// the service reported and then waits until the process ends. Returns the
// process's exit status (0 when it ended well), or -1 with `failure` set
// when the service could not be started.
int RunServiceInForeground(const std::string& name, const std::function<void(uint32_t state)>& started,
                           ForegroundStartFailure* failure);

}  // namespace zeltrano
