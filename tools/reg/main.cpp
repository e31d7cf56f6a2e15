// zeltrano-reg: the registry from the shell, in the forms of Windows' reg
// tool, so that an administrator can change the service's settings on a
// machine without a display.
//
//   zeltrano-reg query  KEY [/v NAME | /ve]
//   zeltrano-reg add    KEY [/v NAME | /ve] [/t REG_SZ|REG_MULTI_SZ|REG_DWORD|REG_BINARY] [/d DATA] [/f]
//   zeltrano-reg delete KEY [/v NAME | /ve] /f
//
// KEY is written HKLM\... or HKEY_LOCAL_MACHINE\...; switches start with '/'
// or '-' in any case. Exit status 0 when the request was carried out, 1
// otherwise, with a line "ERROR: ..." on standard error. `--version` prints
// the program's version.

#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/cp1252.h"
#include "platform/base/win32_error.h"
#include "platform/files/paths.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_names.h"
#include "platform/registry/registry_text.h"

namespace zeltrano {
namespace {

constexpr char kUsage[] =
    "Usage:\n"
    "  zeltrano-reg query  KEY [/v NAME | /ve]\n"
    "  zeltrano-reg add    KEY [/v NAME | /ve] [/t REG_SZ|REG_MULTI_SZ|REG_DWORD|REG_BINARY] [/d DATA] [/f]\n"
    "  zeltrano-reg delete KEY [/v NAME | /ve] /f\n"
    "  zeltrano-reg /? | --help | --version\n"
    "KEY is HKLM\\... (for example HKLM\\SYSTEM\\CurrentControlSet\\Services\\Zeltrano\\Parameters).\n";

// Texts are CP1252 inside the registry; the terminal takes its locale's.
bool terminalIsUtf8 = false;

// Applied only at printing, so texts are put together in CP1252 and converted once; a second
// conversion would garble characters above 0x7F.
std::string ToTerminal(const std::string& cp1252) {
  return terminalIsUtf8 ? Utf8FromCp1252(cp1252) : cp1252;
}

// Returns the exit status, so that a caller can report and end in one statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "ERROR: %s\n", ToTerminal(message).c_str());
  return 1;
}

// Words an error code for the user and prints it through the overload above. `registryPath` is the
// registry's file, not the key, and serves only the message.
int Fail(uint32_t code, const std::string& registryPath) {
  switch (code) {
    case kErrorFileNotFound:
    case kErrorKeyDeleted:
      return Fail("The system was unable to find the specified registry key or value.");
    case kErrorAccessDenied:
      return Fail("Access is denied. Changing the registry needs the right to write " +
                  registryPath + " (root).");
    case kErrorBadDb:
      return Fail("The registry " + registryPath +
                  " is damaged or is not a registry; it was left as it is.");
    case kErrorBusy:
      return Fail("The registry " + registryPath + " is locked by another process; try again.");
    case kErrorInvalidParameter:
      return Fail("Invalid key name, value name or data size.");
    default: {
      std::string text = "The operation failed with error " + std::to_string(code) + ".";
      // The system's text may end in a line break; the loop below strips it, since Fail adds its
      // own.
      if (std::optional<std::string> system = SystemErrorText(code)) text += " " + *system;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      return Fail(text);
    }
  }
}

struct Request {
  std::string command;  // query, add or delete, in lower case
  std::string keyName;  // as written, for messages and listings
  std::string path;     // below HKEY_LOCAL_MACHINE
  // Unset means the key as a whole, an empty string the default value, and other text a named
  // value. Add, Delete and Query branch on this, so "unset" and "empty" must not be merged.
  std::optional<std::string> valueName;
  std::optional<std::string> type;
  std::optional<std::string> data;
  // Needed for every delete; for add, it permits overwriting a value.
  bool force = false;
};

// Changes only A to Z, by adding 0x20 ('A' 0x41 becomes 'a' 0x61), so the locale that Run sets has
// no influence on how commands and switches are read.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  return text;
}

// Parses the command line; a message for the user when it is not valid.
std::optional<std::string> ParseRequest(const std::vector<std::string>& args, Request* request) {
  // Comes before the count check, so that a lone wrong switch is named in the message instead of
  // ending in "Invalid syntax."
  if (!args.empty() && args[0].size() > 1 && (args[0][0] == '-' || args[0][0] == '/')) {
    return "Invalid option " + args[0] + "; the first word is query, add or delete.";
  }
  if (args.size() < 2) return "Invalid syntax.";
  request->command = Lower(args[0]);
  if (request->command != "query" && request->command != "add" && request->command != "delete") {
    return "Invalid command " + args[0] + ".";
  }
  request->keyName = args[1];
  std::optional<std::string> path = ParseRegistryKeyName(args[1]);
  if (!path) return "Invalid key name " + args[1] + "; keys are written HKLM\\...";
  // An empty path stands for HKEY_LOCAL_MACHINE itself; Query and Delete each treat that case
  // apart.
  request->path = *path;
  for (size_t i = 2; i < args.size(); ++i) {
    std::string option = Lower(args[i]);
    if (option.size() < 2 || (option[0] != '/' && option[0] != '-')) {
      return "Invalid argument " + args[i] + ".";
    }
    option.erase(0, 1);
    // Takes the argument after the switch and moves `i` onto it, so the loop does not read it as a
    // switch. In "add KEY /v Port /d 5", /v is at 2, the name is taken from 3 and the loop goes on
    // with /d at 4. A word such as /f right after /d is therefore data.
    auto operand = [&](std::optional<std::string>* slot) -> std::optional<std::string> {
      if (i + 1 >= args.size()) return "The switch " + args[i] + " needs a value.";
      if (slot->has_value()) return "The switch " + args[i] + " is given twice.";
      *slot = args[++i];
      return std::nullopt;
    };
    std::optional<std::string> error;
    if (option == "v") {
      error = operand(&request->valueName);
    } else if (option == "ve") {
      // Covers /ve after /v or after another /ve. The reverse order, /v after /ve, is caught by
      // `operand`, which finds the slot filled.
      if (request->valueName) return "The value name is given twice.";
      request->valueName = "";
    } else if (option == "t" && request->command == "add") {
      error = operand(&request->type);
    } else if (option == "d" && request->command == "add") {
      error = operand(&request->data);
    } else if (option == "f" && request->command != "query") {
      request->force = true;
    } else {
      // Known switches end here too when the command does not take them, such as /t with delete or
      // /f with query.
      return "Invalid switch " + args[i] + ".";
    }
    if (error) return error;
  }
  // Add writes a value only when a name is given, so a type or data without one would be dropped
  // without a word.
  if (request->command == "add" && (request->type || request->data) && !request->valueName) {
    return "/t and /d need /v NAME or /ve.";
  }
  return std::nullopt;
}

void PrintValue(const RegistryValue& value) {
  std::string name = value.name.empty() ? "(Default)" : value.name;
  std::printf("    %s    %s    %s\n", ToTerminal(name).c_str(),
              RegistryTypeName(value.type).c_str(),
              ToTerminal(FormatRegistryData(value.type, value.data)).c_str());
}

// Reads both lists before printing the first line, so a failure leaves only the error message. The
// key belongs to the caller, which closes it on every outcome.
int Query(Registry& registry, HKey key, const Request& request, const std::string& where) {
  std::vector<RegistryValue> values;
  uint32_t code = registry.ListValues(key, &values);
  if (code != kErrorSuccess) return Fail(code, where);
  std::vector<std::string> subKeys;
  if (request.valueName) {
    // Both names are folded for the comparison, while the listing shows the name as ListValues
    // returned it, not as the user typed it.
    std::string wanted = FoldRegistryName(*request.valueName);
    std::erase_if(values, [&](const RegistryValue& value) {
      return FoldRegistryName(value.name) != wanted;
    });
    if (values.empty()) return Fail(kErrorFileNotFound, where);
  } else {
    // Only a query for the whole key lists subkeys; with a value name the list stays empty and its
    // block below is skipped.
    code = registry.ListSubKeys(key, &subKeys);
    if (code != kErrorSuccess) return Fail(code, where);
  }
  std::string shown = "HKEY_LOCAL_MACHINE";
  // For the root no backslash is added, so that its subkeys appear as HKEY_LOCAL_MACHINE\NAME with
  // a single one.
  if (!request.path.empty()) shown += "\\" + request.path;
  std::printf("\n%s\n", ToTerminal(shown).c_str());
  for (const RegistryValue& value : values) PrintValue(value);
  if (!subKeys.empty()) {
    std::printf("\n");
    for (const std::string& name : subKeys) std::printf("%s\n", ToTerminal(shown + "\\" + name).c_str());
  }
  std::printf("\n");
  return 0;
}

// Checks type and data before touching the registry, so invalid input creates no key. Without a
// value name, creating the key is all it does.
int Add(Registry& registry, const Request& request, const std::string& where) {
  uint32_t type = kRegSz;
  if (request.type) {
    std::optional<uint32_t> named = ParseRegistryTypeName(*request.type);
    // Narrows whatever type names the parser knows to the four that this tool writes.
    if (!named || (*named != kRegSz && *named != kRegMultiSz && *named != kRegDword && *named != kRegBinary)) {
      return Fail("Invalid type " + *request.type +
                  "; the types are REG_SZ, REG_MULTI_SZ, REG_DWORD and REG_BINARY.");
    }
    type = *named;
  }
  // Without /d the data is the empty text, and ParseRegistryData decides whether the type accepts
  // it.
  std::string text = request.data.value_or("");
  std::optional<std::string> bytes = ParseRegistryData(type, text);
  if (!bytes) return Fail("Invalid data " + text + " for " + RegistryTypeName(type) + ".");
  std::string valueName = request.valueName ? *request.valueName : "";

  HKey key = HKey::kNone;
  uint32_t code = registry.CreateKey(kHKeyLocalMachine, request.path, &key);
  if (code != kErrorSuccess) return Fail(code, where);
  if (request.valueName) {
    uint32_t size = 0;
    // Asks for the size only, as a test of existence. Any result other than success goes on to
    // SetValue, whose own error is then reported.
    if (!request.force && registry.QueryValue(key, valueName, nullptr, nullptr, &size) == kErrorSuccess) {
      registry.CloseKey(key);
      return Fail("The value " + (valueName.empty() ? std::string("(Default)") : valueName) +
                  " exists already; add /f to overwrite it.");
    }
    code = registry.SetValue(key, valueName, type, reinterpret_cast<const uint8_t*>(bytes->data()),
                             static_cast<uint32_t>(bytes->size()));
  }
  // Closed before `code` is looked at, so that a failed SetValue releases the key too. Without a
  // value name, `code` still holds CreateKey's success.
  registry.CloseKey(key);
  if (code != kErrorSuccess) return Fail(code, where);
  std::printf("The operation completed successfully.\n");
  return 0;
}

// With a value name it removes that value and leaves the key; without one it removes the key with
// its tree.
int Delete(Registry& registry, const Request& request, const std::string& where) {
  if (!request.force) return Fail("Deleting needs /f.");
  uint32_t code;
  if (request.valueName) {
    HKey key = HKey::kNone;
    code = registry.OpenKey(kHKeyLocalMachine, request.path, &key);
    if (code != kErrorSuccess) return Fail(code, where);
    code = registry.DeleteValue(key, *request.valueName);
    registry.CloseKey(key);
  } else {
    // An empty path would aim DeleteKeyTree at the root itself.
    if (request.path.empty()) return Fail("HKEY_LOCAL_MACHINE itself cannot be deleted.");
    code = registry.DeleteKeyTree(kHKeyLocalMachine, request.path);
  }
  if (code != kErrorSuccess) return Fail(code, where);
  std::printf("The operation completed successfully.\n");
  return 0;
}

int Run(int argc, char** argv) {
  // Has to come first: until it is called, the program runs in the C locale, and nl_langinfo would
  // not report the terminal's UTF-8.
  std::setlocale(LC_ALL, "");
  terminalIsUtf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Cp1252FromLocale(argv[i]));
  // Help counts only as the sole argument; followed by more words, --help is refused by
  // ParseRequest as an invalid option.
  if (args.size() == 1 && (args[0] == "/?" || args[0] == "-?" || args[0] == "--help")) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("zeltrano-reg %s\n", ZELTRANO_VERSION);
    return 0;
  }
  Request request;
  if (std::optional<std::string> error = ParseRequest(args, &request)) {
    // Only a command line that cannot be parsed brings the usage text; later failures print their
    // error line alone.
    Fail(*error);
    std::fprintf(stderr, "%s", kUsage);
    return 1;
  }
  Registry& registry = Registry::Default();
  const std::string where = StateFolder() + "/registry.db";
  if (request.command == "add") return Add(registry, request, where);
  if (request.command == "delete") return Delete(registry, request, where);
  // Only query is left here, since ParseRequest lets no fourth command through. Opening and
  // closing the key around Query covers all of its early returns.
  HKey key = HKey::kNone;
  uint32_t code = registry.OpenKey(kHKeyLocalMachine, request.path, &key);
  if (code != kErrorSuccess) return Fail(code, where);
  int status = Query(registry, key, request, where);
  registry.CloseKey(key);
  return status;
}

}  // namespace
}  // namespace zeltrano

int main(int argc, char** argv) { return zeltrano::Run(argc, argv); }
