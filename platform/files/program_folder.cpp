/*
 * Finds the executable's folder by cutting its path after the last '/', else uses the state
 * folder.
 */
#include "platform/files/paths.h"

namespace zeltrano {

std::string ProgramFolder() {
  std::string folder = StateFolder() + "/";
  std::string path = GetModuleFileName();
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash != 0) folder = path.substr(0, slash + 1);
  return folder;
}

}  // namespace zeltrano
