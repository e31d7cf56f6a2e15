#pragma once

#include <string>
#include <string_view>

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
};

// The unit file: runs `<launcher> start <Name> --foreground` at boot (the
// launcher stays in the foreground while the service lives, so systemd
// follows it), stops with `<launcher> stop <Name>`, wanted by
// multi-user.target. Every path and name is quoted and escaped, so no byte
// of them acts as a specifier, variable or separator.
std::string SystemdUnitText(const SystemdUnitSpec& spec);

}  // namespace zeltrano
