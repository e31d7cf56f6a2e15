/*
 * Implements GuiModule on Qt Widgets through one shared object. Start makes sure that an
 * application exists and ties the main thread's work to Qt's event loop; the drawing calls build
 * their widgets on that application, and Stop deletes it if Start made it.
 */
#include "ui/qt/qt_gui.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QString>

#include "platform/base/cp1252.h"
#include "platform/windows/gui_platform.h"
#include "platform/windows/qt_event_loop.h"
#include "ui/qt/qt_status_window_face.h"
#include "ui/qt/zeltrano_dlg.h"
#include "ui/settings_editor.h"

namespace zeltrano {
namespace {

class QtGuiModule final : public GuiModule {
 public:
  void Start() override {
    // An application made elsewhere is used as it is, and application_ stays null, so Stop does
    // not delete what it does not own.
    if (QCoreApplication::instance() == nullptr) {
      // Comes before the constructor, because Qt picks its platform plugin there.
      ChooseGuiPlatform();
      // QApplication keeps references to argc and argv for its whole life, so they must not be
      // locals of this call.
      static int argc = 1;
      static char name[] = "zeltrano";
      static char* argv[] = {name, nullptr};
      application_ = new QApplication(argc, argv);
    }
    ServeMainThreadInQtEventLoop();
  }

  void Stop() override {
    delete application_;
    application_ = nullptr;
  }

  bool DisplayAvailable() override {
    // The cast also fails for a plain QCoreApplication, which cannot carry widgets.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
  }

  bool ShowMessageBox(std::string_view text, MessageBoxIcon icon, const std::string& caption) override {
    if (!DisplayAvailable()) return false;
    // The active modal widget becomes the parent, so a box raised from the open settings dialog
    // lies over that dialog; with none active the parent is null.
    QMessageBox box(icon == MessageBoxIcon::kInformation ? QMessageBox::Information : QMessageBox::Warning,
                    QString::fromUtf8(Utf8FromCp1252(caption)), QString::fromUtf8(Utf8FromCp1252(text)),
                    QMessageBox::Ok, QApplication::activeModalWidget());
    box.exec();
    return true;
  }

  int RunSettingsDialog(ServiceSettings& settings) override {
    CZeltranoDlg dialog(settings);
    // DoModal answers kIdOk for OK, so this test relies on kSettingsEdited having the same value.
    // On any other answer the caller's settings stay untouched.
    if (dialog.DoModal() != kSettingsEdited) return kSettingsUnchanged;
    settings = dialog.Settings();
    return kSettingsEdited;
  }

  std::unique_ptr<StatusWindowFace> NewStatusWindowFace(StatusWindowHost& host,
                                                        StatusWindowFace::Lines lines) override {
    // UseGui does not call Start, so no application may exist yet, and Qt cannot construct a
    // widget without one.
    Start();
    return NewQtStatusWindowFace(host, std::move(lines));
  }

 private:
  QApplication* application_ = nullptr;  // made by Start, if it made one
};

}  // namespace

GuiModule& QtGui() {
  static QtGuiModule gui;
  return gui;
}

}  // namespace zeltrano
