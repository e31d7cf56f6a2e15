/*
 * Builds the program's folder paths from ZELTRANO_ROOT, read afresh on each call, or from fixed
 * system paths when it is unset or empty. The executable's path comes from /proc/self/exe unless
 * an override, shared under a mutex, replaces it. MakeFolders does the creating for the runtime
 * and log folders.
 */
#include "platform/base/posix/unique_fd.h"
#include "platform/files/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace zeltrano {
namespace {

std::mutex overrideLock;
std::string moduleOverride;

}  // namespace

std::string StateFolder() {
  const char* root = std::getenv("ZELTRANO_ROOT");
  if (root != nullptr && root[0] != '\0') return root;
  return "/var/lib/zeltrano";
}

std::string RuntimeFolder() {
  const char* root = std::getenv("ZELTRANO_ROOT");
  if (root != nullptr && root[0] != '\0') return std::string(root) + "/run";
  return "/run/zeltrano";
}

bool MakeRuntimeFolder() { return MakeFolders(RuntimeFolder(), 0755); }

std::string LogFolderPath() {
  const char* root = std::getenv("ZELTRANO_ROOT");
  if (root != nullptr && root[0] != '\0') return std::string(root) + "/log";
  return "/var/log/zeltrano";
}

std::string LogFolder() {
  std::string folder = LogFolderPath();
  // The result is not passed on: the caller gets the path even when the folder could not be made.
  MakeFolders(folder, 0755);
  return folder + "/";
}

std::string ProgramFolder() {
  std::string folder = StateFolder() + "/";
  std::string path = GetModuleFileName();
  size_t slash = path.rfind('/');
  // "/opt/z/tool" gives "/opt/z/"; "/tool" has its only slash at 0 and keeps the fallback.
  if (slash != std::string::npos && slash != 0) folder = path.substr(0, slash + 1);
  return folder;
}

std::string GetModuleFileName() {
  {
    std::lock_guard<std::mutex> guard(overrideLock);
    if (!moduleOverride.empty()) return moduleOverride;
  }
  char buffer[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

void SetModuleFileNameForTesting(const std::string& path) {
  std::lock_guard<std::mutex> guard(overrideLock);
  moduleOverride = path;
}

bool MakeFolders(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  // The search starts at 1 to skip the root: "/a/b" makes "/a", then "/a/b", where no further
  // slash ends the loop.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), static_cast<mode_t>(mode)) == 0) {
      // The umask may have cleared bits of `mode`: set them on the new folder
      // (through the folder itself, never through a link put in its place).
      UniqueFd folder(open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!folder || fchmod(folder.get(), static_cast<mode_t>(mode)) != 0) return false;
    } else if (errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) break;
  }
  // EEXIST also comes for a plain file, so the last word is what stands at the full path, links
  // followed.
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace zeltrano
