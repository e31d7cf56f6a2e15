#pragma once

#include <string>
#include <vector>

namespace zeltrano {

// What the executable does, chosen by a word on its command line.
enum Action {
  ActionRun = 0,      // no word: run as the service
  ActionInstall = 1,  // "INSTALL"
  ActionRemove = 2,   // "REMOVE"
  ActionEdit = 3,     // "EDIT"
  ActionHelp = 4,     // "HELP"
};

// The command-line parser. Each argument after the program name reaches
// ParseParam with one leading '-' or '/' removed; the last argument that is
// one of the four words, in any case, decides.
class CCmdLine {
 public:
  void ParseParam(const std::string& param, bool flag, bool last);

  // Parses argv[1..argc) the way the class library does.
  void ParseCommandLine(int argc, const char* const* argv);

  Action action = ActionRun;
};

}  // namespace zeltrano
