#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ui/status_window_host.h"

namespace zeltrano::testing {

// A host with fixed values that records what the window asks of it.
class FakeStatusWindowHost : public StatusWindowHost {
 public:
  int32_t GetLocation(LocationRecord& record) override {
    ++locationCalls;
    record = location;
    return status;
  }
  std::string ReceiverStatusText() override { return statusText; }
  ServiceSettings Settings() override { return settings; }

  bool IsMessageLogOpen() override { return logOpen; }
  void WriteMessageLog(const std::string& text) override { log.push_back(text); }

  // Answers from `serviceStates` in turn, then repeats the last; an empty
  // entry is a failed query.
  std::optional<uint32_t> QueryServiceState() override {
    ++stateQueries;
    if (serviceStates.empty()) return std::nullopt;
    std::optional<uint32_t> state = serviceStates.front();
    if (serviceStates.size() > 1) serviceStates.pop_front();
    return state;
  }

  void OnSettingsCommand() override { commands.push_back(32771); }
  void OnAppExit() override { commands.push_back(57665); }

  int32_t status = 3;
  LocationRecord location;
  std::string statusText;
  ServiceSettings settings;
  int locationCalls = 0;

  bool logOpen = false;
  std::vector<std::string> log;

  std::deque<std::optional<uint32_t>> serviceStates;
  int stateQueries = 0;

  std::vector<int> commands;
};

}  // namespace zeltrano::testing
