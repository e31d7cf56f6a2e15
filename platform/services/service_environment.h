#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeltrano {

// The environment a service process starts with. As Windows' service
// control manager and systemd do, a service never inherits the environment
// of whoever asked for its start: a user's LD_LIBRARY_PATH, Qt plugin path,
// home or display must not reach a process of the system account.

// The PATH of every service.
inline constexpr char kServicePath[] =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The locale a service runs in when the system names none.
inline constexpr char kServiceDefaultLocale[] = "LANG=C.UTF-8";

struct ServiceEnvironmentSources {
  // The text of the system's locale file (/etc/default/locale), or empty.
  std::string systemLocale;
  // ZELTRANO_ROOT for the service (an absolute path), or empty.
  std::string root;
  // The service's own configuration: the entries of the REG_MULTI_SZ value
  // "Environment" of its record, each NAME=VALUE, later ones replacing
  // earlier ones of the same name.
  std::vector<std::string> configured;
  // NOTIFY_SOCKET and JOURNAL_STREAM as systemd gave them, when systemd
  // itself runs the launcher; empty otherwise.
  std::vector<std::string> fromSystemd;
  // Assignments passed through unchanged (the sanitizers' options in a
  // sanitizer build); empty in a build for use.
  std::vector<std::string> passedThrough;
};

// The service's environment, in this order: PATH; the locale assignments
// of the system's locale file (LANG, LANGUAGE and LC_*; "LANG=C.UTF-8"
// when it names neither LANG nor LC_ALL); ZELTRANO_ROOT when set; the
// configured entries; the systemd variables; the passed-through ones.
// Configured entries may replace PATH or the locale; entries without a
// name, and names the manager keeps for itself (ZELTRANO_ROOT,
// ZELTRANO_SERVICE_CONTROLLER, NOTIFY_SOCKET, JOURNAL_STREAM), are left out.
std::vector<std::string> ServiceEnvironment(const ServiceEnvironmentSources& sources);

// The locale assignments of a locale file in the form of /etc/default/locale:
// lines NAME=VALUE, the value optionally in double or single quotes; blank
// lines, comments (#) and other names are skipped.
std::vector<std::string> LocaleAssignments(std::string_view fileText);

}  // namespace zeltrano
