/*
 * Moves the service's settings between memory and registry values stored as text. Reading runs
 * from RegistryKey::QueryText through ReadText, which turns away types other than REG_SZ, and for
 * numbers on through ReadNumber and ScanInteger; an empty optional from these helpers leaves the
 * target field alone. Writing formats numbers as decimal text and passes them to
 * RegistryKey::SetText. The functions that load and store use a local RegistryKey, whose
 * destructor closes the key on early returns as well.
 */
#include "service/settings_store.h"

#include <cstring>
#include <optional>

#include "platform/base/format.h"
#include "platform/base/win32_error.h"
#include "platform/registry/registry_text.h"
#include "service/scan_integer.h"

namespace zeltrano {
namespace {

constexpr char kServiceName[] = "Zeltrano";

constexpr char kComPortValue[] = "COM Port";
constexpr char kComBaudValue[] = "COM Baud";
constexpr char kTimeSyncValue[] = "Time Sync";
constexpr char kDataLogValue[] = "Data Log";
constexpr char kDescriptionValue[] = "Description";

// The value `name` as text when it is stored as REG_SZ; none when it is
// absent or has another type, which `notes` hears of.
std::optional<std::string> ReadText(RegistryKey& key, const char* name, std::vector<std::string>* notes) {
  std::string text;
  uint32_t type = kRegNone;
  if (!key.QueryText(name, &text, &type)) return std::nullopt;
  if (type != kRegSz) {
    if (notes != nullptr) notes->push_back(SettingTypeNote(name, type));
    return std::nullopt;
  }
  return text;
}

// The same value read with the "%i" rule; none also when it holds no
// number.
std::optional<int32_t> ReadNumber(RegistryKey& key, const char* name, std::vector<std::string>* notes) {
  std::optional<std::string> text = ReadText(key, name, notes);
  if (!text) return std::nullopt;
  // Text without a number gives none and no note, unlike a wrong type. Octal applies here: a
  // stored "010" is read as 8.
  return ScanInteger(*text);
}

}  // namespace

std::string ServiceKeyPath() {
  return StringPrintf("SYSTEM\\CurrentControlSet\\Services\\%s", kServiceName);
}

std::string SettingsKeyPath() {
  return StringPrintf("SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters", kServiceName);
}

bool RegistryKey::Open(HKey parent, const std::string& subKey) {
  // Without this, the handle held so far would be overwritten and never closed.
  Close();
  return registry_.OpenKey(parent, subKey, &key_) == kErrorSuccess;
}

bool RegistryKey::Create(HKey parent, const std::string& subKey) {
  Close();
  return registry_.CreateKey(parent, subKey, &key_) == kErrorSuccess;
}

bool RegistryKey::SetText(const std::string& name, const std::string& text) {
  if (!IsOpen()) {
    // No registry call runs on this path, so the error code has to be set by hand for callers that
    // look at the last error.
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  const char* bytes = text.c_str();
  // The stored length includes the terminator: "4800" takes 5 bytes, an empty text 1.
  return registry_.SetValue(key_, name, kRegSz, reinterpret_cast<const uint8_t*>(bytes),
                            static_cast<uint32_t>(std::strlen(bytes) + 1)) == kErrorSuccess;
}

bool RegistryKey::QueryText(const std::string& name, std::string* text, uint32_t* type) {
  if (!IsOpen()) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  uint32_t valueType = kRegNone;
  uint32_t size = 0;
  // A null buffer asks for the size alone.
  if (registry_.QueryValue(key_, name, &valueType, nullptr, &size) != kErrorSuccess) return false;
  // A size beyond what the registry stores comes only from a damaged file;
  // reserving it could exhaust memory.
  if (size > kMaxRegistryValueSize) {
    SetLastError(kErrorInvalidData);
    return false;
  }
  std::string buffer(size, '\0');
  // On entry `size` is the buffer's capacity, afterwards the number of bytes read; the resize
  // below drops the rest if the value has shrunk between the two calls.
  if (registry_.QueryValue(key_, name, &valueType, reinterpret_cast<uint8_t*>(buffer.data()),
                           &size) != kErrorSuccess) {
    return false;
  }
  if (type != nullptr) *type = valueType;
  buffer.resize(size);
  // Removes the stored terminator, so the 5 bytes of "4800" become 4 characters. A value without a
  // 0 byte is kept whole.
  size_t end = buffer.find('\0');
  if (end != std::string::npos) buffer.resize(end);
  *text = std::move(buffer);
  return true;
}

void RegistryKey::Close() {
  if (!IsOpen()) return;
  registry_.CloseKey(key_);
  // Marks the holder as empty, so that the destructor does not close the same handle again after
  // an explicit Close.
  key_ = HKey::kNone;
}

std::string SettingTypeNote(const std::string& name, uint32_t type) {
  return "Einstellung \"" + name + "\" ignoriert: Typ " + RegistryTypeName(type) + " statt REG_SZ.";
}

void ReadSettings(ServiceSettings& settings, Registry& registry, std::vector<std::string>* notes) {
  RegistryKey key(registry);
  if (!key.Open(kHKeyLocalMachine, SettingsKeyPath())) return;
  // Starts from the caller's values, so a field without a usable value keeps what it had.
  ServiceSettings read = settings;
  if (auto number = ReadNumber(key, kComPortValue, notes)) read.comPort = *number;
  if (auto number = ReadNumber(key, kComBaudValue, notes)) read.comBaud = *number;
  // Reduces every number other than 0 to 1, so "2" and "-1" both load as 1 and settings that mean
  // the same compare equal.
  if (auto number = ReadNumber(key, kTimeSyncValue, notes)) read.timeSync = *number != 0 ? 1 : 0;
  if (auto number = ReadNumber(key, kDataLogValue, notes)) read.dataLog = *number != 0 ? 1 : 0;
  key.Close();
  settings = read;
}

ReceiverOptions ReadReceiverOptions(Registry& registry, std::vector<std::string>* notes) {
  ReceiverOptions options;
  RegistryKey key(registry);
  if (!key.Open(kHKeyLocalMachine, SettingsKeyPath())) return options;
  if (auto text = ReadText(key, kNmeaTalkersValue, notes)) options.talkers = ParseNmeaTalkers(*text);
  if (auto number = ReadNumber(key, kNmeaChecksumValue, notes)) options.verifyChecksum = *number != 0;
  if (auto text = ReadText(key, kChronySocketValue, notes)) options.chronySocket = *text;
  return options;
}

void WriteSettings(int32_t comPort, int32_t comBaud, int32_t timeSync, int32_t dataLog,
                   Registry& registry) {
  RegistryKey key(registry);
  if (!key.Create(kHKeyLocalMachine, SettingsKeyPath())) return;
  // "%i" writes no leading zeros, so ScanInteger takes the text as decimal again and gives back
  // the same number.
  key.SetText(kComPortValue, StringPrintf("%i", comPort));
  key.SetText(kComBaudValue, StringPrintf("%i", comBaud));
  key.SetText(kTimeSyncValue, StringPrintf("%i", timeSync));
  key.SetText(kDataLogValue, StringPrintf("%i", dataLog));
}

bool WriteServiceDescription(Registry& registry) {
  RegistryKey key(registry);
  // Opens the key and does not create it: a key made here would make the service look installed
  // when it is not.
  return key.Open(kHKeyLocalMachine, ServiceKeyPath()) &&
         key.SetText(kDescriptionValue, kServiceDescription);
}

}  // namespace zeltrano
