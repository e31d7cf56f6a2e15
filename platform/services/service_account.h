#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zeltrano {

// The account that services run as on a POSIX machine: the owner of the
// runtime folder. That is root where root made the folder, and the system
// account `_zeltrano` where the Debian package made it; that account owns
// the log folder and the services' output folder (<state>/services) too,
// while the state folder and the registry in it stay root's, so that no
// file that root's tools write lies in a folder of the account.
struct ServiceAccount {
  uint32_t uid = 0;
  uint32_t gid = 0;    // the account's primary group
  std::string name;    // the user's name, or its number where it has none
  std::string group;   // the primary group's name, or its number
};

// The name of user `uid` in the account database, or its number where it
// has none.
std::string UserName(uint32_t uid);

// The runtime folder's owner; nullopt while the folder does not exist.
std::optional<ServiceAccount> FindServiceAccount();

// Where the process runs as root and the service account is another one,
// makes the process that account for good: its primary and supplementary
// groups from the account database, its user id, and of root's
// capabilities only CAP_SYS_TIME ("Time Sync") and CAP_SYS_NICE (the
// receiver thread's priority), as far as the bounding set holds them, kept
// as ambient capabilities, so that every service process it starts has them
// too. Nothing changes where the process is not root, where root owns the
// runtime folder or where that folder does not exist. ERROR_SUCCESS, or the
// Win32 error of the step that failed; after a failure the process must not
// go on to start a service.
uint32_t BecomeServiceAccount();

}  // namespace zeltrano
