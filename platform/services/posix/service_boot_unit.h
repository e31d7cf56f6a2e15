#pragma once

#include <optional>
#include <string>

namespace zeltrano {

// The systemd units that start automatically started services at boot.

// The folder for the units, when systemd runs the machine: without
// ZELTRANO_ROOT, /etc/systemd/system when /run/systemd/system exists; with
// it, <state>/systemd/system when that folder exists (made by whoever wants
// to see the units of a relocated machine; the real systemd is never
// touched then).
std::optional<std::string> BootUnitFolder();

// Writes the unit of `serviceName` into the folder and links it from
// multi-user.target.wants, so that it runs at the next boot; the launcher is
// the zeltrano-sc beside the running executable. Nothing happens where
// systemd does not run. Returns ERROR_SUCCESS or the Win32 error of the
// failed file operation.
uint32_t InstallBootUnit(const std::string& serviceName, const std::string& displayName);

// Removes the unit and its link; nothing happens where there is none.
void RemoveBootUnit(const std::string& serviceName);

}  // namespace zeltrano
