#include "platform/base/loadable_module.h"

#include "platform/base/win32/windows_api.h"

namespace zeltrano {

void* LoadModuleSymbol(const std::string& path, const char* symbol, std::string* error) {
  HMODULE module = ::LoadLibraryA(path.c_str());
  FARPROC address = module != nullptr ? ::GetProcAddress(module, symbol) : nullptr;
  if (address == nullptr && error != nullptr) *error = "error " + std::to_string(::GetLastError());
  return reinterpret_cast<void*>(address);
}

}  // namespace zeltrano
