// zeltrano-sc: the service control manager from the shell (see
// platform/service_control_tool.h). `zeltrano-sc start NAME --foreground`
// is how the boot unit starts a service: the launcher stays until the
// service process ends and exits 0 when it ended well. `--version` prints
// the program's version; any other first word that starts with '-' is an
// unknown option: a line naming it, the usage, status 2.

#include <iostream>
#include <string>
#include <vector>

#include "platform/posix/service_paths.h"
#include "platform/posix/service_start.h"
#include "platform/service_control_tool.h"
#include "platform/service_manager.h"
#include "platform/win32_error.h"

namespace {

int RunInForeground(const std::string& name) {
  using namespace zeltrano;
  if (!HasAdministrativeRights()) {
    std::cerr << ServiceFailureText("OpenSCManager", kErrorAccessDenied) << "\n";
    return 1;
  }
  LaunchResult result;
  uint32_t error = StartInstalledService(name, {}, true, &result);
  if (error != kErrorSuccess) {
    std::cerr << ServiceFailureText("StartService", error) << "\n";
    return 1;
  }
  std::cout << ServiceStateLine(result.firstState != 0 ? result.firstState : kServiceStartPending) << std::endl;
  return WaitForServiceProcess(result.pid) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "zeltrano-sc " ZELTRANO_VERSION "\n";
    return 0;
  }
  if (!args.empty() && args[0].size() > 1 && args[0][0] == '-') {
    std::cerr << "zeltrano-sc: unknown option '" << args[0] << "'\n";
    return zeltrano::RunServiceControlTool({}, zeltrano::ServiceControlManager::Default(), std::cout,
                                           std::cerr);
  }
  if (args.size() == 3 && args[0] == "start" && args[2] == "--foreground") {
    return RunInForeground(args[1]);
  }
  return zeltrano::RunServiceControlTool(args, zeltrano::ServiceControlManager::Default(),
                                         std::cout, std::cerr);
}
