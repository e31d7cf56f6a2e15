/*
 * Gives the message for a Windows error code as CP1252 text ending in a period and a line break.
 * The code is first translated to an errno. Where that yields a meaningful one, the C library
 * supplies the text in the user's language; otherwise a fixed English table is searched.
 */
#include "platform/base/win32_error.h"

#include <cstring>

#include "platform/base/cp1252.h"

namespace zeltrano {
namespace {

struct CodeText {
  uint32_t code;
  const char* text;
};

// Windows' texts for the codes of this layer that no errno stands for.
constexpr CodeText kWindowsTexts[] = {
    {kErrorSharingViolation, "The process cannot access the file because it is being used by another process."},
    {kErrorFileExists, "The file exists."},
    {kErrorInvalidName, "The filename, directory name, or volume label syntax is incorrect."},
    {kErrorMoreData, "More data is available."},
    {kErrorPipeListening, "Waiting for a process to open the other end of the pipe."},
    {kErrorIoIncomplete, "Overlapped I/O event is not in a signaled state."},
    {kErrorBadDb, "The configuration registry database is corrupt."},
    {kErrorKeyDeleted, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {kErrorInvalidServiceControl, "The requested control is not valid for this service."},
    {kErrorServiceRequestTimeout, "The service did not respond to the start or control request in a timely fashion."},
    {kErrorServiceAlreadyRunning, "An instance of the service is already running."},
    {kErrorInvalidServiceAccount,
     "The account name is invalid or does not exist, or the password is invalid for the account name specified."},
    {kErrorServiceDisabled,
     "The service cannot be started, either because it is disabled or because it has no enabled devices "
     "associated with it."},
    {kErrorServiceDoesNotExist, "The specified service does not exist as an installed service."},
    {kErrorServiceCannotAcceptCtrl, "The service cannot accept control messages at this time."},
    {kErrorServiceNotActive, "The service has not been started."},
    {kErrorFailedServiceControllerConnect, "The service process could not connect to the service controller."},
    {kErrorDatabaseDoesNotExist, "The database specified does not exist."},
    {kErrorProcessAborted, "The process terminated unexpectedly."},
    {kErrorInvalidServiceLock, "The specified service database lock is invalid."},
    {kErrorServiceMarkedForDelete, "The specified service has been marked for deletion."},
    {kErrorServiceExists, "The specified service already exists."},
    {kErrorServiceNotInExe, "The executable program that this service is configured to run in does not implement the service."},
    {kErrorPrivilegeNotHeld, "A required privilege is not held by the client."},
    {kErrorRpcServerUnavailable, "The RPC server is unavailable."},
};

}  // namespace

// Returns nothing for a code that has neither an errno of its own nor a table entry, so the caller
// must be ready to do without a text.
std::optional<std::string> SystemErrorText(uint32_t code) {
  int error = ErrnoFromWin32Error(code);
  // EIO is also what codes without a counterpart come back as, so it is taken at its word for
  // kErrorGenFailure alone. For the others, the C library's input/output message would mislead.
  if (error == EIO && code != kErrorGenFailure) {
    // A code without an errno of its own.
    for (const CodeText& entry : kWindowsTexts) {
      // The table's texts already end in a period, so only the line break is added here, while the
      // C library's texts get both below.
      if (entry.code == code) return std::string(entry.text) + "\r\n";
    }
    return std::nullopt;
  }
  // Only scratch space: strerror_r may return a pointer to a constant string and leave the buffer
  // untouched, so the result must be read through the returned pointer.
  char buffer[256];
  // The GNU strerror_r returns the text, in the language of LC_MESSAGES.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  std::string result = Cp1252FromLocale(text);
  result += ".\r\n";
  return result;
}

}  // namespace zeltrano
