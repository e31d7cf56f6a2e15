#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zeltrano {

// Runs each test with ZELTRANO_ROOT set to a fresh folder of its own, so
// that pipes live below it and never under the real runtime folder.
class TemporaryRootTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zeltrano-pipe-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("ZELTRANO_ROOT", root_.c_str(), 1);
  }

  void TearDown() override {
    unsetenv("ZELTRANO_ROOT");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

}  // namespace zeltrano
