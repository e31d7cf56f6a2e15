#include "platform/base/win32_error.h"

#include "platform/base/win32/windows_api.h"

namespace zeltrano {
namespace {

constexpr DWORD kUserDefaultLanguage = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
static_assert(kUserDefaultLanguage == 0x400);

}  // namespace

std::optional<std::string> SystemErrorText(uint32_t code) {
  // The system's own text in the user's default language (0x400, whatever
  // the thread's language) and the system's code page (CP1252 on Western
  // systems), ending in CR LF.
  char* text = nullptr;
  DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, kUserDefaultLanguage, reinterpret_cast<char*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return std::nullopt;
  std::string result(text, length);
  ::LocalFree(text);
  return result;
}

}  // namespace zeltrano
