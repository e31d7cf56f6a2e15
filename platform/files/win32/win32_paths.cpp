#include "platform/files/paths.h"

#include <cstdlib>
#include <mutex>

#include "platform/base/win32/windows_api.h"

namespace zeltrano {
namespace {

std::mutex overrideLock;
std::string moduleOverride;

// Without ZELTRANO_ROOT the state folder is the folder that the system
// calls "C:\"; Windows keeps the registry, the devices and the pipes itself.
std::string RootOrDefault() {
  const char* root = std::getenv("ZELTRANO_ROOT");
  if (root != nullptr && root[0] != '\0') return root;
  return "C:";
}

bool IsFolder(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string StateFolder() { return RootOrDefault(); }

std::string RuntimeFolder() { return RootOrDefault() + "/run"; }

std::string ProgramFolder() {
  // Windows' own separator, as GetModuleFileNameA writes it; a path named
  // for a test may use '/'.
  std::string folder = StateFolder() + "\\";
  std::string path = GetModuleFileName();
  size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos && slash != 0) folder = path.substr(0, slash + 1);
  return folder;
}

std::string LogFolder() { return ProgramFolder(); }

std::string LogFolderPath() {
  std::string folder = ProgramFolder();
  if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

std::string GetModuleFileName() {
  {
    std::lock_guard<std::mutex> guard(overrideLock);
    if (!moduleOverride.empty()) return moduleOverride;
  }
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path;
}

void SetModuleFileNameForTesting(const std::string& path) {
  std::lock_guard<std::mutex> guard(overrideLock);
  moduleOverride = path;
}

bool MakeFolders(const std::string& path, unsigned /*mode*/) {
  // Windows folders take their access from the folder they are made in.
  if (path.empty()) return false;
  for (size_t slash = path.find_first_of("/\\", 1);; slash = path.find_first_of("/\\", slash + 1)) {
    std::string prefix = path.substr(0, slash);
    bool drive = prefix.size() == 2 && prefix[1] == ':';
    if (!drive && !::CreateDirectoryA(prefix.c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return false;
    }
    if (slash == std::string::npos) break;
  }
  return IsFolder(path);
}

}  // namespace zeltrano
