#include "platform/base/testing/temporary_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace zeltrano {

TemporaryRoot::TemporaryRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                        "/zeltrano-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
    return;
  }
  path_ = buffer.data();
  if (const char* root = std::getenv("ZELTRANO_ROOT")) {
    hadRoot_ = true;
    previousRoot_ = root;
  }
  setenv("ZELTRANO_ROOT", path_.c_str(), 1);
}

TemporaryRoot::~TemporaryRoot() {
  if (hadRoot_) {
    setenv("ZELTRANO_ROOT", previousRoot_.c_str(), 1);
  } else {
    unsetenv("ZELTRANO_ROOT");
  }
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
}

}  // namespace zeltrano
