#pragma once

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <cstdint>
#include <map>

#include "service/service_settings.h"
#include "ui/dialog_units.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace zeltrano {

// The settings dialog, built from template 102: the COM port, the baud
// rate from a list of seven, and the time-sync and data-log flags. It only
// shows the values and hands the edited ones back; storing them is the
// caller's work. Main thread only.
class CZeltranoDlg : public QDialog {
  Q_OBJECT

 public:
  // Copies the four settings into the members, loads the icon and builds
  // the controls.
  explicit CZeltranoDlg(const ServiceSettings& settings, QWidget* parent = nullptr);

  // Runs the dialog modally: 1 (IDOK) when OK ended it after a successful
  // exchange, 2 (IDCANCEL) for "Abbrechen", Escape or closing the window.
  // After 1 the members hold the values entered; after 2 they hold what
  // they held before.
  int DoModal();

  // The members, filled at construction and overwritten only by a
  // successful exchange from the controls.
  int32_t comBaud = 0;
  int32_t comPort = 0;
  int32_t timeSync = 0;
  int32_t dataLog = 0;

  ServiceSettings Settings() const;

  // The control with template id `id` (1, 2, 1000 to 1003); null for any
  // other id.
  QWidget* GetDlgItem(int id) const;

  // The dialog font's base units, which convert the template's dialog
  // units to pixels.
  DialogBaseUnits BaseUnits() const { return baseUnits_; }

  // The dialog font: DejaVu Sans Condensed at 7.5 points, whose average
  // character width matches the 8-point "MS Sans Serif" of the template
  // (6 pixels at 96 dpi), so the template's texts fit their controls.
  static QFont DialogFont();

  // OK: ends the dialog with 1 only when the exchange from the controls
  // succeeds. "Abbrechen", Escape and closing: end it with 2 without any
  // exchange.
  void accept() override;
  void reject() override;

 protected:
  // Moves the members into the controls, sets the icon, selects the list
  // item of the baud rate (the first item for a rate the list lacks) and
  // puts the focus on the port edit.
  virtual void OnInitDialog();

  // The exchange between the members and the controls. Towards the
  // controls (saveAndValidate false) always succeeds. From the controls,
  // a refused port shows its warning, puts the focus on the port edit with
  // its text selected, leaves the members unchanged and returns false.
  virtual bool DoDataExchange(bool saveAndValidate);

 private:
  void CreateControls();

  QIcon icon_;  // the application's icon, 128
  DialogBaseUnits baseUnits_;
  QLineEdit* portEdit_ = nullptr;
  QComboBox* baudList_ = nullptr;
  QCheckBox* timeSyncCheck_ = nullptr;
  QCheckBox* dataLogCheck_ = nullptr;
  std::map<int, QWidget*> controls_;
};

}  // namespace zeltrano
