#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zeltrano {

// Named pipes (\\.\NS\NAME), as a server creates and serves them and as a
// client opens them. Every call that fails leaves a Win32 error code as the
// calling thread's last error (win32_error.h).
//
// On this system a pipe is a Unix stream socket at <runtime>/NS/NAME with
// mode 0666, in a folder of the service's account with mode 0755: everyone
// may connect, read and write; only that account may change or remove it.

// A time limit for the calls that can wait; kInfiniteWait waits for ever.
using WaitLimit = std::chrono::milliseconds;
inline constexpr WaitLimit kInfiniteWait{-1};

// The server end of a pipe with one instance, in byte mode, with blocking
// calls (CreateNamedPipeA with PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE |
// PIPE_READMODE_BYTE | PIPE_WAIT and one instance).
//
// The instance is listening when created, connected while a client is on
// it, disconnected after DisconnectNamedPipe, closed after CloseHandle.
//
// Windows refuses a client as busy while the instance is not listening,
// and the client waits in WaitNamedPipeA where the server cannot see it.
// On this system a client that comes while the instance is taken waits in
// line instead: its connection is made at once and keeps what it writes,
// and ConnectNamedPipe takes the waiting clients in turns of their users
// (the user whose client had the instance longest ago first, and each
// user's clients in the order they came), so that a client that was let go
// and comes again does not go ahead of one that was already waiting. The
// line holds a few clients per user; a further one of the same user is
// let go at once (it reads the end of the stream), and while the line is
// full, clients are refused as busy.
//
class NamedPipe {
 public:
  virtual ~NamedPipe() = default;

  // ConnectNamedPipe: waits until a client connects and returns true.
  // A disconnected instance starts listening again first. False with
  // ERROR_PIPE_CONNECTED (535) when a client is on it already; with the
  // system's reason when no client can be taken (descriptors or memory
  // run out), after a pause of a tenth of a second, so that a caller who
  // simply calls again does not spin.
  virtual bool ConnectNamedPipe() = 0;

  // ReadFile: waits up to `limit` for bytes from the client and stores at
  // most `size` of them; true with their count in `bytesRead`. Bytes that
  // have come are taken even when `limit` is over. False with
  //   ERROR_PIPE_LISTENING (536)      no client has connected yet,
  //   ERROR_BROKEN_PIPE (109)         the client has closed its end,
  //   ERROR_PIPE_NOT_CONNECTED (233)  disconnected, no client,
  //   ERROR_TIMEOUT (1460)            nothing came within `limit`; the
  //                                   connection stays as it is.
  virtual bool ReadFile(void* buffer, uint32_t size, uint32_t* bytesRead, WaitLimit limit) = 0;

  // ReadFile for a client that others may wait behind: without a limit
  // while no other client waits for the instance; once one waits, false
  // with ERROR_TIMEOUT when `limit` is over, even when bytes have come
  // (they stay unread), so that a client that keeps sending cannot keep
  // the instance. Windows shows a server no waiting client, so there, as
  // with this default, it is ReadFile with `limit`.
  virtual bool ReadFileYielding(void* buffer, uint32_t size, uint32_t* bytesRead, WaitLimit limit) {
    return ReadFile(buffer, size, bytesRead, limit);
  }

  // WriteFile: sends all `size` bytes; true with `bytesWritten` = size.
  // False with ERROR_BROKEN_PIPE when the client has gone (the process
  // gets no SIGPIPE), or as ReadFile without a client.
  virtual bool WriteFile(const void* data, uint32_t size, uint32_t* bytesWritten) = 0;

  // FlushFileBuffers: returns true once the client has read every byte
  // written to it. False with ERROR_BROKEN_PIPE when the client has
  // closed its end, and with ERROR_TIMEOUT (1460) when bytes are still
  // unread after `limit`; the connection then stays as it is.
  virtual bool FlushFileBuffers(WaitLimit limit) = 0;

  // DisconnectNamedPipe: ends the connection to the client, who then reads
  // what it was sent and after that the end of the stream. The next client
  // is taken by the next ConnectNamedPipe. Always true.
  virtual bool DisconnectNamedPipe() = 0;

  // CloseHandle: ends the connection, waits until no call is under way
  // any more, and removes the pipe, so the name is free for a new one.
  // Closing twice does nothing; the destructor closes.
  virtual void CloseHandle() = 0;
};

class NamedPipeFactory {
 public:
  virtual ~NamedPipeFactory() = default;

  // CreateNamedPipeA: a listening instance of the pipe `name`. None with
  //   ERROR_PIPE_BUSY (231)         the pipe exists already, here or in
  //                                 another process,
  //   ERROR_INVALID_NAME (123)      `name` is not a pipe name, or its path
  //                                 is too long for a socket,
  //   ERROR_ACCESS_DENIED (5)       the pipe's folder belongs to another
  //                                 account or may not be written,
  // or the system's reason.
  virtual std::unique_ptr<NamedPipe> CreateNamedPipe(const std::string& name) = 0;

  // Pipes on Unix stream sockets.
  static NamedPipeFactory& Default();
};

// The namespace and name of a pipe name of the form \\.\NS\NAME, each
// non-empty and neither "." nor ".." nor holding '/' or '\'.
struct PipeNameParts {
  std::string space;
  std::string name;
};
std::optional<PipeNameParts> SplitPipeName(const std::string& pipeName);

// Where the pipe lives, as messages for the user name it: <runtime>/NS/NAME
// for the pipes on Unix sockets, \\.\pipe\NS\NAME for Windows' own pipes
// (Win32PipeName). None when `pipeName` is not a pipe name.
std::optional<std::string> NamedPipePath(const std::string& pipeName);

// The client end of a pipe (CreateFileA on the pipe name, WaitNamedPipeA,
// ReadFile, WriteFile, FlushFileBuffers, CloseHandle). Plain C++: clients
// need neither Qt nor the rest of the system. One thread at a time.
class NamedPipeClient {
 public:
  virtual ~NamedPipeClient() = default;

  // Connects to the pipe `name`. While the pipe is busy (on this system:
  // its line of waiting clients is full), waits up to `busyWait` for room.
  // None with
  //   ERROR_FILE_NOT_FOUND (2)      no such pipe (no server runs),
  //   ERROR_PIPE_BUSY (231)         still busy after `busyWait`, or a
  //                                 server that has ended without
  //                                 removing its pipe,
  //   ERROR_INVALID_NAME (123)      `name` is not a pipe name, or its path
  //                                 is too long for a socket,
  // or the system's reason.
  static std::unique_ptr<NamedPipeClient> Open(const std::string& name, WaitLimit busyWait);

  // Sends all `size` bytes, waiting up to `limit` while the pipe is full.
  // False with ERROR_BROKEN_PIPE when the server has closed the
  // connection, ERROR_TIMEOUT after `limit`.
  virtual bool Write(const void* data, size_t size, WaitLimit limit) = 0;

  // Waits up to `limit` for bytes and stores at most `size` of them in
  // `buffer`; true with their count in `bytesRead`, which is 0 once the
  // server has ended the connection and everything it sent has been read.
  // False with ERROR_TIMEOUT when nothing came within `limit`.
  virtual bool Read(void* buffer, size_t size, size_t* bytesRead, WaitLimit limit) = 0;

  // Reads exactly `size` bytes within `limit` altogether. False with
  // ERROR_BROKEN_PIPE when the stream ends first (the bytes read so far
  // are in `buffer`, their count in `bytesRead` when given), ERROR_TIMEOUT
  // after `limit`.
  virtual bool ReadExactly(void* buffer, size_t size, WaitLimit limit,
                           size_t* bytesRead = nullptr) = 0;

  // FlushFileBuffers: true once the server has read every byte sent to it.
  // False with ERROR_TIMEOUT after `limit`, ERROR_BROKEN_PIPE when the
  // server has closed the connection.
  virtual bool Flush(WaitLimit limit) = 0;

  // Tells the server that no more requests come: its next read after the
  // bytes already sent reports the broken pipe, while this end can still
  // read what the server sends.
  virtual void EndWriting() = 0;
};

}  // namespace zeltrano
