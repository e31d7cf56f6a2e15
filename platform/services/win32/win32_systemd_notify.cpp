#include "platform/services/systemd_notify.h"

namespace zeltrano {

// Windows runs no systemd, so there is no notification socket: nothing is
// ever sent.
bool SendSystemdNotification(const std::string&) { return false; }

}  // namespace zeltrano
