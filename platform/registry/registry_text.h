#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zeltrano {

// Registry keys, types and values as text, in the forms of Windows' reg
// tool. All texts are CP1252.

// The path below HKEY_LOCAL_MACHINE that a key name written "HKLM\..." or
// "HKEY_LOCAL_MACHINE\..." (root in any case) stands for; "" for the root
// itself. A trailing '\' is dropped. None for any other root.
std::optional<std::string> ParseRegistryKeyName(std::string_view keyName);

// "REG_SZ", "REG_DWORD", … for the types Windows names; "0x<hex>" for others.
std::string RegistryTypeName(uint32_t type);

// The type that a name of RegistryTypeName stands for (any case).
std::optional<uint32_t> ParseRegistryTypeName(std::string_view name);

// The value's data as the reg tool shows it: REG_SZ and REG_EXPAND_SZ as
// text up to the first 0 byte; REG_MULTI_SZ as its texts joined by "\0";
// REG_DWORD and REG_QWORD of the right size as "0x" and lower-case hex;
// everything else as upper-case hex digit pairs.
std::string FormatRegistryData(uint32_t type, std::string_view bytes);

// The bytes that the datum `text` gives a value of `type`: REG_SZ and
// REG_EXPAND_SZ the text and a terminating 0 byte; REG_MULTI_SZ the texts
// separated by "\0" in `text`, each with its 0 byte, and one more 0 byte;
// REG_DWORD a decimal or
// "0x" hex number up to 0xFFFFFFFF, "" meaning 0, as four little-endian
// bytes; REG_BINARY an even number of hex digits. None for a datum that does
// not fit the type, and for any other type.
std::optional<std::string> ParseRegistryData(uint32_t type, std::string_view text);

}  // namespace zeltrano
