/*
 * Maps pipe names to the form Windows accepts: a name with the prefix passes through unchanged,
 * and another is split into two parts and rebuilt below it, or refused when it does not split.
 */
#include "platform/pipes/win32/win32_pipe_name.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/pipes/named_pipe.h"

namespace zeltrano {
namespace {

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";

bool StartsWithPipePrefix(std::string_view name) {
  // Strictly longer, so the bare prefix does not count as a name.
  return name.size() > kPipePrefix.size() &&
         std::equal(kPipePrefix.begin(), kPipePrefix.end(), name.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

std::optional<std::string> Win32PipeName(const std::string& pipeName) {
  if (StartsWithPipePrefix(pipeName)) return pipeName;
  std::optional<PipeNameParts> parts = SplitPipeName(pipeName);
  if (!parts) return std::nullopt;
  return std::string(kPipePrefix) + parts->space + "\\" + parts->name;
}

}  // namespace zeltrano
