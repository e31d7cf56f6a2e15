#pragma once

#include <string>

namespace zeltrano {

// Writes `bytes` as the whole content of the file `path` (mode 0644), for a
// file that the program replaces as a whole (the status window's picture).
// The bytes go to a new file of a name of its own beside `path`, made so
// that nothing standing there is followed or opened (no link, no FIFO,
// nothing that could make the writer wait); once all of them are on disk,
// that file takes the place of `path`: whatever stood at the name (a file,
// a link, a FIFO) is replaced, never written through, and readers see the
// old content or the new one, never a part. False, with errno telling why,
// when any step fails: then `path` is as it was, and nothing is left
// behind.
bool WriteReplacingFile(const std::string& path, const std::string& bytes);

}  // namespace zeltrano
