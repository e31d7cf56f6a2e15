/*
 * Starts a program with its standard output and standard error sent into two pipes, and collects
 * both while it runs. The constructor creates the pipes, starts the process, gives up its own
 * write ends and sets a reading thread on each pipe. Output() and Errors() wait for those threads,
 * which finish once the write ends are closed.
 */
#include "tests/windows/child_process.h"

#include <memory>

#include "platform/base/win32/windows_api.h"

namespace zeltrano::testing {
namespace {

// A pipe whose write end the child inherits; the read end stays here.
struct OutputPipe {
  // Shared with the reading thread, which can outlive the constructor's local OutputPipe and needs
  // the handle until its last read.
  std::shared_ptr<UniqueHandle> read = std::make_shared<UniqueHandle>();
  UniqueHandle write;

  bool Create() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 16)) return false;
    read->Reset(readEnd);
    write.Reset(writeEnd);
    // Both ends were created inheritable; this takes it back for the read end, so the child gets
    // no copy of it.
    return ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0) != 0;
  }
};

// Reads the pipe to its end on a thread of its own, so that a child that
// writes much never waits for us.
std::future<std::string> ReadToEnd(std::shared_ptr<UniqueHandle> pipe) {
  return std::async(std::launch::async, [pipe] {
    std::string text;
    char buffer[4096];
    // ReadFile fails once the write ends are closed and the pipe is drained, which is the normal
    // way out of this loop.
    DWORD got = 0;
    while (::ReadFile(pipe->get(), buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
  });
}

}  // namespace

std::string ProgramBesideTests(const std::string& name) {
  char self[MAX_PATH];
  DWORD length = ::GetModuleFileNameA(nullptr, self, sizeof self);
  // A length equal to the buffer size means the path was cut off, so the bare name is returned
  // instead.
  if (length == 0 || length >= sizeof self) return name;
  std::string path(self, length);
  size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? name : path.substr(0, separator + 1) + name;
}

ChildProcess::ChildProcess(const std::string& commandLine) {
  OutputPipe output, errors;
  if (!output.Create() || !errors.Create()) return;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output.write.get();
  startup.hStdError = errors.write.get();
  PROCESS_INFORMATION process{};
  std::string line = commandLine;
  if (::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    process_ = process.hProcess;
    ::CloseHandle(process.hThread);
  }
  // Only the child holds the write ends now, so the reads end with it.
  output.write.Reset();
  // If the process did not start, no write end is left, and both reads end at once with empty
  // text.
  errors.write.Reset();
  output_ = ReadToEnd(output.read);
  errors_ = ReadToEnd(errors.read);
}

ChildProcess::~ChildProcess() {
  if (process_ != nullptr) {
    if (::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
      ::TerminateProcess(process_, 1);
      ::WaitForSingleObject(process_, INFINITE);
    }
    ::CloseHandle(process_);
  }
  // Once Output() has taken the text the future is no longer valid and must not be waited on.
  if (output_.valid()) output_.wait();
  if (errors_.valid()) errors_.wait();
}

// A child that never started counts as finished, so a loop that polls this still ends.
bool ChildProcess::Finished() {
  return process_ == nullptr || ::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
}

// Running out of time leaves the child running, and the call can be repeated; a limit of 0 only
// asks.
std::optional<unsigned long> ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (process_ == nullptr) return std::nullopt;
  if (::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  return code;
}

// get() uses up the future, so a second call returns an empty string.
std::string ChildProcess::Output() { return output_.valid() ? output_.get() : std::string(); }

std::string ChildProcess::Errors() { return errors_.valid() ? errors_.get() : std::string(); }

}  // namespace zeltrano::testing
