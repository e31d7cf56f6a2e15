/*
 * Converts registry key names, types and data between their text form and the form the registry
 * stores. Type names go both ways through one table, while data takes a separate branch for each
 * type in each direction. The two directions do not cover the same types: a REG_QWORD can be
 * formatted but not parsed. Parsing reports bad input as an empty optional, whereas formatting has
 * a result for whatever bytes it is given.
 */
#include "platform/registry/registry_text.h"

#include "platform/base/format.h"
#include "platform/registry/registry.h"

namespace zeltrano {
namespace {

struct TypeName {
  uint32_t type;
  const char* name;
};

constexpr TypeName kTypeNames[] = {
    {0, "REG_NONE"},
    {1, "REG_SZ"},
    {2, "REG_EXPAND_SZ"},
    {3, "REG_BINARY"},
    {4, "REG_DWORD"},
    {5, "REG_DWORD_BIG_ENDIAN"},
    {6, "REG_LINK"},
    {7, "REG_MULTI_SZ"},
    {8, "REG_RESOURCE_LIST"},
    {9, "REG_FULL_RESOURCE_DESCRIPTOR"},
    {10, "REG_RESOURCE_REQUIREMENTS_LIST"},
    {11, "REG_QWORD"},
};

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint64_t LittleEndian(std::string_view bytes) {
  uint64_t value = 0;
  // Runs from the last byte to the first, so the first byte ends up lowest: 10 00 00 00 gives
  // 0x10.
  for (size_t i = bytes.size(); i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::optional<uint32_t> ParseDword(std::string_view text) {
  if (text.empty()) return 0;
  int base = 10;
  // A bare "0x" is too short for this branch and is refused below, since 'x' is no digit.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t value = 0;
  for (char c : text) {
    int digit = HexValue(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * base + digit;
    // Checked after each digit, so value is at most 0xFFFFFFFF before the next multiplication and
    // the 64-bit sum cannot overflow.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

std::optional<std::string> ParseRegistryKeyName(std::string_view keyName) {
  size_t slash = keyName.find('\\');
  std::string_view root = keyName.substr(0, slash);
  if (!EqualIgnoringCase(root, "HKLM") && !EqualIgnoringCase(root, "HKEY_LOCAL_MACHINE")) {
    return std::nullopt;
  }
  if (slash == std::string_view::npos) return std::string();
  std::string_view path = keyName.substr(slash + 1);
  // Removes one '\' only; "HKLM\A\\" still ends in a '\', which SplitRegistryPath refuses.
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return std::string(path);
}

std::string RegistryTypeName(uint32_t type) {
  for (const TypeName& entry : kTypeNames) {
    if (entry.type == type) return entry.name;
  }
  return StringPrintf("0x%X", type);
}

std::optional<uint32_t> ParseRegistryTypeName(std::string_view name) {
  for (const TypeName& entry : kTypeNames) {
    if (EqualIgnoringCase(name, entry.name)) return entry.type;
  }
  return std::nullopt;
}

std::string FormatRegistryData(uint32_t type, std::string_view bytes) {
  switch (type) {
    case kRegSz:
    case kRegExpandSz:
      return std::string(bytes.substr(0, bytes.find('\0')));
    case kRegMultiSz: {
      std::string text;
      // An empty text ends the list, so bytes after it are not shown. Data without the final 0
      // bytes is accepted too: the last text then runs to the end of the data.
      while (!bytes.empty() && bytes.front() != '\0') {
        size_t end = bytes.find('\0');
        // This adds two characters, a backslash and a '0', not a 0 byte. The texts "a" and "b"
        // become a\0b.
        if (!text.empty()) text += "\\0";
        text += bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
      }
      return text;
    }
    case kRegDword:
      if (bytes.size() == 4) return StringPrintf("0x%x", static_cast<unsigned>(LittleEndian(bytes)));
      break;
    case kRegQword:
      if (bytes.size() == 8) {
        return StringPrintf("0x%llx", static_cast<unsigned long long>(LittleEndian(bytes)));
      }
      break;
    default:
      break;
  }
  // Reached by the types without a case of their own and by a REG_DWORD or REG_QWORD of the wrong
  // size, such as a three-byte one, whose bytes then stay visible.
  std::string hex;
  for (char c : bytes) hex += StringPrintf("%02X", static_cast<unsigned char>(c));
  return hex;
}

std::optional<std::string> ParseRegistryData(uint32_t type, std::string_view text) {
  switch (type) {
    case kRegSz:
    case kRegExpandSz:
      return std::string(text) + '\0';
    case kRegMultiSz: {
      // The texts separated by "\0", each with its 0 byte, then the empty
      // text that ends the list.
      std::string bytes;
      // The separator is the two characters backslash and '0', hence the step of 2 past it.
      for (size_t at; (at = text.find("\\0")) != std::string_view::npos;) {
        bytes += std::string(text.substr(0, at)) + '\0';
        text.remove_prefix(at + 2);
      }
      return bytes + std::string(text) + '\0' + '\0';
    }
    case kRegDword: {
      std::optional<uint32_t> value = ParseDword(text);
      if (!value) return std::nullopt;
      std::string bytes(4, '\0');
      // Lowest byte first, the order LittleEndian reads: 0x10 becomes 10 00 00 00.
      for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(*value >> (8 * i));
      return bytes;
    }
    case kRegBinary: {
      // An odd length would leave the last digit without a partner, and text[i + 1] would lie past
      // the end.
      if (text.size() % 2 != 0) return std::nullopt;
      std::string bytes;
      for (size_t i = 0; i < text.size(); i += 2) {
        int high = HexValue(text[i]);
        int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high << 4 | low);
      }
      return bytes;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace zeltrano
