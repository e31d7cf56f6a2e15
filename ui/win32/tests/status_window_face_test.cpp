/*
 * Tests the Win32 status window face against a real window on the test's own thread. The fixture
 * creates a hidden window with a counting procedure and passes its handle to Show; the tests then
 * send messages and read back what Win32 reports, while a fake host records commands and a lambda
 * counts paints. The window belongs to the fixture, so closing the face must leave it alive with
 * its own procedure back.
 */
#include "ui/win32/win32_status_window_face.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/testing/temporary_root.h"
#include "ui/png_image.h"
#include "ui/tests/fake_status_window_host.h"
#include "ui/win32/tests/window_driver.h"

namespace zeltrano {
namespace {

using testing::WindowText;

constexpr char kTestClass[] = "ZeltranoFaceTestWindow";

// The window system's part, as far as the face meets it: a hidden
// overlapped window whose own procedure counts what reaches it.
int closesReached = 0;
// Swallows WM_CLOSE, because the default procedure would destroy the window and a test could not
// look at it afterwards.
LRESULT CALLBACK CountingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    ++closesReached;
    return 0;
  }
  return ::DefWindowProcA(window, message, wParam, lParam);
}

class StatusWindowFaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The class is not unregistered, so from the second test in a process on, registration fails
    // and the window comes from the class already there.
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = CountingProcedure;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kTestClass;
    ::RegisterClassA(&windowClass);
    window_ = ::CreateWindowExA(0, kTestClass, "", WS_OVERLAPPED, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100,
                                nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    closesReached = 0;
    // The face asks for the lines once per drawing, so counting these calls counts the paints.
    face_ = NewWin32StatusWindowFace(host_, [this] {
      ++paints_;
      return lines_;
    });
  }
  void TearDown() override {
    // Dropping the face first puts CountingProcedure back; a menu still attached by Show goes with
    // the window.
    face_.reset();
    if (window_ != nullptr) ::DestroyWindow(window_);
  }

  WindowHandle Handle() const { return static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(window_)); }

  // Handles what is pending for this thread's windows.
  static void Pump() {
    // This would take a quit message too, so pumping between Close and RunMessageLoop would leave
    // that loop waiting.
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageA(&message);
    }
  }

  zeltrano::testing::FakeStatusWindowHost host_;
  std::array<std::string, kStatusLineCount> lines_ = {"$GPGGA,1", "COM3 4800 Baud: Verbunden",
                                                      "GPS Zeit: 12:00:00", "Position", "Genauigkeit"};
  int paints_ = 0;
  HWND window_ = nullptr;
  std::unique_ptr<StatusWindowFace> face_;
};

std::string MenuText(HMENU menu, UINT position) {
  // Zeroed, so a position without an item gives an empty string.
  char text[64] = {};
  ::GetMenuStringA(menu, position, text, sizeof text, MF_BYPOSITION);
  return text;
}

TEST_F(StatusWindowFaceTest, ShowGivesTheFrameCaptionSizeMenuAndIcon) {
  ASSERT_TRUE(face_->Show(Handle()));
  EXPECT_TRUE(::IsWindowVisible(window_));
  EXPECT_EQ(WindowText(window_), "Zeltrano");
  RECT frame;
  ::GetWindowRect(window_, &frame);
  EXPECT_EQ(frame.right - frame.left, 600);
  EXPECT_EQ(frame.bottom - frame.top, 190);
  const LONG_PTR style = ::GetWindowLongPtrA(window_, GWL_STYLE);
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_POPUP), 0);

  HMENU menu = ::GetMenu(window_);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(::GetMenuItemCount(menu), 1);
  EXPECT_EQ(MenuText(menu, 0), "&Datei");
  HMENU file = ::GetSubMenu(menu, 0);
  ASSERT_EQ(::GetMenuItemCount(file), 2);
  EXPECT_EQ(MenuText(file, 0), "&Einstellungen");
  EXPECT_EQ(::GetMenuItemID(file, 0), 32771u);
  EXPECT_EQ(MenuText(file, 1), "&Beenden");
  EXPECT_EQ(::GetMenuItemID(file, 1), 57665u);

  EXPECT_NE(::GetMenuState(::GetSystemMenu(window_, FALSE), SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_NE(::SendMessageA(window_, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(::SendMessageA(window_, WM_GETICON, ICON_SMALL, 0), 0);

  // The class: no close box, the application's icon 128.
  EXPECT_EQ(::GetClassLongPtrA(window_, GCL_STYLE), static_cast<ULONG_PTR>(CS_NOCLOSE));
  // LoadIconA returns the same shared handle when a resource is loaded again, so the handles can
  // be compared.
  HICON icon = ::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(128));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(::GetClassLongPtrA(window_, GCLP_HICON), reinterpret_cast<ULONG_PTR>(icon));
}

// The caption is the executable's string 128.
TEST(StatusWindowResourcesTest, StringTableHoldsTheCaption) {
  char text[64] = {};
  EXPECT_EQ(::LoadStringA(::GetModuleHandleA(nullptr), 128, text, sizeof text), 8);
  EXPECT_STREQ(text, "Zeltrano");
}

TEST_F(StatusWindowFaceTest, MenuCommandsReachTheHost) {
  ASSERT_TRUE(face_->Show(Handle()));
  ::SendMessageA(window_, WM_COMMAND, MAKEWPARAM(32771, 0), 0);
  ::SendMessageA(window_, WM_COMMAND, MAKEWPARAM(57665, 0), 0);
  EXPECT_EQ(host_.commands, (std::vector<int>{32771, 57665}));
}

// Neither the system menu's close command nor Alt+F4 closes the window;
// the window's own WM_CLOSE (the close timer's) still reaches it.
TEST_F(StatusWindowFaceTest, UserCannotCloseTheWindow) {
  ASSERT_TRUE(face_->Show(Handle()));
  ::SendMessageA(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
  ::SendMessageA(window_, WM_SYSKEYDOWN, VK_F4, 0x20000001);
  // The default procedure turns Alt+F4 into a posted close command, which has to be dispatched
  // before the counter is read.
  Pump();
  EXPECT_EQ(closesReached, 0);
  EXPECT_TRUE(::IsWindowVisible(window_));
  ::SendMessageA(window_, WM_CLOSE, 0, 0);
  EXPECT_EQ(closesReached, 1);
}

TEST_F(StatusWindowFaceTest, PaintsTheLinesAndRedrawsThem) {
  ASSERT_TRUE(face_->Show(Handle()));
  // Clears paints still pending from Show, so that the redraw below accounts for exactly one more.
  Pump();
  EXPECT_GE(paints_, 1) << "showing paints";
  const int before = paints_;
  face_->Redraw();
  ::UpdateWindow(window_);
  EXPECT_EQ(paints_, before + 1);
}

// The picture's pixels, from the stored deflate blocks that EncodePng
// writes.
std::string StoredImageData(const std::string& png) {
  std::string data;
  // Skips the eight signature bytes. A chunk is a four-byte length, a four-byte type, the data and
  // a four-byte checksum, so 13 bytes of IHDR data put the next chunk at 8 + 12 + 13 = 33.
  size_t offset = 8;
  while (offset + 12 <= png.size()) {
    uint32_t length = 0;
    for (size_t i = 0; i < 4; ++i) length = (length << 8) | static_cast<uint8_t>(png[offset + i]);
    if (png.compare(offset + 4, 4, "IDAT") == 0) data += png.substr(offset + 8, length);
    offset += 12 + length;
  }
  std::string pixels;
  size_t at = 2;  // past the zlib header
  // A stored block has a header byte whose lowest bit marks the last block, then the length and
  // its complement, two bytes each with the low byte first: 00 01 means 256. The data follows at
  // offset 5.
  for (bool last = false; !last && at + 5 <= data.size();) {
    last = (data[at] & 1) != 0;
    const size_t length = static_cast<uint8_t>(data[at + 1]) | (static_cast<uint8_t>(data[at + 2]) << 8);
    pixels += data.substr(at + 5, length);
    at += 5 + length;
  }
  return pixels;
}

TEST_F(StatusWindowFaceTest, PngImageHoldsTheMenuBarAndClientArea) {
  ASSERT_TRUE(face_->Show(Handle()));
  Pump();
  const std::string png = face_->PngImage();
  // Signature and complete IHDR chunk take 33 bytes, so the fixed offsets read below are in range.
  ASSERT_GE(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  auto bigEndian = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(png[at + i]);
    return value;
  };
  RECT client;
  ::GetClientRect(window_, &client);
  MENUBARINFO bar{};
  bar.cbSize = sizeof bar;
  ASSERT_TRUE(::GetMenuBarInfo(window_, OBJID_MENU, 0, &bar));
  // The IHDR data starts at 8 + 4 + 4 = 16 with the width; the height follows.
  const uint32_t width = bigEndian(16);
  const uint32_t height = bigEndian(20);
  EXPECT_EQ(width, static_cast<uint32_t>(client.right));
  // Above the client area: the menu bar, give or take the line that
  // parts them.
  ASSERT_GE(height, static_cast<uint32_t>(client.bottom));
  const int menuHeight = static_cast<int>(height) - client.bottom;
  EXPECT_NEAR(menuHeight, bar.rcBar.bottom - bar.rcBar.top, 1);

  // The first line's text is drawn at (20, 20) of the client area, below
  // the menu bar: that band holds pixels other than the window colour.
  const std::string pixels = StoredImageData(png);
  // Each row is a filter byte and three bytes per pixel, so a width of 100 takes 301 bytes.
  // Reading the bytes as plain colours below relies on filter type 0.
  ASSERT_EQ(pixels.size(), static_cast<size_t>(height) * (1 + width * 3));
  const COLORREF background = ::GetSysColor(COLOR_WINDOW);
  int inked = 0;
  // Looks at 12 rows of 100 pixels; with a menu height of 20 these are picture rows 40 to 51.
  for (size_t y = static_cast<size_t>(menuHeight) + 20; y < static_cast<size_t>(menuHeight) + 32; ++y) {
    for (size_t x = 20; x < 120; ++x) {
      const size_t at = y * (1 + width * 3) + 1 + x * 3;
      if (RGB(static_cast<uint8_t>(pixels[at]), static_cast<uint8_t>(pixels[at + 1]),
              static_cast<uint8_t>(pixels[at + 2])) != background) {
        ++inked;
      }
    }
  }
  EXPECT_GT(inked, 20);
}

TEST_F(StatusWindowFaceTest, CloseEndsTheMessageLoopAndGivesTheWindowBack) {
  ASSERT_TRUE(face_->Show(Handle()));
  face_->Close();
  // Close has already posted the quit message, so the loop ends with its exit code 0 instead of
  // blocking.
  EXPECT_EQ(face_->RunMessageLoop(), 0);
  EXPECT_TRUE(::IsWindow(window_)) << "the window stays the window system's";
  EXPECT_FALSE(::IsWindowVisible(window_));
  EXPECT_EQ(::GetMenu(window_), nullptr);
  ::SendMessageA(window_, WM_COMMAND, MAKEWPARAM(32771, 0), 0);
  EXPECT_TRUE(host_.commands.empty());
}

// The window system may destroy the window before the face closes.
TEST_F(StatusWindowFaceTest, WindowDestroyedBeforeClose) {
  ASSERT_TRUE(face_->Show(Handle()));
  ::DestroyWindow(window_);
  window_ = nullptr;
  // WM_NCDESTROY has already cleared the face's window and menu, so Close only posts the quit
  // message.
  face_->Close();
  EXPECT_EQ(face_->RunMessageLoop(), 0);
}

}  // namespace
}  // namespace zeltrano
