/*
 * Builds one journal line per message; line breaks become spaces, since a newline would end the
 * entry early.
 */
#include "platform/services/systemd_journal.h"

namespace zeltrano {

std::string JournalLine(JournalPriority priority, std::string_view utf8Text) {
  std::string line = "<" + std::to_string(static_cast<int>(priority)) + ">";
  for (char ch : utf8Text) line += (ch == '\n' || ch == '\r') ? ' ' : ch;
  line += '\n';
  return line;
}

}  // namespace zeltrano
