#pragma once

#include <string>

namespace zeltrano {

// A fresh folder of the test's own (mkdtemp under $TMPDIR or /tmp) that
// stands in for the machine's state: ZELTRANO_ROOT names it while the object
// lives. The destructor restores the previous ZELTRANO_ROOT and removes the
// folder with everything in it.
class TemporaryRoot {
 public:
  TemporaryRoot();
  ~TemporaryRoot();
  TemporaryRoot(const TemporaryRoot&) = delete;
  TemporaryRoot& operator=(const TemporaryRoot&) = delete;

  // The folder, without a trailing '/'.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool hadRoot_ = false;
  std::string previousRoot_;
};

}  // namespace zeltrano
