#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/base/testing/temporary_root.h"

namespace zeltrano {

// Runs each test with ZELTRANO_ROOT set to a fresh folder of its own, so
// that pipes live below it and never under the real runtime folder.
class TemporaryRootTest : public testing::Test {
 protected:
  void SetUp() override { root_ = std::make_unique<TemporaryRoot>(); }
  void TearDown() override { root_.reset(); }

  const std::string& root() const { return root_->path(); }

 private:
  std::unique_ptr<TemporaryRoot> root_;
};

}  // namespace zeltrano
