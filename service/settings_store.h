#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "service/service_settings.h"

namespace zeltrano {

// The service's key below HKEY_LOCAL_MACHINE,
// "SYSTEM\CurrentControlSet\Services\Zeltrano": the service control manager
// creates it at install time; its existence means the service is installed.
std::string ServiceKeyPath();

// The settings key, the service key's subkey "Parameters".
std::string SettingsKeyPath();

// The service's description text, stored as the service key's
// "Description" value.
inline constexpr char kServiceDescription[] = "Service for GPS position and time.";

// Holds one open registry key or none, and closes it when it goes out of
// scope. Every operation reports success as true and leaves the registry's
// Win32 error code as the thread's last error.
class RegistryKey {
 public:
  explicit RegistryKey(Registry& registry = Registry::Default()) : registry_(registry) {}
  ~RegistryKey() { Close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // RegOpenKeyA: true when the key exists and was opened. A key held
  // before is closed first.
  bool Open(HKey parent, const std::string& subKey);

  // RegCreateKeyA: true when the key was created or existed and was
  // opened. A key held before is closed first.
  bool Create(HKey parent, const std::string& subKey);

  // Stores `text` up to its first 0 byte as a REG_SZ value, with the
  // terminating 0 byte counted in the stored length.
  bool SetText(const std::string& name, const std::string& text);

  // Reads the value `name` as text: its size first, then its bytes, cut at
  // the first 0 byte, whatever the value's type, which goes to *type when
  // given. False (and *text untouched) when the value is absent, when the
  // second read fails, or when the value is larger than any value the
  // registry stores.
  bool QueryText(const std::string& name, std::string* text, uint32_t* type = nullptr);

  // RegCloseKey when a key is held; closing again does nothing.
  void Close();

  bool IsOpen() const { return key_ != HKey::kNone; }

 private:
  Registry& registry_;
  HKey key_ = HKey::kNone;
};

// Loads the four values of the settings key into `settings`: "COM Port"
// and "COM Baud" as read, "Time Sync" and "Data Log" as 1 when not 0. A
// value that is absent or holds no number (ScanInteger) leaves its field
// as it is, as does a settings key that cannot be opened. A value stored
// with a type other than REG_SZ is never read as text: its field stays as
// it is too, and `notes`, when given, gets a line for the status log that
// names the value and its type (SettingTypeNote). Reports nothing else.
// `settings` is assigned once, as a whole, at the end; the application
// calls this under its own lock.
void ReadSettings(ServiceSettings& settings, Registry& registry = Registry::Default(),
                  std::vector<std::string>* notes = nullptr);

// The status log's line for the setting `name` stored with `type` rather
// than REG_SZ, for example: Einstellung "COM Port" ignoriert: Typ REG_DWORD statt REG_SZ.
std::string SettingTypeNote(const std::string& name, uint32_t type);

// Loads "NMEA Talkers" (ParseNmeaTalkers), "NMEA Checksum" (on when its
// number, by the "%i" rule, is not 0) and "Chrony Socket" (the path as
// stored) from the settings key. Each value that is absent, or holds no
// number where one is read, gives its default, as does a key that cannot
// be opened; so the result depends on the registry alone. A value of a type
// other than REG_SZ gives its default too, and a line in `notes` as
// ReadSettings writes it.
ReceiverOptions ReadReceiverOptions(Registry& registry = Registry::Default(),
                                    std::vector<std::string>* notes = nullptr);

// Stores the four numbers as "%i" texts into the settings key, creating it
// when needed, in the order "COM Port", "COM Baud", "Time Sync", "Data
// Log". Reports nothing: a key that cannot be created writes nothing, and a
// value that cannot be set leaves the others written.
void WriteSettings(int32_t comPort, int32_t comBaud, int32_t timeSync, int32_t dataLog,
                   Registry& registry = Registry::Default());

// Writes the "Description" value into the existing service key (the
// install action, after the service was created). True on success.
bool WriteServiceDescription(Registry& registry = Registry::Default());

}  // namespace zeltrano
