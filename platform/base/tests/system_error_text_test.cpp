/*
 * Checks the texts that SystemErrorText gives for Win32 codes and how errno values lead to them.
 * The tests look at the form of a text, its presence and whether two texts differ, not at its
 * wording, which depends on the system and the language.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/base/win32_error.h"

namespace zeltrano {
namespace {

TEST(SystemErrorText, KnownCodesHaveALineOfTextEndingInCrLf) {
  for (uint32_t code : {kErrorFileNotFound, kErrorAccessDenied, kErrorBrokenPipe, kErrorTimeout}) {
    std::optional<std::string> text = SystemErrorText(code);
    ASSERT_TRUE(text.has_value()) << code;
    // More than two characters means that something stands before the CR LF.
    ASSERT_GT(text->size(), 2u) << code;
    EXPECT_TRUE(text->ends_with("\r\n")) << code;
    // The first line break must be the final CR LF: in a text of 10 characters it is found at 8,
    // and an earlier break would give a smaller index.
    EXPECT_EQ(text->find_first_of("\r\n"), text->size() - 2) << "one line: " << *text;
  }
}

#ifndef _WIN32
// Every code the layer reports reaches its reader with a text, never as a
// bare number: a full disk (112) as much as a damaged registry (1009). On
// Windows the texts are the system's own.
TEST(SystemErrorText, EveryCodeOfTheLayerHasItsText) {
  // Kept by hand: a code added to Win32Error is tested only once it is listed here too.
  // kErrorSuccess is left out.
  const uint32_t codes[] = {
      kErrorFileNotFound, kErrorPathNotFound, kErrorTooManyOpenFiles, kErrorAccessDenied,
      kErrorInvalidHandle, kErrorNotEnoughMemory, kErrorInvalidData, kErrorNotReady,
      kErrorSharingViolation, kErrorNotSupported, kErrorFileExists, kErrorInvalidParameter,
      kErrorBrokenPipe, kErrorDiskFull, kErrorInsufficientBuffer, kErrorBusy, kErrorAlreadyExists,
      kErrorPipeBusy, kErrorNoData, kErrorPipeNotConnected, kErrorMoreData, kErrorPipeConnected,
      kErrorPipeListening, kErrorOperationAborted, kErrorIoIncomplete, kErrorIoPending, kErrorNoAccess,
      kErrorBadDevice, kErrorBadDb, kErrorKeyDeleted, kErrorServiceRequestTimeout,
      kErrorFailedServiceControllerConnect, kErrorServiceAlreadyRunning, kErrorInvalidServiceControl,
      kErrorServiceNotActive, kErrorServiceDoesNotExist, kErrorServiceExists, kErrorServiceMarkedForDelete,
      kErrorServiceCannotAcceptCtrl, kErrorInvalidServiceLock, kErrorTimeout, kErrorPrivilegeNotHeld,
      kErrorGenFailure, kErrorInvalidName, kErrorInvalidServiceAccount, kErrorServiceDisabled,
      kErrorDatabaseDoesNotExist, kErrorProcessAborted, kErrorServiceNotInExe, kErrorRpcServerUnavailable,
  };
  for (uint32_t code : codes) {
    std::optional<std::string> text = SystemErrorText(code);
    // Stops the test here, because the checks below dereference the optional.
    ASSERT_TRUE(text.has_value()) << code;
    EXPECT_GT(text->size(), 2u) << code;
    EXPECT_TRUE(text->ends_with("\r\n")) << code;
  }
}
#endif

TEST(SystemErrorText, AFullDiskReadsAsOne) {
  EXPECT_EQ(Win32ErrorFromErrno(ENOSPC), kErrorDiskFull);
#ifdef EDQUOT
  EXPECT_EQ(Win32ErrorFromErrno(EDQUOT), kErrorDiskFull);
#endif
  EXPECT_EQ(SystemErrorText(kErrorDiskFull), SystemErrorText(Win32ErrorFromErrno(ENOSPC)));
  // An errno without a pair of its own becomes kErrorGenFailure, so a full disk must not read like
  // that catch-all.
  EXPECT_NE(SystemErrorText(kErrorDiskFull), SystemErrorText(kErrorGenFailure));
}

TEST(SystemErrorText, CodesTheSystemCannotDescribeHaveNone) {
  // Bit 29 is set, which Windows reserves for application-defined codes, so the system has no
  // message for it.
  EXPECT_EQ(SystemErrorText(0x20001234), std::nullopt);
}

TEST(SystemErrorText, DifferentFailuresReadDifferently) {
  EXPECT_NE(SystemErrorText(kErrorFileNotFound), SystemErrorText(kErrorAccessDenied));
}

}  // namespace
}  // namespace zeltrano
