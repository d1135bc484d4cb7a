// Helpers shared by the registry stores (private to platform/registry).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace dra::regkey {

// Longest key name component and value name accepted.
inline constexpr std::size_t kMaxKeyName = 255;
inline constexpr std::size_t kMaxValueName = 16383;

inline char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Splits a key path at "\" and "/", skipping empty components. EINVAL for a zero byte,
// ENAMETOOLONG for a component longer than kMaxKeyName.
int Split(std::string_view key, std::vector<std::string>& parts);

// EINVAL for a value that cannot be stored (zero bytes, unknown kind), ENAMETOOLONG for a
// name longer than kMaxValueName.
int CheckValue(const RegValue& v);

std::vector<RegValue>::iterator FindValue(std::vector<RegValue>& values, std::string_view name);
std::vector<RegValue>::const_iterator FindValue(const std::vector<RegValue>& values,
                                                std::string_view name);

// Replaces a value of the same name in place (keeping its spelling) or appends it.
void Store(std::vector<RegValue>& values, const RegValue& v);
// Stores every value of `more` as Store does, in time linear in both lists.
void StoreAll(std::vector<RegValue>& values, const std::vector<RegValue>& more);
// A name as the registry compares names (ASCII letters folded to lower case).
std::string FoldedName(std::string_view name);

// Orders names without regard to ASCII letter case.
void SortNames(std::vector<std::string>& names);

}  // namespace dra::regkey
