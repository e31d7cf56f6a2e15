/*
 * Opens real message boxes and checks their text, icon, buttons and answer. Showing a box blocks
 * its thread until somebody answers, so ShowAnswered starts a second thread that finds the box by
 * caption, notes what it sees in a BoxView and posts a click on OK. The view is shared without a
 * lock and may be read only after the join.
 */
#include "ui/message_box_window.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "ui/message_box.h"
#include "ui/win32/tests/window_driver.h"

namespace zeltrano {
namespace {

using testing::kDialogClass;
using testing::WaitForWindow;
using testing::WindowText;

// What the driving thread saw of a message box before it answered it.
struct BoxView {
  // While this is false the other fields hold their defaults and say nothing about a box.
  bool found = false;
  std::string text;
  HICON icon = nullptr;
  int buttons = 0;
};

template <typename Show>
BoxView ShowAnswered(const std::string& caption, Show show) {
  BoxView view;
  std::thread driver([&] {
    HWND box = WaitForWindow(kDialogClass, caption);
    if (box == nullptr) return;
    view.found = true;
    // 0xFFFF, which is -1 in 16 bits, is the id of the static control with the message text.
    view.text = WindowText(::GetDlgItem(box, 0xFFFF));
    // The icon's static control: the first child that shows an icon.
    for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
      const LONG_PTR style = ::GetWindowLongPtrA(child, GWL_STYLE);
      if (testing::ClassName(child) == "Static" && (style & SS_TYPEMASK) == SS_ICON) {
        view.icon = reinterpret_cast<HICON>(::SendMessageA(child, STM_GETICON, 0, 0));
      }
      if (testing::ClassName(child) == "Button" && ::IsWindowVisible(child)) ++view.buttons;
    }
    ::PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  });
  show();
  driver.join();
  return view;
}

TEST(MessageBoxWindowTest, ShowsTheTextWithOneButtonAndTheIcon) {
  struct Case {
    MessageBoxIcon icon;
    LPCSTR systemIcon;
  };
  const Case cases[] = {{MessageBoxIcon::kWarning, IDI_EXCLAMATION},
                        {MessageBoxIcon::kInformation, IDI_ASTERISK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.icon));
    // The literal is split after \xDF because the "e" that follows is a hex digit and would be
    // read as part of the escape.
    const std::string text = "Zeile eins\nGr\xF6\xDF" "e 5\xB0";
    bool shown = false;
    BoxView view = ShowAnswered("Zeltrano Probe", [&] {
      shown = ShowMessageBoxWindow(text, c.icon, "Zeltrano Probe");
    });
    ASSERT_TRUE(view.found);
    EXPECT_TRUE(shown);
    EXPECT_EQ(view.text, text);
    EXPECT_EQ(view.buttons, 1);
    // System icons are shared, so loading one again gives the same handle and comparing handles is
    // enough.
    EXPECT_EQ(view.icon, ::LoadIconA(nullptr, c.systemIcon));
  }
}

// Without a test's handler, ShowMessageBox shows the real box under the
// executable's name.
TEST(MessageBoxWindowTest, ShowMessageBoxUsesTheExecutablesName) {
  // The caption is the program's name without its extension, so this test depends on the
  // executable being called ui_tests.
  EXPECT_EQ(MessageBoxCaption(), "ui_tests");
  int answer = 0;
  BoxView view = ShowAnswered(MessageBoxCaption(), [&] {
    answer = ShowMessageBox("Hallo", MessageBoxIcon::kWarning);
  });
  ASSERT_TRUE(view.found);
  EXPECT_EQ(view.text, "Hallo");
  EXPECT_EQ(answer, kIdOkAnswer);
}

}  // namespace
}  // namespace zeltrano
