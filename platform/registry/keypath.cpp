/*
 * Validates registry key paths and values, and merges values into per-key lists whose names are
 * matched without regard to ASCII letter case. Split and CheckValue return an errno code, or 0 on
 * success. Store and StoreAll share Assign, so both overwrite a value the same way.
 */
#include "platform/registry/keypath.h"

#include <algorithm>
#include <cerrno>
#include <unordered_map>

namespace dra::regkey {

int Split(std::string_view key, std::vector<std::string>& parts) {
  parts.clear();
  if (key.find('\0') != std::string_view::npos) return EINVAL;
  std::size_t pos = 0;
  // Empty components are never added, so "a\\\\b/" gives ["a","b"] and an empty key gives no parts
  // with result 0.
  while (pos <= key.size()) {
    std::size_t end = key.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = key.size();
    if (end > pos) {
      // On error, parts keeps the components split before the long one.
      if (end - pos > kMaxKeyName) return ENAMETOOLONG;
      parts.emplace_back(key.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  return 0;
}

int CheckValue(const RegValue& v) {
  if (v.name.size() > kMaxValueName) return ENAMETOOLONG;
  if (v.name.find('\0') != std::string::npos) return EINVAL;
  switch (v.type) {
    case RegType::kString:
      return v.text.find('\0') != std::string::npos ? EINVAL : 0;
    case RegType::kDword:
      return 0;
  }
  // Reached only for a type outside the listed cases.
  return EINVAL;
}

std::vector<RegValue>::iterator FindValue(std::vector<RegValue>& values, std::string_view name) {
  return std::find_if(values.begin(), values.end(),
                      [name](const RegValue& v) { return RegistryNameEquals(v.name, name); });
}

std::vector<RegValue>::const_iterator FindValue(const std::vector<RegValue>& values,
                                                std::string_view name) {
  return std::find_if(values.begin(), values.end(),
                      [name](const RegValue& v) { return RegistryNameEquals(v.name, name); });
}

namespace {
void Assign(RegValue& slot, const RegValue& v) {
  slot.type = v.type;
  // The field the new type does not use is cleared, so changing a string to a dword drops the old
  // text.
  slot.text = v.type == RegType::kString ? v.text : std::string();
  slot.number = v.type == RegType::kDword ? v.number : 0;
}
}  // namespace

void Store(std::vector<RegValue>& values, const RegValue& v) {
  auto it = FindValue(values, v.name);
  if (it == values.end()) {
    values.push_back(RegValue{});
    // The iterator is taken again because push_back may reallocate; the name is copied only for a
    // new slot, so an existing spelling is kept.
    it = values.end() - 1;
    it->name = v.name;
  }
  Assign(*it, v);
}

std::string FoldedName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = Fold(c);
  return out;
}

void StoreAll(std::vector<RegValue>& values, const std::vector<RegValue>& more) {
  std::unordered_map<std::string, std::size_t> at;
  at.reserve(values.size() + more.size());
  // emplace keeps the first index when folded names repeat, as FindValue's first match does.
  for (std::size_t i = 0; i < values.size(); ++i) at.emplace(FoldedName(values[i].name), i);
  for (const RegValue& v : more) {
    // A new name maps to the index push_back will give it, so later repeats in more overwrite that
    // slot.
    const auto [it, added] = at.emplace(FoldedName(v.name), values.size());
    if (added) {
      values.push_back(RegValue{});
      values.back().name = v.name;
    }
    Assign(values[it->second], v);
  }
}

void SortNames(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
          // Comparing as unsigned char sorts bytes 0x80 and above after ASCII.
          return static_cast<unsigned char>(Fold(x)) < static_cast<unsigned char>(Fold(y));
        });
  });
}

}  // namespace dra::regkey
