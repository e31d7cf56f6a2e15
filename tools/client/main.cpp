// zeltrano-client: asks the running Zeltrano service for the location and
// prints it.
//
//   zeltrano-client [--json | --raw] [--count N] [--interval S] [--window]
//   zeltrano-client --watch [--count N] [--interval S] [--window]
//   zeltrano-client --help | --version
//
// Exit status 0 when every question was answered, 1 when the service could
// not be reached or gave no whole reply, or its status window answered with
// no receiver status (with a message on standard error),
// 2 for a wrong command line (with a line that names the wrong word, then
// the usage, on standard error). --watch ends with 0 when the service
// answered at least once.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "tools/client/ask_window.h"
#include "tools/client/location_reply.h"
#include "tools/client/reply_format.h"
#include "tools/client/watch.h"

namespace zeltrano {
namespace {

constexpr char kUsage[] =
    "Usage: zeltrano-client [--json | --raw] [--count N] [--interval S] [--window]\n"
    "Asks the Zeltrano service for the current location and prints it.\n"
    "  --json        one JSON object per answer\n"
    "  --raw         the 88 bytes of the reply in hex\n"
    "  --count N     ask N times (0: until interrupted); default 1\n"
    "  --interval S  seconds between two questions; default 1\n"
    "  --window      ask through the window message instead of the command pipe\n"
    "  --watch       ask every --interval seconds, print one JSON line for each change\n"
    "                of the record (its age aside); --count N: stop after N lines\n"
    "  --help        this text\n"
    "  --version     the program's version\n";

enum class Form { kReadable, kJson, kRaw };

struct Options {
  Form form = Form::kReadable;
  long count = 1;
  double interval = 1;
  bool window = false;
  bool watch = false;
  bool countGiven = false;
};

bool ParseCount(const char* text, long* count) {
  char* end = nullptr;
  *count = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && *count >= 0;
}

bool ParseSeconds(const char* text, double* seconds) {
  char* end = nullptr;
  *seconds = std::strtod(text, &end);
  return end != text && *end == '\0' && *seconds >= 0 && *seconds < 1e6;
}

// A message for the user when the command line is wrong.
std::optional<std::string> ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool valued = arg == "--count" || arg == "--interval";
    if (valued && i + 1 >= argc) return "the option " + arg + " needs a value";
    if (arg == "--json") {
      options.form = Form::kJson;
    } else if (arg == "--raw") {
      options.form = Form::kRaw;
    } else if (arg == "--window") {
      options.window = true;
    } else if (arg == "--watch") {
      options.watch = true;
    } else if (arg == "--count") {
      if (!ParseCount(argv[++i], &options.count)) {
        return std::string("--count takes a whole number of at least 0, not '") + argv[i] + "'";
      }
      options.countGiven = true;
    } else if (arg == "--interval") {
      if (!ParseSeconds(argv[++i], &options.interval)) {
        return std::string("--interval takes seconds from 0 to 999999, not '") + argv[i] + "'";
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return "unknown option '" + arg + "'";
    } else {
      return "unexpected argument '" + arg + "'";
    }
  }
  return std::nullopt;
}

std::string Format(Form form, const LocationReply& reply) {
  switch (form) {
    case Form::kJson:
      return FormatJson(reply);
    case Form::kRaw:
      return FormatRaw(reply);
    case Form::kReadable:
      break;
  }
  return FormatReadable(reply);
}

int Run(int argc, char** argv) {
  Options options;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("zeltrano-client " ZELTRANO_VERSION);
    return 0;
  }
  if (std::optional<std::string> error = ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "zeltrano-client: %s\n", error->c_str());
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (options.watch) {
    if (options.form == Form::kRaw) {
      std::fputs("zeltrano-client: --watch prints JSON lines, not --raw\n", stderr);
      std::fputs(kUsage, stderr);
      return 2;
    }
    return WatchLocation(options.window, options.countGiven ? options.count : 0, options.interval);
  }
  for (long asked = 0; options.count == 0 || asked < options.count; ++asked) {
    if (asked > 0) std::this_thread::sleep_for(std::chrono::duration<double>(options.interval));
    LocationReply reply;
    std::string error;
    if (!(options.window ? AskThroughWindow(reply, error) : AskThroughPipe(reply, error))) {
      std::fprintf(stderr, "zeltrano-client: %s\n", error.c_str());
      return 1;
    }
    std::string text = Format(options.form, reply);
    if (options.form == Form::kReadable && asked > 0) text.insert(0, "\n");
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace zeltrano

int main(int argc, char** argv) { return zeltrano::Run(argc, argv); }
