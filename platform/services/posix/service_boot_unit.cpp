/*
 * Installs and removes the systemd unit through which a service starts at boot. BootUnitFolder
 * decides whether there is a folder to work in, and without one the other two entry points end
 * quietly. The link in multi-user.target.wants is made after the unit it points to and removed
 * before it.
 */
#include "platform/services/posix/service_boot_unit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/win32_error.h"
#include "platform/files/paths.h"
#include "platform/services/service_account.h"
#include "platform/services/systemd_unit.h"

namespace zeltrano {
namespace {

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// An empty ZELTRANO_ROOT counts as unset.
bool Relocated() {
  const char* root = std::getenv("ZELTRANO_ROOT");
  return root != nullptr && root[0] != '\0';
}

// A program at /opt/z/bin/server gives /opt/z/bin/zeltrano-sc; a program name without a slash
// gives ./zeltrano-sc.
std::string LauncherPath() {
  std::string program = GetModuleFileName();
  size_t slash = program.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string(".") : program.substr(0, slash);
  return folder + "/zeltrano-sc";
}

// Replaces `path` with `text` as a whole: a reader sees the old file or the
// new one.
uint32_t WriteFileAtomically(const std::string& path, const std::string& text) {
  // The temporary file lies beside the target because rename replaces a file atomically only
  // within one file system.
  std::string temporary = path + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      // close and unlink may change errno, so it is kept first.
      int error = errno;
      close(fd);
      unlink(temporary.c_str());
      return Win32ErrorFromErrno(error);
    }
    done += static_cast<size_t>(written);
  }
  // close can still report a failed write, so it comes before rename: a file with such an error
  // does not replace the old one.
  if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    unlink(temporary.c_str());
    return Win32ErrorFromErrno(error);
  }
  return kErrorSuccess;
}

}  // namespace

std::optional<std::string> BootUnitFolder() {
  if (Relocated()) {
    std::string folder = StateFolder() + "/systemd/system";
    if (IsFolder(folder)) return folder;
    return std::nullopt;
  }
  if (IsFolder("/run/systemd/system")) return std::string("/etc/systemd/system");
  return std::nullopt;
}

uint32_t InstallBootUnit(const std::string& serviceName, const std::string& displayName) {
  std::optional<std::string> folder = BootUnitFolder();
  if (!folder) return kErrorSuccess;
  SystemdUnitSpec spec;
  spec.serviceName = serviceName;
  spec.displayName = displayName;
  spec.launcherPath = LauncherPath();
  if (Relocated()) spec.root = StateFolder();
  spec.stateFolder = StateFolder();
  spec.runtimeFolder = RuntimeFolder();
  spec.logFolder = LogFolderPath();
  // Without an account, or with one whose uid is 0, the user and group fields keep their defaults.
  if (std::optional<ServiceAccount> account = FindServiceAccount(); account && account->uid != 0) {
    spec.userId = account->uid;
    spec.groupId = account->gid;
    spec.user = account->name;
    spec.group = account->group;
  }
  std::string unit = SystemdUnitName(serviceName);
  if (uint32_t error = WriteFileAtomically(*folder + "/" + unit, SystemdUnitText(spec))) {
    return error;
  }
  std::string wants = *folder + "/multi-user.target.wants";
  if (!MakeFolders(wants, 0755)) return Win32ErrorFromErrno(errno);
  std::string link = wants + "/" + unit;
  // symlink fails when the name exists, so a link from an earlier install goes first. A missing
  // link is the normal case, and the result is ignored.
  unlink(link.c_str());
  // The target is relative to the link's own folder: multi-user.target.wants/x points to ../x, the
  // unit just written.
  if (symlink(("../" + unit).c_str(), link.c_str()) != 0) return Win32ErrorFromErrno(errno);
  return kErrorSuccess;
}

void RemoveBootUnit(const std::string& serviceName) {
  std::optional<std::string> folder = BootUnitFolder();
  if (!folder) return;
  std::string unit = SystemdUnitName(serviceName);
  unlink((*folder + "/multi-user.target.wants/" + unit).c_str());
  unlink((*folder + "/" + unit).c_str());
}

}  // namespace zeltrano
