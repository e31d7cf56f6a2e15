// zeltrano-sc: the service control manager from the shell (see
// tools/sc/service_control_tool.h). `zeltrano-sc start NAME --foreground`
// is how the boot unit starts a service: the launcher stays until the
// service process ends and exits 0 when it ended well. `--version` prints
// the program's version, `--help` the usage; any other first word that starts with '-' is an
// unknown option: a line naming it, the usage, status 2.

#include <iostream>
#include <string>
#include <vector>

#include "platform/base/win32_error.h"
#include "platform/services/service_manager.h"
#include "tools/sc/service_control_tool.h"

// The foreground start belongs to the boot unit of a POSIX machine; Windows'
// manager starts its services itself, so that word is unknown there.
#ifndef _WIN32
#include "platform/services/foreground_start.h"
#include "platform/services/service_account.h"

namespace {

// A service runs as the service account (service_account.h): the launcher
// becomes it before it makes anything, so that whatever it and the service
// make belongs to that account whoever started it.
bool BecomeServiceAccountOrSay() {
  using namespace zeltrano;
  uint32_t error = BecomeServiceAccount();
  if (error == kErrorSuccess) return true;
  std::cerr << ServiceFailureText("StartService", error) << "\n";
  return false;
}

int RunInForeground(const std::string& name) {
  using namespace zeltrano;
  ForegroundStartFailure failure;
  int status = RunServiceInForeground(
      name, [](uint32_t state) { std::cout << ServiceStateLine(state) << std::endl; }, &failure);
  if (status < 0) {
    std::cerr << ServiceFailureText(failure.call.c_str(), failure.error) << "\n";
    return 1;
  }
  return status == 0 ? 0 : 1;
}

}  // namespace
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "zeltrano-sc " ZELTRANO_VERSION "\n";
    return 0;
  }
  if (args.size() == 1 && args[0] == "--help") {
    // The usage, on standard output since it was asked for.
    zeltrano::RunServiceControlTool({}, zeltrano::ServiceControlManager::Default(), std::cout,
                                    std::cout);
    return 0;
  }
  if (!args.empty() && args[0].size() > 1 && args[0][0] == '-') {
    std::cerr << "zeltrano-sc: unknown option '" << args[0] << "'\n";
    return zeltrano::RunServiceControlTool({}, zeltrano::ServiceControlManager::Default(), std::cout,
                                           std::cerr);
  }
#ifndef _WIN32
  if (!args.empty() && args[0] == "start" && !BecomeServiceAccountOrSay()) return 1;
  if (args.size() == 3 && args[0] == "start" && args[2] == "--foreground") {
    return RunInForeground(args[1]);
  }
#endif
  return zeltrano::RunServiceControlTool(args, zeltrano::ServiceControlManager::Default(),
                                         std::cout, std::cerr);
}
