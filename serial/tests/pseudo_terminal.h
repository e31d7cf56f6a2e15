#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/files/paths.h"

namespace zeltrano {

// A pseudo-terminal that stands in for a receiver: the test holds the far
// end and writes what a receiver would send; the near end is linked as
// COM <port> under the machine root, where the port object finds it.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      char name[128];
      if (ptsname_r(master_, name, sizeof name) == 0) path_ = name;
    }
  }

  ~PseudoTerminal() { HangUp(); }

  bool ok() const { return master_ >= 0 && !path_.empty(); }
  const std::string& path() const { return path_; }

  // Links <state>/dosdevices/com<port> to the near end.
  bool LinkAs(int port) {
    std::string folder = StateFolder() + "/dosdevices";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::string link = folder + "/com" + std::to_string(port);
    std::filesystem::remove(link, error);
    std::filesystem::create_symlink(path_, link, error);
    return !error;
  }

  // Sends all of `bytes` as the receiver would.
  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t written = write(master_, bytes.data() + done, bytes.size() - done);
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<size_t>(written);
    }
    return true;
  }

  // What the near end has sent towards the receiver so far, taken without
  // waiting for more.
  std::string Drain() {
    std::string got;
    char buffer[256];
    pollfd ready{master_, POLLIN, 0};
    while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
      ssize_t count = read(master_, buffer, sizeof buffer);
      if (count <= 0) break;
      got.append(buffer, static_cast<size_t>(count));
    }
    return got;
  }

  // The receiver goes away: the near end hangs up.
  void HangUp() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string path_;
};

}  // namespace zeltrano
