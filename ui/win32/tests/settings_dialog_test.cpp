/*
 * Checks the settings dialog in three ways. The fixture creates the dialog from its template
 * without running it and examines the real windows. TemplateReader decodes the resource itself,
 * where sizes are still in dialog units and styles are as written. The run tests call
 * RunSettingsDialog, which holds its thread until the dialog ends, while a second thread finds the
 * dialog, works its controls and closes it. What that driver notes in the test's locals has no
 * lock and is read after RunDriven has joined it.
 */
#include "ui/settings_dialog.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "ui/message_box.h"
#include "ui/settings_dialog_template.h"
#include "ui/settings_editor.h"
#include "ui/settings_rules.h"
#include "ui/win32/tests/window_driver.h"

namespace zeltrano {
namespace {

using testing::ClassName;
using testing::FocusOf;
using testing::kDialogClass;
using testing::Press;
using testing::WaitForWindow;
using testing::WaitForWindowGone;
using testing::WindowText;

// Fills in nothing, so the controls keep the texts of the template. TRUE for WM_INITDIALOG lets
// the dialog manager place the focus; FALSE leaves the other messages to its default handling.
INT_PTR CALLBACK PassiveDialogProcedure(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// Template 102 made into a dialog without running it.
class SettingsDialogTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // CreateDialogParam returns at once with a modeless dialog, so the tests can query it without
    // a message loop of their own.
    dialog_ = ::CreateDialogParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kSettingsDialogTemplateId),
                                   nullptr, PassiveDialogProcedure, 0);
    ASSERT_NE(dialog_, nullptr) << "template 102 is missing from the resources";
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a failed assertion in SetUp, when there is no dialog to
    // destroy.
    if (dialog_ != nullptr) ::DestroyWindow(dialog_);
  }

  // Turns dialog units into pixels. The scale comes from the dialog's own font, so expected
  // positions follow the machine's font size instead of being fixed numbers.
  RECT DialogRect(int x, int y, int width, int height) {
    RECT rect{x, y, x + width, y + height};
    ::MapDialogRect(dialog_, &rect);
    return rect;
  }

  // A child's rectangle in the dialog's client coordinates.
  RECT ChildRect(HWND child) {
    // GetWindowRect answers in screen coordinates. MapWindowPoints takes nullptr as the screen and
    // treats the rectangle as two points, its top left and bottom right corners.
    RECT rect;
    ::GetWindowRect(child, &rect);
    ::MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
  }

  HWND dialog_ = nullptr;
};

TEST_F(SettingsDialogTemplateTest, HasTheCaptionSizeStyleAndFont) {
  EXPECT_EQ(WindowText(dialog_), kSettingsDialogCaption);
  RECT client;
  ::GetClientRect(dialog_, &client);
  // The template's size is that of the client area; caption and border come on top, so the window
  // rectangle would not match.
  RECT expected = DialogRect(0, 0, kSettingsDialogWidth, kSettingsDialogHeight);
  EXPECT_EQ(client.right, expected.right);
  EXPECT_EQ(client.bottom, expected.bottom);
  const LONG_PTR style = ::GetWindowLongPtrA(dialog_, GWL_STYLE);
  // WS_CAPTION consists of two bits, so the masked style is compared with the full value; a test
  // for non-zero would accept half a caption.
  EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU), WS_POPUP | WS_CAPTION | WS_SYSMENU);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX), 0);
  const LONG_PTR exStyle = ::GetWindowLongPtrA(dialog_, GWL_EXSTYLE);
  // The template asks for the modal frame through a dialog style, and the created window carries
  // it as this extended style.
  EXPECT_NE(exStyle & WS_EX_DLGMODALFRAME, 0) << "DS_MODALFRAME";
  EXPECT_NE(exStyle & WS_EX_APPWINDOW, 0);
  LOGFONTA font{};
  HFONT dialogFont = reinterpret_cast<HFONT>(::SendMessageA(dialog_, WM_GETFONT, 0, 0));
  // An assertion, because without a font `font` stays zeroed and the face name below would be
  // compared with nothing. The name is the one requested, whichever font the system draws with.
  ASSERT_NE(::GetObjectA(dialogFont, sizeof font, &font), 0);
  EXPECT_STREQ(font.lfFaceName, "MS Sans Serif");
}

// The children in their order (the tab order) are the template's controls,
// each with its id, class, style, text and place in dialog units.
TEST_F(SettingsDialogTemplateTest, ControlsAreTheTemplatesInTabOrder) {
  std::vector<HWND> children;
  for (HWND child = ::GetWindow(dialog_, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  // Has to stop the test on a mismatch, since the loop below indexes `children` by the table's
  // count.
  ASSERT_EQ(children.size(), static_cast<size_t>(kSettingsDialogControlCount));
  for (int i = 0; i < kSettingsDialogControlCount; ++i) {
    const ControlTemplate& control = kSettingsDialogControls[i];
    HWND child = children[static_cast<size_t>(i)];
    SCOPED_TRACE(::testing::Message() << "control " << i << " (" << control.text << ")");
    // An id of -1 can come back as 65535; narrowing to 16 bits first makes both read as -1.
    EXPECT_EQ(static_cast<int>(static_cast<short>(::GetDlgCtrlID(child))), control.id);
    const LONG_PTR style = ::GetWindowLongPtrA(child, GWL_STYLE);
    const bool tabStop = (style & WS_TABSTOP) != 0;
    switch (control.kind) {
      case ControlKind::kStaticText:
        EXPECT_EQ(ClassName(child), "Static");
        // SS_LEFT is zero, so it can be recognized only by masking out the type bits and
        // comparing.
        EXPECT_EQ(style & SS_TYPEMASK, SS_LEFT);
        EXPECT_FALSE(tabStop);
        break;
      case ControlKind::kEdit:
        EXPECT_EQ(ClassName(child), "Edit");
        EXPECT_EQ(style & (ES_NUMBER | ES_AUTOHSCROLL), ES_NUMBER | ES_AUTOHSCROLL);
        // The edit turns its border into the sunken client edge.
        EXPECT_TRUE((style & WS_BORDER) != 0 ||
                    (::GetWindowLongPtrA(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0);
        EXPECT_TRUE(tabStop);
        break;
      case ControlKind::kDropDownList:
        EXPECT_EQ(ClassName(child), "ComboBox");
        // The mask includes CBS_SORT to prove it absent: a sorted list could reorder the items,
        // while the rate is chosen by its index.
        EXPECT_EQ(style & (CBS_DROPDOWNLIST | CBS_SORT), static_cast<LONG_PTR>(CBS_DROPDOWNLIST));
        EXPECT_TRUE(tabStop);
        break;
      case ControlKind::kDefaultButton:
      case ControlKind::kButton:
        EXPECT_EQ(ClassName(child), "Button");
        EXPECT_EQ(style & BS_TYPEMASK,
                  control.kind == ControlKind::kDefaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        EXPECT_TRUE(tabStop);
        break;
      case ControlKind::kCheckBox:
        EXPECT_EQ(ClassName(child), "Button");
        EXPECT_EQ(style & BS_TYPEMASK, BS_AUTOCHECKBOX);
        EXPECT_TRUE(tabStop);
        break;
    }
    EXPECT_EQ(WindowText(child), control.text);
    RECT expected = DialogRect(control.x, control.y, control.width, control.height);
    RECT actual = ChildRect(child);
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right, expected.right);
    // A closed drop-down list takes the height of its edit field; the
    // template's height is that of the dropped list (see the template test).
    if (control.kind != ControlKind::kDropDownList) {
      EXPECT_EQ(actual.bottom, expected.bottom);
    }
  }
}

// Reads the extended dialog template as the resource holds it.
class TemplateReader {
 public:
  // Keeps a pointer into the caller's bytes and copies nothing, so they must outlive the reader.
  TemplateReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Turns false at the first read past the end and stays so. Such reads yield 0, which lets a test
  // run through the whole template and ask once at the end.
  bool ok() const { return ok_; }
  uint16_t Word() { return static_cast<uint16_t>(Take(2)); }
  uint32_t Dword() { return static_cast<uint32_t>(Take(4)); }
  // Reads the same two bytes as signed, for coordinates: 0xFFFF becomes -1.
  int16_t Short() { return static_cast<int16_t>(Word()); }
  uint8_t Byte() { return static_cast<uint8_t>(Take(1)); }
  // Rounds the offset up to a multiple of four, counted from the start of the template: 5 becomes
  // 8, and 8 stays 8.
  void AlignToDword() { offset_ = (offset_ + 3) & ~size_t{3}; }

  // A UTF-16 text up to its terminating zero, as CP1252 where the
  // characters are Latin-1 (as all of the template's are).
  std::string Text() {
    std::string text;
    // A character beyond Latin-1 becomes '?', so it fails the comparison with the expected text
    // instead of being cut to some other letter.
    for (uint16_t c = Word(); ok_ && c != 0; c = Word()) text.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    return text;
  }

  // sz_Or_Ord: an ordinal as "#n", a text as itself, nothing as "".
  std::string NameOrOrdinal() {
    uint16_t first = Word();
    if (first == 0) return "";
    if (first == 0xFFFF) return "#" + std::to_string(Word());
    // The word just read was the first character of a text, so the reader steps back its two bytes
    // and Text reads it again.
    offset_ -= 2;
    return Text();
  }

  // Does not check the end itself; the next read notices if the offset has gone too far.
  void Skip(size_t bytes) { offset_ += bytes; }

 private:
  uint64_t Take(size_t bytes) {
    // A read that does not fit is refused as a whole and leaves the offset where it was.
    if (offset_ + bytes > size_) {
      ok_ = false;
      return 0;
    }
    uint64_t value = 0;
    // Puts the low byte first, as the resource stores it: the bytes 34 12 give 0x1234.
    for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(data_[offset_ + i]) << (8 * i);
    offset_ += bytes;
    return value;
  }

  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
  bool ok_ = true;
};

// Template 102 in the resources, byte for byte what the table describes:
// dialog units, ids, classes, styles, texts (UTF-16, "\xDF" included), tab
// order, caption and font.
TEST(SettingsDialogResourceTest, TemplateIsTheTableInDialogUnits) {
  HMODULE module = ::GetModuleHandleA(nullptr);
  // Resource type 5 is RT_DIALOG.
  HRSRC found = ::FindResourceA(module, MAKEINTRESOURCEA(kSettingsDialogTemplateId), MAKEINTRESOURCEA(5));
  ASSERT_NE(found, nullptr);
  // The pointer leads into the loaded module, so there is nothing to free and the bytes stay valid
  // while the reader uses them.
  const auto* data = static_cast<const uint8_t*>(::LockResource(::LoadResource(module, found)));
  TemplateReader reader(data, ::SizeofResource(module, found));

  // Each read moves the reader on, so the calls must keep the order of the template's fields.
  // Fields without an expectation are read all the same, or everything after them would be
  // misread.
  EXPECT_EQ(reader.Word(), 1);       // dlgVer
  EXPECT_EQ(reader.Word(), 0xFFFF);  // signature of the extended template
  reader.Dword();                    // help id
  // The modal frame is missing here because the template states it in the dialog style below;
  // Windows derives the extended style when it creates the window.
  EXPECT_EQ(reader.Dword(), static_cast<uint32_t>(WS_EX_APPWINDOW));
  // The sum of 0x80000000, 0x10000000, 0x00C00000, 0x00080000, 0x80 and 0x40. The last one is the
  // font bit, which is why size, weight, italic, character set and face follow the caption.
  EXPECT_EQ(reader.Dword(), 0x90C800C0u);  // pop-up, visible, caption, system menu, modal frame, font
  ASSERT_EQ(reader.Word(), kSettingsDialogControlCount);
  EXPECT_EQ(reader.Short(), 0);
  EXPECT_EQ(reader.Short(), 0);
  EXPECT_EQ(reader.Short(), kSettingsDialogWidth);
  EXPECT_EQ(reader.Short(), kSettingsDialogHeight);
  EXPECT_EQ(reader.NameOrOrdinal(), "");  // no menu
  EXPECT_EQ(reader.NameOrOrdinal(), "");  // the dialog class
  EXPECT_EQ(reader.Text(), kSettingsDialogCaption);
  EXPECT_EQ(reader.Word(), 8);  // points
  reader.Word();                // weight
  reader.Byte();                // italic
  reader.Byte();                // character set
  EXPECT_EQ(reader.Text(), "MS Sans Serif");

  for (const ControlTemplate& control : kSettingsDialogControls) {
    SCOPED_TRACE(control.text);
    // Each control starts on a four-byte boundary, and the texts and creation data before it can
    // end anywhere.
    reader.AlignToDword();
    reader.Dword();  // help id
    EXPECT_EQ(reader.Dword(), 0u);
    const uint32_t style = reader.Dword();
    EXPECT_EQ(reader.Short(), control.x);
    EXPECT_EQ(reader.Short(), control.y);
    EXPECT_EQ(reader.Short(), control.width);
    EXPECT_EQ(reader.Short(), control.height);
    // The extended template stores ids in 32 bits. Keeping the low 16 as signed makes 0xFFFF and
    // 0xFFFFFFFF both -1.
    EXPECT_EQ(static_cast<int16_t>(reader.Dword()), control.id);
    // The standard classes are stored as ordinals, which the reader gives as "#128" for a button,
    // "#129" for an edit, "#130" for a static and "#133" for a combo box.
    const std::string windowClass = reader.NameOrOrdinal();
    EXPECT_EQ(reader.NameOrOrdinal(), control.text);
    // The inner call reads the byte count, and that many bytes are then passed over.
    reader.Skip(reader.Word());  // creation data

    EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE), static_cast<uint32_t>(WS_CHILD | WS_VISIBLE));
    uint32_t kindStyle = 0;
    // kindMask names the bits that are tested and kindStyle those of them that must be set. A bit
    // in the mask alone must be clear, such as WS_TABSTOP for a static text or CBS_SORT for the
    // list.
    uint32_t kindMask = 0;
    const char* expectedClass = "";
    switch (control.kind) {
      case ControlKind::kStaticText:
        expectedClass = "#130";
        kindMask = SS_TYPEMASK | WS_TABSTOP;
        kindStyle = SS_LEFT;
        break;
      case ControlKind::kEdit:
        expectedClass = "#129";
        // Mask and value are the same here, so each of these bits has to be set.
        kindMask = kindStyle = ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
        break;
      case ControlKind::kDropDownList:
        expectedClass = "#133";
        kindMask = CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP;
        kindStyle = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
        break;
      case ControlKind::kDefaultButton:
        expectedClass = "#128";
        kindMask = BS_TYPEMASK | WS_TABSTOP;
        kindStyle = BS_DEFPUSHBUTTON | WS_TABSTOP;
        break;
      case ControlKind::kButton:
        expectedClass = "#128";
        kindMask = BS_TYPEMASK | WS_TABSTOP;
        kindStyle = BS_PUSHBUTTON | WS_TABSTOP;
        break;
      case ControlKind::kCheckBox:
        expectedClass = "#128";
        kindMask = BS_TYPEMASK | WS_TABSTOP;
        kindStyle = BS_AUTOCHECKBOX | WS_TABSTOP;
        break;
    }
    EXPECT_EQ(windowClass, expectedClass);
    EXPECT_EQ(style & kindMask, kindStyle);
  }
  // Catches a resource that is too short, where the zeros from failed reads might have matched
  // some expectations.
  EXPECT_TRUE(reader.ok()) << "the template ends early";
}

// What the driving thread saw of the running dialog.
struct DialogView {
  bool found = false;
  std::string portText;
  std::vector<std::string> baudItems;
  // -2 means never read, since CB_GETCURSEL itself answers -1 for a list without a selection.
  int baudIndex = -2;
  bool timeSyncChecked = false;
  bool dataLogChecked = false;
  bool portFocused = false;
  DWORD portSelection = 0;  // EM_GETSEL: start in the low word, end in the high word
};

// Called on the driving thread. Each message sent waits until the dialog's thread handles it, so
// this works only while the dialog is running.
DialogView ReadDialog(HWND dialog) {
  DialogView view;
  view.found = true;
  HWND edit = ::GetDlgItem(dialog, kIdComPortEdit);
  view.portText = WindowText(edit);
  HWND list = ::GetDlgItem(dialog, kIdBaudList);
  const int count = static_cast<int>(::SendMessageA(list, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    // CB_GETLBTEXTLEN leaves out the terminating zero that CB_GETLBTEXT writes, so the buffer gets
    // one more byte, which the resize below removes again. "  19200" has length 7, is read into 8
    // bytes and cut back to 7.
    std::string item(static_cast<size_t>(::SendMessageA(list, CB_GETLBTEXTLEN, i, 0)) + 1, '\0');
    ::SendMessageA(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
    item.resize(item.size() - 1);
    view.baudItems.push_back(item);
  }
  view.baudIndex = static_cast<int>(::SendMessageA(list, CB_GETCURSEL, 0, 0));
  view.timeSyncChecked = ::SendDlgItemMessageA(dialog, kIdTimeSyncCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
  view.dataLogChecked = ::SendDlgItemMessageA(dialog, kIdDataLogCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
  // The focus belongs to the dialog's thread, and GetFocus on this one would not report it.
  view.portFocused = FocusOf(dialog) == edit;
  view.portSelection = static_cast<DWORD>(::SendMessageA(edit, EM_GETSEL, 0, 0));
  return view;
}

// Runs the settings dialog over `settings` on this thread while `drive`
// works it from another.
template <typename Drive>
int RunDriven(ServiceSettings& settings, Drive drive) {
  // The driver starts before the dialog exists, so `drive` has to begin by waiting for the window.
  // It also has to end the dialog, because the call below does not return before that.
  std::thread driver(drive);
  int result = RunSettingsDialog(settings);
  driver.join();
  return result;
}

ServiceSettings Stored(int32_t port, int32_t baud, int32_t timeSync, int32_t dataLog) {
  ServiceSettings settings;
  settings.comPort = port;
  settings.comBaud = baud;
  settings.timeSync = timeSync;
  settings.dataLog = dataLog;
  return settings;
}

TEST(SettingsDialogRunTest, ShowsTheStoredSettingsWithTheFocusOnThePort) {
  struct Case {
    ServiceSettings stored;
    int baudIndex;
  };
  const Case cases[] = {
      {Stored(3, 4800, 1, 0), 1},
      {Stored(100, 115200, 0, 1), 6},
      {Stored(7, 14400, 0, 0), 0},  // a rate the list lacks shows its first item
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.stored.comPort << " " << c.stored.comBaud);
    DialogView view;
    ServiceSettings settings = c.stored;
    int result = RunDriven(settings, [&] {
      HWND dialog = WaitForWindow(kDialogClass, kSettingsDialogCaption);
      if (dialog == nullptr) return;
      // The window can be found before its start-up is complete, so the view is taken once the
      // focus has arrived. If it never does, the view is read anyway and the expectation on
      // portFocused reports it.
      testing::WaitFor([&] { return FocusOf(dialog) == ::GetDlgItem(dialog, kIdComPortEdit); });
      view = ReadDialog(dialog);
      Press(dialog, kIdCancel);
    });
    ASSERT_TRUE(view.found);
    EXPECT_EQ(result, kSettingsUnchanged);
    // The stored 14400 also survives, although the list showed 2400 for it.
    EXPECT_EQ(settings, c.stored);
    EXPECT_EQ(view.portText, std::to_string(c.stored.comPort));
    EXPECT_EQ(view.baudItems, std::vector<std::string>(kBaudListItems, kBaudListItems + kBaudListSize));
    EXPECT_EQ(view.baudIndex, c.baudIndex);
    EXPECT_EQ(view.timeSyncChecked, c.stored.timeSync != 0);
    EXPECT_EQ(view.dataLogChecked, c.stored.dataLog != 0);
    EXPECT_TRUE(view.portFocused);
    // EM_GETSEL packs the start into the low word and the end into the high word, so a fully
    // selected "100" gives 0x00030000.
    EXPECT_EQ(view.portSelection, MAKELONG(0, view.portText.size())) << "the port's text is selected";
  }
}

TEST(SettingsDialogRunTest, OkReturnsTheValuesEntered) {
  struct Case {
    const char* portText;
    int baudIndex;  // -1: leave the list as it is
    bool timeSync;
    bool dataLog;
    ServiceSettings expected;
  };
  // The rate is one the list lacks, so the row that leaves the list alone shows what OK does then:
  // the first item is already selected and 2400 is returned.
  const ServiceSettings stored = Stored(3, 14400, 0, 1);
  const Case cases[] = {
      {"1", 3, true, false, Stored(1, 19200, 1, 0)},
      {"100", 6, false, true, Stored(100, 115200, 0, 1)},
      {"42", -1, true, true, Stored(42, 2400, 1, 1)},  // a rate the list lacks becomes its first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.portText);
    ServiceSettings settings = stored;
    bool found = false;
    int result = RunDriven(settings, [&] {
      HWND dialog = WaitForWindow(kDialogClass, kSettingsDialogCaption);
      if (dialog == nullptr) return;
      found = true;
      ::SetDlgItemTextA(dialog, kIdComPortEdit, c.portText);
      // Setting the selection by message raises no CBN_SELCHANGE, and BM_SETCHECK no click. The
      // new values can reach the result only if the controls themselves are read.
      if (c.baudIndex >= 0) ::SendDlgItemMessageA(dialog, kIdBaudList, CB_SETCURSEL, c.baudIndex, 0);
      ::SendDlgItemMessageA(dialog, kIdTimeSyncCheck, BM_SETCHECK, c.timeSync ? BST_CHECKED : BST_UNCHECKED, 0);
      ::SendDlgItemMessageA(dialog, kIdDataLogCheck, BM_SETCHECK, c.dataLog ? BST_CHECKED : BST_UNCHECKED, 0);
      Press(dialog, kIdOk);
    });
    ASSERT_TRUE(found);
    EXPECT_EQ(result, kSettingsEdited);
    EXPECT_EQ(settings, c.expected);
  }
}

// A refused port: the warning in a message box over the dialog, which
// stays open with the port's text selected; "Abbrechen" then changes
// nothing.
TEST(SettingsDialogRunTest, RefusedPortWarnsAndKeepsTheDialog) {
  struct Case {
    const char* portText;
    std::string warning;
  };
  const Case cases[] = {
      {"0", IntegerRangeText(kMinComPort, kMaxComPort)},
      {"101", IntegerRangeText(kMinComPort, kMaxComPort)},
      {"", kEnterAnIntegerText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.portText);
    // Time sync is on here and the driver unticks it, so the final comparison also shows that
    // Abbrechen drops a change to another control.
    const ServiceSettings stored = Stored(5, 9600, 1, 1);
    ServiceSettings settings = stored;
    bool found = false;
    std::string boxText;
    HWND boxOwner = nullptr;
    HWND dialogSeen = nullptr;
    bool stayedOpen = false;
    DialogView afterWarning;
    int result = RunDriven(settings, [&] {
      HWND dialog = WaitForWindow(kDialogClass, kSettingsDialogCaption);
      if (dialog == nullptr) return;
      found = true;
      dialogSeen = dialog;
      ::SetDlgItemTextA(dialog, kIdComPortEdit, c.portText);
      ::SendDlgItemMessageA(dialog, kIdTimeSyncCheck, BM_SETCHECK, BST_UNCHECKED, 0);
      // As a click would, OK takes the focus first.
      ::SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(::GetDlgItem(dialog, kIdOk)), TRUE);
      Press(dialog, kIdOk);
      // The message box has the same window class as the dialog, and the caption tells them apart.
      HWND box = WaitForWindow(kDialogClass, MessageBoxCaption());
      if (box != nullptr) {
        boxText = WindowText(::GetDlgItem(box, 0xFFFF));
        // An owned box stays above the dialog and keeps it disabled until answered, hence the
        // check of the owner.
        boxOwner = ::GetWindow(box, GW_OWNER);
        ::PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        // While the box exists it can hold the focus, so the dialog is examined only after it has
        // gone.
        WaitForWindowGone(box);
      }
      stayedOpen = ::IsWindow(dialog) && ::IsWindowVisible(dialog);
      // Whether the display gives the dialog back its activation once the
      // box is gone is the display's business (a private X display without
      // a window manager may not, under load); the user would click on the
      // dialog, and its activation then focuses the port.
      const auto portFocusedAndSelected = [&] {
        // Each poll overwrites afterWarning, so if the wait runs out, the expectations at the end
        // report the last state seen.
        afterWarning = ReadDialog(dialog);
        // For the empty port text the expected selection is 0 to 0, which leaves the focus as the
        // telling part.
        return afterWarning.portFocused &&
               afterWarning.portSelection == static_cast<DWORD>(MAKELONG(0, std::string(c.portText).size()));
      };
      // Two seconds for the activation to return by itself, then the dialog is brought forward.
      // The second wait has its result ignored because the expectations after the join judge the
      // outcome.
      if (!testing::WaitFor(portFocusedAndSelected, std::chrono::seconds(2))) ::SetForegroundWindow(dialog);
      testing::WaitFor(portFocusedAndSelected);
      Press(dialog, kIdCancel);
    });
    ASSERT_TRUE(found);
    EXPECT_EQ(boxText, c.warning);
    // The windows are gone by now; the handles are compared merely as values.
    EXPECT_EQ(boxOwner, dialogSeen);
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(afterWarning.portFocused);
    EXPECT_EQ(afterWarning.portSelection, MAKELONG(0, std::string(c.portText).size()));
    EXPECT_EQ(result, kSettingsUnchanged);
    EXPECT_EQ(settings, stored);
  }
}

TEST(SettingsDialogRunTest, EscapeAndClosingChangeNothing) {
  const UINT ways[] = {WM_KEYDOWN, WM_CLOSE};
  for (UINT way : ways) {
    SCOPED_TRACE(way);
    // The 12 typed below is a valid port, so it is the way of leaving the dialog that must
    // preserve the 9.
    const ServiceSettings stored = Stored(9, 57600, 0, 0);
    ServiceSettings settings = stored;
    bool found = false;
    int result = RunDriven(settings, [&] {
      HWND dialog = WaitForWindow(kDialogClass, kSettingsDialogCaption);
      if (dialog == nullptr) return;
      found = true;
      ::SetDlgItemTextA(dialog, kIdComPortEdit, "12");
      // Escape is posted to the edit, where a key press arrives while the edit has the focus. It
      // has to pass through the message queue, because that is where the dialog manager turns it
      // into a cancel; a sent message would bypass it.
      if (way == WM_KEYDOWN) {
        ::PostMessageA(::GetDlgItem(dialog, kIdComPortEdit), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
      } else {
        ::PostMessageA(dialog, WM_CLOSE, 0, 0);
      }
    });
    ASSERT_TRUE(found);
    EXPECT_EQ(result, kSettingsUnchanged);
    EXPECT_EQ(settings, stored);
  }
}

}  // namespace
}  // namespace zeltrano
