#pragma once

#include <string>

namespace zeltrano {

// LoadLibrary and GetProcAddress: loads the shared module at `path` for the
// rest of the process (its symbols resolved at once, the executable's own
// among them) and returns the address of its `symbol`; null when the module
// cannot be loaded or lacks the symbol, with the loader's reason in
// `*error` when given.
void* LoadModuleSymbol(const std::string& path, const char* symbol, std::string* error = nullptr);

}  // namespace zeltrano
