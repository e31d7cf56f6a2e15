#include "service/command_pipe.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

#include "gps/location_record.h"
#include "platform/base/format.h"
#include "platform/base/win32_error.h"

namespace zeltrano {
namespace {

// The service's standard output goes to a file: each line is written out
// at once.
void PrintLine(const char* format, const std::string& name) {
  std::printf(format, name.c_str());
  std::fflush(stdout);
}

using Clock = std::chrono::steady_clock;

// The read limit that ends at `due`: none left once it has passed.
WaitLimit TimeLeft(Clock::time_point due) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
  return std::max(left, WaitLimit(0));
}

}  // namespace

CommandPipeServer::CommandPipeServer(CGPSGarmin& receiver, MessageLog& messageLog,
                                     NamedPipeFactory& pipes,
                                     std::chrono::milliseconds replyReadLimit,
                                     std::chrono::milliseconds requestWaitLimit,
                                     std::chrono::milliseconds createRetryInterval)
    : receiver_(receiver),
      messageLog_(messageLog),
      pipes_(pipes),
      replyReadLimit_(replyReadLimit),
      requestWaitLimit_(requestWaitLimit),
      createRetryInterval_(createRetryInterval) {}

CommandPipeServer::~CommandPipeServer() {
  for (auto& [name, connection] : pipeConnections) StopThread(*connection);
}

bool CommandPipeServer::CreateCommandPipe(const std::string& name) {
  std::unique_ptr<NamedPipe> pipe = pipes_.CreateNamedPipe(name);
  const bool created = pipe != nullptr;
  // The thread tries again later; the pipe's name is registered all the
  // same, so that its requests count once it exists.
  if (!created) PrintLine("Error creating Commandpipe '%s'.\n", name);
  auto connection = std::make_unique<PipeConnection>(*this, name, std::move(pipe));
  try {
    connection->thread = std::thread([this, raw = connection.get()] { CommandPipeThread(*raw); });
  } catch (const std::system_error&) {
    if (created) PrintLine("Error creating Commandpipe '%s'.\n", name);
    return false;
  }
  connection->startEvent.Wait();

  std::lock_guard<std::mutex> guard(pipeListLock);
  pipeCommands[name] = std::make_unique<PipeCommandList>();
  pipeConnections[name] = std::move(connection);
  return created;
}

void CommandPipeServer::StopThread(PipeConnection& connection) {
  NamedPipe* pipe = nullptr;
  {
    std::lock_guard<std::mutex> guard(connection.retryLock);
    connection.stopRequested = true;
    pipe = connection.pipe.get();
  }
  connection.retryWake.notify_all();
  // Ends a connect, read or flush under way, so the thread gives up
  // pipeListLock if it holds it and then sees the stop.
  if (pipe != nullptr) pipe->CloseHandle();
  if (connection.thread.joinable()) connection.thread.join();
}

bool CommandPipeServer::AwaitPipe(PipeConnection& connection) {
  if (connection.pipe) return true;
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(connection.retryLock);
      if (connection.retryWake.wait_for(guard, createRetryInterval_,
                                        [&] { return connection.stopRequested.load(); })) {
        return false;
      }
    }
    std::unique_ptr<NamedPipe> pipe = pipes_.CreateNamedPipe(connection.name);
    if (!pipe) continue;
    std::lock_guard<std::mutex> guard(connection.retryLock);
    // Being closed: the new pipe goes again at once.
    if (connection.stopRequested) return false;
    connection.pipe = std::move(pipe);
    return true;
  }
}

void CommandPipeServer::CloseCommandPipe(const std::string& name) {
  auto found = pipeConnections.find(name);
  if (found != pipeConnections.end()) {
    StopThread(*found->second);
    std::lock_guard<std::mutex> guard(pipeListLock);
    pipeConnections.erase(name);
    pipeCommands.erase(name);
  }
  PrintLine("Commandpipe '%s' closed.\n", name);
}

int CommandPipeServer::CommandPipeThread(PipeConnection& connection) {
  try {
    const std::string name = connection.name;
    connection.startEvent.Set();
    if (!AwaitPipe(connection)) return 0;
    NamedPipe& pipe = *connection.pipe;
    std::vector<char> buffer(kRequestBufferSize + 1);
    int failedReads = 0;
    while (!connection.stopRequested) {
      uint32_t bytesRead = 0;
      if (!pipe.ReadFileYielding(buffer.data(), kRequestBufferSize, &bytesRead,
                                 TimeLeft(connection.requestDue))) {
        const uint32_t error = GetLastError();
        switch (error) {
          case kErrorBrokenPipe:  // the client has gone
          case kErrorTimeout:     // the client holds the pipe without asking while others wait
            pipe.DisconnectNamedPipe();
            break;
          case kErrorPipeNotConnected:  // no client yet
          case kErrorPipeListening:
            if (pipe.ConnectNamedPipe()) connection.requestDue = Clock::now() + requestWaitLimit_;
            break;
          default:
            // Tried again at once, but not for ever.
            if (++failedReads < kFailedReadsBeforeDrop) continue;
            pipe.DisconnectNamedPipe();
            break;
        }
        failedReads = 0;
        continue;
      }
      failedReads = 0;
      if (bytesRead == 0) continue;
      buffer[bytesRead] = 0;

      std::lock_guard<std::mutex> guard(pipeListLock);
      if (pipeCommands.contains(name)) {
        OnGpsRequest(connection, std::string(buffer.data()));
      } else {
        PrintLine("Error getting PipeList Commands for '%s'.\n", name);
      }
    }
  } catch (...) {
    return 0;
  }
  return 0;
}

bool CommandPipeServer::SendReply(PipeConnection& connection, const void* reply, size_t size) {
  NamedPipe& pipe = *connection.pipe;
  uint32_t written = 0;
  // A reply that could not be sent is not flushed (the next read tells
  // why) and not logged as answered.
  if (!pipe.WriteFile(reply, static_cast<uint32_t>(size), &written)) return false;
  if (pipe.FlushFileBuffers(replyReadLimit_)) {
    connection.requestDue = Clock::now() + requestWaitLimit_;
  } else if (GetLastError() == kErrorTimeout) {
    // The client keeps its reply unread: let the next client in.
    pipe.DisconnectNamedPipe();
  }
  return true;
}

void CommandPipeServer::OnGpsRequest(PipeConnection& connection, const std::string& request) {
  try {
    if (messageLog_.IsOpen()) messageLog_.Write("\r\nOnGpsRequest: Command=" + request);
    if (request == kGetStatusLinesCommand && statusLines_) {
      const std::string reply = EncodeStatusLinesReply(statusLines_());
      SendReply(connection, reply.data(), reply.size());
      return;
    }
    if (request != kGetPositionCommand) return;

    LocationRecord record;  // all zero: what GetLocation leaves unwritten goes out as zeros
    ReceiverStatus status = receiver_.GetLocation(record);
    LocationWire reply = PackLocationRecord(record, static_cast<int32_t>(status));
    if (!SendReply(connection, reply.data(), reply.size())) return;

    if (messageLog_.IsOpen()) {
      messageLog_.Write(StringPrintf("\r\nOnGpsRequest: Longitude=%lf Latitude=%lf Heigth=%lf PosAge=%lf",
                                     record.longitude, record.latitude, record.altitude,
                                     record.positionAge));
    }
  } catch (...) {
    // The request is dropped; the thread serves the next one.
  }
}

}  // namespace zeltrano
