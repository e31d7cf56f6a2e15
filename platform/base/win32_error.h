#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

namespace zeltrano {

// The layer reports failures with Win32 error codes, so that the system's
// logic and texts stand as they are. Each code maps to and from an errno.
enum Win32Error : uint32_t {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorInvalidData = 13,
  kErrorNotReady = 21,
  kErrorSharingViolation = 32,
  kErrorNotSupported = 50,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorBusy = 170,
  kErrorAlreadyExists = 183,
  kErrorPipeBusy = 231,
  kErrorNoData = 232,
  kErrorPipeNotConnected = 233,
  kErrorMoreData = 234,
  kErrorPipeConnected = 535,
  kErrorPipeListening = 536,
  kErrorOperationAborted = 995,
  kErrorIoIncomplete = 996,
  kErrorIoPending = 997,
  kErrorNoAccess = 998,
  kErrorBadDevice = 1200,
  kErrorBadDb = 1009,
  kErrorKeyDeleted = 1018,
  kErrorServiceRequestTimeout = 1053,
  kErrorFailedServiceControllerConnect = 1063,
  kErrorServiceAlreadyRunning = 1056,
  kErrorInvalidServiceControl = 1052,
  kErrorServiceNotActive = 1062,
  kErrorServiceDoesNotExist = 1060,
  kErrorServiceExists = 1073,
  kErrorServiceMarkedForDelete = 1072,
  kErrorServiceCannotAcceptCtrl = 1061,
  kErrorInvalidServiceLock = 1071,
  kErrorTimeout = 1460,
  kErrorPrivilegeNotHeld = 1314,
  kErrorGenFailure = 31,
  kErrorInvalidName = 123,
  kErrorInvalidServiceAccount = 1057,
  kErrorServiceDisabled = 1058,
  kErrorDatabaseDoesNotExist = 1065,
  kErrorProcessAborted = 1067,
  kErrorServiceNotInExe = 1083,
  kErrorRpcServerUnavailable = 1722,
};

// The calling thread's last error (GetLastError, SetLastError).
uint32_t GetLastError();
void SetLastError(uint32_t code);

// errno <-> Win32 code. An errno without its own code maps to
// ERROR_GEN_FAILURE (31); a code without its own errno maps to EIO.
uint32_t Win32ErrorFromErrno(int error);
int ErrnoFromWin32Error(uint32_t code);

// Sets the last error from errno and returns the code.
uint32_t SetLastErrorFromErrno(int error);

// For the calls that report failure as false with the reason in
// GetLastError: sets the last error and returns false.
inline bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}
inline bool FailFromErrno() { return Fail(Win32ErrorFromErrno(errno)); }

// The system's text for a code (FormatMessageA): the C library's text for
// the matching errno in the user's language, in CP1252, ending in CR LF as
// Windows' texts do; for a code of this layer without an errno of its own,
// Windows' text for it. None for a code that the system cannot describe.
std::optional<std::string> SystemErrorText(uint32_t code);

// Appends the system's text for `code` to `text` and then removes all
// trailing white space from the whole text (AppendErrorText).
void AppendSystemErrorText(std::string& text, uint32_t code);

}  // namespace zeltrano
