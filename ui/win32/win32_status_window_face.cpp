/*
 * Turns a window created elsewhere into the status window by subclassing it. Show attaches the
 * menu, sets frame, caption and icons, and swaps in a procedure that finds the face through a
 * window property; from then on painting, menu commands and close requests pass through OnMessage,
 * and the rest goes on to the previous procedure. The text is fetched from a callback at each
 * drawing. Close, the destructor and the window's own destruction undo the subclassing through one
 * routine, and Close also ends the message loop.
 */
#include "ui/win32/win32_status_window_face.h"

#include <windows.h>

#include <string>
#include <vector>

#include "ui/png_image.h"
#include "ui/win32/win32_resources.h"

namespace zeltrano {
namespace {

// The caption when the executable lacks its string 128.
constexpr char kCaption[] = "Zeltrano";
constexpr int kOuterWidth = 600;
constexpr int kOuterHeight = 190;
// The two command identifiers have to match the items of the menu resource, since OnMessage
// recognises the commands by them.
constexpr WORD kSettingsCommand = 32771;
constexpr WORD kExitCommand = 57665;
constexpr LONG_PTR kFrameStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// The window property that leads the subclass procedure to its face.
constexpr char kFaceProperty[] = "Zeltrano.StatusWindowFace";

// Does not own the window. A non-null window_ marks the face as shown, and the other methods do
// nothing to a window without it. The host is held by reference and must outlive the face.
class Win32StatusWindowFace final : public StatusWindowFace {
 public:
  Win32StatusWindowFace(StatusWindowHost& host, Lines lines) : host_(host), lines_(std::move(lines)) {}
  // Leaves the menu attached, so the system destroys it with the window; only Close detaches it.
  ~Win32StatusWindowFace() override { Unsubclass(); }

  // Fails on a second Show, a dead handle or a missing menu, before the window is changed. The
  // property is set before the procedure is swapped, because the procedure looks the face up
  // there. The first paint happens inside this call, so the lines callback must be ready by then.
  bool Show(WindowHandle handle) override {
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
    if (window_ != nullptr || !::IsWindow(window)) return false;
    HMENU menu = ::LoadMenuA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kStatusMenuId));
    if (menu == nullptr) return false;
    // A menu that no window has taken must be destroyed here, or it would leak.
    if (!::SetMenu(window, menu)) {
      ::DestroyMenu(menu);
      return false;
    }
    menu_ = menu;
    window_ = window;
    const LONG_PTR style = ::GetWindowLongPtrA(window, GWL_STYLE);
    ::SetWindowLongPtrA(window, GWL_STYLE, (style & ~(WS_POPUP | WS_THICKFRAME | WS_MAXIMIZEBOX)) | kFrameStyle);
    char caption[64] = {};
    if (::LoadStringA(::GetModuleHandleA(nullptr), kCaptionStringId, caption, sizeof caption) <= 0) {
      ::lstrcpynA(caption, kCaption, sizeof caption);
    }
    ::SetWindowTextA(window, caption);
    // The window's class: no close box (CS_NOCLOSE) and the application's
    // icon 128; the class is the status window's own.
    ::SetClassLongPtrA(window, GCL_STYLE, CS_NOCLOSE);
    ::SetClassLongPtrA(window, GCLP_HICON,
                       reinterpret_cast<LONG_PTR>(::LoadIconA(::GetModuleHandleA(nullptr),
                                                              MAKEINTRESOURCEA(kApplicationIconId))));
    // The user cannot close the window; it closes itself once the service
    // has stopped.
    ::EnableMenuItem(::GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    ::SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(LoadApplicationIcon(ICON_BIG)));
    ::SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(LoadApplicationIcon(ICON_SMALL)));
    ::SetPropA(window, kFaceProperty, this);
    previous_ = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Procedure)));
    ::SetWindowPos(window, nullptr, 0, 0, kOuterWidth, kOuterHeight,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    ::ShowWindow(window, SW_SHOW);
    ::UpdateWindow(window);
    return true;
  }

  // Only marks the client area; the text is drawn when WM_PAINT is handled. Erasing keeps remains
  // of a longer old line from showing.
  void Redraw() override {
    if (window_ != nullptr) ::InvalidateRect(window_, nullptr, TRUE);
  }

  // Gives an empty string when there is no window or the capture fails.
  std::string PngImage() override {
    if (window_ == nullptr) return {};
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
    if (!Capture(pixels, width, height)) return {};
    return EncodePng(static_cast<uint32_t>(width), static_cast<uint32_t>(height), PngPixels::kRgb, pixels);
  }

  int RunMessageLoop() override {
    MSG message{};
    for (;;) {
      BOOL got = ::GetMessageA(&message, nullptr, 0, 0);
      if (got == 0) return static_cast<int>(message.wParam);
      // GetMessageA has three outcomes; taking -1 for true would dispatch a message that was not
      // filled in.
      if (got == -1) return -1;
      ::TranslateMessage(&message);
      ::DispatchMessageA(&message);
    }
  }

  // Has to run on the message loop's thread, as the quit message goes to the calling thread. It is
  // posted even when the window is already gone.
  void Close() override {
    if (window_ != nullptr) {
      // Unsubclass clears window_, so the handle is kept for hiding the window and detaching the
      // menu, which must come off before it is destroyed.
      HWND window = window_;
      Unsubclass();
      ::ShowWindow(window, SW_HIDE);
      ::SetMenu(window, nullptr);
    }
    if (menu_ != nullptr) {
      ::DestroyMenu(menu_);
      menu_ = nullptr;
    }
    ::PostQuitMessage(0);
  }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* face = static_cast<Win32StatusWindowFace*>(::GetPropA(window, kFaceProperty));
    if (face == nullptr) return ::DefWindowProcA(window, message, wParam, lParam);
    return face->OnMessage(message, wParam, lParam);
  }

  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Copies, because WM_NCDESTROY clears both members before the call at the end needs them.
    HWND window = window_;
    WNDPROC previous = previous_;
    switch (message) {
      case WM_ERASEBKGND:
        FillBackground(reinterpret_cast<HDC>(wParam));
        // Nonzero tells the system that the background is done.
        return 1;
      case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(window, &paint);
        if (dc != nullptr) {
          DrawLines(dc);
          ::EndPaint(window, &paint);
        }
        return 0;
      }
      // Draws into the caller's device context, and only the parts the flags ask for.
      case WM_PRINTCLIENT: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        if ((lParam & PRF_ERASEBKGND) != 0) FillBackground(dc);
        if ((lParam & PRF_CLIENT) != 0) DrawLines(dc);
        return 0;
      }
      case WM_COMMAND:
        // From the menu (0) or an accelerator (1), not from a control.
        if (HIWORD(wParam) <= 1 && lParam == 0) {
          if (LOWORD(wParam) == kSettingsCommand) {
            host_.OnSettingsCommand();
            return 0;
          }
          if (LOWORD(wParam) == kExitCommand) {
            host_.OnAppExit();
            return 0;
          }
        }
        break;
      // The low four bits are the system's own and are masked off: 0xF063 becomes 0xF060,
      // SC_CLOSE. WM_CLOSE is not caught, so the window can still be closed by its owner.
      case WM_SYSCOMMAND:
        // Alt+F4 and the system menu's close command.
        if ((wParam & 0xFFF0) == SC_CLOSE) return 0;
        break;
      // Forgetting the menu keeps Close from destroying it twice. The message still goes on to the
      // previous procedure.
      case WM_NCDESTROY:
        // The window takes its menu along.
        menu_ = nullptr;
        Unsubclass();
        break;
      default:
        break;
    }
    return ::CallWindowProcA(previous, window, message, wParam, lParam);
  }

  void FillBackground(HDC dc) {
    RECT client;
    ::GetClientRect(window_, &client);
    HBRUSH brush = ::CreateSolidBrush(::GetSysColor(COLOR_WINDOW));
    ::FillRect(dc, &client, brush);
    ::DeleteObject(brush);
  }

  // The lines with the device context's default colours.
  void DrawLines(HDC dc) {
    // The device context belongs to the caller, so its old font is put back at the end.
    HGDIOBJ font = ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
    const auto lines = lines_();
    for (size_t i = 0; i < lines.size(); ++i) {
      // An empty line is skipped but keeps its place, since the height comes from the index.
      if (!lines[i].empty()) {
        ::TextOutA(dc, kStatusLineX, StatusLineY(i), lines[i].data(), static_cast<int>(lines[i].size()));
      }
    }
    ::SelectObject(dc, font);
  }

  // The menu bar and the client area as they are on the screen, as RGB
  // rows from the top.
  bool Capture(std::vector<uint8_t>& pixels, int& width, int& height) {
    RECT frame;
    RECT client;
    POINT origin{0, 0};
    if (!::GetWindowRect(window_, &frame) || !::GetClientRect(window_, &client) ||
        !::ClientToScreen(window_, &origin)) {
      return false;
    }
    // Without a visible menu bar the picture starts at the client area.
    LONG top = origin.y;
    MENUBARINFO bar{};
    bar.cbSize = sizeof bar;
    if (::GetMenuBarInfo(window_, OBJID_MENU, 0, &bar) && bar.rcBar.bottom > bar.rcBar.top) top = bar.rcBar.top;
    width = client.right;
    // With the frame at (100, 100), the client origin at (103, 145), a client height of 142 and
    // the menu bar's top at 125, the height is 145 + 142 - 125 = 162 and the copy starts at (3,
    // 25) of the window.
    height = origin.y + client.bottom - top;
    if (width <= 0 || height <= 0) return false;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC windowDc = ::GetWindowDC(window_);
    if (windowDc == nullptr) return false;
    HDC memoryDc = ::CreateCompatibleDC(windowDc);
    HBITMAP bitmap = ::CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool copied = false;
    if (memoryDc != nullptr && bitmap != nullptr) {
      HGDIOBJ old = ::SelectObject(memoryDc, bitmap);
      copied = ::BitBlt(memoryDc, 0, 0, width, height, windowDc, origin.x - frame.left, top - frame.top,
                        SRCCOPY) != 0;
      ::GdiFlush();
      // The flush above completes batched drawing, so the bitmap's memory can be read directly.
      if (copied) {
        const auto* bgra = static_cast<const uint8_t*>(bits);
        pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
        // 32-bit rows have no padding, so one index runs through the picture. Pixel 2 has blue,
        // green and red in bytes 8 to 10, which become bytes 8, 7 and 6 of the result.
        for (size_t i = 0, n = static_cast<size_t>(width) * static_cast<size_t>(height); i < n; ++i) {
          pixels[i * 3] = bgra[i * 4 + 2];
          pixels[i * 3 + 1] = bgra[i * 4 + 1];
          pixels[i * 3 + 2] = bgra[i * 4];
        }
      }
      ::SelectObject(memoryDc, old);
    }
    // Reached after partial failures too, hence the null checks; the bitmap was deselected before
    // and takes its pixel memory along.
    if (bitmap != nullptr) ::DeleteObject(bitmap);
    if (memoryDc != nullptr) ::DeleteDC(memoryDc);
    ::ReleaseDC(window_, windowDc);
    return copied;
  }

  // Gives the window its own procedure back.
  void Unsubclass() {
    // Makes repeated calls harmless, as when the destructor runs after Close.
    if (window_ == nullptr) return;
    if (previous_ != nullptr && ::IsWindow(window_)) {
      ::SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
      ::RemovePropA(window_, kFaceProperty);
    }
    window_ = nullptr;
    previous_ = nullptr;
  }

  StatusWindowHost& host_;
  Lines lines_;
  HWND window_ = nullptr;
  WNDPROC previous_ = nullptr;
  // Set from Show until Close destroys the menu or the window's destruction takes it.
  HMENU menu_ = nullptr;
};

}  // namespace

std::unique_ptr<StatusWindowFace> NewWin32StatusWindowFace(StatusWindowHost& host,
                                                           StatusWindowFace::Lines lines) {
  return std::make_unique<Win32StatusWindowFace>(host, std::move(lines));
}

}  // namespace zeltrano
