// Temporary stand-in until the message log lands.
#include "service/message_log.h"
namespace zeltrano {
MessageLog::~MessageLog() = default;
void MessageLog::Enable(bool) {}
bool MessageLog::IsOpen() { return false; }
void MessageLog::Write(const std::string&) {}
}  // namespace zeltrano
