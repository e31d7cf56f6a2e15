#include "service/last_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/base/win32_error.h"

namespace zeltrano {
namespace {

TEST(AppendLastError, AppendsTheSystemTextAfterTheEmptyLineAndTrimsTheEnd) {
  struct Case {
    uint32_t code;
    std::string message;
    std::string expected;
  };
  const std::string denied = std::string(std::strerror(EACCES)) + ".";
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
