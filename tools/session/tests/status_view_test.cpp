// The status view's lines: the service's own, or, while it does not
// answer, those of a receiver without connection that has seen nothing.

#include "tools/session/status_view.h"

#include <gtest/gtest.h>

namespace zeltrano {
namespace {

TEST(StatusViewLines, AreTheServicesLinesAsItSentThem) {
  const StatusLinesText lines = {"$GPGGA,1\r\n2", "b", "", "d", "e"};
  EXPECT_EQ(StatusViewLines(lines), lines);
}

TEST(StatusViewLines, WithoutAnAnswerSayThatTheServiceDoesNotAnswerAndShowNoConnection) {
  const StatusLinesText lines = StatusViewLines(std::nullopt);
  EXPECT_EQ(lines[0], "Der Dienst Zeltrano antwortet nicht.");
  EXPECT_EQ(lines[1], "GPS Port 0 [0] Status: Keine Verbindung.");
  EXPECT_EQ(lines[2], "GPS Zeit: nicht verf\xFCgbar;   H\xF6heNN nicht verf\xFCgbar.");
  EXPECT_EQ(lines[3], "Position: L\xE4nge=0.000000000\xB0; Breite=0.000000000\xB0;");
  EXPECT_EQ(lines[4], "Genauigkeit: nicht verf\xFCgbar.");
}

}  // namespace
}  // namespace zeltrano
