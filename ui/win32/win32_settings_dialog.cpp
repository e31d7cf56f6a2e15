// The settings dialog on Windows: template 102 from the application's
// resources, run by the dialog manager, its exchange through the rules of
// ui/settings_rules.h.

#include <windows.h>

#include <optional>
#include <string>

#include "ui/message_box.h"
#include "ui/settings_dialog.h"
#include "ui/settings_dialog_template.h"
#include "ui/settings_editor.h"
#include "ui/settings_rules.h"
#include "ui/win32/win32_resources.h"

namespace zeltrano {
namespace {

void ControlsToDialog(HWND dialog, const SettingsControls& controls) {
  ::SetDlgItemTextA(dialog, kIdComPortEdit, controls.portText.c_str());
  ::SendDlgItemMessageA(dialog, kIdBaudList, CB_SETCURSEL, static_cast<WPARAM>(controls.baudListIndex), 0);
  ::CheckDlgButton(dialog, kIdTimeSyncCheck, controls.timeSyncChecked ? BST_CHECKED : BST_UNCHECKED);
  ::CheckDlgButton(dialog, kIdDataLogCheck, controls.dataLogChecked ? BST_CHECKED : BST_UNCHECKED);
}

SettingsControls ControlsFromDialog(HWND dialog) {
  SettingsControls controls;
  HWND edit = ::GetDlgItem(dialog, kIdComPortEdit);
  controls.portText.resize(static_cast<size_t>(::GetWindowTextLengthA(edit)) + 1);
  int length = ::GetWindowTextA(edit, controls.portText.data(), static_cast<int>(controls.portText.size()));
  controls.portText.resize(static_cast<size_t>(length > 0 ? length : 0));
  controls.baudListIndex = static_cast<int>(::SendDlgItemMessageA(dialog, kIdBaudList, CB_GETCURSEL, 0, 0));
  controls.timeSyncChecked = ::IsDlgButtonChecked(dialog, kIdTimeSyncCheck) == BST_CHECKED;
  controls.dataLogChecked = ::IsDlgButtonChecked(dialog, kIdDataLogCheck) == BST_CHECKED;
  return controls;
}

// Fills the baud list and moves the settings into the controls. The dialog
// manager then puts the focus on the first control with a tab stop, the
// port edit, and selects its text.
void OnInitDialog(HWND dialog, const ServiceSettings& settings) {
  for (const char* item : kBaudListItems) {
    ::SendDlgItemMessageA(dialog, kIdBaudList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
  ControlsToDialog(dialog, ControlsFromSettings(settings));
  ::SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(LoadApplicationIcon(ICON_BIG)));
  ::SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(LoadApplicationIcon(ICON_SMALL)));
}

// Set while a refusal's warning is up: the dialog's next activation puts
// the focus on the port edit, not back where it was before the warning.
constexpr char kFocusPortProperty[] = "ZeltranoFocusPort";

void FocusPort(HWND dialog) {
  HWND edit = ::GetDlgItem(dialog, kIdComPortEdit);
  ::SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(edit), TRUE);
  ::SendMessageA(edit, EM_SETSEL, 0, -1);
}

// OK: ends the dialog only when the exchange from the controls succeeds.
// A refused port shows its warning and leaves the dialog open with the
// focus on the port edit and its text selected. The dialog manager gives
// the focus back to the control that had it (OK) when the dialog is
// activated again after the warning, which may come after the warning's
// box has returned; that activation takes the port edit instead.
void OnOk(HWND dialog, ServiceSettings& settings) {
  ServiceSettings edited = settings;
  if (std::optional<std::string> refusal = SettingsFromControls(ControlsFromDialog(dialog), edited)) {
    ::SetPropA(dialog, kFocusPortProperty, reinterpret_cast<HANDLE>(1));
    ShowMessageBox(*refusal, MessageBoxIcon::kWarning);
    FocusPort(dialog);
    return;
  }
  settings = edited;
  ::EndDialog(dialog, kSettingsEdited);
}

INT_PTR CALLBACK SettingsDialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      OnInitDialog(dialog, *reinterpret_cast<const ServiceSettings*>(lParam));
      return TRUE;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE || ::RemovePropA(dialog, kFocusPortProperty) == nullptr) return FALSE;
      FocusPort(dialog);
      return TRUE;
    case WM_DESTROY:
      ::RemovePropA(dialog, kFocusPortProperty);
      return FALSE;
    case WM_COMMAND:
      // Escape and closing the dialog arrive as IDCANCEL.
      if (LOWORD(wParam) == IDOK) {
        OnOk(dialog, *reinterpret_cast<ServiceSettings*>(::GetWindowLongPtrA(dialog, DWLP_USER)));
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(dialog, kSettingsUnchanged);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

int RunSettingsDialog(ServiceSettings& settings) {
  INT_PTR result = ::DialogBoxParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kSettingsDialogTemplateId),
                                     ::GetActiveWindow(), SettingsDialogProcedure,
                                     reinterpret_cast<LPARAM>(&settings));
  return result == kSettingsEdited ? kSettingsEdited : kSettingsUnchanged;
}

}  // namespace zeltrano
