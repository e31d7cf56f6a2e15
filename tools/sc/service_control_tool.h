#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/services/service_manager.h"

namespace zeltrano {

// zeltrano-sc, the manager from the shell:
//   query|start|stop|pause|continue|interrogate NAME
//   start NAME [ARGUMENT...]      (the arguments go to ServiceMain)
//   control NAME CODE             (any control code, for the service's own)
//   delete NAME                   (marks it for deletion, waits until it is gone)
// Prints the service's state as "STATE : <n>  <NAME>" on `out` once the
// request is carried out (for delete "[SC] DeleteService SUCCESS" once the
// service is gone, at most 5 s later, else the failure 1072) and returns 0; prints the failed operation, its
// Win32 code and the system's text on `err` and returns 1; prints the usage
// on `err` and returns 2 for words it does not know.
int RunServiceControlTool(const std::vector<std::string>& args, ServiceControlManager& manager,
                          std::ostream& out, std::ostream& err);

// The line of a state: "STATE : 4  RUNNING".
std::string ServiceStateLine(uint32_t state);

// The report of a failed operation: "[SC] <operation> FAILED <code>:",
// an empty line, and the system's text for the code in UTF-8.
std::string ServiceFailureText(const std::string& operation, uint32_t code);

}  // namespace zeltrano
