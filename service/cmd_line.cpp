/*
 * Reduces the arguments to one action by matching each against a small word table; an unknown word
 * leaves the earlier choice standing.
 */
#include "service/cmd_line.h"

#include <strings.h>

namespace zeltrano {

void CCmdLine::ParseParam(const std::string& param, bool, bool) {
  static constexpr struct {
    const char* word;
    Action action;
  } kWords[] = {{"HELP", ActionHelp}, {"EDIT", ActionEdit}, {"INSTALL", ActionInstall},
                {"REMOVE", ActionRemove}};
  for (const auto& entry : kWords) {
    if (strcasecmp(param.c_str(), entry.word) == 0) {
      action = entry.action;
      return;
    }
  }
}

void CCmdLine::ParseCommandLine(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string param = argv[i];
    bool flag = !param.empty() && (param[0] == '-' || param[0] == '/');
    // Strips one character only: "-help" becomes "help" and matches, "--help" becomes "-help" and
    // does not.
    if (flag) param.erase(0, 1);
    ParseParam(param, flag, i == argc - 1);
  }
}

}  // namespace zeltrano
