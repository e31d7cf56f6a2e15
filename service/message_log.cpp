/*
 * Keeps a log that exists only while file_ is set: Enable creates or drops it, and Write does
 * nothing without it. One mutex covers every use, so a switch cannot close the file in the middle
 * of a write.
 */
#include "service/message_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files/paths.h"

namespace zeltrano {
namespace {

constexpr char kFileName[] = "zltr_wm.log";
constexpr char kHeader[] = "Zeltrano v.1.3 MessageLog:";

}  // namespace

MessageLog::MessageLog(uint64_t limit) : limit_(limit) {}

void MessageLog::Enable(bool on) {
  std::lock_guard<std::mutex> guard(messageLogLock_);
  if (!on) {
    file_.reset();
    return;
  }
  // Switching on twice keeps the open file and its entries.
  if (file_) return;
  std::string path = LogFolder() + kFileName;
  std::unique_ptr<LogFile> file = LogFile::Create(path);
  // If the header cannot be written, file_ stays empty, so the next Enable(true) tries again.
  if (!file || !file->Write(kHeader, sizeof kHeader - 1)) return;
  path_ = std::move(path);
  file_ = std::make_unique<BoundedLog>(std::move(file), limit_, "MessageLog", "entries are dropped");
}

bool MessageLog::IsOpen() {
  std::lock_guard<std::mutex> guard(messageLogLock_);
  return file_ != nullptr;
}

void MessageLog::Write(const std::string& text) {
  std::lock_guard<std::mutex> guard(messageLogLock_);
  if (!file_) return;
  if (file_->Write(text.data(), text.size()) == BoundedLog::Outcome::kFailed) {
    // A line on the service's output (its journal under systemd).
    std::printf("Message log '%s': writing failed: %s; further entries are dropped.\n", path_.c_str(),
                std::strerror(errno));
    std::fflush(stdout);
  }
}

}  // namespace zeltrano
