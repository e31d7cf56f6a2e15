// A file replaced as a whole on Windows (the status window's picture): a
// new file of its own that takes the old one's place, and on failure the
// old one stays with nothing left behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/testing/temporary_root.h"
#include "platform/files/replacing_file.h"

namespace zeltrano {
namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t EntriesIn(const std::string& folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

TEST(WindowsReplacingFile, ReplacesTheOldFileAsAWhole) {
  TemporaryRoot root;
  const std::string path = root.path() + "/status-window.png";
  ASSERT_TRUE(WriteReplacingFile(path, std::string("\x89PNG first", 10)));
  EXPECT_EQ(Contents(path), std::string("\x89PNG first", 10));
  ASSERT_TRUE(WriteReplacingFile(path, "second"));
  EXPECT_EQ(Contents(path), "second");
  EXPECT_EQ(EntriesIn(root.path()), 1u);
}

TEST(WindowsReplacingFile, AFailureLeavesWhatStoodThereAndNothingElse) {
  TemporaryRoot root;
  EXPECT_FALSE(WriteReplacingFile(root.path() + "/missing/status-window.png", "png"));
  const std::string folder = root.path() + "/status-window.png";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  EXPECT_FALSE(WriteReplacingFile(folder, "png"));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(EntriesIn(root.path()), 1u);
}

}  // namespace
}  // namespace zeltrano
