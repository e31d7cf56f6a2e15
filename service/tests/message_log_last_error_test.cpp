/*
 * Runs AppendLastError over a table of codes and starting texts, with the last error set before
 * each call, and checks the returned code and the text left behind.
 */
#include "service/last_error.h"

#include <gtest/gtest.h>

#include "platform/base/win32_error.h"

namespace zeltrano {
namespace {

TEST(AppendLastError, AppendsTheSystemTextAfterTheEmptyLineAndTrimsTheEnd) {
  struct Case {
    uint32_t code;
    std::string message;
    std::string expected;
  };
  std::string denied = SystemErrorText(kErrorAccessDenied).value_or("no text");
  // If the text were white space alone, find_last_not_of would give npos, and npos + 1 wraps to 0,
  // so the erase would empty it.
  denied.erase(denied.find_last_not_of(" \t\r\n") + 1);
  // With 0x20001234 nothing is appended, so the trimming reaches the message's own line ends:
  // "text \t\r\n" becomes "text".
  const Case cases[] = {
      {kErrorAccessDenied, "Problem contacting Service Control Manager:\n\n",
       "Problem contacting Service Control Manager:\n\n" + denied},
      {kErrorAccessDenied, "", denied},
      {0x20001234, "Problem contacting Service Control Manager:\n\n",
       "Problem contacting Service Control Manager:"},
      {0x20001234, "text \t\r\n", "text"},
  };
  for (const Case& c : cases) {
    std::string message = c.message;
    SetLastError(c.code);
    EXPECT_EQ(AppendLastError(message), c.code);
    EXPECT_EQ(message, c.expected) << c.code;
  }
}

}  // namespace
}  // namespace zeltrano
