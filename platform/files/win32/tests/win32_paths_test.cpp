// Where the Windows build finds its own program: the path as
// GetModuleFileNameA writes it, with Windows' separator, from which the
// service's binary path and the log folder are made.

#include <gtest/gtest.h>

#include <string>

#include "platform/base/win32/windows_api.h"
#include "platform/files/paths.h"

namespace zeltrano {
namespace {

TEST(Win32PathsTest, ProgramPathIsTheSystemsOwnText) {
  char own[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameA(nullptr, own, MAX_PATH), 0u);
  const std::string path = GetModuleFileName();
  EXPECT_EQ(path, own);
  EXPECT_EQ(path.find('/'), std::string::npos) << path;

  const std::string folder = ProgramFolder();
  EXPECT_EQ(folder, path.substr(0, path.rfind('\\') + 1));
  EXPECT_EQ(LogFolder(), folder);
  EXPECT_EQ(LogFolderPath() + "\\", folder);
}

}  // namespace
}  // namespace zeltrano
