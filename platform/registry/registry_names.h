#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeltrano {

// The registry's rules for names, apart from any store.

// The form under which key and value names are compared: CP1252 letters
// in upper case (a-z, the accented letters, š, œ, ž, ÿ), all other bytes as
// they are. Two names are the same name when their folded forms are equal.
std::string FoldRegistryName(std::string_view name);

// Splits a key path ("SYSTEM\CurrentControlSet\Services") into its key
// names. False when the path holds an empty name (a leading, doubled or
// trailing '\'), a name longer than 255 bytes, a 0 byte, or more than 512
// names. The empty path is valid and has no names.
bool SplitRegistryPath(std::string_view path, std::vector<std::string>* names);

// True when `name` may name a value: at most 16383 bytes, no 0 byte.
bool IsValidRegistryValueName(std::string_view name);

}  // namespace zeltrano
