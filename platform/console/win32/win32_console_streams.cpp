/*
 * Does console input and output through the C runtime's descriptors, and can join the console of
 * the parent process. UseParentConsole changes process-wide state: the C streams and the Win32
 * standard handles.
 */
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "platform/base/win32/windows_api.h"
#include "platform/console/console_streams.h"

namespace zeltrano {
namespace {

bool HasStream(DWORD which) {
  HANDLE stream = ::GetStdHandle(which);
  return stream != nullptr && stream != INVALID_HANDLE_VALUE;
}

}  // namespace

void UseParentConsole() {
  // A console program has its console, and a program started with its
  // streams redirected (a script, a pipe) writes there.
  if (::GetConsoleWindow() != nullptr) return;
  // Both are looked up before attaching, so that the answers describe the streams the program was
  // started with.
  const bool output = HasStream(STD_OUTPUT_HANDLE);
  const bool error = HasStream(STD_ERROR_HANDLE);
  if (output && error) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // Reopening redirects only the C stream; the Win32 handle is then set to match, so that both
  // ways of writing reach the console.
  if (!output && std::freopen("CONOUT$", "w", stdout) != nullptr) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
  }
  if (!error && std::freopen("CONOUT$", "w", stderr) != nullptr) {
    ::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))));
  }
}

bool IsTerminal(int inputFd, int outputFd) { return _isatty(inputFd) != 0 && _isatty(outputFd) != 0; }

void WriteAll(int fd, std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    // _write counts in unsigned and returns int; pieces of at most 1 MiB fit both. 2.5 MiB goes
    // out as 1, 1 and 0.5 MiB.
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(bytes.size() - written, 1u << 20));
    const int n = _write(fd, bytes.data() + written, chunk);
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

size_t ReadSome(int fd, char* buffer, size_t size) {
  const int n = _read(fd, buffer, static_cast<unsigned>(std::min<size_t>(size, 1u << 20)));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace zeltrano
