/*
 * Checks where a message box's text goes without a display, how it is encoded there, and how the
 * caption follows from the program's path. The output tests capture the standard streams around a
 * call, while the caption test replaces the process-wide module file name and resets it at the
 * end.
 */
#include "ui/message_box.h"

#include <gtest/gtest.h>

#include "platform/files/paths.h"
#include "ui/display.h"

namespace zeltrano {
namespace {

// The tests run on the offscreen platform, where nobody can see a box.
TEST(MessageBox, WithoutDisplayTheTextGoesToTheIconsStream) {
  ASSERT_FALSE(DisplayAvailable());
  const struct {
    MessageBoxIcon icon;
    bool toStandardOutput;
  } cases[] = {{MessageBoxIcon::kInformation, true}, {MessageBoxIcon::kWarning, false}};
  for (const auto& c : cases) {
    // Both streams are captured, so that text on the wrong one shows up too.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int answer = ShowMessageBox("Usage: <Action>\nwhere Action is...\n\n-HELP:\t\tThis command",
                                c.icon);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, kIdOkAnswer);
    // One newline is added to the text.
    const std::string expected = "Usage: <Action>\nwhere Action is...\n\n-HELP:\t\tThis command\n";
    EXPECT_EQ(out, c.toStandardOutput ? expected : "");
    EXPECT_EQ(err, c.toStandardOutput ? "" : expected);
  }
}

TEST(MessageBox, TerminalGetsTheTextInUtf8) {
  testing::internal::CaptureStderr();
  // The text comes in with one byte per character: 0xDF must leave as the two bytes 0xC3 0x9F.
  ShowMessageBox("Anschlu\xDF f\xFCr 5\xB0", MessageBoxIcon::kWarning);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Anschlu\u00DF f\u00FCr 5\u00B0\n");
}

TEST(MessageBox, CaptionIsTheExecutablesNameWithoutExtension) {
  // Only a dot in the last path component starts an extension; the one in the directory "v1.3"
  // must not cut the name.
  const struct {
    const char* path;
    const char* caption;
  } cases[] = {
      {"/usr/lib/zeltrano/zeltrano", "zeltrano"},
      {"/opt/My Programs/Zeltrano.exe", "Zeltrano"},
      {"/opt/v1.3/zeltrano", "zeltrano"},
  };
  for (const auto& c : cases) {
    SetModuleFileNameForTesting(c.path);
    EXPECT_EQ(MessageBoxCaption(), c.caption) << c.path;
  }
  SetModuleFileNameForTesting("");
}

}  // namespace
}  // namespace zeltrano
