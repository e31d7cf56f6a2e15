/*
 * Reads, writes, marks and deletes service records as registry keys below kServicesKeyPath. The
 * public functions open a key through an OpenKey, which closes it on each return path, and move
 * values through the Query and Set helpers, which store numbers as little-endian bytes and texts
 * with a closing NUL. A Query helper that fails leaves its output as it was, so ReadServiceRecord
 * can let a missing optional value keep its default.
 */
#include "platform/services/posix/service_records.h"

#include <algorithm>
#include <vector>

#include "platform/base/win32_error.h"
#include "platform/registry/registry_names.h"

namespace zeltrano {
namespace {

// Closes a key handle when it goes out of scope.
class OpenKey {
 public:
  explicit OpenKey(Registry& registry) : registry_(registry) {}
  ~OpenKey() {
    if (key_ != HKey::kNone) registry_.CloseKey(key_);
  }
  // A copy would close the same key twice.
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  HKey* out() { return &key_; }
  HKey get() const { return key_; }

 private:
  Registry& registry_;
  HKey key_ = HKey::kNone;
};

// Keeps the last error and the returned code the same.
uint32_t Finish(uint32_t code) {
  SetLastError(code);
  return code;
}

std::string KeyPath(std::string_view name) {
  return std::string(kServicesKeyPath) + "\\" + std::string(name);
}

bool QueryDword(Registry& registry, HKey key, const char* name, uint32_t* value) {
  uint8_t bytes[4];
  uint32_t size = sizeof bytes;
  uint32_t type = 0;
  if (registry.QueryValue(key, name, &type, bytes, &size) != kErrorSuccess) return false;
  // Another type or length counts as no value. The bytes are stored lowest first, so 10 01 00 00
  // in hex reads as 0x110.
  if (type != kRegDword || size != 4) return false;
  *value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

// A REG_SZ or REG_EXPAND_SZ value, cut at its first 0 byte.
bool QueryText(Registry& registry, HKey key, const char* name, std::string* text) {
  // The first call, without a buffer, asks for the length; the second fetches the bytes and sets
  // size and type again, and those later values are the ones used.
  uint32_t size = 0;
  uint32_t type = 0;
  if (registry.QueryValue(key, name, &type, nullptr, &size) != kErrorSuccess) return false;
  std::vector<uint8_t> bytes(size);
  if (registry.QueryValue(key, name, &type, bytes.data(), &size) != kErrorSuccess) return false;
  if (type != kRegSz && type != kRegExpandSz) return false;
  text->assign(reinterpret_cast<const char*>(bytes.data()), size);
  text->resize(text->find('\0') == std::string::npos ? text->size() : text->find('\0'));
  return true;
}

// A REG_MULTI_SZ value: its texts up to the empty one that ends the list.
bool QueryTexts(Registry& registry, HKey key, const char* name, std::vector<std::string>* texts) {
  uint32_t size = 0;
  uint32_t type = 0;
  if (registry.QueryValue(key, name, &type, nullptr, &size) != kErrorSuccess) return false;
  std::vector<uint8_t> bytes(size);
  if (registry.QueryValue(key, name, &type, bytes.data(), &size) != kErrorSuccess) return false;
  if (type != kRegMultiSz) return false;
  std::string_view rest(reinterpret_cast<const char*>(bytes.data()), size);
  texts->clear();
  // The bytes A=1, 0, B=2, 0, 0 give A=1 and B=2, and the last 0 yields an empty text that ends
  // the loop. std::min covers a last text without its 0 byte, where text.size() + 1 would reach
  // past the end.
  while (!rest.empty()) {
    std::string_view text = rest.substr(0, rest.find('\0'));
    if (text.empty()) break;
    texts->emplace_back(text);
    rest.remove_prefix(std::min(rest.size(), text.size() + 1));
  }
  return true;
}

uint32_t SetDword(Registry& registry, HKey key, const char* name, uint32_t value) {
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return registry.SetValue(key, name, kRegDword, bytes, sizeof bytes);
}

uint32_t SetText(Registry& registry, HKey key, const char* name, uint32_t type,
                 const std::string& text) {
  // The length includes the terminating NUL, so abc is stored as four bytes.
  return registry.SetValue(key, name, type, reinterpret_cast<const uint8_t*>(text.c_str()),
                           static_cast<uint32_t>(text.size() + 1));
}

// The name of the existing key that `name` designates, with its stored case.
std::string StoredName(Registry& registry, std::string_view name) {
  OpenKey services(registry);
  // If the list cannot be read or holds no match, the caller's own spelling is returned.
  if (registry.OpenKey(kHKeyLocalMachine, kServicesKeyPath, services.out()) != kErrorSuccess) {
    return std::string(name);
  }
  std::vector<std::string> names;
  if (registry.ListSubKeys(services.get(), &names) != kErrorSuccess) return std::string(name);
  std::string folded = FoldRegistryName(name);
  for (const std::string& candidate : names) {
    if (FoldRegistryName(candidate) == folded) return candidate;
  }
  return std::string(name);
}

}  // namespace

uint32_t ReadServiceRecord(Registry& registry, std::string_view name, ServiceRecord* record) {
  OpenKey key(registry);
  uint32_t result = registry.OpenKey(kHKeyLocalMachine, KeyPath(name), key.out());
  if (result == kErrorFileNotFound) return Finish(kErrorServiceDoesNotExist);
  if (result != kErrorSuccess) return result;

  // Filled locally and moved out at the end, so *record is untouched when the read fails.
  ServiceRecord read;
  if (!QueryDword(registry, key.get(), "Type", &read.type)) return Finish(kErrorServiceDoesNotExist);
  QueryDword(registry, key.get(), "Start", &read.startType);
  QueryDword(registry, key.get(), "ErrorControl", &read.errorControl);
  QueryText(registry, key.get(), "ImagePath", &read.imagePath);
  QueryText(registry, key.get(), "DisplayName", &read.displayName);
  QueryText(registry, key.get(), "ObjectName", &read.objectName);
  QueryTexts(registry, key.get(), "Environment", &read.environment);
  uint32_t deleteFlag = 0;
  // This query has to stay the last one before the check below, which looks at the last error it
  // leaves.
  read.markedForDelete = QueryDword(registry, key.get(), "DeleteFlag", &deleteFlag) && deleteFlag != 0;
  // The values come from several calls: a key deleted meanwhile (by the
  // service that ended) leaves a record that is no longer there.
  if (GetLastError() == kErrorKeyDeleted) return Finish(kErrorServiceDoesNotExist);
  // StoredName calls the registry itself and so comes after that check.
  read.name = StoredName(registry, name);
  *record = std::move(read);
  return Finish(kErrorSuccess);
}

uint32_t WriteServiceRecord(Registry& registry, const ServiceRecord& record) {
  OpenKey key(registry);
  uint32_t result = registry.CreateKey(kHKeyLocalMachine, KeyPath(record.name), key.out());
  if (result != kErrorSuccess) return result;
  // The braces run all six writes before the loop looks at the first result, so a failure does not
  // hold back the later writes. The first failing code in this order is returned, and the values
  // that were written stay. DeleteFlag and Environment are not touched.
  for (uint32_t written :
       {SetDword(registry, key.get(), "Type", record.type),
        SetDword(registry, key.get(), "Start", record.startType),
        SetDword(registry, key.get(), "ErrorControl", record.errorControl),
        SetText(registry, key.get(), "ImagePath", kRegExpandSz, record.imagePath),
        SetText(registry, key.get(), "DisplayName", kRegSz, record.displayName),
        SetText(registry, key.get(), "ObjectName", kRegSz, record.objectName)}) {
    if (written != kErrorSuccess) return Finish(written);
  }
  return Finish(kErrorSuccess);
}

uint32_t MarkServiceForDelete(Registry& registry, std::string_view name) {
  OpenKey key(registry);
  uint32_t result = registry.OpenKey(kHKeyLocalMachine, KeyPath(name), key.out());
  // A missing key gives the registry's own code here, not kErrorServiceDoesNotExist as in
  // ReadServiceRecord.
  if (result != kErrorSuccess) return result;
  return SetDword(registry, key.get(), "DeleteFlag", 1);
}

uint32_t DeleteServiceKey(Registry& registry, std::string_view name) {
  OpenKey services(registry);
  uint32_t result = registry.OpenKey(kHKeyLocalMachine, kServicesKeyPath, services.out());
  if (result != kErrorSuccess) return result;
  return registry.DeleteKeyTree(services.get(), name);
}

}  // namespace zeltrano
