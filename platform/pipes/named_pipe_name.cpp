#include "platform/pipes/named_pipe.h"

namespace zeltrano {
namespace {

constexpr std::string_view kLocalPrefix = "\\\\.\\";

// A part of a pipe name becomes one file name below the runtime folder on
// this system, and one level below \\.\pipe\ on Windows.
bool UsablePart(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  return part.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

std::optional<PipeNameParts> SplitPipeName(const std::string& pipeName) {
  std::string_view rest(pipeName);
  if (!rest.starts_with(kLocalPrefix)) return std::nullopt;
  rest.remove_prefix(kLocalPrefix.size());
  size_t separator = rest.find('\\');
  if (separator == std::string_view::npos) return std::nullopt;
  std::string_view space = rest.substr(0, separator);
  std::string_view name = rest.substr(separator + 1);
  if (!UsablePart(space) || !UsablePart(name)) return std::nullopt;
  return PipeNameParts{std::string(space), std::string(name)};
}

}  // namespace zeltrano
