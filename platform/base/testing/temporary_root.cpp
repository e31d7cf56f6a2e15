/*
 * Creates a uniquely named folder for a test and points ZELTRANO_ROOT at it; the destructor puts
 * the variable back, then deletes the tree. The variable belongs to the whole process, so objects
 * that overlap in time must be destroyed in reverse order of creation.
 */
#include "platform/base/testing/temporary_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/base/testing/environment.h"

namespace zeltrano {

TemporaryRoot::TemporaryRoot() {
  // A name of the test's own, created by this call alone (create_directory
  // fails on a name that exists already, whoever made it).
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  std::random_device random;
  // A name already taken leaves path_ empty, so the loop draws another number.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    std::filesystem::path candidate = base / ("zeltrano-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate, error)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
      path_ = candidate.generic_string();
    }
  }
  if (path_.empty()) {
    ADD_FAILURE() << "cannot make a temporary folder in " << base.generic_string();
    return;
  }
  // Copied before SetEnvVar, because getenv's pointer may not survive a change to the environment.
  if (const char* root = std::getenv("ZELTRANO_ROOT")) {
    hadRoot_ = true;
    previousRoot_ = root;
  }
  SetEnvVar("ZELTRANO_ROOT", path_);
}

TemporaryRoot::~TemporaryRoot() {
  if (hadRoot_) {
    SetEnvVar("ZELTRANO_ROOT", previousRoot_);
  } else {
    UnsetEnvVar("ZELTRANO_ROOT");
  }
  if (!path_.empty()) {
    std::error_code ignored;
    // Gives the owner full rights again, since remove_all cannot empty a folder that a test made
    // read-only.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
}

}  // namespace zeltrano
