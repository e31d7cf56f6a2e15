#include "platform/base/loadable_module.h"

#include "platform/base/win32/windows_api.h"
#include "platform/base/win32_error.h"

namespace zeltrano {

void* LoadModuleSymbol(const std::string& path, const char* symbol, std::string* error) {
  HMODULE module = ::LoadLibraryA(path.c_str());
  FARPROC address = module != nullptr ? ::GetProcAddress(module, symbol) : nullptr;
  if (address == nullptr && error != nullptr) {
    // The code with the system's text for it, as every other failure reads.
    const uint32_t code = ::GetLastError();
    std::string system;
    AppendSystemErrorText(system, code);
    *error = "error " + std::to_string(code) + (system.empty() ? "" : ": " + system);
  }
  return reinterpret_cast<void*>(address);
}

}  // namespace zeltrano
