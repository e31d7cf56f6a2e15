/*
 * Names a service's files below the runtime and state folders, prepares the endpoint folder and
 * decides who counts as an administrator. The path functions join the name in unchanged and create
 * nothing.
 */
#include "platform/services/posix/service_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/base/posix/unique_fd.h"
#include "platform/files/paths.h"
#include "platform/services/service_account.h"

namespace zeltrano {

std::string ServiceEndpointFolder() { return RuntimeFolder() + "/services"; }

std::string ServiceEndpointPath(const std::string& name) {
  return ServiceEndpointFolder() + "/" + name;
}

std::string ServiceLockPath(const std::string& name) {
  return ServiceEndpointFolder() + "/" + name + ".lock";
}

std::string ServiceProcessLockPath(const std::string& name) {
  return ServiceEndpointFolder() + "/" + name + ".process";
}

std::string ServiceOutputPath(const std::string& name) {
  return StateFolder() + "/services/" + name + ".out";
}

bool MakeServiceEndpointFolder() {
  if (!MakeFolders(RuntimeFolder(), 0755)) return false;
  // Every user may reach an endpoint whose name it knows, to query the
  // service; nobody but its owner may list the folder. A folder made before
  // with fewer rights gets these.
  if (!MakeFolders(ServiceEndpointFolder(), 0711)) return false;
  // Owner and mode are handled through one descriptor, so the folder checked is the folder
  // changed, and O_NOFOLLOW refuses a link in its place. Failing here does not change the result.
  UniqueFd folder(open(ServiceEndpointFolder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (folder && fstat(folder.get(), &info) == 0 && info.st_uid == geteuid()) fchmod(folder.get(), 0711);
  return true;
}

bool HasAdministrativeRights() {
  if (std::optional<ServiceAccount> account = FindServiceAccount();
      account && account->uid != 0 && account->uid == geteuid()) {
    return true;
  }
  std::string path = StateFolder();
  // Climbs to the nearest existing path: if /var/lib/z is missing and /var/lib exists, the rights
  // on /var/lib decide. Errors other than ENOENT mean no.
  while (true) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
      // Creating an entry in a folder needs both write and search rights.
      return S_ISDIR(info.st_mode) &&
             faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    }
    if (errno != ENOENT) return false;
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
      // A relative path without a slash lies in the working directory.
      path = ".";
    } else if (slash == 0) {
      if (path == "/") return false;
      path = "/";
    } else {
      path.resize(slash);
    }
  }
}

}  // namespace zeltrano
