/*
 * Fills the service name into the usage text; the first literal's own line end plus the format's
 * gives the blank line before the list of actions.
 */
#include "service/app_texts.h"

#include "platform/base/format.h"

namespace zeltrano {

std::string UsageText() {
  return StringPrintf("%s\n%s\n%s\n%s%s%s\n%s\n%s%s%s", "Usage: <Action>\nwhere Action is...\n",
                      "-HELP:\t\tThis command", "-EDIT:\t\tOpens the Settings Dialog",
                      "-INSTALL:\tInstalls the ", kServiceName, " Service",
                      "\t\t(at the current location of the exe file)", "-REMOVE:\tUninstalls the ",
                      kServiceName, " Service");
}

}  // namespace zeltrano
