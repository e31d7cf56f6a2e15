#include "ui/settings_terminal.h"

#include <cctype>

#include "platform/base/format.h"
#include "ui/settings_dialog_template.h"
#include "ui/settings_rules.h"

namespace zeltrano {
namespace {

constexpr int kAnswerOk = 1;
constexpr int kAnswerCancel = 2;

const char kIntroduction[] =
    "\n"
    "Zeltrano v.1.3 Settings\n"
    "Verbindungsangaben zum Anschlu\xDF der GPS Hardware.\n"
    "Die Eingabetaste \xFC" "bernimmt den Wert in Klammern, Strg+D bricht ab.\n"
    "\n";
const char kPortPrompt[] = "COM Port :";
const char kBaudPrompt[] = "Baud Rate :";
const char kYesNoHint[] = "Antworten Sie mit j oder n.";
const char kOkCancelPrompt[] = "OK oder Abbrechen (o/a) :";
const char kOkCancelHint[] = "Antworten Sie mit o oder a.";

std::string Lowered(std::string_view text) {
  std::string out;
  for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trimmed(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

// One question of the form: shows the prompt with the current value and
// reads the answer; none at the end of input. An empty answer gives the
// current value.
std::optional<std::string> Ask(TerminalLines& terminal, std::string_view prompt,
                               std::string_view current) {
  terminal.Write(StringPrintf("%.*s [%.*s] ", static_cast<int>(prompt.size()), prompt.data(),
                              static_cast<int>(current.size()), current.data()));
  std::optional<std::string> answer = terminal.ReadLine();
  if (!answer) return std::nullopt;
  if (Trimmed(*answer).empty()) return std::string(current);
  return answer;
}

void Tell(TerminalLines& terminal, std::string_view text) {
  terminal.Write(std::string(text) + "\n");
}

// The list number (1 to 7) of the rate an answer names, by its number in
// the list or by the rate itself; otherwise the refusal to show.
struct BaudAnswer {
  int index = -1;
  std::string refusal;
};
BaudAnswer ReadBaudAnswer(std::string_view answer) {
  std::optional<int32_t> number = ScanDecimalInteger(answer);
  if (!number) return {-1, kEnterAnIntegerText};
  if (*number >= 1 && *number <= kBaudListSize) return {*number - 1, {}};
  for (int i = 0; i < kBaudListSize; ++i) {
    if (kBaudRates[i] == *number) return {i, {}};
  }
  return {-1, IntegerRangeText(1, kBaudListSize)};
}

// 1 for yes, 0 for no, none for anything else.
std::optional<bool> ReadYesNo(std::string_view answer) {
  std::string word = Lowered(Trimmed(answer));
  if (word == "j" || word == "ja" || word == "y" || word == "yes") return true;
  if (word == "n" || word == "nein" || word == "no") return false;
  return std::nullopt;
}

std::optional<bool> AskYesNo(TerminalLines& terminal, const char* label, bool current) {
  std::string prompt = std::string(label) + " (j/n) :";
  while (true) {
    std::optional<std::string> answer = Ask(terminal, prompt, current ? "j" : "n");
    if (!answer) return std::nullopt;
    if (std::optional<bool> value = ReadYesNo(*answer)) return value;
    Tell(terminal, kYesNoHint);
  }
}

const char* ControlText(int id) {
  for (const ControlTemplate& control : kSettingsDialogControls) {
    if (control.id == id) return control.text;
  }
  return "";
}

}  // namespace

int RunSettingsTerminalForm(TerminalLines& terminal, ServiceSettings& settings) {
  SettingsControls controls = ControlsFromSettings(settings);
  terminal.Write(kIntroduction);

  // The port first: a refusal asks for it again before any later field.
  while (true) {
    std::optional<std::string> answer = Ask(terminal, kPortPrompt, controls.portText);
    if (!answer) return kAnswerCancel;
    PortReading reading = ReadComPort(*answer);
    if (reading.port) {
      controls.portText = StringPrintf("%d", *reading.port);
      break;
    }
    Tell(terminal, reading.refusal);
  }

  terminal.Write(std::string(kBaudPrompt) + "\n");
  for (int i = 0; i < kBaudListSize; ++i) {
    Tell(terminal, StringPrintf("  %d)  %s", i + 1, kBaudListItems[i]));
  }
  while (true) {
    std::optional<std::string> answer =
        Ask(terminal, kBaudPrompt, StringPrintf("%d", controls.baudListIndex + 1));
    if (!answer) return kAnswerCancel;
    BaudAnswer baud = ReadBaudAnswer(*answer);
    if (baud.index >= 0) {
      controls.baudListIndex = baud.index;
      break;
    }
    Tell(terminal, baud.refusal);
  }

  std::optional<bool> timeSync =
      AskYesNo(terminal, ControlText(kIdTimeSyncCheck), controls.timeSyncChecked);
  if (!timeSync) return kAnswerCancel;
  controls.timeSyncChecked = *timeSync;
  std::optional<bool> dataLog =
      AskYesNo(terminal, ControlText(kIdDataLogCheck), controls.dataLogChecked);
  if (!dataLog) return kAnswerCancel;
  controls.dataLogChecked = *dataLog;

  while (true) {
    std::optional<std::string> answer = Ask(terminal, kOkCancelPrompt, "o");
    if (!answer) return kAnswerCancel;
    std::string word = Lowered(Trimmed(*answer));
    if (word == "o" || word == "ok") break;
    if (word == "a" || word == "abbrechen") return kAnswerCancel;
    Tell(terminal, kOkCancelHint);
  }

  // The same exchange as the dialog's OK, so both accept exactly the same.
  ServiceSettings edited = settings;
  if (SettingsFromControls(controls, edited)) return kAnswerCancel;
  settings = edited;
  return kAnswerOk;
}

}  // namespace zeltrano
