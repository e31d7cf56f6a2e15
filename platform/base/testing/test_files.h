#pragma once

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

namespace zeltrano {

// Whole-file reading and writing for tests.

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// True when something, a link included, stands at `path`.
inline bool PathExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace zeltrano
