// The message log on Windows: a file beside the executable that readers
// may open while it is written, and that a second writer cannot take.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/testing/temporary_root.h"
#include "platform/files/log_file.h"
#include "platform/files/paths.h"
#include "service/message_log.h"

namespace zeltrano {
namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class WindowsMessageLogTest : public testing::Test {
 protected:
  WindowsMessageLogTest() { SetModuleFileNameForTesting(root.path() + "/zeltrano.exe"); }
  ~WindowsMessageLogTest() override { SetModuleFileNameForTesting(""); }

  std::string LogPath() const { return root.path() + "/zltr_wm.log"; }

  TemporaryRoot root;
};

TEST_F(WindowsMessageLogTest, EntriesGoBesideTheExecutableByteForByte) {
  {
    MessageLog log;
    log.Enable(true);
    ASSERT_TRUE(log.IsOpen());
    log.Write("\r\nOnGpsRequest: Command=GetPosition");
    // Readers see the file while it is written.
    EXPECT_NE(Contents(LogPath()).find("\r\nOnGpsRequest: Command=GetPosition"), std::string::npos);
    // A second writer does not get it, and does not empty it.
    MessageLog second;
    second.Enable(true);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_NE(Contents(LogPath()).find("Command=GetPosition"), std::string::npos);
  }
  MessageLog again;
  again.Enable(true);
  ASSERT_TRUE(again.IsOpen());
  EXPECT_EQ(Contents(LogPath()).find("Command=GetPosition"), std::string::npos) << "opened afresh";
}

TEST_F(WindowsMessageLogTest, LogFilesRefuseFoldersAndCountWhatTheyWrite) {
  EXPECT_EQ(LogFile::Create(root.path()), nullptr);
  std::unique_ptr<LogFile> file = LogFile::Create(root.path() + "/plain.log");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->Write("abc\r\n\x00\xff", 7));
  EXPECT_EQ(file->size(), 7u);
  file.reset();
  EXPECT_EQ(Contents(root.path() + "/plain.log"), std::string("abc\r\n\x00\xff", 7));
}

}  // namespace
}  // namespace zeltrano
