/*
 * Checks the text forms of registry data: key names become paths below the machine root, type
 * numbers become names and back, and value bytes are shown as text or built from it. Each test
 * runs over a list of inputs and compares exact results, with std::nullopt standing for text that
 * is refused. Byte strings carry an explicit length where a 0 byte inside or at the end has to
 * count.
 */
#include "platform/registry/registry_text.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"

namespace zeltrano {
namespace {

TEST(ParseRegistryKeyName, AcceptsTheLocalMachineRootOnly) {
  struct Case {
    const char* name;
    std::optional<std::string> path;
  };
  // An empty path is a valid answer, meaning the root itself, and differs from std::nullopt. The
  // root matches in any case but only as a whole component, so HKLMX is refused.
  const Case cases[] = {
      {"HKLM\\SYSTEM\\CurrentControlSet", "SYSTEM\\CurrentControlSet"},
      {"hklm\\System", "System"},
      {"HKEY_LOCAL_MACHINE\\SYSTEM\\", "SYSTEM"},
      {"HKLM", ""},
      {"HKLM\\", ""},
      {"HKCU\\Software", std::nullopt},
      {"HKLMX\\SYSTEM", std::nullopt},
      {"SYSTEM\\CurrentControlSet", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRegistryKeyName(c.name), c.path) << c.name;
}

TEST(RegistryTypeName, NamesAndParsesTheWindowsTypes) {
  for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 7u, 11u}) {
    std::string name = RegistryTypeName(type);
    EXPECT_EQ(ParseRegistryTypeName(name), type) << name;
  }
  EXPECT_EQ(RegistryTypeName(kRegDword), "REG_DWORD");
  EXPECT_EQ(ParseRegistryTypeName("reg_binary"), kRegBinary);
  // A number without a name is shown in hexadecimal, whereas an unknown name gives no number.
  EXPECT_EQ(RegistryTypeName(0x1234), "0x1234");
  EXPECT_EQ(ParseRegistryTypeName("REG_TEXT"), std::nullopt);
}

TEST(FormatRegistryData, ShowsEachTypeAsTheRegToolDoes) {
  struct Case {
    uint32_t type;
    std::string bytes;
    std::string shown;
  };
  // Numbers are stored lowest byte first, so 10 00 00 00 shows as 0x10. A multi-string shows its
  // separating 0 byte as a backslash and a 0, and drops the closing ones.
  const Case cases[] = {
      {kRegSz, std::string("9600", 5), "9600"},
      {kRegSz, "9600", "9600"},
      {kRegSz, std::string("a\0b", 3), "a"},
      {kRegExpandSz, std::string("%x%", 4), "%x%"},
      {kRegMultiSz, std::string("one\0two\0\0", 9), "one\\0two"},
      {kRegDword, std::string("\x10\x00\x00\x00", 4), "0x10"},
      {kRegDword, std::string("\xFF\xFF\xFF\xFF", 4), "0xffffffff"},
      {kRegDword, std::string("\x01", 1), "01"},  // not four bytes: shown as bytes
      {kRegQword, std::string("\x01\x00\x00\x00\x00\x00\x00\x80", 8), "0x8000000000000001"},
      {kRegBinary, std::string("\x00\xAB\x10", 3), "00AB10"},
      {kRegBinary, "", ""},
      {0x99, "z", "7A"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRegistryData(c.type, c.bytes), c.shown) << c.shown;
}

TEST(ParseRegistryData, GivesTheBytesOfADatumOrNothingWhenItDoesNotFit) {
  struct Case {
    uint32_t type;
    const char* text;
    std::optional<std::string> bytes;
  };
  // The multi-string takes 41 bytes: 10 for the first text, its 0 byte, 28 for the second, its 0
  // byte and one more that ends the list. An empty dword text counts as zero, but 4294967296 is
  // one too many for four bytes.
  const Case cases[] = {
      {kRegSz, "9600", std::string("9600", 5)},
      {kRegSz, "", std::string("", 1)},
      {kRegMultiSz, "DISPLAY=:0\\0XAUTHORITY=/root/.Xauthority",
       std::string("DISPLAY=:0\0XAUTHORITY=/root/.Xauthority\0\0", 41)},
      {kRegMultiSz, "one", std::string("one\0\0", 5)},
      {kRegDword, "16", std::string("\x10\x00\x00\x00", 4)},
      {kRegDword, "0x10", std::string("\x10\x00\x00\x00", 4)},
      {kRegDword, "4294967295", std::string("\xFF\xFF\xFF\xFF", 4)},
      {kRegDword, "", std::string(4, '\0')},
      {kRegDword, "4294967296", std::nullopt},
      {kRegDword, "-1", std::nullopt},
      {kRegDword, "12x", std::nullopt},
      {kRegDword, "0x", std::nullopt},
      {kRegDword, "0x1G", std::nullopt},
      {kRegBinary, "00ff10", std::string("\x00\xFF\x10", 3)},
      {kRegBinary, "", ""},
      {kRegBinary, "abc", std::nullopt},
      {kRegBinary, "zz", std::nullopt},
      {kRegQword, "1", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseRegistryData(c.type, c.text), c.bytes) << c.type << " " << c.text;
  }
}

}  // namespace
}  // namespace zeltrano
