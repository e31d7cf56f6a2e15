#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "gps/gps.h"
#include "ui/status_window_host.h"

namespace zeltrano {

// The application's side of the status window over a real receiver, with
// fixed settings, no message log and no service to ask.
class ReceiverWindowHost final : public StatusWindowHost {
 public:
  explicit ReceiverWindowHost(CGPSGarmin& receiver, ServiceSettings settings = {})
      : receiver_(receiver), settings_(settings) {}

  int32_t GetLocation(LocationRecord& record) override { return receiver_.GetLocation(record); }
  std::string ReceiverStatusText() override {
    std::lock_guard<std::mutex> guard(receiver_.receiverLock);
    return receiver_.statusText;
  }
  ServiceSettings Settings() override { return settings_; }
  bool IsMessageLogOpen() override { return false; }
  void WriteMessageLog(const std::string&) override {}
  std::optional<uint32_t> QueryServiceState() override { return std::nullopt; }
  void OnSettingsCommand() override {}
  void OnAppExit() override {}

 private:
  CGPSGarmin& receiver_;
  ServiceSettings settings_;
};

}  // namespace zeltrano
