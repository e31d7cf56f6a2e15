/*
 * Runs RunSettingsTerminalForm on scripted answers and checks its result, the settings it leaves
 * behind and the text it writes. The form asks for port, baud rate, time sync and data log, then
 * for OK or Abbrechen. A refused answer repeats its question, so a complete script holds five
 * answers plus one for each refusal. The result is 1 after OK and 2 after Abbrechen or the end of
 * input, and with 2 the settings must be as they were.
 */
#include "ui/settings_terminal.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "ui/tests/settings_printer.h"

namespace zeltrano {
namespace {

constexpr char kRangeText[] = "Geben Sie eine ganze Zahl zwischen 1 und 100 ein.";
constexpr char kIntegerText[] = "Geben Sie eine ganze Zahl ein.";

// Answers from a script; the input ends when the script does.
class ScriptedTerminal : public TerminalLines {
 public:
  explicit ScriptedTerminal(std::vector<std::string> answers)
      : answers_(answers.begin(), answers.end()) {}

  void Write(std::string_view text) override { output.append(text); }
  std::optional<std::string> ReadLine() override {
    // The end of input is not the same as an empty line, which is a bare Enter and accepts the
    // value shown in brackets.
    if (answers_.empty()) return std::nullopt;
    std::string line = answers_.front();
    answers_.pop_front();
    output += line + "\n";  // as the terminal echoes it
    return line;
  }

  size_t Unread() const { return answers_.size(); }
  // Prompts and echoed answers in the order they came, so an expected text can span a question,
  // its answer and what follows.
  std::string output;

 private:
  std::deque<std::string> answers_;
};

// Runs the form over the whole script and copies the transcript to `output` if one is given. A
// script that is too short shows up as result 2, one that is too long as unread answers.
int RunForm(ServiceSettings& settings, std::vector<std::string> answers,
        std::string* output = nullptr) {
  ScriptedTerminal terminal(std::move(answers));
  int result = RunSettingsTerminalForm(terminal, settings);
  EXPECT_EQ(terminal.Unread(), 0u) << "the form stopped asking early";
  if (output != nullptr) *output = terminal.output;
  return result;
}

TEST(SettingsTerminal, PromptsShowTheCurrentValuesWhichEmptyAnswersKeep) {
  ServiceSettings settings{3, 4800, 1, 0};
  std::string output;
  EXPECT_EQ(RunForm(settings, {"", "", "", "", ""}, &output), 1);
  EXPECT_EQ(settings, (ServiceSettings{3, 4800, 1, 0}));
  // The texts are single bytes, with \xDF for the sharp s. The blank after it ends the escape,
  // which would otherwise take in further hex digits.
  EXPECT_NE(output.find("Verbindungsangaben zum Anschlu\xDF der GPS Hardware.\n"),
            std::string::npos);
  EXPECT_NE(output.find("COM Port : [3] "), std::string::npos);
  // Two blanks follow the parenthesis, then the list item with its own leading blanks: 2 + 4
  // before 4800, 2 + 0 before 115200. The numbers count from 1, so 4800 at index 1 is choice 2.
  EXPECT_NE(output.find("  2)      4800\n"), std::string::npos);
  EXPECT_NE(output.find("  7)  115200\n"), std::string::npos);
  EXPECT_NE(output.find("Baud Rate : [2] "), std::string::npos);
  EXPECT_NE(output.find("Beim Starten die Systemzeit mit der GPS-Zeit synchronisieren (j/n) : [j] "),
            std::string::npos);
  EXPECT_NE(output.find("Daten der Schnittstelle protokollieren (nur zur Fehlersuche) (j/n) : [n] "),
            std::string::npos);
  EXPECT_NE(output.find("OK oder Abbrechen (o/a) : [o] "), std::string::npos);
}

TEST(SettingsTerminal, EnteredValuesComeBackAfterOk) {
  // The baud question takes a list number or a listed rate, so "7" and "115200" mean the same. Yes
  // and no are understood in German and English, as letter or word, in either case.
  const struct {
    std::vector<std::string> answers;
    ServiceSettings result;
  } cases[] = {
      {{"7", "3", "n", "j", "o"}, {7, 9600, 0, 1}},
      {{" 100 ", "115200", "NEIN", "Ja", "OK"}, {100, 115200, 0, 1}},
      {{"1", "7", "no", "yes", "O"}, {1, 115200, 0, 1}},
  };
  for (const auto& c : cases) {
    ServiceSettings settings{3, 4800, 1, 0};
    EXPECT_EQ(RunForm(settings, c.answers), 1);
    EXPECT_EQ(settings, c.result) << c.answers[0];
  }
}

TEST(SettingsTerminal, RefusedPortIsAskedAgainBeforeAnythingElse) {
  const struct {
    const char* answer;
    const char* refusal;
  } cases[] = {{"0", kRangeText}, {"101", kRangeText}, {"-2", kRangeText},
               {"abc", kIntegerText}, {"4294967297", kRangeText}};
  for (const auto& c : cases) {
    ServiceSettings settings{3, 4800, 0, 0};
    std::string output;
    EXPECT_EQ(RunForm(settings, {c.answer, "12", "", "", "", ""}, &output), 1);
    EXPECT_EQ(settings.comPort, 12);
    // The whole exchange in one piece: the refusal follows the answer, the repeated prompt still
    // offers the stored 3 instead of the refused text, and the baud list comes only after a good
    // port.
    const std::string refused = std::string("COM Port : [3] ") + c.answer + "\n" + c.refusal +
                                "\nCOM Port : [3] 12\nBaud Rate :\n";
    EXPECT_NE(output.find(refused), std::string::npos) << output;
  }
}

TEST(SettingsTerminal, UnconfiguredPortMustBeEntered) {
  ServiceSettings settings;  // port 0
  std::string output;
  // The empty answer stands for the 0 on offer, which lies outside 1 to 100 and is refused like a
  // typed one.
  EXPECT_EQ(RunForm(settings, {"", "5", "", "", "", ""}, &output), 1);
  EXPECT_EQ(settings, (ServiceSettings{5, 4800, 0, 0}));
  EXPECT_NE(output.find(std::string("COM Port : [0] \n") + kRangeText), std::string::npos);
}

TEST(SettingsTerminal, StoredRateOutsideTheListOffersAndReturns2400) {
  // The list has no 14400, so choice 1 is offered, and accepting it with Enter replaces the stored
  // rate by 2400.
  ServiceSettings settings{3, 14400, 0, 0};
  std::string output;
  EXPECT_EQ(RunForm(settings, {"", "", "", "", ""}, &output), 1);
  EXPECT_EQ(settings.comBaud, 2400);
  EXPECT_NE(output.find("Baud Rate : [1] "), std::string::npos);
}

TEST(SettingsTerminal, RefusedAnswersAreAskedAgain) {
  // In each row one answer is refused and "3" picks 9600, so the rows share one expected result.
  // 14400 is neither a choice from 1 to 7 nor a listed rate and gets the range hint.
  const struct {
    std::vector<std::string> answers;
    const char* hint;
  } cases[] = {
      {{"", "8", "3", "", "", ""}, "Geben Sie eine ganze Zahl zwischen 1 und 7 ein.\n"},
      {{"", "14400", "3", "", "", ""}, "Geben Sie eine ganze Zahl zwischen 1 und 7 ein.\n"},
      {{"", "schnell", "3", "", "", ""}, "Geben Sie eine ganze Zahl ein.\n"},
      {{"", "3", "vielleicht", "", "", ""}, "Antworten Sie mit j oder n.\n"},
      {{"", "3", "", "", "weiter", ""}, "Antworten Sie mit o oder a.\n"},
  };
  for (const auto& c : cases) {
    ServiceSettings settings{3, 4800, 0, 0};
    std::string output;
    EXPECT_EQ(RunForm(settings, c.answers, &output), 1);
    EXPECT_EQ(settings, (ServiceSettings{3, 9600, 0, 0}));
    EXPECT_NE(output.find(c.hint), std::string::npos) << c.answers[1];
  }
}

TEST(SettingsTerminal, CancelOrEndOfInputChangesNothing) {
  const std::vector<std::vector<std::string>> scripts = {
      {},                                   // ends at the port
      {"0"},                                // ends after a refused port
      {"9"},                                // ends at the baud rate
      {"9", "3"},                           // at the time-sync flag
      {"9", "3", "n"},                      // at the data-log flag
      {"9", "3", "n", "j"},                 // at OK or Abbrechen
      {"9", "3", "n", "j", "a"},            // Abbrechen
      {"9", "3", "n", "j", "Abbrechen"},
  };
  for (const auto& script : scripts) {
    // The scripted 9, 9600, n and j each differ from the stored value, so a field written before
    // OK would be noticed.
    ServiceSettings settings{3, 4800, 1, 0};
    EXPECT_EQ(RunForm(settings, script), 2) << script.size();
    EXPECT_EQ(settings, (ServiceSettings{3, 4800, 1, 0})) << script.size();
  }
}

TEST(SettingsTerminal, FlagsComeBackAsZeroOrOne) {
  // Both flags are offered as j because they are not zero; accepting them stores 1 in place of 5
  // and -1.
  ServiceSettings settings{3, 4800, 5, -1};
  EXPECT_EQ(RunForm(settings, {"", "", "", "", ""}), 1);
  EXPECT_EQ(settings, (ServiceSettings{3, 4800, 1, 1}));
}

}  // namespace
}  // namespace zeltrano
