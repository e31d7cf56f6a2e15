/*
 * Drives the settings dialog as a user would, with simulated clicks and key presses, then checks
 * what it shows, how it ends and which settings it holds afterwards. A test that needs the dialog
 * on screen passes RunModal a callback; it runs inside the modal loop and has to end the dialog,
 * since DoModal returns only then. The checks on the answer and on Settings() follow that return.
 * The tests of the list items, the layout and the tab order inspect a dialog that they never show.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "platform/base/cp1252.h"
#include "ui/settings_dialog_template.h"
#include "ui/tests/message_box_recorder.h"
#include "ui/tests/settings_printer.h"
#include "ui/qt/zeltrano_dlg.h"

namespace zeltrano {
namespace {

// Compared word for word with the warning: the first text is for a number outside the range, the
// second for an edit without any number.
constexpr char kRangeText[] = "Geben Sie eine ganze Zahl zwischen 1 und 100 ein.";
constexpr char kIntegerText[] = "Geben Sie eine ganze Zahl ein.";

// The cast in this and the next two helpers is unchecked, so an id must keep its kind of control;
// a change in the template would give undefined behaviour here, not a null pointer.
QLineEdit* PortEdit(CZeltranoDlg& dialog) {
  return static_cast<QLineEdit*>(dialog.GetDlgItem(kIdComPortEdit));
}
QComboBox* BaudList(CZeltranoDlg& dialog) {
  return static_cast<QComboBox*>(dialog.GetDlgItem(kIdBaudList));
}
QCheckBox* Check(CZeltranoDlg& dialog, int id) {
  return static_cast<QCheckBox*>(dialog.GetDlgItem(id));
}
// Sends mouse events to the middle of the control instead of calling its slot, so the wiring from
// button to handler is tested too.
void Click(CZeltranoDlg& dialog, int id) {
  QTest::mouseClick(dialog.GetDlgItem(id), Qt::LeftButton);
}

// Runs the dialog modally while `user` acts on it from inside its modal
// loop; `user` must end it. A dialog left open fails the test and is
// cancelled, so a fault cannot hang the run.
int RunModal(CZeltranoDlg& dialog, const std::function<void(CZeltranoDlg&)>& user) {
  // The zero timer is queued first because DoModal does not come back until the dialog ends; it
  // fires once the modal loop runs. Capturing by reference is sound since this frame stays alive
  // inside DoModal.
  QTimer::singleShot(0, &dialog, [&dialog, &user] {
    // The focus checks and key presses in `user` need a window that is really on screen.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    user(dialog);
    if (dialog.isVisible()) {
      ADD_FAILURE() << "the dialog is still open";
      dialog.done(kIdCancel);
    }
  });
  return dialog.DoModal();
}

// Sets the port text as the user would: select all, then type.
void TypePort(CZeltranoDlg& dialog, const char* text) {
  QLineEdit* edit = PortEdit(dialog);
  edit->setFocus();
  edit->selectAll();
  // Needed for an empty `text`: keyClicks then sends no key at all, and the stored port would stay
  // in the edit.
  QTest::keyClick(edit, Qt::Key_Delete);
  // Typed key by key so that the edit can turn down single characters.
  QTest::keyClicks(edit, QString::fromLatin1(text));
}

TEST(SettingsDialog, ShowsTheStoredSettings) {
  // The values are port, baud rate, time sync and data log, in this order. The two flags differ so
  // that swapped check boxes would show.
  CZeltranoDlg dialog({3, 4800, 1, 0});
  int answer = RunModal(dialog, [](CZeltranoDlg& d) {
    EXPECT_EQ(d.windowTitle(), "Zeltrano v.1.3 Settings");
    EXPECT_FALSE(d.windowIcon().isNull());
    EXPECT_EQ(PortEdit(d)->text(), "3");
    EXPECT_EQ(BaudList(d)->currentText(), "    4800");
    EXPECT_TRUE(Check(d, kIdTimeSyncCheck)->isChecked());
    EXPECT_FALSE(Check(d, kIdDataLogCheck)->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), PortEdit(d));
    Click(d, kIdCancel);
  });
  EXPECT_EQ(answer, kIdCancel);
  EXPECT_EQ(dialog.Settings(), (ServiceSettings{3, 4800, 1, 0}));
}

TEST(SettingsDialog, BaudListHasTheSevenItemsUnsorted) {
  CZeltranoDlg dialog({3, 4800, 0, 0});
  QComboBox* list = BaudList(dialog);
  ASSERT_EQ(list->count(), 7);
  // Two blanks stand in for each digit that a rate has fewer than 115200: four before 2400, two
  // before 19200. The blanks are part of the item text, so comparisons must include them.
  const char* items[] = {"    2400", "    4800", "    9600", "  19200",
                         "  38400",  "  57600",  "115200"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(list->itemText(i), items[i]) << i;
  EXPECT_FALSE(list->isEditable());
}

TEST(SettingsDialog, FilledInValuesComeBackAfterOk) {
  CZeltranoDlg dialog({3, 4800, 1, 0});
  int answer = RunModal(dialog, [](CZeltranoDlg& d) {
    TypePort(d, "17");
    // Index 6 is 115200. Together with the new port and both boxes flipped, each of the four
    // settings ends up different from its stored value.
    BaudList(d)->setCurrentIndex(6);
    QTest::mouseClick(Check(d, kIdTimeSyncCheck), Qt::LeftButton);
    QTest::mouseClick(Check(d, kIdDataLogCheck), Qt::LeftButton);
    Click(d, kIdOk);
  });
  EXPECT_EQ(answer, kIdOk);
  EXPECT_EQ(dialog.Settings(), (ServiceSettings{17, 115200, 0, 1}));
}

TEST(SettingsDialog, StoredRateOutsideTheListShowsAndReturns2400) {
  // 14400 is not among the seven items, so the first one is selected, and OK stores that rate
  // although the user never touched the list.
  CZeltranoDlg dialog({3, 14400, 0, 0});
  int answer = RunModal(dialog, [](CZeltranoDlg& d) {
    EXPECT_EQ(BaudList(d)->currentText(), "    2400");
    Click(d, kIdOk);
  });
  EXPECT_EQ(answer, kIdOk);
  EXPECT_EQ(dialog.comBaud, 2400);
}

TEST(SettingsDialog, PortEditTakesDigitsOnly) {
  CZeltranoDlg dialog({3, 4800, 0, 0});
  RunModal(dialog, [](CZeltranoDlg& d) {
    // The minus, the letter and the blank are dropped one at a time while the digits around them
    // still arrive, which leaves 42.
    TypePort(d, "-4a2 ");
    EXPECT_EQ(PortEdit(d)->text(), "42");
    Click(d, kIdCancel);
  });
}

// One typed port and its outcome. `refusal` is the expected warning; it is empty, and not
// compared, where `accepted` is true.
struct PortCase {
  const char* name;
  const char* typed;
  bool accepted;
  const char* refusal;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PortCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const PortCase& c, std::ostream* out) { *out << '"' << c.typed << '"'; }

class SettingsDialogPort : public testing::TestWithParam<PortCase> {};

TEST_P(SettingsDialogPort, OkAcceptsOnlyPortsOneToHundred) {
  const PortCase& c = GetParam();
  MessageBoxRecorder boxes;
  CZeltranoDlg dialog({3, 9600, 1, 0});
  int answer = RunModal(dialog, [&](CZeltranoDlg& d) {
    TypePort(d, c.typed);
    // Index 3 is 19200, unlike the stored 9600, so the settings reveal whether the exchange got
    // past the port.
    BaudList(d)->setCurrentIndex(3);
    Click(d, kIdOk);
    // OK should have ended the dialog by now; if it has not, RunModal reports it.
    if (c.accepted) return;
    // Refused: still open, the warning shown, the port edit focused with
    // its text selected; then cancelled.
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(QApplication::focusWidget(), PortEdit(d));
    EXPECT_EQ(PortEdit(d)->selectedText(), PortEdit(d)->text());
    Click(d, kIdCancel);
  });
  if (c.accepted) {
    EXPECT_EQ(answer, kIdOk);
    EXPECT_EQ(dialog.Settings(), (ServiceSettings{std::atoi(c.typed), 19200, 1, 0}));
    EXPECT_TRUE(boxes.shown.empty());
  } else {
    EXPECT_EQ(answer, kIdCancel);
    // The refused exchange did not reach the baud rate, and Cancel makes none.
    EXPECT_EQ(dialog.Settings(), (ServiceSettings{3, 9600, 1, 0}));
    // Fatal on a wrong count, because the next lines index the first entry.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, c.refusal);
    EXPECT_EQ(boxes.shown[0].icon, MessageBoxIcon::kWarning);
  }
}

// Covers both limits and their neighbours, 0 and 101. The eleven-digit number does not fit in 32
// bits, yet must get the range text, not the integer one.
INSTANTIATE_TEST_SUITE_P(Ports, SettingsDialogPort,
                         testing::Values(PortCase{"One", "1", true, ""},
                                         PortCase{"Hundred", "100", true, ""},
                                         PortCase{"Zero", "0", false, kRangeText},
                                         PortCase{"HundredOne", "101", false, kRangeText},
                                         PortCase{"Huge", "99999999999", false, kRangeText},
                                         PortCase{"Empty", "", false, kIntegerText}),
                         [](const testing::TestParamInfo<PortCase>& info) {
                           // Becomes the suffix of the test name, so each `name` must be unique
                           // and made of letters, digits or underscores.
                           return std::string(info.param.name);
                         });

TEST(SettingsDialog, UnconfiguredPortIsRefusedUntilCorrected) {
  MessageBoxRecorder boxes;
  // Port 0 is below the range, so the first OK is refused with nothing typed.
  CZeltranoDlg dialog({0, 4800, 0, 0});
  int answer = RunModal(dialog, [](CZeltranoDlg& d) {
    Click(d, kIdOk);
    EXPECT_TRUE(d.isVisible());
    // Typing replaces the selected text.
    QTest::keyClicks(PortEdit(d), "5");
    Click(d, kIdOk);
  });
  EXPECT_EQ(answer, kIdOk);
  EXPECT_EQ(dialog.comPort, 5);
  // Exactly one box: the second OK, with 5 in the edit, raised none.
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, kRangeText);
}

TEST(SettingsDialog, EndsWithOneOnlyThroughOk) {
  const struct {
    const char* how;
    std::function<void(CZeltranoDlg&)> end;
    int answer;
  } cases[] = {
      {"OK", [](CZeltranoDlg& d) { Click(d, kIdOk); }, kIdOk},
      {"Enter", [](CZeltranoDlg& d) { QTest::keyClick(PortEdit(d), Qt::Key_Return); }, kIdOk},
      {"Abbrechen", [](CZeltranoDlg& d) { Click(d, kIdCancel); }, kIdCancel},
      {"Escape", [](CZeltranoDlg& d) { QTest::keyClick(PortEdit(d), Qt::Key_Escape); },
       kIdCancel},
      {"closing", [](CZeltranoDlg& d) { d.close(); }, kIdCancel},
  };
  for (const auto& c : cases) {
    CZeltranoDlg dialog({3, 4800, 0, 0});
    int answer = RunModal(dialog, [&c](CZeltranoDlg& d) {
      // Typed before every way of ending, so the port tells whether the edit was taken over: 8
      // after OK or Enter, still 3 after the others.
      TypePort(d, "8");
      c.end(d);
    });
    EXPECT_EQ(answer, c.answer) << c.how;
    EXPECT_EQ(dialog.comPort, c.answer == kIdOk ? 8 : 3) << c.how;
  }
}

TEST(SettingsDialog, LayoutFollowsTheTemplateInDialogUnits) {
  CZeltranoDlg dialog({3, 4800, 0, 0});
  // Expected rectangles use the dialog's own base units, so they follow whatever font it has.
  const DialogBaseUnits base = dialog.BaseUnits();
  ASSERT_GT(base.x, 0);
  ASSERT_GT(base.y, 0);
  EXPECT_EQ(dialog.size(), QSize(MapDialogRect(base, 0, 0, 256, 95).width,
                                 MapDialogRect(base, 0, 0, 256, 95).height));
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());  // not resizable

  const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
  for (const ControlTemplate& control : kSettingsDialogControls) {
    // Template texts are in code page 1252 and need converting before they can match a label's
    // text.
    const QString text = QString::fromStdString(Utf8FromCp1252(control.text));
    QWidget* widget = dialog.GetDlgItem(control.id);
    // Static texts share one id, so GetDlgItem cannot tell them apart; the label is found by its
    // text instead.
    if (control.id == kIdStatic) {
      for (QLabel* label : labels) {
        if (label->text() == text) widget = label;
      }
    }
    ASSERT_NE(widget, nullptr) << control.text;
    PixelRect rect = MapDialogRect(base, control.x, control.y, control.width, control.height);
    EXPECT_EQ(widget->x(), rect.x) << control.text;
    EXPECT_EQ(widget->y(), rect.y) << control.text;
    EXPECT_EQ(widget->width(), rect.width) << control.text;
    // In Win32 templates the height of a drop-down list includes the opened list, so the closed
    // box is not held to it.
    if (control.kind != ControlKind::kDropDownList) {
      EXPECT_EQ(widget->height(), rect.height) << control.text;
    }
    // With the dialog font, every text fits its control.
    if (control.kind == ControlKind::kStaticText || control.kind == ControlKind::kCheckBox) {
      EXPECT_LE(widget->sizeHint().width(), widget->width()) << control.text;
    } else if (control.kind == ControlKind::kButton ||
               control.kind == ControlKind::kDefaultButton) {
      // Compares the bare text, as a button's size hint would add the style's margins.
      EXPECT_LT(widget->fontMetrics().horizontalAdvance(text), widget->width()) << control.text;
    }
  }
  EXPECT_TRUE(static_cast<QPushButton*>(dialog.GetDlgItem(kIdOk))->isDefault());
}

TEST(SettingsDialog, TabOrderFollowsTheTemplate) {
  CZeltranoDlg dialog({3, 4800, 0, 0});
  std::vector<QWidget*> expected;
  // OK and Cancel come before the two check boxes.
  for (int id : {kIdComPortEdit, kIdBaudList, kIdOk, kIdCancel, kIdTimeSyncCheck,
                 kIdDataLogCheck}) {
    expected.push_back(dialog.GetDlgItem(id));
  }
  std::vector<QWidget*> order;
  QWidget* widget = expected.front();
  do {
    // The focus chain is a ring that also holds the dialog and widgets that Tab skips; the walk
    // leaves these out and stops when it is back at the port edit.
    if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget != &dialog) {
      order.push_back(widget);
    }
    widget = widget->nextInFocusChain();
  } while (widget != expected.front());
  EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace zeltrano
