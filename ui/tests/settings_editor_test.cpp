/*
 * Checks the ways in which settings are edited: a form on a terminal, a dialog on a display, or a
 * refusal when there is neither. The terminal tests run the form in a second thread on one side of
 * a pseudo-terminal while the test types on the other. The dialog test queues its clicks before
 * the call that blocks. Each test compares both the answer and the settings, which may change only
 * when the edit is confirmed.
 */
#include "ui/settings_editor.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <string>
#include <thread>

#include "ui/settings_dialog_template.h"
#include "ui/tests/message_box_recorder.h"
#include "ui/tests/settings_printer.h"
#include "ui/qt/zeltrano_dlg.h"

namespace zeltrano {
namespace {

// A pseudo-terminal: the form talks to the subordinate side, the test
// types and reads on the controlling side.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    // O_NOCTTY keeps the new terminal from becoming the test process's controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // A failure leaves subordinate_ at -1, which IsOpen reports; the destructor closes whatever
    // was opened.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    subordinate_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (subordinate_ >= 0) close(subordinate_);
    if (master_ >= 0) close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool IsOpen() const { return master_ >= 0 && subordinate_ >= 0; }
  int Subordinate() const { return subordinate_; }

  void Type(std::string_view keys) {
    // A failed ASSERT leaves only this method; the calling test goes on.
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Everything the terminal shows until it stays quiet for `quietMs`.
  std::string Screen(int quietMs = 200) {
    std::string screen;
    pollfd poller{master_, POLLIN, 0};
    while (poll(&poller, 1, quietMs) > 0) {
      char buffer[512];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      screen.append(buffer, static_cast<size_t>(n));
    }
    return screen;
  }

 private:
  int master_ = -1;
  // Stays open after the form has ended, as on Linux reads on the controlling side fail once no
  // descriptor of this side is left.
  int subordinate_ = -1;
};

TEST(SettingsEditor, WithoutDisplayOnATerminalAsksThere) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.IsOpen());
  ServiceSettings settings{3, 4800, 1, 0};
  int answer = 0;
  // The form blocks while it reads, so it needs its own thread. It writes answer and settings by
  // reference; they may be read only after join.
  std::thread form([&] {
    answer = EditSettings(settings, {false, terminal.Subordinate(), terminal.Subordinate()});
  });
  // Typed ahead: the terminal holds the lines until the form reads them.
  terminal.Type("0\r12\r6\rn\rj\ro\r");
  form.join();
  std::string screen = terminal.Screen();
  EXPECT_EQ(answer, kSettingsEdited);
  // Port 0 is refused and asked again, then 12 is taken; 6 picks 57600 baud, n and j turn the last
  // two fields from 1 and 0 into 0 and 1, and o confirms.
  EXPECT_EQ(settings, (ServiceSettings{12, 57600, 0, 1}));
  // The terminal gets UTF-8, and the dialog's refusal for port 0.
  EXPECT_NE(screen.find("Anschlu\u00DF der GPS Hardware."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Geben Sie eine ganze Zahl zwischen 1 und 100 ein."), std::string::npos)
      << screen;
}

TEST(SettingsEditor, EndOfInputOnTheTerminalCancels) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.IsOpen());
  ServiceSettings settings{3, 4800, 1, 0};
  int answer = 0;
  std::thread form([&] {
    answer = EditSettings(settings, {false, terminal.Subordinate(), terminal.Subordinate()});
  });
  terminal.Type("9\r");
  terminal.Type(std::string(1, '\x04'));  // Ctrl+D on an empty line
  form.join();
  EXPECT_EQ(answer, kSettingsUnchanged);
  // The 9 had already been entered as the port, yet it must not reach the caller's settings.
  EXPECT_EQ(settings, (ServiceSettings{3, 4800, 1, 0}));
}

TEST(SettingsEditor, WithoutDisplayOrTerminalRefusesAndChangesNothing) {
  int fds[2];
  // A pipe has valid descriptors but is no terminal, so the form cannot run on it.
  ASSERT_EQ(pipe(fds), 0);
  MessageBoxRecorder boxes;
  ServiceSettings settings{3, 4800, 1, 0};
  EXPECT_EQ(EditSettings(settings, {false, fds[0], fds[1]}), kSettingsNotEditable);
  EXPECT_EQ(settings, (ServiceSettings{3, 4800, 1, 0}));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, kNoWayToEditText);
  EXPECT_EQ(boxes.shown[0].icon, MessageBoxIcon::kWarning);
  close(fds[0]);
  close(fds[1]);
}

TEST(SettingsEditor, WithDisplayRunsTheDialog) {
  const struct {
    int button;
    int answer;
    ServiceSettings result;
  } cases[] = {{kIdOk, kSettingsEdited, {9, 4800, 1, 0}},
               {kIdCancel, kSettingsUnchanged, {3, 4800, 1, 0}}};
  for (const auto& c : cases) {
    ServiceSettings settings{3, 4800, 1, 0};
    // EditSettings blocks in the dialog's event loop, so the input is queued first and runs once
    // that loop turns. The reference to c stays valid, as the call returns within the same pass.
    QTimer::singleShot(0, [&c] {
      auto* dialog = dynamic_cast<CZeltranoDlg*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      auto* edit = static_cast<QLineEdit*>(dialog->GetDlgItem(kIdComPortEdit));
      // With the old text selected, the typed 9 replaces the 3 instead of joining it.
      edit->selectAll();
      QTest::keyClicks(edit, "9");
      QTest::mouseClick(dialog->GetDlgItem(c.button), Qt::LeftButton);
    });
    // With a display the descriptors are not needed, hence -1.
    EXPECT_EQ(EditSettings(settings, {true, -1, -1}), c.answer);
    EXPECT_EQ(settings, c.result);
  }
}

}  // namespace
}  // namespace zeltrano
