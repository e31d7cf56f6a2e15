#include "platform/services/systemd_journal.h"

namespace zeltrano {

// Windows keeps no journal of a service's standard error.
bool WriteJournalLine(JournalPriority, std::string_view) { return false; }

}  // namespace zeltrano
