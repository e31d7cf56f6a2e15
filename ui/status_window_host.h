#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gps/location_record.h"
#include "service/service_settings.h"

namespace zeltrano {

// What the status window needs from the application that owns it. Every
// call comes from the window's thread (the main thread).
class StatusWindowHost {
 public:
  virtual ~StatusWindowHost() = default;

  // The receiver's GetLocation into `record`, which the caller has cleared;
  // returns the ReceiverStatus widened to 32 bits.
  virtual int32_t GetLocation(LocationRecord& record) = 0;

  // A copy of the receiver's statusText, taken while holding receiverLock.
  virtual std::string ReceiverStatusText() = 0;

  // The settings in force; the window shows comPort and comBaud.
  virtual ServiceSettings Settings() = 0;

  // The message log's open test, and WriteMessageLog; a write that fails
  // is the log's own business (service/message_log.h), not the caller's.
  virtual bool IsMessageLogOpen() = 0;
  virtual void WriteMessageLog(const std::string& text) = 0;

  // The service's current state as the service control manager reports it
  // (dwCurrentState; SERVICE_STOPPED is 1), or nothing when the manager or
  // the service cannot be opened or the status query fails.
  virtual std::optional<uint32_t> QueryServiceState() = 0;

  // Menu command 32771 "&Einstellungen": the settings command.
  virtual void OnSettingsCommand() = 0;

  // Menu command 57665 "&Beenden": a message box with MB_OK and the text
  // CMainFrame::kExitCommandText; the window stays open.
  virtual void OnAppExit() = 0;
};

}  // namespace zeltrano
