// A log's bound per opening and its stop when the system refuses a write,
// each with its last line.

#include "platform/files/bounded_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/base/testing/temporary_root.h"
#include "platform/base/testing/test_files.h"
#include "platform/files/testing/full_file_system.h"

namespace zeltrano {
namespace {

using Outcome = BoundedLog::Outcome;

class BoundedLogTest : public ::testing::Test {
 protected:
  std::unique_ptr<BoundedLog> Open(const std::string& path, uint64_t limit) {
    std::unique_ptr<LogFile> file = LogFile::Create(path);
    EXPECT_NE(file, nullptr) << path;
    if (!file) return nullptr;
    return std::make_unique<BoundedLog>(std::move(file), limit, "InputLog", "input is dropped");
  }

  TemporaryRoot root_;
  const std::string path_ = root_.path() + "/zltr_x.log";
};

TEST_F(BoundedLogTest, StopsBeforeItsLimitWithItsLastLine) {
  const std::string last = "\r\nInputLog: Size limit of 100 bytes reached, further input is dropped.";
  ASSERT_EQ(last.size(), 70u);
  auto log = Open(path_, 100);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->Write(std::string(20, 'a').data(), 20), Outcome::kWritten);
  EXPECT_EQ(log->Write("bbbbbbbbbb", 10), Outcome::kWritten);  // 30 + 70: exactly the limit
  EXPECT_FALSE(log->stopped());
  EXPECT_EQ(log->Write("c", 1), Outcome::kDropped);
  EXPECT_TRUE(log->stopped());
  EXPECT_EQ(log->Write("", 0), Outcome::kDropped);
  EXPECT_EQ(ReadFile(path_), std::string(20, 'a') + "bbbbbbbbbb" + last);
  EXPECT_EQ(log->size(), 100u);
}

TEST_F(BoundedLogTest, AnEntryTooLargeForTheLimitIsDroppedWhole) {
  auto log = Open(path_, 100);
  ASSERT_NE(log, nullptr);
  const std::string large(200, 'x');
  EXPECT_EQ(log->Write(large.data(), large.size()), Outcome::kDropped);
  EXPECT_EQ(ReadFile(path_), "\r\nInputLog: Size limit of 100 bytes reached, further input is dropped.");
}

// On a file system that is full, the write fails once: the log stops, the
// part of the refused bytes that the system took gives way to the last
// line, and nothing more is tried.
TEST_F(BoundedLogTest, AFullFileSystemStopsTheLogOnceWithItsLastLine) {
  if (std::string why = FullFileSystem::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string folder = root_.path() + "/small";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  FullFileSystem fileSystem(folder);
  ASSERT_TRUE(fileSystem.mounted());
  const std::string path = folder + "/zltr_in.log";
  auto log = Open(path, 64 << 20);
  ASSERT_NE(log, nullptr);
  const std::string head = "Zeltrano v.1.3 StatusLog:";
  ASSERT_EQ(log->Write(head.data(), head.size()), Outcome::kWritten);
  ASSERT_TRUE(fileSystem.Fill());
  const std::string entry(8192, 'e');  // more than what is left of the page
  EXPECT_EQ(log->Write(entry.data(), entry.size()), Outcome::kFailed);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(log->stopped());
  EXPECT_EQ(log->Write(entry.data(), entry.size()), Outcome::kDropped);
  EXPECT_EQ(ReadFile(path), head + "\r\nInputLog: Writing failed (No space left on device), further input is dropped.");
}

}  // namespace
}  // namespace zeltrano
