#include "service/message_log.h"

#include <cerrno>
#include <cstring>

#include "platform/base/format.h"
#include "platform/files/paths.h"

namespace zeltrano {
namespace {

constexpr char kFileName[] = "zltr_wm.log";
constexpr char kHeader[] = "Zeltrano v.1.3 MessageLog:";

}  // namespace

MessageLog::MessageLog(uint64_t limit)
    : limit_(limit),
      closing_(StringPrintf("\r\nMessageLog: Size limit of %llu bytes reached, further entries are dropped.",
                            static_cast<unsigned long long>(limit))) {}

void MessageLog::Enable(bool on) {
  std::lock_guard<std::mutex> guard(messageLogLock_);
  if (!on) {
    file_.reset();
    return;
  }
  if (file_) return;
  std::unique_ptr<LogFile> file = LogFile::Create(LogFolder() + kFileName);
  if (!file || !file->Write(kHeader, sizeof kHeader - 1)) return;
  file_ = std::move(file);
  full_ = false;
}

bool MessageLog::IsOpen() {
  std::lock_guard<std::mutex> guard(messageLogLock_);
  return file_ != nullptr;
}

void MessageLog::Write(const std::string& text) {
  std::lock_guard<std::mutex> guard(messageLogLock_);
  if (!file_ || full_) return;
  bool fits = file_->size() + text.size() + closing_.size() <= limit_;
  const std::string& bytes = fits ? text : closing_;
  full_ = !fits;
  if (!file_->Write(bytes.data(), bytes.size())) {
    throw MessageLogError(std::string("Writing ") + kFileName + " failed: " + std::strerror(errno));
  }
}

}  // namespace zeltrano
