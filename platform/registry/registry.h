#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/win32_error.h"

namespace zeltrano {

// The machine's registry: a tree of keys below HKEY_LOCAL_MACHINE, each key
// holding named, typed values. Key and value names are byte strings (CP1252),
// compared without regard to case and stored with the case they were first
// given. A key path is its names joined by '\' ("SYSTEM\CurrentControlSet");
// the empty value name is the key's default value.
//
// Every call is atomic and may run on any thread, and several processes may
// use the same registry at once; a writer waits briefly for another writer
// instead of failing. A process that may not write the registry (on the
// machine: not root) reads it all the same, and its writes fail with
// ERROR_ACCESS_DENIED (5) and change nothing.
//
// Every call returns ERROR_SUCCESS (0) or a Win32 error code, and leaves the
// same code as the calling thread's last error (see win32_error.h). Codes:
//   ERROR_FILE_NOT_FOUND (2)     no such key or value (a registry that does
//                                not exist yet holds no key at all)
//   ERROR_ACCESS_DENIED (5)      the process may not write the registry
//   ERROR_INVALID_HANDLE (6)     the handle is not an open key
//   ERROR_INVALID_PARAMETER (87) bad path, name or size (see below)
//   ERROR_BUSY (170)             another process kept the registry locked
//                                for longer than the wait
//   ERROR_MORE_DATA (234)        the buffer is too small for the value
//   ERROR_BADDB (1009)           the registry's file is damaged or is not
//                                a registry; it is left as it is
//   ERROR_KEY_DELETED (1018)     the open key has been deleted since
//
// Limits: a key name holds 1 to 255 bytes and contains no '\'; a path holds
// at most 512 names; a value name holds at most 16383 bytes; a value's data
// at most kMaxRegistryValueSize bytes.

// A handle to an open key (HKEY). Handles belong to the Registry object that
// opened them.
enum class HKey : uint32_t { kNone = 0 };

// HKEY_LOCAL_MACHINE, the root of the tree; always open, never closed.
inline constexpr HKey kHKeyLocalMachine = HKey{0x80000002u};

// Value types (REG_*). The registry keeps any type number with its bytes and
// does not check data against its type.
enum RegistryValueType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,  // four bytes, little-endian
  kRegMultiSz = 7,
  kRegQword = 11,
};

inline constexpr uint32_t kMaxRegistryValueSize = 1u << 20;

// One value of a key, as listed by ListValues.
struct RegistryValue {
  std::string name;
  uint32_t type = kRegNone;
  std::string data;  // the stored bytes

  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

class Registry {
 public:
  virtual ~Registry() = default;

  // The machine's registry, the database <state>/registry.db (paths.h). The
  // state folder is looked up at each call, so ZELTRANO_ROOT set by a test
  // before its first call holds.
  static Registry& Default();

  // RegOpenKeyA: opens the existing key `subKey` below `parent` and stores
  // a new handle in *result (kNone on failure). An empty subKey opens
  // `parent` itself again. ERROR_FILE_NOT_FOUND when the key does not exist.
  virtual uint32_t OpenKey(HKey parent, std::string_view subKey, HKey* result) = 0;

  // RegCreateKeyA: opens `subKey` below `parent`, creating it and its
  // missing parents first; stores a new handle in *result (kNone on
  // failure). Creates the registry's folder and file when they are missing.
  virtual uint32_t CreateKey(HKey parent, std::string_view subKey, HKey* result) = 0;

  // RegCloseKey: releases the handle. kHKeyLocalMachine is left open.
  virtual uint32_t CloseKey(HKey key) = 0;

  // RegQueryValueExA. *type (when not null) receives the value's type.
  // With data null, *size receives the size of the value's data. With data
  // not null, *size holds the buffer's size on entry: when the data fits it
  // is copied and *size becomes its size, otherwise ERROR_MORE_DATA and
  // *size becomes the size needed. `size` may be null only when data is.
  virtual uint32_t QueryValue(HKey key, std::string_view name, uint32_t* type,
                              uint8_t* data, uint32_t* size) = 0;

  // RegSetValueExA: creates or replaces the value `name` with `type` and
  // the `size` bytes at `data`, exactly as given (a REG_SZ value holds its
  // terminating 0 byte only when `size` counts it). A new value takes the
  // case of `name`; a replaced one keeps its first case.
  virtual uint32_t SetValue(HKey key, std::string_view name, uint32_t type,
                            const uint8_t* data, uint32_t size) = 0;

  // RegDeleteValueA: removes the value `name`; ERROR_FILE_NOT_FOUND when
  // there is none.
  virtual uint32_t DeleteValue(HKey key, std::string_view name) = 0;

  // RegDeleteTreeA on a named subkey: removes the key `subKey` below
  // `parent` with all its subkeys and values. An empty subKey is
  // ERROR_INVALID_PARAMETER (HKEY_LOCAL_MACHINE itself cannot be deleted).
  // Handles still open on the removed keys then fail with
  // ERROR_KEY_DELETED.
  virtual uint32_t DeleteKeyTree(HKey parent, std::string_view subKey) = 0;

  // RegEnumKeyExA in one call: the names of the key's direct subkeys,
  // sorted without regard to case.
  virtual uint32_t ListSubKeys(HKey key, std::vector<std::string>* names) = 0;

  // RegEnumValueA in one call: the key's values, sorted by name without
  // regard to case.
  virtual uint32_t ListValues(HKey key, std::vector<RegistryValue>* values) = 0;
};

// A registry kept in the SQLite database at `path`. Its folder is created
// with mode 0755 and the file with mode 0644 by the first write.
std::unique_ptr<Registry> NewSqliteRegistry(const std::string& path);

}  // namespace zeltrano
