#include "service/settings_store.h"

#include <cstring>
#include <optional>

#include "platform/base/format.h"
#include "platform/base/win32_error.h"
#include "service/scan_integer.h"

namespace zeltrano {
namespace {

constexpr char kServiceName[] = "Zeltrano";

constexpr char kComPortValue[] = "COM Port";
constexpr char kComBaudValue[] = "COM Baud";
constexpr char kTimeSyncValue[] = "Time Sync";
constexpr char kDataLogValue[] = "Data Log";
constexpr char kDescriptionValue[] = "Description";

// The value `name` read as text with the "%i" rule; none when the value is
// absent or holds no number.
std::optional<int32_t> ReadNumber(RegistryKey& key, const char* name) {
  std::string text;
  if (!key.QueryText(name, &text)) return std::nullopt;
  return ScanInteger(text);
}

}  // namespace

std::string ServiceKeyPath() {
  return StringPrintf("SYSTEM\\CurrentControlSet\\Services\\%s", kServiceName);
}

std::string SettingsKeyPath() {
  return StringPrintf("SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters", kServiceName);
}

bool RegistryKey::Open(HKey parent, const std::string& subKey) {
  Close();
  return registry_.OpenKey(parent, subKey, &key_) == kErrorSuccess;
}

bool RegistryKey::Create(HKey parent, const std::string& subKey) {
  Close();
  return registry_.CreateKey(parent, subKey, &key_) == kErrorSuccess;
}

bool RegistryKey::SetText(const std::string& name, const std::string& text) {
  if (!IsOpen()) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  const char* bytes = text.c_str();
  return registry_.SetValue(key_, name, kRegSz, reinterpret_cast<const uint8_t*>(bytes),
                            static_cast<uint32_t>(std::strlen(bytes) + 1)) == kErrorSuccess;
}

bool RegistryKey::QueryText(const std::string& name, std::string* text) {
  if (!IsOpen()) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  uint32_t type = kRegNone;
  uint32_t size = 0;
  if (registry_.QueryValue(key_, name, &type, nullptr, &size) != kErrorSuccess) return false;
  // A size beyond what the registry stores comes only from a damaged file;
  // reserving it could exhaust memory.
  if (size > kMaxRegistryValueSize) {
    SetLastError(kErrorInvalidData);
    return false;
  }
  std::string buffer(size, '\0');
  if (registry_.QueryValue(key_, name, &type, reinterpret_cast<uint8_t*>(buffer.data()),
                           &size) != kErrorSuccess) {
    return false;
  }
  buffer.resize(size);
  size_t end = buffer.find('\0');
  if (end != std::string::npos) buffer.resize(end);
  *text = std::move(buffer);
  return true;
}

void RegistryKey::Close() {
  if (!IsOpen()) return;
  registry_.CloseKey(key_);
  key_ = HKey::kNone;
}

void ReadSettings(ServiceSettings& settings, Registry& registry) {
  RegistryKey key(registry);
  if (!key.Open(kHKeyLocalMachine, SettingsKeyPath())) return;
  ServiceSettings read = settings;
  if (auto number = ReadNumber(key, kComPortValue)) read.comPort = *number;
  if (auto number = ReadNumber(key, kComBaudValue)) read.comBaud = *number;
  if (auto number = ReadNumber(key, kTimeSyncValue)) read.timeSync = *number != 0 ? 1 : 0;
  if (auto number = ReadNumber(key, kDataLogValue)) read.dataLog = *number != 0 ? 1 : 0;
  key.Close();
  settings = read;
}

ReceiverOptions ReadReceiverOptions(Registry& registry) {
  ReceiverOptions options;
  RegistryKey key(registry);
  if (!key.Open(kHKeyLocalMachine, SettingsKeyPath())) return options;
  std::string text;
  if (key.QueryText(kNmeaTalkersValue, &text)) options.talkers = ParseNmeaTalkers(text);
  if (auto number = ReadNumber(key, kNmeaChecksumValue)) options.verifyChecksum = *number != 0;
  if (key.QueryText(kChronySocketValue, &text)) options.chronySocket = text;
  return options;
}

void WriteSettings(int32_t comPort, int32_t comBaud, int32_t timeSync, int32_t dataLog,
                   Registry& registry) {
  RegistryKey key(registry);
  if (!key.Create(kHKeyLocalMachine, SettingsKeyPath())) return;
  key.SetText(kComPortValue, StringPrintf("%i", comPort));
  key.SetText(kComBaudValue, StringPrintf("%i", comBaud));
  key.SetText(kTimeSyncValue, StringPrintf("%i", timeSync));
  key.SetText(kDataLogValue, StringPrintf("%i", dataLog));
}

bool WriteServiceDescription(Registry& registry) {
  RegistryKey key(registry);
  return key.Open(kHKeyLocalMachine, ServiceKeyPath()) &&
         key.SetText(kDescriptionValue, kServiceDescription);
}

}  // namespace zeltrano
