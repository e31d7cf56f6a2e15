#include "platform/files/win32/win32_protected_folder.h"

#include "platform/base/win32/windows_api.h"

// After <windows.h>, which they need.
#include <aclapi.h>
#include <sddl.h>

namespace zeltrano {
namespace {

// The SID of the process's own account; empty when it cannot be read.
std::string OwnAccountSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::string buffer(256, '\0');
  DWORD size = 0;
  bool read = ::GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
  ::CloseHandle(token);
  if (!read) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  return std::string(static_cast<const char*>(sid), ::GetLengthSid(sid));
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return ::IsWellKnownSid(sid, type) != FALSE; }

// Whether `owner` may own the folder: SYSTEM, the Administrators or the
// process's own account.
bool IsTrustedOwner(PSID owner) {
  if (owner == nullptr || !::IsValidSid(owner)) return false;
  if (IsWellKnown(owner, WinLocalSystemSid) || IsWellKnown(owner, WinBuiltinAdministratorsSid)) return true;
  std::string own = OwnAccountSid();
  return !own.empty() && ::EqualSid(owner, own.data());
}

bool Fail(DWORD error) {
  ::SetLastError(error);
  return false;
}

}  // namespace

bool MakeProtectedFolder(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(kProtectedFolderSecurity, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return false;
  }
  struct Freed {
    PSECURITY_DESCRIPTOR descriptor;
    ~Freed() { ::LocalFree(descriptor); }
  } freed{descriptor};

  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof security;
  security.lpSecurityDescriptor = descriptor;
  if (!::CreateDirectoryA(path.c_str(), &security) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;

  // Made now or found: the folder itself is opened, a reparse point as
  // itself, and its DACL is set through that handle, so that nothing put in
  // its place meanwhile is changed instead.
  HANDLE folder = ::CreateFileA(path.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  struct Closed {
    HANDLE handle;
    ~Closed() { ::CloseHandle(handle); }
  } closed{folder};

  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder, &info)) return false;
  // The path's own attributes as well: a system that opens a link's target
  // despite FILE_FLAG_OPEN_REPARSE_POINT (Wine) still names the link there.
  const DWORD named = ::GetFileAttributesA(path.c_str());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
    return Fail(ERROR_CANT_ACCESS_FILE);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Fail(ERROR_DIRECTORY);

  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR current = nullptr;
  DWORD error = ::GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                  nullptr, &current);
  if (error != ERROR_SUCCESS) return Fail(error);
  const bool trusted = IsTrustedOwner(owner);
  ::LocalFree(current);
  if (!trusted) return Fail(ERROR_ACCESS_DENIED);

  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return false;
  error = ::SetSecurityInfo(folder, SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            dacl, nullptr);
  if (error != ERROR_SUCCESS) return Fail(error);
  return true;
}

}  // namespace zeltrano
