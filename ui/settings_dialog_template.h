#pragma once

// Template 102 of the settings dialog: its caption, size and controls in
// dialog units, in tab order. Texts are CP1252.

namespace zeltrano {

inline constexpr int kSettingsDialogTemplateId = 102;

// Control ids; the static texts have none.
inline constexpr int kIdStatic = -1;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdComPortEdit = 1000;
inline constexpr int kIdBaudList = 1001;
inline constexpr int kIdTimeSyncCheck = 1002;
inline constexpr int kIdDataLogCheck = 1003;

inline constexpr char kSettingsDialogCaption[] = "Zeltrano v.1.3 Settings";
inline constexpr int kSettingsDialogWidth = 256;
inline constexpr int kSettingsDialogHeight = 95;

enum class ControlKind { kStaticText, kEdit, kDropDownList, kDefaultButton, kButton, kCheckBox };

struct ControlTemplate {
  ControlKind kind;
  int id;
  const char* text;
  int x;
  int y;
  int width;
  int height;  // for the drop-down list: its height with the list dropped
};

inline constexpr int kSettingsDialogControlCount = 9;
extern const ControlTemplate kSettingsDialogControls[kSettingsDialogControlCount];

}  // namespace zeltrano
