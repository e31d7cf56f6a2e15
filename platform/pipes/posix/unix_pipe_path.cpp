/*
 * Maps a pipe name to its socket's file path, or nothing if malformed.
 */
#include "platform/files/paths.h"
#include "platform/pipes/named_pipe.h"

namespace zeltrano {

std::optional<std::string> NamedPipePath(const std::string& pipeName) {
  std::optional<PipeNameParts> parts = SplitPipeName(pipeName);
  if (!parts) return std::nullopt;
  // \\.\pipe\a.b becomes /pipe/a.b under the runtime folder.
  return RuntimeFolder() + "/" + parts->space + "/" + parts->name;
}

}  // namespace zeltrano
