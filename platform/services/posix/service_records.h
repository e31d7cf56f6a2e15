#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace zeltrano {

// Service records in the registry, kept as Windows keeps them: the key
// HKLM\SYSTEM\CurrentControlSet\Services\<Name> with Type, Start and
// ErrorControl (REG_DWORD), ImagePath (REG_EXPAND_SZ), DisplayName and
// ObjectName (REG_SZ), and DeleteFlag (REG_DWORD 1) once the service is
// marked for deletion. A key without a Type value is no service record
// (settings written before an install, for example).

inline constexpr char kServicesKeyPath[] = "SYSTEM\\CurrentControlSet\\Services";

struct ServiceRecord {
  std::string name;  // with the case of its key
  uint32_t type = 0;
  uint32_t startType = 0;
  uint32_t errorControl = 0;
  std::string imagePath;
  std::string displayName;
  std::string objectName;
  bool markedForDelete = false;
  // The REG_MULTI_SZ value "Environment": NAME=VALUE entries that the
  // service's process gets beside its fixed environment. Read only.
  std::vector<std::string> environment;
};

// Reads the record of `name` (any case): ERROR_SUCCESS,
// ERROR_SERVICE_DOES_NOT_EXIST (1060) when there is none, or the
// registry's error.
uint32_t ReadServiceRecord(Registry& registry, std::string_view name, ServiceRecord* record);

// Creates the key when needed and writes the record's values; values
// already in the key (Description, Parameters) stay.
uint32_t WriteServiceRecord(Registry& registry, const ServiceRecord& record);

// Sets DeleteFlag.
uint32_t MarkServiceForDelete(Registry& registry, std::string_view name);

// Removes the service's key with everything below it.
uint32_t DeleteServiceKey(Registry& registry, std::string_view name);

}  // namespace zeltrano
