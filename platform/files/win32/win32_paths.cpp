#include "platform/files/paths.h"

#include <cstdlib>
#include <mutex>

#include "platform/base/win32/windows_api.h"
#include "platform/files/win32/win32_protected_folder.h"

// After <windows.h>, which it needs.
#include <shlobj.h>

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

std::string RuntimeFolder() {
  const char* root = std::getenv("ZELTRANO_ROOT");
  if (root != nullptr && root[0] != '\0') return std::string(root) + "/run";
  // The machine's folder for programs' data, as the system names it.
  std::string folder = "C:\\ProgramData";
  PWSTR known = nullptr;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &known))) {
    char path[MAX_PATH] = {};
    if (::WideCharToMultiByte(CP_ACP, 0, known, -1, path, sizeof path, nullptr, nullptr) > 0) folder = path;
  }
  ::CoTaskMemFree(known);
  return folder + "\\Zeltrano";
}

bool MakeRuntimeFolder() {
  // The folder above is the system's (or the tests' root); only the
  // runtime folder itself is the service's.
  const std::string folder = RuntimeFolder();
  const size_t cut = folder.find_last_of("\\/");
  if (cut != std::string::npos && cut > 0 && !MakeFolders(folder.substr(0, cut), 0755)) return false;
  return MakeProtectedFolder(folder);
}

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
