/*
 * Implements the registry interface on the Win32 ANSI registry calls. Open hands out small numbers
 * and keeps the HKEY behind each in a table; the other methods turn a number back into its HKEY
 * through Native, make their system call and return through Done, which also sets the last error.
 * A mutex guards the table and the handle counter. Names and paths are checked before the system
 * sees them, so malformed input gives the same error whatever the system would say. Lists are
 * sorted by folded name.
 */
#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/base/win32/windows_api.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_names.h"
#include "platform/base/win32_error.h"

namespace zeltrano {
namespace {

// The machine's registry through the Win32 registry calls, which report
// the same codes as the interface. The interface's handles are numbers of
// this object's own, each standing for one open HKEY.
class Win32Registry final : public Registry {
 public:
  ~Win32Registry() override {
    // Closes the keys that callers left open; the shared object is destroyed when the process
    // exits.
    for (auto& [handle, key] : keys_) ::RegCloseKey(key);
  }

  uint32_t OpenKey(HKey parent, std::string_view subKey, HKey* result) override {
    return Open(parent, subKey, false, result);
  }

  uint32_t CreateKey(HKey parent, std::string_view subKey, HKey* result) override {
    return Open(parent, subKey, true, result);
  }

  uint32_t CloseKey(HKey key) override {
    // The root is predefined and has no entry in the table, so there is nothing to close.
    if (key == kHKeyLocalMachine) return Done(kErrorSuccess);
    HKEY native = nullptr;
    {
      // The entry is removed under the lock and the key is closed after it, so two threads closing
      // the same handle cannot both reach RegCloseKey; the second gets kErrorInvalidHandle.
      std::lock_guard<std::mutex> guard(lock_);
      auto found = keys_.find(static_cast<uint32_t>(key));
      if (found == keys_.end()) return Done(kErrorInvalidHandle);
      native = found->second;
      keys_.erase(found);
    }
    return Done(::RegCloseKey(native));
  }

  uint32_t QueryValue(HKey key, std::string_view name, uint32_t* type, uint8_t* data,
                      uint32_t* size) override {
    // Data without a size is refused, because the system could not know how much room the buffer
    // has. A null `data` with a size asks only for the length.
    if ((data != nullptr && size == nullptr) || !IsValidRegistryValueName(name)) {
      return Done(kErrorInvalidParameter);
    }
    HKEY native = Native(key);
    if (native == nullptr) return Done(kErrorInvalidHandle);
    DWORD nativeType = 0;
    DWORD nativeSize = size != nullptr ? *size : 0;
    // The name is copied into a std::string because a string_view need not end in a 0 byte, which
    // the ANSI call requires.
    LONG status = ::RegQueryValueExA(native, std::string(name).c_str(), nullptr, &nativeType,
                                     data, size != nullptr ? &nativeSize : nullptr);
    // A buffer that is too small still yields the type and the needed size. On other errors the
    // caller's variables stay as they were.
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
      if (type != nullptr) *type = nativeType;
      if (size != nullptr) *size = nativeSize;
    }
    return Done(static_cast<uint32_t>(status));
  }

  uint32_t SetValue(HKey key, std::string_view name, uint32_t type, const uint8_t* data,
                    uint32_t size) override {
    // Null data is accepted only with size 0, which stores an empty value.
    if (!IsValidRegistryValueName(name) || size > kMaxRegistryValueSize ||
        (data == nullptr && size != 0)) {
      return Done(kErrorInvalidParameter);
    }
    HKEY native = Native(key);
    if (native == nullptr) return Done(kErrorInvalidHandle);
    return Done(::RegSetValueExA(native, std::string(name).c_str(), 0, type, data, size));
  }

  uint32_t DeleteValue(HKey key, std::string_view name) override {
    if (!IsValidRegistryValueName(name)) return Done(kErrorInvalidParameter);
    HKEY native = Native(key);
    if (native == nullptr) return Done(kErrorInvalidHandle);
    return Done(::RegDeleteValueA(native, std::string(name).c_str()));
  }

  uint32_t DeleteKeyTree(HKey parent, std::string_view subKey) override {
    std::vector<std::string> names;
    // The split names are not used further; splitting serves to check the path, which is then
    // passed on whole.
    if (subKey.empty() || !SplitRegistryPath(subKey, &names)) return Done(kErrorInvalidParameter);
    HKEY native = Native(parent);
    if (native == nullptr) return Done(kErrorInvalidHandle);
    std::string path(subKey);
    // RegDeleteTreeA empties the key and removes it; RegDeleteKeyA removes
    // it where the system leaves the emptied key standing.
    LONG status = ::RegDeleteTreeA(native, path.c_str());
    if (status == ERROR_SUCCESS) {
      LONG removed = ::RegDeleteKeyA(native, path.c_str());
      // Not finding the key is the normal outcome here, as the call before has usually removed it,
      // so it does not replace the success.
      if (removed != ERROR_FILE_NOT_FOUND) status = removed;
    }
    return Done(static_cast<uint32_t>(status));
  }

  uint32_t ListSubKeys(HKey key, std::vector<std::string>* names) override {
    HKEY native = Native(key);
    if (native == nullptr) return Done(kErrorInvalidHandle);
    names->clear();
    for (DWORD index = 0;; ++index) {
      // A key name has at most 255 characters, which leaves room for the closing 0. The length is
      // set anew in each round, because the call overwrites it with the length of the name it
      // returned.
      char name[256];
      DWORD length = sizeof name;
      LONG status = ::RegEnumKeyExA(native, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS) return Done(static_cast<uint32_t>(status));
      names->emplace_back(name, length);
    }
    // The system promises no order for enumerated keys, so sorting by folded name gives callers a
    // stable one.
    std::sort(names->begin(), names->end(), [](const std::string& a, const std::string& b) {
      return FoldRegistryName(a) < FoldRegistryName(b);
    });
    return Done(kErrorSuccess);
  }

  uint32_t ListValues(HKey key, std::vector<RegistryValue>* values) override {
    HKEY native = Native(key);
    if (native == nullptr) return Done(kErrorInvalidHandle);
    values->clear();
    DWORD longestName = 0;
    DWORD longestData = 0;
    LONG status = ::RegQueryInfoKeyA(native, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, &longestName, &longestData, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return Done(static_cast<uint32_t>(status));
    // The reported longest name does not count its closing 0, so one more character is needed: for
    // "COM Port" the query gives 8 and the buffer gets 9.
    std::string name(longestName + 1, '\0');
    std::string data(longestData, '\0');
    for (DWORD index = 0;; ++index) {
      // Both sizes go in as room and come out as used length. Without the reset, a short value
      // would leave too little room for a longer one after it.
      DWORD nameLength = static_cast<DWORD>(name.size());
      DWORD dataSize = static_cast<DWORD>(data.size());
      DWORD type = 0;
      status = ::RegEnumValueA(native, index, name.data(), &nameLength, nullptr, &type,
                               reinterpret_cast<BYTE*>(data.data()), &dataSize);
      if (status == ERROR_NO_MORE_ITEMS) break;
      // A value that grew after the sizes were queried no longer fits and ends the listing with an
      // error; the values read so far stay in the list, unsorted.
      if (status != ERROR_SUCCESS) return Done(static_cast<uint32_t>(status));
      values->push_back(RegistryValue{name.substr(0, nameLength), type, data.substr(0, dataSize)});
    }
    std::sort(values->begin(), values->end(), [](const RegistryValue& a, const RegistryValue& b) {
      return FoldRegistryName(a.name) < FoldRegistryName(b.name);
    });
    return Done(kErrorSuccess);
  }

 private:
  // Leaves `code` as the last error and returns it.
  static uint32_t Done(uint32_t code) {
    // The registry calls return their error instead of setting the last error, so it is set here
    // for callers that use GetLastError.
    SetLastError(code);
    return code;
  }
  static uint32_t Done(LONG status) { return Done(static_cast<uint32_t>(status)); }

  // Gives null for a handle that is not in the table, which callers report as kErrorInvalidHandle.
  HKEY Native(HKey key) {
    if (key == kHKeyLocalMachine) return HKEY_LOCAL_MACHINE;
    std::lock_guard<std::mutex> guard(lock_);
    auto found = keys_.find(static_cast<uint32_t>(key));
    return found == keys_.end() ? nullptr : found->second;
  }

  uint32_t Open(HKey parent, std::string_view subKey, bool create, HKey* result) {
    *result = HKey::kNone;
    std::vector<std::string> names;
    if (!SplitRegistryPath(subKey, &names)) return Done(kErrorInvalidParameter);
    HKEY native = Native(parent);
    if (native == nullptr) return Done(kErrorInvalidHandle);
    std::string path(subKey);
    HKEY opened = nullptr;
    // A process that may not write the registry still reads it: the key
    // is opened for reading then, and writes through it are refused.
    LONG status = ERROR_ACCESS_DENIED;
    for (REGSAM access : {KEY_READ | KEY_WRITE, KEY_READ}) {
      status = create ? ::RegCreateKeyExA(native, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          access, nullptr, &opened, nullptr)
                      : ::RegOpenKeyExA(native, path.c_str(), 0, access, &opened);
      // Only opening gets the second, read-only try. Creating stops after the first, and any
      // result other than a refusal ends the loop as well.
      if (status != ERROR_ACCESS_DENIED || create) break;
    }
    if (status != ERROR_SUCCESS) return Done(status);
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t handle = nextHandle_++;
    // Starts again at 1 before the numbers reach the value of the predefined root, which CloseKey
    // and Native would otherwise take for the root.
    if (nextHandle_ >= static_cast<uint32_t>(kHKeyLocalMachine)) nextHandle_ = 1;
    keys_[handle] = opened;
    *result = static_cast<HKey>(handle);
    return Done(kErrorSuccess);
  }

  std::mutex lock_;
  // Holds an entry from a successful Open until CloseKey; accessed under `lock_` while the object
  // is in use.
  std::unordered_map<uint32_t, HKEY> keys_;
  uint32_t nextHandle_ = 1;
};

}  // namespace

Registry& Registry::Default() {
  // Created on the first call, which C++ makes safe between threads, and shared by all callers
  // afterwards.
  static Win32Registry registry;
  return registry;
}

}  // namespace zeltrano
