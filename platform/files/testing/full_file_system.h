#pragma once

// A small file system of its own (tmpfs), mounted on a folder for the
// length of a test and filled to the last byte on request, so that the
// kernel itself refuses writes. Needs root; Linux only.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zeltrano {

class FullFileSystem {
 public:
  // Why a test cannot have one here; empty when it can.
  static std::string Unavailable() {
    if (geteuid() != 0) return "needs root to mount a small tmpfs";
    return {};
  }

  // Mounts a tmpfs of `size` (as mount(8) writes it, "2m") on `folder`,
  // which must exist.
  explicit FullFileSystem(const std::string& folder, const char* size = "2m") : folder_(folder) {
    const std::string options = std::string("size=") + size + ",mode=0755";
    mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }

  ~FullFileSystem() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }

  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;

  bool mounted() const { return mounted_; }

  // Writes a filler file until the file system takes no byte more; true
  // when it ended full (ENOSPC).
  bool Fill() {
    int fd = open((folder_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    char block[4096] = {};
    size_t size = sizeof block;
    int error = 0;
    while (size > 0) {
      ssize_t written = write(fd, block, size);
      if (written < 0) {
        error = errno;
        if (error != ENOSPC) break;
        size /= 2;  // the last blocks' room, to the byte
        continue;
      }
    }
    close(fd);
    return error == ENOSPC;
  }

 private:
  std::string folder_;
  bool mounted_ = false;
};

}  // namespace zeltrano
