#include <gtest/gtest.h>

#include <string>

#include "platform/base/win32_error.h"

namespace zeltrano {
namespace {

TEST(SystemErrorText, KnownCodesHaveALineOfTextEndingInCrLf) {
  for (uint32_t code : {kErrorFileNotFound, kErrorAccessDenied, kErrorBrokenPipe, kErrorTimeout}) {
    std::optional<std::string> text = SystemErrorText(code);
    ASSERT_TRUE(text.has_value()) << code;
    ASSERT_GT(text->size(), 2u) << code;
    EXPECT_TRUE(text->ends_with("\r\n")) << code;
    EXPECT_EQ(text->find_first_of("\r\n"), text->size() - 2) << "one line: " << *text;
  }
}

TEST(SystemErrorText, CodesTheSystemCannotDescribeHaveNone) {
  EXPECT_EQ(SystemErrorText(0x20001234), std::nullopt);
}

TEST(SystemErrorText, DifferentFailuresReadDifferently) {
  EXPECT_NE(SystemErrorText(kErrorFileNotFound), SystemErrorText(kErrorAccessDenied));
}

}  // namespace
}  // namespace zeltrano
