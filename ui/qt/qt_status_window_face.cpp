/*
 * Draws the status window as a fixed-size main window with a menu and one painted view. The text
 * is not stored here: both the view and Redraw fetch it from the Lines callback. Menu choices go
 * to the host, which decides what follows. The window ends through Close, which lets the close
 * event pass and quits the loop that RunMessageLoop runs; a user's attempt to close it is ignored.
 */
#include "ui/qt/qt_status_window_face.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QCloseEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QShowEvent>

#include "platform/base/cp1252.h"
#include "ui/display.h"
#include "ui/main_frame.h"
#include "ui/qt/zeltrano_icon.h"

namespace zeltrano {
namespace {

QString FromCp1252(std::string_view text) { return QString::fromStdString(Utf8FromCp1252(text)); }

// The client area: the window colour with the status lines drawn on it in
// the widget's default font, each line's top at its y.
class StatusView final : public QWidget {
 public:
  explicit StatusView(StatusWindowFace::Lines lines) : lines_(std::move(lines)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    painter.setPen(palette().color(QPalette::Text));
    const int ascent = painter.fontMetrics().ascent();
    // Fetched anew at each paint, so an update() is enough to show changed lines.
    const auto lines = lines_();
    for (size_t i = 0; i < lines.size(); ++i) {
      // drawText takes the baseline, not the top: with a top of 20 and an ascent of 12 the text
      // goes to y = 32. An empty line is skipped but keeps its slot, as the position comes from
      // the index.
      if (!lines[i].empty()) painter.drawText(QPoint(kStatusLineX, StatusLineY(i) + ascent), FromCp1252(lines[i]));
    }
  }

 private:
  StatusWindowFace::Lines lines_;
};

class QtStatusWindowFace final : public QMainWindow, public StatusWindowFace {
 public:
  // The callback is copied into lines_ here and moved into the view below: the view needs it to
  // paint, Redraw needs it where nothing paints.
  QtStatusWindowFace(StatusWindowHost& host, Lines lines) : lines_(lines) {
    // Title bar, system menu and minimise box; no sizing border, no
    // maximise box, no close box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint);
    setWindowTitle(CMainFrame::kCaption);
    setWindowIcon(ZeltranoIcon());

    QMenu* file = menuBar()->addMenu(FromCp1252("&Datei"));
    QAction* settings = file->addAction(FromCp1252("&Einstellungen"));
    settings->setData(CMainFrame::kSettingsCommand);
    // The lambda holds a reference to the host, so the host must outlive this window.
    connect(settings, &QAction::triggered, this, [&host] { host.OnSettingsCommand(); });
    QAction* exit = file->addAction(FromCp1252("&Beenden"));
    exit->setData(CMainFrame::kExitCommand);
    connect(exit, &QAction::triggered, this, [&host] { host.OnAppExit(); });

    setCentralWidget(new StatusView(std::move(lines)));
    // A first value for the widget without its frame; showEvent takes the frame off once it can be
    // measured.
    setFixedSize(CMainFrame::kWidth, CMainFrame::kHeight);
  }

  bool Show(WindowHandle) override {
    show();
    return true;
  }

  void Redraw() override {
    if (DisplayAvailable()) {
      centralWidget()->update();
    } else {
      // No paint can be expected without a display, so the callback is called directly and its
      // result dropped; it thus still runs at each Redraw.
      lines_();
    }
  }

  std::string PngImage() override {
    QByteArray png;
    QBuffer buffer(&png);
    // grab() renders the widget into a pixmap, shown or not. A failure to open or encode gives an
    // empty string.
    if (!buffer.open(QIODevice::WriteOnly) || !grab().save(&buffer, "PNG")) return {};
    return std::string(png.constData(), static_cast<size_t>(png.size()));
  }

  // A quit() before exec() has no effect on the later loop, so after an early Close the loop must
  // not be entered: nothing would end it.
  int RunMessageLoop() override { return closed_ ? 0 : QApplication::exec(); }

  void Close() override {
    // Must be set before close(), since closeEvent ignores the event while it is false.
    closed_ = true;
    close();
    QCoreApplication::quit();
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    // Closing is the stop notice's business, not the user's.
    if (closed_) {
      QMainWindow::closeEvent(event);
    } else {
      event->ignore();
    }
  }

  void showEvent(QShowEvent* event) override {
    QMainWindow::showEvent(event);
    if (sizedToFrame_) return;
    // The outer size is fixed; where the platform draws a frame, the
    // widget keeps what the frame leaves.
    QSize frame = frameGeometry().size() - geometry().size();
    // With a frame adding 8 pixels in width and 30 in height, the widget gets kWidth - 8 by
    // kHeight - 30, and the outer size comes to kWidth by kHeight.
    if (frame.width() > 0 || frame.height() > 0) {
      setFixedSize(CMainFrame::kWidth - frame.width(), CMainFrame::kHeight - frame.height());
    }
    // Later shows keep the size, even if the first one found no frame.
    sizedToFrame_ = true;
  }

 private:
  Lines lines_;
  bool closed_ = false;
  bool sizedToFrame_ = false;
};

}  // namespace

std::unique_ptr<StatusWindowFace> NewQtStatusWindowFace(StatusWindowHost& host, StatusWindowFace::Lines lines) {
  return std::make_unique<QtStatusWindowFace>(host, std::move(lines));
}

}  // namespace zeltrano
