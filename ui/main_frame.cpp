#include "ui/main_frame.h"

#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QShowEvent>
#include <functional>
#include <optional>
#include <thread>

#include "platform/base/cp1252.h"
#include "ui/display.h"
#include "ui/gps_request.h"
#include "ui/gps_time_text.h"
#include "ui/zeltrano_icon.h"

namespace zeltrano {
namespace {

QString FromCp1252(std::string_view text) { return QString::fromStdString(Utf8FromCp1252(text)); }

// The client area: the window colour with the status lines drawn on it in
// the widget's default font, each line's top at its y.
class StatusView final : public QWidget {
 public:
  using Lines = std::function<std::array<std::string, kStatusLineCount>()>;

  explicit StatusView(Lines lines) : lines_(std::move(lines)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    painter.setPen(palette().color(QPalette::Text));
    const int ascent = painter.fontMetrics().ascent();
    const auto lines = lines_();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!lines[i].empty()) painter.drawText(QPoint(kStatusLineX, StatusLineY(i) + ascent), FromCp1252(lines[i]));
    }
  }

 private:
  Lines lines_;
};

}  // namespace

CMainFrame::CMainFrame(StatusWindowHost& host, WindowSystem& windows, GpsTimeText gpsTimeText)
    : host_(host), windows_(windows), gpsTimeText_(gpsTimeText ? std::move(gpsTimeText) : LocalGpsTimeText) {
  // Title bar, system menu and minimise box; no sizing border, no maximise
  // box, no close box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint);
  setWindowTitle(kCaption);
  setWindowIcon(ZeltranoIcon());

  QMenu* file = menuBar()->addMenu(FromCp1252("&Datei"));
  QAction* settings = file->addAction(FromCp1252("&Einstellungen"));
  settings->setData(kSettingsCommand);
  connect(settings, &QAction::triggered, this, [this] { host_.OnSettingsCommand(); });
  QAction* exit = file->addAction(FromCp1252("&Beenden"));
  exit->setData(kExitCommand);
  connect(exit, &QAction::triggered, this, [this] { host_.OnAppExit(); });

  setCentralWidget(new StatusView([this] { return StatusLines(); }));
  setFixedSize(kWidth, kHeight);
}

CMainFrame::~CMainFrame() {
  if (WindowHandle window = hwnd_.exchange(0)) windows_.DestroyWindow(window);
}

bool CMainFrame::LoadFrame() {
  if (hwnd_ != 0) return true;
  WindowHandle window = windows_.CreateWindow(kClassName, *this);
  if (window == 0) return false;
  // Other users' programs may ask for the location, and for nothing else.
  windows_.AllowMessageFromOtherUsers(window, kGpsRequestMessage);
  hwnd_ = window;
  return true;
}

bool CMainFrame::ArmRefreshTimer() {
  WindowHandle window = hwnd_;
  return window != 0 && windows_.SetTimer(window, kRefreshTimer, kRefreshPeriod);
}

bool CMainFrame::KillRefreshTimer() {
  WindowHandle window = hwnd_;
  return window != 0 && windows_.KillTimer(window, kRefreshTimer);
}

bool CMainFrame::PostStopNotice() {
  WindowHandle window = hwnd_;
  return window != 0 && windows_.PostMessage(window, kStopNotice, 0, 0);
}

LResult CMainFrame::WindowProc(WindowHandle, const WindowMessage& message) {
  switch (message.message) {
    case kStopNotice:
      OnStopNotice();
      return 1;
    case kGpsRequestMessage:
      return OnGpsRequest(message.wParam, message.lParam);
    case kWmTimer:
      OnTimer(static_cast<uintptr_t>(message.wParam));
      return 0;
    case kWmClose:
      OnClose();
      return 0;
    default:
      return 0;
  }
}

LResult CMainFrame::OnGpsRequest(WParam wParam, LParam lParam) {
  return AnswerGpsRequest(windows_, hwnd_, host_, wParam, lParam);
}

// Waits on this thread until the service reports itself stopped, then
// closes the window 100 ms later. The window neither paints nor answers
// requests meanwhile (at most about 2.6 s).
void CMainFrame::OnStopNotice() {
  std::optional<uint32_t> state = host_.QueryServiceState();
  if (!state) return;
  for (int poll = 0; *state != kServiceStopped; ++poll) {
    if (poll == kStopPolls) return;
    if (std::optional<uint32_t> again = host_.QueryServiceState()) state = again;
    if (*state != kServiceStopped) std::this_thread::sleep_for(kStopPollInterval);
  }
  if (WindowHandle window = hwnd_) windows_.SetTimer(window, kCloseTimer, kClosePeriod);
}

void CMainFrame::OnTimer(uintptr_t id) {
  WindowHandle window = hwnd_;
  if (id == kRefreshTimer) {
    if (DisplayAvailable()) {
      centralWidget()->update();
    } else {
      // Nobody can see the window, so nothing is drawn; the lines are
      // composed all the same, as the host learns the receiver's state
      // from them. A picture draws them afresh.
      StatusLines();
    }
  } else if (id == kCloseTimer && window != 0) {
    windows_.KillTimer(window, kCloseTimer);
    windows_.PostMessage(window, kWmClose, 0, 0);
  }
}

// WM_CLOSE: the window ends, and with the main window the application.
void CMainFrame::OnClose() {
  closing_ = true;
  if (WindowHandle window = hwnd_.exchange(0)) windows_.DestroyWindow(window);
  close();
}

std::array<std::string, kStatusLineCount> CMainFrame::StatusLines() {
  StatusLineValues values;
  values.status = host_.GetLocation(values.location);
  values.statusText = host_.ReceiverStatusText();
  ServiceSettings settings = host_.Settings();
  values.comPort = settings.comPort;
  values.comBaud = settings.comBaud;
  return ComposeStatusLines(values, gpsTimeText_);
}

bool CMainFrame::SaveImage(const std::string& path) {
  return grab().save(QString::fromLocal8Bit(path.c_str()), "PNG");
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // Closing is the stop notice's business, not the user's.
  if (closing_) {
    QMainWindow::closeEvent(event);
  } else {
    event->ignore();
  }
}

void CMainFrame::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (sizedToFrame_) return;
  // The outer size is fixed; where the platform draws a frame, the
  // widget keeps what the frame leaves.
  QSize frame = frameGeometry().size() - geometry().size();
  if (frame.width() > 0 || frame.height() > 0) setFixedSize(kWidth - frame.width(), kHeight - frame.height());
  sizedToFrame_ = true;
}

}  // namespace zeltrano
