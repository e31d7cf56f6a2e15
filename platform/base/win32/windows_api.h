#pragma once

// The Win32 API for the layer's Windows implementations. <windows.h> defines
// as macros several names that the layer's interfaces declare as constants
// or methods of their own with the same values and meanings (EV_RXCHAR,
// PURGE_RXCLEAR, NOPARITY, CreateNamedPipe, GetModuleFileName, ...); they are
// undefined here, so that this header and the interfaces can be included
// together. Calls into Win32 are written with a leading "::".

#include <windows.h>

#undef EV_RXCHAR
#undef EV_RXFLAG
#undef PURGE_TXABORT
#undef PURGE_RXABORT
#undef PURGE_TXCLEAR
#undef PURGE_RXCLEAR
#undef SETRTS
#undef CLRRTS
#undef SETDTR
#undef CLRDTR
#undef CE_RXOVER
#undef CE_OVERRUN
#undef CE_RXPARITY
#undef CE_FRAME
#undef CE_BREAK
#undef DTR_CONTROL_DISABLE
#undef DTR_CONTROL_ENABLE
#undef DTR_CONTROL_HANDSHAKE
#undef RTS_CONTROL_DISABLE
#undef RTS_CONTROL_ENABLE
#undef RTS_CONTROL_HANDSHAKE
#undef RTS_CONTROL_TOGGLE
#undef NOPARITY
#undef ODDPARITY
#undef EVENPARITY
#undef MARKPARITY
#undef SPACEPARITY
#undef ONESTOPBIT
#undef ONE5STOPBITS
#undef TWOSTOPBITS
#undef CreateNamedPipe
#undef GetModuleFileName
#undef CreateFile
#undef CreateEvent
#undef FormatMessage

namespace zeltrano {

// Closes a Win32 handle when it goes out of scope.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  ~UniqueHandle() { Reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE handle = nullptr) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace zeltrano
