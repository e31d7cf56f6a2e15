#pragma once

#include <string>
#include <string_view>

namespace zeltrano {

// The service's lines in the journal, with the priorities of sd-daemon(3).
enum class JournalPriority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };

// "<N>text\n": the priority prefix that journald reads from a service's
// standard error, the text on one line (line breaks become spaces).
std::string JournalLine(JournalPriority priority, std::string_view utf8Text);

// Writes JournalLine(priority, text) to standard error when systemd
// connected standard error to the journal ($JOURNAL_STREAM names it);
// nothing otherwise, so that a service started by hand keeps its output as
// it was. True when the line was written.
bool WriteJournalLine(JournalPriority priority, std::string_view utf8Text);

}  // namespace zeltrano
