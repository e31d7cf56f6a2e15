#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "gps/gps.h"
#include "platform/pipes/named_pipe.h"
#include "serial/auto_reset_event.h"
#include "service/message_log.h"
#include "service/status_lines_reply.h"

namespace zeltrano {

// The pipe through which clients ask for the location: they write
// "GetPosition" and read the 88-byte wire form of the location record with
// the ReceiverStatus in its trailer. They may also write "GetStatusLines"
// and read the five lines of the status window (service/status_lines_reply.h):
// five times a 32-bit little-endian byte count and that many bytes of
// CP1252 text, at most 1024 bytes in all. Every other word gets no reply.
inline constexpr const char* kCommandPipeName = "\\\\.\\wvqr\\Mcdkkuyc_BgAejbiHlmq";
inline constexpr const char* kGetPositionCommand = "GetPosition";

// Bytes taken from the pipe per read; the request is what they hold up to
// the first zero byte.
inline constexpr size_t kRequestBufferSize = 1024;

// The pipe has one instance, served by one thread, so a connected client
// shuts every other client out. These limits bound how long one client can
// do that without being served.
//
// How long a client may leave its reply unread before it is dropped; ample
// for 88 bytes on one machine. The reply is flushed under pipeListLock.
inline constexpr std::chrono::milliseconds kReplyReadLimit{1000};
// How long a connected client may go without a request that is answered,
// counted from its connection and from each reply it has read, once
// another client waits for the pipe; then it is dropped (it reads the end
// of the stream, and a write of its fails as a broken pipe) and should
// connect again. A client alone keeps the pipe at any pace of requests
// where the pipe shows who waits (named_pipe.h); on Windows, which shows
// no waiting client, the limit holds in any case. Requests that get no
// reply do not extend it.
inline constexpr std::chrono::milliseconds kRequestWaitLimit{1000};

// Reads in a row that fail for another reason than the client's coming or
// going before the connection is dropped: an error that persists would
// otherwise keep the thread reading in vain and the pipe held.
inline constexpr int kFailedReadsBeforeDrop = 3;

// How often a pipe that could not be created is tried again, so that it
// comes once whatever stood in its way (the pipe of a process still
// ending, say) has gone.
inline constexpr std::chrono::milliseconds kCreateRetryInterval{2000};

class CommandPipeServer;

// A command list of the pipe registry. Nothing adds to it: what counts is
// that its pipe's name has one.
using PipeCommandList = std::vector<std::string>;

// One served pipe: created by CreateCommandPipe, owned through
// pipeConnections, freed by CloseCommandPipe.
struct PipeConnection {
  PipeConnection(CommandPipeServer& application, std::string name, std::unique_ptr<NamedPipe> pipe)
      : application(application), name(std::move(name)), pipe(std::move(pipe)) {}

  // Signalled once by the thread when it has started; the creator waits.
  // A mutex and condition variable: the standard semaphore of the Windows
  // compiler's library can miss a release.
  AutoResetEvent startEvent;
  CommandPipeServer& application;
  // The CommandPipeThread serving the pipe; empty until started.
  std::thread thread;
  std::string name;
  // The server end; empty while the pipe could not be created yet. Once
  // set, it stays.
  std::unique_ptr<NamedPipe> pipe;
  // Set by CloseCommandPipe before it closes the pipe: the thread ends
  // instead of reading again.
  std::atomic<bool> stopRequested{false};
  // Guards setting `pipe` against the stop, and wakes a thread that waits
  // to try the creation again.
  std::mutex retryLock;
  std::condition_variable retryWake;
  // By when the connected client must have sent its next answered request
  // (kRequestWaitLimit); used by the pipe's thread only.
  std::chrono::steady_clock::time_point requestDue{};
};

// The command pipe server of the application: the pipe registry and the
// pipes' threads, answering "GetPosition" from the receiver.
//
// Lock order: pipeListLock, then the message log's lock, then the
// receiver's receiverLock.
class CommandPipeServer {
 public:
  CommandPipeServer(CGPSGarmin& receiver, MessageLog& messageLog,
                    NamedPipeFactory& pipes = NamedPipeFactory::Default(),
                    std::chrono::milliseconds replyReadLimit = kReplyReadLimit,
                    std::chrono::milliseconds requestWaitLimit = kRequestWaitLimit,
                    std::chrono::milliseconds createRetryInterval = kCreateRetryInterval);
  // Ends the threads of pipes still open, without the closing message.
  ~CommandPipeServer();
  CommandPipeServer(const CommandPipeServer&) = delete;
  CommandPipeServer& operator=(const CommandPipeServer&) = delete;

  // Creates the pipe `name`, starts its thread and registers it; true when
  // all three succeeded. Prints "Error creating Commandpipe '<name>'." on
  // standard output otherwise. A pipe that could not be created is still
  // registered: its thread tries again every createRetryInterval until it
  // succeeds or the pipe is closed. Main thread only.
  bool CreateCommandPipe(const std::string& name);

  // Ends the pipe's thread (never leaving pipeListLock held, even while
  // the thread waits for a client to read its reply), closes the pipe and
  // unregisters it. Prints "Commandpipe '<name>' closed." in every case,
  // also when no such pipe exists. Main thread only.
  void CloseCommandPipe(const std::string& name);

  // What answers "GetStatusLines": the five lines of the status window of
  // the moment, composed on the pipe's thread. Without one the word gets
  // no reply. Set before the first pipe is created.
  using StatusLinesSource = std::function<StatusLinesText()>;
  void SetStatusLinesSource(StatusLinesSource source) { statusLines_ = std::move(source); }

  // Handles one request; called by the pipe's thread with pipeListLock
  // held. Answers "GetStatusLines" with the status lines (when there is a
  // source for them) and "GetPosition", exactly that, with the location record
  // and then waits until the client has read it, dropping a client that
  // has not read it within the reply read limit; a client that has read
  // it gets the request wait limit afresh. Anything else is only logged.
  // The reply's values are logged only when the reply could be sent.
  // A failure (a log write, for one) drops the request.
  void OnGpsRequest(PipeConnection& connection, const std::string& request);

  // The pipe's thread: reads requests and serves clients one after the
  // other, following the pipe's state, until CloseCommandPipe stops it.
  // Drops a client whose request wait limit has run out while another
  // client waits, and a connection
  // whose reads fail kFailedReadsBeforeDrop times in a row. Returns 0.
  int CommandPipeThread(PipeConnection& connection);

  // The pipe registry, keyed by pipe name and guarded by pipeListLock. It
  // changes only on the thread that creates and closes pipes, which may
  // therefore read it without the lock; the pipe threads read it under it.
  std::unordered_map<std::string, std::unique_ptr<PipeCommandList>> pipeCommands;
  std::unordered_map<std::string, std::unique_ptr<PipeConnection>> pipeConnections;
  // Also held by a pipe thread for the whole handling of each request.
  std::mutex pipeListLock;

 private:
  void StopThread(PipeConnection& connection);
  // Creates the connection's pipe when it has none yet, trying again every
  // createRetryInterval; false once the pipe is being closed.
  bool AwaitPipe(PipeConnection& connection);
  // Writes a reply and waits until the client has read it, as
  // OnGpsRequest says; false when it could not be written.
  bool SendReply(PipeConnection& connection, const void* reply, size_t size);

  CGPSGarmin& receiver_;
  MessageLog& messageLog_;
  NamedPipeFactory& pipes_;
  const std::chrono::milliseconds replyReadLimit_;
  const std::chrono::milliseconds requestWaitLimit_;
  const std::chrono::milliseconds createRetryInterval_;
  StatusLinesSource statusLines_;
};

}  // namespace zeltrano
