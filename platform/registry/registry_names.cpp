/*
 * Checks and folds registry names byte by byte without any state of its own, so a folded name
 * keeps its length and a path that breaks a rule leaves the output list empty.
 */
#include "platform/registry/registry_names.h"

namespace zeltrano {
namespace {

constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxPathNames = 512;
constexpr size_t kMaxValueNameLength = 16383;

unsigned char UpperCp1252(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  // ß (0xDF) lies below this range and ÷ (0xF7) is cut out of it, so both stay as they are. ÿ
  // (0xFF) is left to the switch, because 0xFF - 0x20 would give ß.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
  switch (c) {
    case 0x9A: return 0x8A;  // š
    case 0x9C: return 0x8C;  // œ
    case 0x9E: return 0x8E;  // ž
    case 0xFF: return 0x9F;  // ÿ
    default: return c;
  }
}

}  // namespace

std::string FoldRegistryName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = static_cast<char>(UpperCp1252(static_cast<unsigned char>(c)));
  return folded;
}

bool SplitRegistryPath(std::string_view path, std::vector<std::string>* names) {
  names->clear();
  if (path.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    std::string_view name = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (name.empty() || name.size() > kMaxKeyNameLength ||
        name.find('\0') != std::string_view::npos || names->size() == kMaxPathNames) {
      names->clear();
      return false;
    }
    names->emplace_back(name);
    if (end == std::string_view::npos) return true;
    // After a trailing '\' start equals path.size(), so the next name is empty and the path is
    // refused.
    start = end + 1;
  }
}

bool IsValidRegistryValueName(std::string_view name) {
  return name.size() <= kMaxValueNameLength && name.find('\0') == std::string_view::npos;
}

}  // namespace zeltrano
