#include "ui/settings_dialog_template.h"

namespace zeltrano {

const ControlTemplate kSettingsDialogControls[kSettingsDialogControlCount] = {
    {ControlKind::kStaticText, kIdStatic,
     "Verbindungsangaben zum Anschlu\xDF der GPS Hardware.", 9, 9, 180, 8},
    {ControlKind::kStaticText, kIdStatic, "COM Port :", 16, 23, 36, 8},
    {ControlKind::kEdit, kIdComPortEdit, "", 20, 35, 28, 12},
    {ControlKind::kStaticText, kIdStatic, "Baud Rate :", 103, 23, 42, 8},
    {ControlKind::kDropDownList, kIdBaudList, "", 90, 35, 74, 40},
    {ControlKind::kDefaultButton, kIdOk, "OK", 199, 17, 50, 14},
    {ControlKind::kButton, kIdCancel, "Abbrechen", 199, 35, 50, 14},
    {ControlKind::kCheckBox, kIdTimeSyncCheck,
     "Beim Starten die Systemzeit mit der GPS-Zeit synchronisieren", 20, 60, 212, 12},
    {ControlKind::kCheckBox, kIdDataLogCheck,
     "Daten der Schnittstelle protokollieren (nur zur Fehlersuche)", 20, 75, 212, 12},
};

}  // namespace zeltrano
