// The folder in which the service writes outside its program folder, and
// the files it writes, under Windows' own security: the folder's DACL read
// back as the system keeps it, and links that are never followed.

#include "platform/files/win32/win32_protected_folder.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/testing/temporary_root.h"
#include "platform/base/win32/windows_api.h"
#include "platform/files/log_file.h"
#include "platform/files/paths.h"

// After <windows.h>, which they need.
#include <aclapi.h>


namespace zeltrano {
namespace {

// Wine (8) keeps no DACL of a file's own: it answers one made from the
// Unix mode bits, whatever was set.
bool KeepsFileDacls() {
  return ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr;
}

// The two entries of the folder's DACL: full control for SYSTEM and the
// Administrators, passed on to files and folders inside, and no more.
void ExpectProtectedDacl(const std::string& path) {
  if (!KeepsFileDacls()) GTEST_SKIP() << "this system keeps no DACLs of files";
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS))
      << path;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  EXPECT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the DACL is inherited from the folder above";
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 2);
  const WELL_KNOWN_SID_TYPE expected[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid};
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &entry));
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
    EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERITED_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)
        << i;
    EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS)) << i;
    EXPECT_TRUE(::IsWellKnownSid(const_cast<DWORD*>(&ace->SidStart), expected[i])) << i;
  }
  ::LocalFree(descriptor);
}

// Whether a reparse point stands at `path`.
bool IsReparsePoint(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Makes `link` a symbolic link to `target` the way the system keeps it, as
// a reparse point; false where the system cannot (Wine 8 reports success
// and makes nothing, and refuses junctions as not supported).
bool MakeLink(const std::string& link, const std::string& target, DWORD flags) {
  return ::CreateSymbolicLinkA(link.c_str(), target.c_str(), flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
         IsReparsePoint(link);
}

class ProtectedFolderTest : public testing::Test {
 protected:
  TemporaryRoot root_;
  std::string folder_ = root_.path() + "\\run";
};

TEST_F(ProtectedFolderTest, NewFolderGetsTheDaclOfSystemAndAdministratorsOnly) {
  ASSERT_TRUE(MakeProtectedFolder(folder_)) << ::GetLastError();
  ExpectProtectedDacl(folder_);
}

// A folder that was there before, with the access inherited from above,
// gets the same DACL.
TEST_F(ProtectedFolderTest, FolderFoundGetsItsDaclSet) {
  ASSERT_TRUE(::CreateDirectoryA(folder_.c_str(), nullptr));
  ASSERT_TRUE(MakeProtectedFolder(folder_)) << ::GetLastError();
  ExpectProtectedDacl(folder_);
}

TEST_F(ProtectedFolderTest, FileAtTheNameIsRefused) {
  HANDLE file = ::CreateFileA(folder_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ::CloseHandle(file);
  EXPECT_FALSE(MakeProtectedFolder(folder_));
}

// A link that a user put at the folder's name first, to steer the service's
// writes into a folder of the system, is refused, and the folder it points
// to keeps its access.
TEST_F(ProtectedFolderTest, LinkAtTheNameIsRefusedNotFollowed) {
  const std::string target = root_.path() + "\\system";
  ASSERT_TRUE(::CreateDirectoryA(target.c_str(), nullptr));
  if (!MakeLink(folder_, target, SYMBOLIC_LINK_FLAG_DIRECTORY)) GTEST_SKIP() << "this system makes no links";
  EXPECT_FALSE(MakeProtectedFolder(folder_));
  ::RemoveDirectoryA(folder_.c_str());
  if (!KeepsFileDacls()) return;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoA(target.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  EXPECT_EQ(control & SE_DACL_PROTECTED, 0);
  ::LocalFree(descriptor);
}

// A log file whose name is a link is opened as the link itself and
// refused: nothing is written to the file it points to.
TEST_F(ProtectedFolderTest, LogFileAtALinkIsRefused) {
  const std::string target = root_.path() + "\\target.log";
  const std::string link = root_.path() + "\\zltr_stat.log";
  HANDLE file = ::CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ::WriteFile(file, "kept", 4, &written, nullptr);
  ::CloseHandle(file);
  if (!MakeLink(link, target, 0)) GTEST_SKIP() << "this system makes no links";
  EXPECT_EQ(LogFile::Create(link), nullptr);
  char content[16] = {};
  HANDLE read = ::CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(read, INVALID_HANDLE_VALUE);
  DWORD got = 0;
  ::ReadFile(read, content, sizeof content, &got, nullptr);
  ::CloseHandle(read);
  EXPECT_EQ(std::string(content, got), "kept");
  ::DeleteFileA(link.c_str());
}

// The service's runtime folder: below the tests' root while ZELTRANO_ROOT
// names one, made with the same DACL.
TEST_F(ProtectedFolderTest, RuntimeFolderIsMadeProtected) {
  EXPECT_EQ(RuntimeFolder(), root_.path() + "/run");
  ASSERT_TRUE(MakeRuntimeFolder()) << ::GetLastError();
  ExpectProtectedDacl(RuntimeFolder());
}

}  // namespace
}  // namespace zeltrano
