/*
 * Builds the settings dialog from a table of control templates and moves values between its
 * members and the controls. The constructor measures the font, sizes the window and creates the
 * controls; DoModal fills them from the members and runs the dialog. OK reads the controls back
 * through DoDataExchange, which either replaces all four members or, on a refused entry, none and
 * keeps the dialog open. The caller then takes the result from Settings.
 */
#include "ui/qt/zeltrano_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <algorithm>

#include "platform/base/cp1252.h"
#include "ui/message_box.h"
#include "ui/settings_dialog_template.h"
#include "ui/settings_rules.h"
#include "ui/qt/zeltrano_icon.h"

namespace zeltrano {
namespace {

QString FromCp1252(std::string_view text) {
  return QString::fromUtf8(Utf8FromCp1252(text));
}

}  // namespace

QFont CZeltranoDlg::DialogFont() {
  QFont font(QStringLiteral("DejaVu Sans Condensed"));
  font.setPointSizeF(7.5);
  return font;
}

CZeltranoDlg::CZeltranoDlg(const ServiceSettings& settings, QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      comBaud(settings.comBaud),
      comPort(settings.comPort),
      timeSync(settings.timeSync),
      dataLog(settings.dataLog),
      icon_(ZeltranoIcon()) {
  setWindowTitle(FromCp1252(kSettingsDialogCaption));
  // Set before the measuring and before the controls exist: the base units come from this font,
  // every template size is scaled by them, and the child controls inherit it.
  setFont(DialogFont());
  const QFontMetrics metrics(font());
  baseUnits_ = DialogBaseUnitsFromFont(
      metrics.horizontalAdvance(QLatin1String(kDialogUnitLetters)), metrics.height());
  PixelRect client =
      MapDialogRect(baseUnits_, 0, 0, kSettingsDialogWidth, kSettingsDialogHeight);
  setFixedSize(client.width, client.height);
  CreateControls();
}

void CZeltranoDlg::CreateControls() {
  // The last control that got a place in the tab order. Linking each new one to it makes the
  // table's order the tab order.
  QWidget* previous = nullptr;
  for (const ControlTemplate& control : kSettingsDialogControls) {
    PixelRect rect =
        MapDialogRect(baseUnits_, control.x, control.y, control.width, control.height);
    QWidget* widget = nullptr;
    switch (control.kind) {
      case ControlKind::kStaticText: {
        // Passing this as the parent hands each control to the dialog, which deletes it; the
        // pointers kept in members and in controls_ own nothing.
        auto* label = new QLabel(FromCp1252(control.text), this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setMargin(0);
        widget = label;
        break;
      }
      case ControlKind::kEdit: {
        portEdit_ = new QLineEdit(this);
        // Digits only, as typed; text set by the program is not filtered.
        portEdit_->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9]*")), portEdit_));
        widget = portEdit_;
        break;
      }
      case ControlKind::kDropDownList: {
        baudList_ = new QComboBox(this);
        baudList_->setEditable(false);
        for (const char* item : kBaudListItems) baudList_->addItem(FromCp1252(item));
        // The template's height is that of the dropped list; the closed
        // list takes its natural height, the rest shows whole items.
        int closed = baudList_->sizeHint().height();
        // A template height of 100 pixels with a closed list of 24 and a font height of 15 leaves
        // 76 / 15 = 5 rows. The inner max prevents a division by zero, the outer one keeps at
        // least one row where the template is too low.
        int rows = (rect.height - closed) / std::max(1, fontMetrics().height());
        baudList_->setMaxVisibleItems(std::max(1, rows));
        // The shared setGeometry below would otherwise stretch the closed list to the dropped
        // height.
        rect.height = closed;
        widget = baudList_;
        break;
      }
      case ControlKind::kDefaultButton:
      case ControlKind::kButton: {
        auto* button = new QPushButton(FromCp1252(control.text), this);
        button->setDefault(control.kind == ControlKind::kDefaultButton);
        // Any button other than OK cancels, so a further button in the table would need its own
        // branch here.
        if (control.id == kIdOk) {
          connect(button, &QPushButton::clicked, this, &CZeltranoDlg::accept);
        } else {
          connect(button, &QPushButton::clicked, this, &CZeltranoDlg::reject);
        }
        widget = button;
        break;
      }
      case ControlKind::kCheckBox: {
        auto* box = new QCheckBox(FromCp1252(control.text), this);
        // DoDataExchange uses both check boxes, the edit and the list without a null test, so the
        // table must contain all of them.
        if (control.id == kIdTimeSyncCheck) timeSyncCheck_ = box;
        if (control.id == kIdDataLogCheck) dataLogCheck_ = box;
        widget = box;
        break;
      }
    }
    widget->setGeometry(rect.x, rect.y, rect.width, rect.height);
    // Static texts are neither reachable by tab nor found by GetDlgItem. Other ids must be unique,
    // as a repeated one would replace the earlier entry in controls_.
    if (control.id != kIdStatic) {
      controls_[control.id] = widget;
      if (previous != nullptr) QWidget::setTabOrder(previous, widget);
      previous = widget;
    }
  }
}

ServiceSettings CZeltranoDlg::Settings() const {
  ServiceSettings settings;
  settings.comPort = comPort;
  settings.comBaud = comBaud;
  settings.timeSync = timeSync;
  settings.dataLog = dataLog;
  return settings;
}

QWidget* CZeltranoDlg::GetDlgItem(int id) const {
  auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

int CZeltranoDlg::DoModal() {
  // Runs at each call, so a dialog run again starts from the members and drops entries left from a
  // cancelled run.
  OnInitDialog();
  return exec() == kIdOk ? kIdOk : kIdCancel;
}

void CZeltranoDlg::OnInitDialog() {
  DoDataExchange(false);
  // One icon in both sizes serves as the large and the small icon.
  setWindowIcon(icon_);
  // The list is set here because DoDataExchange(false) fills only the edit and the check boxes;
  // OnInitDialog must do both, or OK would read back a wrong rate.
  baudList_->setCurrentIndex(BaudListIndexForRate(comBaud));
  portEdit_->setFocus(Qt::TabFocusReason);
  portEdit_->selectAll();
}

bool CZeltranoDlg::DoDataExchange(bool saveAndValidate) {
  if (!saveAndValidate) {
    SettingsControls controls = ControlsFromSettings(Settings());
    portEdit_->setText(FromCp1252(controls.portText));
    timeSyncCheck_->setChecked(controls.timeSyncChecked);
    dataLogCheck_->setChecked(controls.dataLogChecked);
    return true;
  }
  SettingsControls controls;
  // Goes through CP1252 because SettingsFromControls takes the port as text in the form that
  // ControlsFromSettings delivers.
  controls.portText = Cp1252FromUtf8(portEdit_->text().toStdString());
  controls.timeSyncChecked = timeSyncCheck_->isChecked();
  controls.dataLogChecked = dataLogCheck_->isChecked();
  controls.baudListIndex = baudList_->currentIndex();
  // The conversion works on a copy, so a refusal cannot leave the members half changed.
  ServiceSettings settings = Settings();
  if (std::optional<std::string> refusal = SettingsFromControls(controls, settings)) {
    // Returns once the warning is answered, so the focus and selection set below are in place when
    // the user is back in the dialog.
    ShowMessageBox(*refusal, MessageBoxIcon::kWarning);
    portEdit_->setFocus(Qt::OtherFocusReason);
    portEdit_->selectAll();
    return false;
  }
  comPort = settings.comPort;
  comBaud = settings.comBaud;
  timeSync = settings.timeSync;
  dataLog = settings.dataLog;
  return true;
}

void CZeltranoDlg::accept() {
  // Without done() the modal loop goes on, which keeps the dialog open after a refusal.
  if (DoDataExchange(true)) done(kIdOk);
}

// QDialog's own reject() would end with 0; this one gives kIdCancel. Escape and the close box
// arrive here too, since QDialog sends both through reject().
void CZeltranoDlg::reject() { done(kIdCancel); }

}  // namespace zeltrano
