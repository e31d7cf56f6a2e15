/*
 * Turns a settings text into the list of accepted talker ids, in order of first appearance and
 * with a fallback that keeps the list from being empty.
 */
#include "gps/receiver_options.h"

namespace zeltrano {
namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }
bool IsTalkerCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::vector<std::string> ParseNmeaTalkers(std::string_view text) {
  std::vector<std::string> talkers;
  size_t at = 0;
  while (at < text.size()) {
    if (IsSeparator(text[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::string_view word = text.substr(at, end - at);
    // Lower-case words fail here and aren't converted: "GP, gn;GN GP" gives GP and GN, the second
    // GP being a duplicate.
    if (word.size() == 2 && IsTalkerCharacter(word[0]) && IsTalkerCharacter(word[1])) {
      bool known = false;
      for (const std::string& talker : talkers) known = known || talker == word;
      if (!known) talkers.emplace_back(word);
    }
    at = end;
  }
  if (talkers.empty()) talkers.emplace_back("GP");
  return talkers;
}

}  // namespace zeltrano
