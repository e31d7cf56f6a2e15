// The status window over a receiver fed from a recorded capture, and its
// picture. With ZELTRANO_STATUS_PICTURE naming a file, the picture is
// written there as well (the README's picture is made so).

#include <gtest/gtest.h>

#include <QImage>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>

#include "gps/gps.h"
#include "gps/nmea_decoder.h"
#include "platform/base/testing/temporary_root.h"
#include "platform/time/testing/test_clock.h"
#include "platform/windows/testing/counting_beeper.h"
#include "platform/windows/testing/manual_timer.h"
#include "ui/main_frame.h"
#include "ui/tests/receiver_window_host.h"

namespace zeltrano {
namespace {

// The process's locale for the test's time, German where the machine has
// it, as on the desktops the window was made for.
class GermanLocale {
 public:
  GermanLocale() : saved_(std::setlocale(LC_ALL, nullptr)) { std::setlocale(LC_ALL, "de_DE.UTF-8"); }
  ~GermanLocale() { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST(StatusWindowPicture, ShowsAReceiverFedFromACapture) {
  TemporaryRoot root;
  GermanLocale locale;
  TestClock clock({2002, 10, 2, 8, 14, 22, 16, 0});
  ManualTimerFactory timers;
  CountingBeeper beeper;
  CGPSGarmin receiver(clock, timers, beeper);

  std::ifstream capture(ZELTRANO_SOURCE_DIR "/testdata/nmea/garmin38.log");
  ASSERT_TRUE(capture);
  std::string line, lastFix;
  while (std::getline(capture, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    DecodeNmeaLine(line + "\r\n", &receiver);
    if (line.rfind("$GPRMC", 0) == 0 || line.rfind("$GPGGA", 0) == 0) lastFix = line;
  }
  clock.AdvanceSeconds(75);

  ServiceSettings settings;
  settings.comPort = 1;
  ReceiverWindowHost host(receiver, settings);
  CMainFrame frame(host);
  ASSERT_TRUE(frame.LoadFrame());
  ASSERT_TRUE(frame.ShowWindow());

  const auto lines = frame.StatusLines();
  EXPECT_EQ(lines[0], lastFix);
  EXPECT_EQ(lines[1], "GPS Port 1 [4800] Status: Position g\xFCltig.");
  EXPECT_EQ(lines[2].rfind("GPS Zeit: ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[2].find("nicht verf\xFCgbar"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3].rfind("Position: L\xE4nge=-118", 0), 0u) << lines[3];
  EXPECT_EQ(lines[3].substr(lines[3].size() - 26), " veraltet seit 1min 15sec.");
  EXPECT_EQ(lines[4].rfind("Genauigkeit: xy = ", 0), 0u) << lines[4];

  const std::string path = root.path() + "/status-window.png";
  ASSERT_TRUE(frame.SaveImage(path));
  QImage image(QString::fromStdString(path));
  EXPECT_EQ(image.size(), QSize(CMainFrame::kWidth, CMainFrame::kHeight));
  if (const char* keep = std::getenv("ZELTRANO_STATUS_PICTURE")) {
    EXPECT_TRUE(frame.SaveImage(keep));
  }
}

}  // namespace
}  // namespace zeltrano
