/*
 * Checks the name rules at their edges, using CP1252 bytes written as hex escapes and names and
 * paths exactly at and just over each limit.
 */
#include "platform/registry/registry_names.h"

#include <gtest/gtest.h>

namespace zeltrano {
namespace {

TEST(FoldRegistryName, EqualForNamesThatDifferOnlyInCase) {
  struct Case {
    const char* a;
    const char* b;
  };
  const Case cases[] = {
      {"COM Port", "com port"},
      {"CurrentControlSet", "CURRENTCONTROLSET"},
      {"Gr\xF6\xDF" "e", "GR\xD6\xDF" "E"},  // ö/Ö; ß has no capital and stays
      {"\xE0\xE9\xFE", "\xC0\xC9\xDE"},
      {"\x9A\x9C\x9E\xFF", "\x8A\x8C\x8E\x9F"},  // š œ ž ÿ
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FoldRegistryName(c.a), FoldRegistryName(c.b)) << c.a;
  }
}

TEST(FoldRegistryName, KeepsBytesWithoutCase) {
  // Besides ÷, × and µ, the list holds the neighbours of the ASCII letter ranges: '@' and '['
  // enclose A-Z, '`' and '{' enclose a-z. A range that is off by one would change one of them.
  for (const char* name : {"\xF7", "\xD7", "\xB5", "[]_@^`{", "1 2\t3"}) {
    std::string folded = FoldRegistryName(name);
    EXPECT_EQ(folded, name);
  }
  EXPECT_NE(FoldRegistryName("\xF7"), FoldRegistryName("\xD7"));  // ÷ and × are not a pair
}

TEST(SplitRegistryPath, SplitsAtBackslashesAndRejectsEmptyOrOversizedNames) {
  struct Case {
    std::string path;
    bool valid;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"", true, {}},
      {"SYSTEM", true, {"SYSTEM"}},
      {"SYSTEM\\CurrentControlSet\\Services", true, {"SYSTEM", "CurrentControlSet", "Services"}},
      {"with blank\\x", true, {"with blank", "x"}},
      {std::string(255, 'k'), true, {std::string(255, 'k')}},
      {std::string(256, 'k'), false, {}},
      {"\\SYSTEM", false, {}},
      {"SYSTEM\\", false, {}},
      {"A\\\\B", false, {}},
      {std::string("A\0B", 3), false, {}},
  };
  for (const Case& c : cases) {
    // Starts with an entry so that a call which fails, or which gets the empty path, must clear
    // the list to pass.
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(SplitRegistryPath(c.path, &names), c.valid) << c.path;
    EXPECT_EQ(names, c.names) << c.path;
  }
}

TEST(SplitRegistryPath, LimitsTheDepth) {
  std::string path = "k";
  // One "k" and 511 more make 512 names, the most a path may have. The path below adds the 513th.
  for (int i = 1; i < 512; ++i) path += "\\k";
  std::vector<std::string> names;
  EXPECT_TRUE(SplitRegistryPath(path, &names));
  EXPECT_EQ(names.size(), 512u);
  EXPECT_FALSE(SplitRegistryPath(path + "\\k", &names));
}

TEST(IsValidRegistryValueName, AcceptsEmptyAndLongNamesWithoutZeroBytes) {
  EXPECT_TRUE(IsValidRegistryValueName(""));
  EXPECT_TRUE(IsValidRegistryValueName(std::string(16383, 'v')));
  EXPECT_FALSE(IsValidRegistryValueName(std::string(16384, 'v')));
  EXPECT_FALSE(IsValidRegistryValueName(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace zeltrano
