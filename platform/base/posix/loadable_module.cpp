/*
 * Loads a shared module and looks up one symbol in it, without ever closing the handle, so the
 * address stays usable.
 */
#include "platform/base/loadable_module.h"

#include <dlfcn.h>

namespace zeltrano {

void* LoadModuleSymbol(const std::string& path, const char* symbol, std::string* error) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* address = module != nullptr ? dlsym(module, symbol) : nullptr;
  if (address == nullptr && error != nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "unknown";
  }
  return address;
}

}  // namespace zeltrano
