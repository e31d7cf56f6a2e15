#include "platform/files/log_file.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "platform/base/win32/windows_api.h"

namespace zeltrano {
namespace {

// The file at the path is a plain file of the log's own: no link (a
// symbolic link or a junction is a reparse point), no second name, on disk.
bool IsOwnRegularFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info {};
  return ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
         info.nNumberOfLinks == 1;
}

}  // namespace

LogFile::~LogFile() { _close(fd_); }

std::unique_ptr<LogFile> LogFile::Create(const std::string& path) {
  // Readers may share the file, writers not: a file that another writer
  // holds open fails here with a sharing violation and is left as it is.
  // The file may be removed or renamed while it is written, as on POSIX
  // systems. A reparse point is opened as itself, never followed.
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = ::GetLastError() == ERROR_SHARING_VIOLATION ? EWOULDBLOCK : EACCES;
    return nullptr;
  }
  // The path's own attributes as well: a system that opens a link's target
  // despite FILE_FLAG_OPEN_REPARSE_POINT (Wine) still names the link there.
  const DWORD named = ::GetFileAttributesA(path.c_str());
  if (!IsOwnRegularFile(file) ||
      (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
    ::CloseHandle(file);
    errno = EINVAL;
    return nullptr;
  }
  if (!::SetEndOfFile(file)) {
    ::CloseHandle(file);
    errno = EIO;
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_APPEND | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(file);
    return nullptr;
  }
  return std::unique_ptr<LogFile>(new LogFile(fd));
}

bool LogFile::Write(const void* data, size_t size) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(file, next, chunk, &written, nullptr)) {
      errno = EIO;
      return false;
    }
    next += written;
    size -= written;
    size_ += written;
  }
  return true;
}

bool LogFile::Truncate(uint64_t size) {
  if (size > size_) size = size_;
  if (_chsize_s(fd_, static_cast<long long>(size)) != 0) return false;
  size_ = size;
  return true;
}

}  // namespace zeltrano
