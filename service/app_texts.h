#pragma once

#include <string>

namespace zeltrano {

// The service's name and the fixed texts of the start-up actions (CP1252).

inline constexpr const char* kServiceName = "Zeltrano";

inline constexpr const char* kTextScmProblem = "Problem contacting Service Control Manager:\n\n";
inline constexpr const char* kTextNotInstalled =
    "The %s Service isn't yet installed.\nType '%s -help' for further explanation.";
inline constexpr const char* kTextAlreadyInstalled =
    "The %s Service is already installed.\nType '%s -help' for further explanation.";
inline constexpr const char* kTextStartAsService = "Start this Application as Service.";
inline constexpr const char* kTextInstalled =
    "%s Service successfully installed.\n\nStart the Service or reboot the system for activation.";
inline constexpr const char* kTextInstallError = "ERROR installing Service %s:\n\n";
inline constexpr const char* kTextAccessProblem = "Problem accessing Service %s:\n\n";
inline constexpr const char* kTextQueryProblem = "Unable to query Service Status of %s:\n\n";
inline constexpr const char* kTextStopProblem = "Problem stopping Service %s:\n\n";
inline constexpr const char* kTextRemoved = "%s Service successfully removed.";
inline constexpr const char* kTextRemoveProblem = "Problem removing Service %s:\n\n";

// The usage text of the help action: eight lines, no line end after the last.
std::string UsageText();

}  // namespace zeltrano
