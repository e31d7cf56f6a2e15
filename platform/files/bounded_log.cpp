#include "platform/files/bounded_log.h"

#include <cerrno>
#include <cstring>

namespace zeltrano {

BoundedLog::BoundedLog(std::unique_ptr<LogFile> file, uint64_t limit, std::string name, std::string dropped)
    : file_(std::move(file)),
      limit_(limit),
      name_(std::move(name)),
      dropped_(std::move(dropped)),
      limitLine_("\r\n" + name_ + ": Size limit of " + std::to_string(limit_) + " bytes reached, further " +
                 dropped_ + ".") {}

BoundedLog::Outcome BoundedLog::Write(const void* data, size_t size) {
  if (stopped_) return Outcome::kDropped;
  if (file_->size() + size + limitLine_.size() > limit_) {
    stopped_ = true;
    file_->Write(limitLine_.data(), limitLine_.size());
    return Outcome::kDropped;
  }
  const uint64_t before = file_->size();
  if (file_->Write(data, size)) return Outcome::kWritten;
  const int error = errno;
  stopped_ = true;
  // The part of the refused bytes that the file took makes room for the
  // last line; a line that does not fit either is taken back too, so that
  // the file ends with whole entries.
  const std::string line =
      "\r\n" + name_ + ": Writing failed (" + std::strerror(error) + "), further " + dropped_ + ".";
  file_->Truncate(before);
  if (before + line.size() <= limit_ && !file_->Write(line.data(), line.size())) file_->Truncate(before);
  errno = error;
  return Outcome::kFailed;
}

}  // namespace zeltrano
