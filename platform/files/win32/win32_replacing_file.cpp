/*
 * Replaces a file's content as a whole: the bytes go to a new file beside the target, are flushed
 * to disk, and a rename then puts that file in the target's place. Until the rename the target
 * keeps its old content. Failures return false with errno translated from the Win32 error.
 */
#include "platform/files/replacing_file.h"

#include <cerrno>

#include "platform/base/win32/windows_api.h"

namespace zeltrano {
namespace {

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    default: return EIO;
  }
}

bool WriteAll(HANDLE file, const std::string& bytes) {
  const char* next = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // WriteFile takes a 32-bit count, so 2.5 GiB goes as 1, 1 and 0.5 GiB when each write is
    // complete.
    DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(file, next, chunk, &written, nullptr)) return false;
    next += written;
    left -= written;
  }
  return true;
}

}  // namespace

bool WriteReplacingFile(const std::string& path, const std::string& bytes) {
  // A fresh name of its own: CREATE_NEW fails on anything that stands at
  // the name, a link or a reparse point included, so nothing is followed.
  static LONG counter = 0;
  std::string temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    // Staying in the target's folder keeps the rename on one volume, as MoveFileExA needs without
    // MOVEFILE_COPY_ALLOWED.
    temporary = path + "." + std::to_string(::GetCurrentProcessId()) + "." +
                std::to_string(::InterlockedIncrement(&counter)) + ".new";
    file = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // Only a taken name is worth another try, with the next counter value.
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(::GetLastError());
    return false;
  }
  bool written = WriteAll(file, bytes) && ::FlushFileBuffers(file);
  // Read before CloseHandle and DeleteFileA, which may change the last error.
  DWORD error = ::GetLastError();
  ::CloseHandle(file);
  // The rename replaces what stands at `path`, a link as itself.
  if (written && ::MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  if (written) error = ::GetLastError();
  ::DeleteFileA(temporary.c_str());
  errno = ErrnoOf(error);
  return false;
}

}  // namespace zeltrano
