/*
 * Carries out one shell command against a service control manager and reports it as text and an
 * exit status. The first word picks a row of a table, which gives the control code and the access
 * right; the word count and the code are checked before the manager is opened. Then come a manager
 * handle, a service handle with just that right, and the request itself. Deletion leaves early on
 * a path of its own; the other commands end by printing the state.
 */
#include "tools/sc/service_control_tool.h"

#include <chrono>
#include <optional>
#include <thread>

#include "platform/base/cp1252.h"
#include "platform/base/format.h"
#include "platform/base/win32_error.h"
#include "platform/services/service_control_rules.h"
#include "platform/services/service_error_text.h"
#include "platform/services/service_wire.h"

namespace zeltrano {
namespace {

constexpr char kUsage[] =
    "Usage: zeltrano-sc <command> <service> [arguments]\n"
    "       zeltrano-sc --help | --version\n"
    "Commands:\n"
    "  query        shows the state of the service\n"
    "  start        starts the service; further arguments go to its ServiceMain\n"
    "               (start <service> --foreground stays until the service ends)\n"
    "  stop         sends the stop control\n"
    "  pause        sends the pause control\n"
    "  continue     sends the continue control\n"
    "  interrogate  asks the service to report its state again\n"
    "  control      sends the control code that follows the service's name\n"
    "  delete       marks the service for deletion and waits, at most 5 s, until\n"
    "               it is gone (its process ended)\n";

struct Command {
  const char* word;
  uint32_t control;  // 0: none
  uint32_t access;
};

// Each right covers the row's whole path: start also asks for the status right because the state
// is queried on the same handle afterwards, while stop gets the state back from ControlService.
// The code of control comes from the command line, and the right it needs depends on it, hence
// full access.
constexpr Command kCommands[] = {
    {"query", 0, kServiceQueryStatus},
    {"start", 0, kServiceStart | kServiceQueryStatus},
    {"stop", kServiceControlStop, kServiceStop},
    {"pause", kServiceControlPause, kServicePauseContinue},
    {"continue", kServiceControlContinue, kServicePauseContinue},
    {"interrogate", kServiceControlInterrogate, kServiceInterrogate},
    {"control", 0, kServiceAllAccess},
    {"delete", 0, kAccessDelete},
};

// A service marked for deletion goes once its process has ended and the
// last handle to it is closed; so long a deletion is waited for.
constexpr int kGoneQueries = 50;
// 50 queries with 100 ms after each make the 5 s that the usage names, so these values and that
// text change together.
constexpr std::chrono::milliseconds kGoneQueryInterval{100};

// Closes a manager or service handle when it goes out of scope.
class Handle {
 public:
  Handle(ServiceControlManager& manager, ScHandle handle) : manager_(manager), handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr) manager_.CloseServiceHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ScHandle get() const { return handle_; }
  // Gives the handle up: the caller must close it, and the destructor then does nothing.
  ScHandle release() {
    ScHandle handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  ServiceControlManager& manager_;
  ScHandle handle_;
};

}  // namespace

std::string ServiceStateLine(uint32_t state) {
  return StringPrintf("STATE : %u  %s", state, ServiceStateName(state));
}

std::string ServiceFailureText(const std::string& operation, uint32_t code) {
  std::string text = StringPrintf("[SC] %s FAILED %u:\n\n", operation.c_str(), code);
  std::optional<std::string> system = ServiceErrorText(code);
  std::string reason = system ? Utf8FromCp1252(*system) : std::string();
  // Callers add their own line break, so one at the end of the system's text would print twice. A
  // code without a text leaves the report ending in its empty line.
  TrimTrailingWhiteSpace(reason);
  return text + reason;
}

int RunServiceControlTool(const std::vector<std::string>& args, ServiceControlManager& manager,
                          std::ostream& out, std::ostream& err) {
  const Command* command = nullptr;
  if (!args.empty()) {
    for (const Command& candidate : kCommands) {
      if (args[0] == candidate.word) command = &candidate;
    }
  }
  std::string word = command != nullptr ? command->word : "";
  std::optional<uint32_t> control;
  if (command != nullptr && command->control != 0) control = command->control;
  if (word == "control" && args.size() == 3) control = ParseWireNumber(args[2]);
  // "stop Zeltrano now" has three words where two are due and gives the usage; start takes two or
  // more. "control Zeltrano x" has the right count but yields no code, so the last condition
  // rejects it.
  bool valid = command != nullptr && args.size() >= 2 &&
               (word == "start" || args.size() == (word == "control" ? 3u : 2u)) &&
               (word == "query" || word == "start" || word == "delete" || control.has_value());
  if (!valid) {
    err << kUsage;
    return 2;
  }

  // Reads the last error, so it must run straight after the failed call, before another call
  // replaces it.
  auto failed = [&err](const char* operation) {
    err << ServiceFailureText(operation, GetLastError()) << "\n";
    return 1;
  };
  Handle scm(manager, manager.OpenSCManager(nullptr, nullptr, kScManagerConnect));
  if (scm.get() == nullptr) return failed("OpenSCManager");
  Handle service(manager, manager.OpenService(scm.get(), args[1].c_str(), command->access));
  if (service.get() == nullptr) return failed("OpenService");

  if (word == "delete") {
    // One marked already (by an installer, say) is waited for all the same.
    if (!manager.DeleteService(service.get()) && GetLastError() != kErrorServiceMarkedForDelete) {
      return failed("DeleteService");
    }
    // An open handle would itself keep the marked service in existence, so this one is closed
    // before the wait; release() keeps the destructor from closing it again.
    manager.CloseServiceHandle(service.release());
    for (int query = 0; query < kGoneQueries; ++query) {
      Handle still(manager, manager.OpenService(scm.get(), args[1].c_str(), kServiceQueryStatus));
      if (still.get() == nullptr) {
        out << "[SC] DeleteService SUCCESS\n";
        return 0;
      }
      std::this_thread::sleep_for(kGoneQueryInterval);
    }
    // The last query did open the service, so the code to report is set by hand for failed() to
    // read.
    SetLastError(kErrorServiceMarkedForDelete);
    return failed("DeleteService");
  }

  ServiceStatus status;
  if (word == "start") {
    std::vector<const char*> arguments;
    for (size_t i = 2; i < args.size(); ++i) arguments.push_back(args[i].c_str());
    if (!manager.StartService(service.get(), static_cast<uint32_t>(arguments.size()),
                              arguments.data())) {
      return failed("StartService");
    }
  }
  // Tests whether a code is present, not whether it is nonzero. After start there is none, so the
  // state comes from a query.
  if (control) {
    if (!manager.ControlService(service.get(), *control, &status)) return failed("ControlService");
  } else if (!manager.QueryServiceStatus(service.get(), &status)) {
    return failed("QueryServiceStatus");
  }
  out << ServiceStateLine(status.currentState) << "\n";
  return 0;
}

}  // namespace zeltrano
