// zeltrano-replay: plays receiver captures into a serial device, or into a
// new pseudo-terminal linked as COM N, paced like a receiver: each second's
// sentences as one burst, then a pause.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/paths.h"
#include "platform/services/service_account.h"
#include "serial/capture_bursts.h"

namespace zeltrano {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUsage[] =
    "usage: zeltrano-replay (--port N | --device PATH) [--rate BURSTS_PER_SECOND]\n"
    "                       [--baud BAUD] [--loop] CAPTURE...\n"
    "       zeltrano-replay --help | --version\n"
    "  --port N      create a pseudo-terminal and link it as COM N\n"
    "                (<state>/dosdevices/comN); the link is removed at exit\n"
    "  --device PATH write into an existing serial device\n"
    "  --rate R      bursts per second (default 1; 0: no pause between bursts)\n"
    "  --baud B      send no faster than a serial line of B baud (default: no limit)\n"
    "  --loop        start again after the last capture, until stopped\n";

struct Options {
  int port = 0;
  std::string device;
  double rate = 1.0;
  double baud = 0;
  bool loop = false;
  std::vector<std::string> captures;
};

bool ParseNumber(const char* text, double* value) {
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(text, &end);
  return errno == 0 && end != text && *end == '\0' && std::isfinite(*value) && *value >= 0;
}

// A message for the user when the command line is wrong.
std::optional<std::string> ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool valued = arg == "--port" || arg == "--device" || arg == "--rate" || arg == "--baud";
    if (valued && i + 1 >= argc) return "the option " + arg + " needs a value";
    double number = 0;
    if (arg == "--port") {
      if (!ParseNumber(argv[i + 1], &number) || number < 1 || number > 100 ||
          number != std::floor(number)) {
        return std::string("--port takes a COM number from 1 to 100, not '") + argv[i + 1] + "'";
      }
      options->port = static_cast<int>(number);
      ++i;
    } else if (arg == "--device") {
      options->device = argv[++i];
    } else if (arg == "--rate" || arg == "--baud") {
      if (!ParseNumber(argv[i + 1], &number)) {
        return arg + " takes a number of at least 0, not '" + argv[i + 1] + "'";
      }
      (arg == "--rate" ? options->rate : options->baud) = number;
      ++i;
    } else if (arg == "--loop") {
      options->loop = true;
    } else if (!arg.empty() && arg[0] != '-') {
      options->captures.push_back(arg);
    } else {
      return "unknown option '" + arg + "'";
    }
  }
  if ((options->port != 0) == !options->device.empty()) return "give either --port or --device";
  if (options->captures.empty()) return "give at least one capture file";
  return std::nullopt;
}

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  std::fputs("zeltrano-replay: ", stdout);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void MakeRaw(int fd) {
  termios settings {};
  if (tcgetattr(fd, &settings) != 0) return;
  cfmakeraw(&settings);
  tcsetattr(fd, TCSANOW, &settings);
}

// Where the bytes go: a pseudo-terminal that this program made (and whose
// near end it holds open, so that the tty lives on while receivers open
// and close it), or a device of the machine.
class Output {
 public:
  ~Output() {
    if (!link_.empty()) {
      char target[4096];
      ssize_t length = readlink(link_.c_str(), target, sizeof target - 1);
      if (length > 0 && std::string(target, static_cast<size_t>(length)) == nearPath_) {
        unlink(link_.c_str());
      }
    }
    if (near_ >= 0) close(near_);
    if (fd_ >= 0) close(fd_);
  }

  bool OpenPseudoTerminal(int port) {
    fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128];
    if (fd_ < 0 || grantpt(fd_) != 0 || unlockpt(fd_) != 0 || ptsname_r(fd_, name, sizeof name) != 0) {
      return Fail("cannot create a pseudo-terminal");
    }
    nearPath_ = name;
    near_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (near_ < 0) return Fail("cannot open " + nearPath_);
    MakeRaw(near_);
    // The services run as the service account: played by root, the
    // receiver's end is that account's, as a serial port would be its group's.
    if (geteuid() == 0) {
      std::optional<ServiceAccount> account = FindServiceAccount();
      if (account && account->uid != 0 && fchown(near_, account->uid, static_cast<gid_t>(-1)) != 0) {
        return Fail("cannot hand " + nearPath_ + " to the service account");
      }
    }
    pseudoTerminal_ = true;

    std::string folder = StateFolder() + "/dosdevices";
    if (!MakeFolders(folder, 0755)) return Fail("cannot create " + folder);
    std::string link = folder + "/com" + std::to_string(port);
    struct stat info {};
    if (lstat(link.c_str(), &info) == 0) {
      // A link left by a replay that could not clean up points nowhere.
      if (!S_ISLNK(info.st_mode) || stat(link.c_str(), &info) == 0) {
        return Fail(link + " already exists; remove it first");
      }
      unlink(link.c_str());
    }
    if (symlink(nearPath_.c_str(), link.c_str()) != 0) return Fail("cannot create " + link);
    link_ = link;
    return true;
  }

  bool OpenDevice(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return Fail("cannot open " + path);
    if (isatty(fd_)) MakeRaw(fd_);
    return true;
  }

  int fd() const { return fd_; }
  bool pseudoTerminal() const { return pseudoTerminal_; }
  const std::string& nearPath() const { return nearPath_; }

  // Nobody reads the pseudo-terminal: drop what waits, as a serial line
  // loses what nobody listens to.
  void DropUnread() {
    if (near_ >= 0) tcflush(near_, TCIFLUSH);
  }

  // The bytes written that the far side of the pseudo-terminal has not
  // read yet; 0 for a device.
  int Unread() const {
    int count = 0;
    if (near_ < 0 || ioctl(near_, FIONREAD, &count) != 0) return 0;
    return count;
  }

  // Reads and drops whatever comes back from the far side.
  void Drain() {
    char scratch[1024];
    while (read(fd_, scratch, sizeof scratch) > 0) {
    }
  }

 private:
  bool Fail(const std::string& what) {
    std::fprintf(stderr, "zeltrano-replay: %s: %s\n", what.c_str(), std::strerror(errno));
    return false;
  }

  int fd_ = -1;
  int near_ = -1;
  bool pseudoTerminal_ = false;
  std::string nearPath_;
  std::string link_;
};

class Player {
 public:
  Player(Output& output, int signals, const Options& options)
      : output_(output), signals_(signals), options_(options) {}

  // False once a signal asks to stop or the output fails.
  bool Play(const CaptureBurst& burst) {
    if (!WaitUntil(nextBurst_)) return false;
    Clock::time_point start = Clock::now();
    if (options_.rate > 0) {
      auto interval = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(1.0 / options_.rate));
      nextBurst_ = std::max(nextBurst_ + interval, start);
    }
    size_t sent = 0;
    while (sent < burst.bytes.size()) {
      size_t allowed = burst.bytes.size() - sent;
      if (options_.baud > 0) {
        // Ten bit times a byte: start bit, eight data bits, stop bit.
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        size_t due = static_cast<size_t>(seconds * options_.baud / 10.0) + 1;
        allowed = due > sent ? std::min(allowed, due - sent) : 0;
        if (allowed == 0) {
          double next = static_cast<double>(sent) * 10.0 / options_.baud;
          if (!WaitUntil(start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(next)))) {
            return false;
          }
          continue;
        }
      }
      ssize_t written = write(output_.fd(), burst.bytes.data() + sent, allowed);
      if (written > 0) {
        sent += static_cast<size_t>(written);
        bytes_ += static_cast<uint64_t>(written);
        continue;
      }
      if (written < 0 && errno != EAGAIN && errno != EINTR) {
        std::fprintf(stderr, "zeltrano-replay: write: %s\n", std::strerror(errno));
        return false;
      }
      if (!WaitForRoom()) return false;
    }
    sentences_ += static_cast<uint64_t>(burst.sentences);
    ++bursts_;
    return true;
  }

  // A pseudo-terminal that closes drops what its far side has not read:
  // at the end, wait until the receiver has taken every byte, for a few
  // seconds at most, since nobody may be reading. No event tells when a
  // tty's input has been read, so the wait looks every few milliseconds;
  // and the kernel moves written bytes into that input a moment after the
  // write, so an empty input counts only a while after the last write.
  void AwaitTaken() {
    if (!output_.pseudoTerminal()) return;  // a device sends all before it closes
    Clock::time_point settled = Clock::now() + std::chrono::milliseconds(250);
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(3);
    while ((output_.Unread() > 0 || Clock::now() < settled) && Clock::now() < deadline) {
      if (Stopped(5)) return;
    }
  }

  void Report() {
    Say("sent %llu sentences (%llu bytes) in %llu bursts", static_cast<unsigned long long>(sentences_),
        static_cast<unsigned long long>(bytes_), static_cast<unsigned long long>(bursts_));
  }

 private:
  // Sleeps until `when`, draining the output; false when a signal came.
  bool WaitUntil(Clock::time_point when) {
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
      if (left <= 0) return !Stopped(0);
      if (Stopped(static_cast<int>(std::min<long long>(left, 60000)))) return false;
    }
  }

  // The output is full. A device drains at its own pace; a pseudo-terminal
  // that nobody reads within a moment has its unread input dropped.
  bool WaitForRoom() {
    pollfd fds[2] = {{signals_, POLLIN, 0}, {output_.fd(), POLLOUT, 0}};
    int ready = poll(fds, 2, output_.pseudoTerminal() ? 200 : -1);
    if (ready < 0 && errno != EINTR) return false;
    if (fds[0].revents != 0) return false;
    if (ready == 0) output_.DropUnread();
    return true;
  }

  // Waits up to `milliseconds` for a signal; true when one came.
  bool Stopped(int milliseconds) {
    pollfd fds[2] = {{signals_, POLLIN, 0}, {output_.fd(), POLLIN, 0}};
    int ready = poll(fds, 2, milliseconds);
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) output_.Drain();
    return ready > 0 && fds[0].revents != 0;
  }

  Output& output_;
  int signals_;
  const Options& options_;
  Clock::time_point nextBurst_ = Clock::now();
  uint64_t sentences_ = 0;
  uint64_t bytes_ = 0;
  uint64_t bursts_ = 0;
};

int Run(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("zeltrano-replay " ZELTRANO_VERSION);
    return 0;
  }
  Options options;
  if (std::optional<std::string> error = ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "zeltrano-replay: %s\n", error->c_str());
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<std::vector<CaptureBurst>> captures;
  for (const std::string& path : options.captures) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "zeltrano-replay: cannot read %s\n", path.c_str());
      return 1;
    }
    captures.push_back(CaptureBursts(std::string(std::istreambuf_iterator<char>(in), {})));
  }
  // A receiving port's framing releases a line only once more bytes follow
  // it, so a replay that ends with its last sentence would keep that one
  // from the receiver. Without --loop nothing follows: the last burst ends
  // with one more line end, as every line here ends, which releases it and
  // adds no sentence.
  if (!options.loop) {
    for (auto capture = captures.rbegin(); capture != captures.rend(); ++capture) {
      if (capture->empty()) continue;
      capture->back().bytes += "\r\n";
      break;
    }
  }

  // The signals that end the replay arrive through a descriptor, so that
  // every wait ends on them and the link is removed on the way out.
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  sigaddset(&stopping, SIGHUP);
  sigprocmask(SIG_BLOCK, &stopping, nullptr);
  signal(SIGPIPE, SIG_IGN);
  int signals = signalfd(-1, &stopping, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) {
    std::perror("zeltrano-replay: signalfd");
    return 1;
  }

  {
    Output output;
    bool opened = options.port != 0 ? output.OpenPseudoTerminal(options.port)
                                     : output.OpenDevice(options.device);
    if (!opened) {
      close(signals);
      return 1;
    }
    if (output.pseudoTerminal()) {
      Say("playing into COM%d (%s)", options.port, output.nearPath().c_str());
    } else {
      Say("playing into %s", options.device.c_str());
    }
    Player player(output, signals, options);
    bool going = true;
    do {
      for (const std::vector<CaptureBurst>& bursts : captures) {
        for (const CaptureBurst& burst : bursts) {
          going = player.Play(burst);
          if (!going) break;
        }
        if (!going) break;
      }
      player.Report();
    } while (going && options.loop);
    if (going) player.AwaitTaken();
  }
  close(signals);
  return 0;
}

}  // namespace
}  // namespace zeltrano

int main(int argc, char** argv) { return zeltrano::Run(argc, argv); }
