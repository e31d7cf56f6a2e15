/*
 * Keeps a last error for each thread and translates between errno values and Win32 codes through
 * one table. A code stays set until the next SetLastError on that thread, so it tells something
 * only right after a call that reported failure.
 */
#include "platform/base/win32_error.h"

#include <cerrno>

#include "platform/base/format.h"

namespace zeltrano {
namespace {

// Separate from the value that Windows itself keeps behind ::GetLastError.
thread_local uint32_t lastError = kErrorSuccess;

struct ErrorPair {
  int error;
  uint32_t code;
};

// First match wins in both directions, so the preferred errno of a code
// comes first.
constexpr ErrorPair kErrorPairs[] = {
    {0, kErrorSuccess},
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EROFS, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {EILSEQ, kErrorInvalidData},
    {ENXIO, kErrorNotReady},
    {ENODEV, kErrorBadDevice},
    {EBUSY, kErrorBusy},
    {EOPNOTSUPP, kErrorNotSupported},
    {ENOTTY, kErrorNotSupported},
    {EEXIST, kErrorAlreadyExists},
    {EINVAL, kErrorInvalidParameter},
    {EPIPE, kErrorBrokenPipe},
    {ECONNRESET, kErrorBrokenPipe},
    {ENOBUFS, kErrorInsufficientBuffer},
    {ECONNREFUSED, kErrorPipeBusy},
    {ENOTCONN, kErrorPipeNotConnected},
    {EAGAIN, kErrorNoData},
    {EISCONN, kErrorPipeConnected},
    {ECANCELED, kErrorOperationAborted},
    {EINPROGRESS, kErrorIoPending},
    {EFAULT, kErrorNoAccess},
    {ETIMEDOUT, kErrorTimeout},
    {EIO, kErrorGenFailure},
    {ENOSPC, kErrorDiskFull},
#ifdef EDQUOT
    {EDQUOT, kErrorDiskFull},
#endif
    {EFBIG, kErrorDiskFull},
};

}  // namespace

uint32_t GetLastError() { return lastError; }

void SetLastError(uint32_t code) { lastError = code; }

uint32_t Win32ErrorFromErrno(int error) {
  for (const ErrorPair& pair : kErrorPairs) {
    if (pair.error == error) return pair.code;
  }
  return kErrorGenFailure;
}

int ErrnoFromWin32Error(uint32_t code) {
  for (const ErrorPair& pair : kErrorPairs) {
    // Several errnos can share a code: kErrorAccessDenied stands beside EACCES, EPERM and EROFS,
    // and EACCES is returned because it comes first.
    if (pair.code == code) return pair.error;
  }
  // The way back can lose the code: kErrorSharingViolation has no pair, becomes EIO, and EIO maps
  // to kErrorGenFailure.
  return EIO;
}

uint32_t SetLastErrorFromErrno(int error) {
  uint32_t code = Win32ErrorFromErrno(error);
  SetLastError(code);
  return code;
}

void AppendSystemErrorText(std::string& text, uint32_t code) {
  // Without a system text nothing is added, yet the trimming below still shortens what the caller
  // passed in.
  if (std::optional<std::string> system = SystemErrorText(code)) text += *system;
  TrimTrailingWhiteSpace(text);
}

}  // namespace zeltrano
