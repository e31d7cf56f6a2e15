#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "gps/location_record.h"
#include "ui/status_window_host.h"

namespace zeltrano {

// The record that a receiver gives before any sentence: every value 0, the
// position's age -1 and the GPS time 30 December 1899 00:00:00, a Saturday.
// With status 3 it is the answer when the service cannot be asked.
LocationRecord RecordBeforeAnySentence();

// The host of the session companion's window: the location comes from the
// service's command pipe instead of a receiver of its own. Each request
// asks the pipe afresh unless the last answer is at most kFreshFor old, so
// that a burst of clients costs the service one question. A question that
// fails (no service, a busy pipe, a broken reply) is answered with the
// record before any sentence and status 3. There is no message log, no
// settings and no service to watch; the menu commands of the status view
// are what the companion sets.
class SessionHost final : public StatusWindowHost {
 public:
  using Clock = std::chrono::steady_clock;
  // Asks the pipe once, within its own bounds; the 88 bytes with the
  // ReceiverStatus in their trailer, or nothing. Without one, there is
  // never an answer.
  using AskPosition = std::function<std::optional<LocationWire>()>;

  static constexpr std::chrono::milliseconds kFreshFor{100};

  explicit SessionHost(AskPosition askPosition, std::function<Clock::time_point()> now = Clock::now)
      : askPosition_(std::move(askPosition)), now_(std::move(now)) {}

  // The receiver status (1 to 3) and the record as the service gave them;
  // 3 and RecordBeforeAnySentence() when it gave nothing.
  int32_t GetLocation(LocationRecord& record) override;

  std::string ReceiverStatusText() override { return {}; }
  ServiceSettings Settings() override { return {}; }
  bool IsMessageLogOpen() override { return false; }
  void WriteMessageLog(const std::string&) override {}
  std::optional<uint32_t> QueryServiceState() override { return std::nullopt; }
  // The status view's two menu commands.
  void OnSettingsCommand() override {
    if (settingsCommand) settingsCommand();
  }
  void OnAppExit() override {
    if (appExit) appExit();
  }

  std::function<void()> settingsCommand;
  std::function<void()> appExit;

 private:
  AskPosition askPosition_;
  std::function<Clock::time_point()> now_;
  std::optional<Clock::time_point> askedAt_;
  LocationRecord record_;
  int32_t status_ = kNoConnection;
};

}  // namespace zeltrano
