/*
 * Turns a Win32 error code into message text by searching a fixed table first and asking
 * SystemErrorText only when no entry matches. The table therefore decides for the codes it lists,
 * even where SystemErrorText has a text of its own.
 */
#include "platform/services/service_error_text.h"

#include "platform/base/win32_error.h"

namespace zeltrano {
namespace {

struct CodeText {
  uint32_t code;
  const char* text;
};

// The texts stand here without a line end, because ServiceErrorText appends CR LF to the one it
// picks; a line end written into an entry would come out twice. The order of the entries does not
// matter as long as no code appears twice, since the first match wins.
constexpr CodeText kServiceTexts[] = {
    {kErrorInvalidName, "The filename, directory name, or volume label syntax is incorrect."},
    {kErrorInvalidServiceControl, "The requested control is not valid for this service."},
    {kErrorServiceRequestTimeout,
     "The service did not respond to the start or control request in a timely fashion."},
    {kErrorServiceAlreadyRunning, "An instance of the service is already running."},
    {kErrorInvalidServiceAccount,
     "The account name is invalid or does not exist, or the password is invalid for the "
     "account name specified."},
    {kErrorServiceDisabled,
     "The service cannot be started, either because it is disabled or because it has no "
     "enabled devices associated with it."},
    {kErrorServiceDoesNotExist, "The specified service does not exist as an installed service."},
    {kErrorServiceCannotAcceptCtrl, "The service cannot accept control messages at this time."},
    {kErrorServiceNotActive, "The service has not been started."},
    {kErrorFailedServiceControllerConnect,
     "The service process could not connect to the service controller."},
    {kErrorDatabaseDoesNotExist, "The database specified does not exist."},
    {kErrorProcessAborted, "The process terminated unexpectedly."},
    {kErrorServiceMarkedForDelete, "The specified service has been marked for deletion."},
    {kErrorServiceExists, "The specified service already exists."},
    {kErrorServiceNotInExe,
     "The executable program that this service is configured to run in does not implement "
     "the service."},
    {kErrorRpcServerUnavailable, "The RPC server is unavailable."},
};

}  // namespace

std::optional<std::string> ServiceErrorText(uint32_t code) {
  for (const CodeText& entry : kServiceTexts) {
    if (entry.code == code) return std::string(entry.text) + "\r\n";
  }
  // Passed on as it comes, with no CR LF added here, so an empty result stays empty.
  return SystemErrorText(code);
}

}  // namespace zeltrano
