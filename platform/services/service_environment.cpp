/*
 * Builds the NAME=VALUE list for a service process from constants and the given sources alone; the
 * environment of the calling process is not read. The locale file is parsed first, then the
 * sources are laid down from weakest to strongest, so that a later one replaces an earlier one of
 * the same name. A replaced entry keeps its place in the list.
 */
#include "platform/services/service_environment.h"

#include <algorithm>

namespace zeltrano {
namespace {

// Text without '=' and text such as "=x" both give an empty name, which the name checks below
// reject alike.
std::string_view NameOf(std::string_view assignment) {
  size_t equals = assignment.find('=');
  return equals == std::string_view::npos ? std::string_view() : assignment.substr(0, equals);
}

bool IsLocaleName(std::string_view name) {
  return name == "LANG" || name == "LANGUAGE" || (name.starts_with("LC_") && name.size() > 3);
}

bool IsVariableName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool IsKeptByTheManager(std::string_view name) {
  return name == "ZELTRANO_ROOT" || name == "ZELTRANO_SERVICE_CONTROLLER" ||
         name == "NOTIFY_SOCKET" || name == "JOURNAL_STREAM";
}

std::string_view Trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Puts `assignment` in place of one of the same name, or at the end.
void Assign(std::vector<std::string>& environment, std::string assignment) {
  // This view points into `assignment`, so it must not be read once that string has been moved
  // from; both moves come after the last comparison.
  std::string_view name = NameOf(assignment);
  for (std::string& existing : environment) {
    if (NameOf(existing) == name) {
      existing = std::move(assignment);
      return;
    }
  }
  environment.push_back(std::move(assignment));
}

}  // namespace

std::vector<std::string> LocaleAssignments(std::string_view fileText) {
  std::vector<std::string> assignments;
  while (!fileText.empty()) {
    size_t end = fileText.find('\n');
    std::string_view line = Trimmed(fileText.substr(0, end));
    fileText = end == std::string_view::npos ? std::string_view() : fileText.substr(end + 1);
    if (line.starts_with("export ")) line = Trimmed(line.substr(7));
    std::string_view name = NameOf(line);
    if (!IsLocaleName(name)) continue;
    // An accepted name is not empty, so '=' stands right after it and this offset is at most the
    // line's end.
    std::string_view value = line.substr(name.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // Values that a shell would expand or split are dropped, not interpreted: LANG=$X adds
    // nothing, and an earlier LANG stays.
    if (value.empty() || value.find_first_of("\"'\\$` \t") != std::string_view::npos) continue;
    Assign(assignments, std::string(name) + "=" + std::string(value));
  }
  return assignments;
}

std::vector<std::string> ServiceEnvironment(const ServiceEnvironmentSources& sources) {
  std::vector<std::string> environment = {std::string("PATH=") + kServicePath};
  std::vector<std::string> locale = LocaleAssignments(sources.systemLocale);
  bool named = std::any_of(locale.begin(), locale.end(), [](const std::string& assignment) {
    return NameOf(assignment) == "LANG" || NameOf(assignment) == "LC_ALL";
  });
  if (!named) environment.emplace_back(kServiceDefaultLocale);
  // Plain appending is enough: LocaleAssignments gives each name once, none of them is PATH, and
  // the default LANG went in only when the file had no LANG.
  for (std::string& assignment : locale) environment.push_back(std::move(assignment));
  if (!sources.root.empty()) environment.push_back("ZELTRANO_ROOT=" + sources.root);
  for (const std::string& entry : sources.configured) {
    std::string_view name = NameOf(entry);
    if (!IsVariableName(name) || IsKeptByTheManager(name)) continue;
    Assign(environment, entry);
  }
  for (const std::string& entry : sources.fromSystemd) Assign(environment, entry);
  for (const std::string& entry : sources.passedThrough) Assign(environment, entry);
  return environment;
}

}  // namespace zeltrano
