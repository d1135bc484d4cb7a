// CP1252 <-> UTF-8 and the compiled-in string table.
// Text inside our files and records is CP1252; UTF-8 is used only at the display boundary.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace dra {

// Every byte maps to one code point (the five bytes CP1252 leaves undefined map to the
// C1 controls U+0081, U+008D, U+008F, U+0090, U+009D), so any byte string round-trips.
std::string Cp1252ToUtf8(std::string_view cp1252);
// The code point of one CP1252 byte (every one is in the Basic Multilingual Plane).
char16_t Cp1252CodePoint(unsigned char b);
// Characters without a CP1252 byte, and malformed UTF-8, become `replacement`.
std::string Utf8ToCp1252(std::string_view utf8, char replacement = '?');

// The string table: id -> text (CP1252). Modules add their texts at start-up, e.g. from a
// static object: static const dra::StringTableEntries kTexts{{31015, "DRA-USB"}, ...};
void AddStrings(std::initializer_list<std::pair<uint32_t, const char*>> entries);
void AddString(uint32_t id, std::string_view text);
// The text of `id`, or "" when none; LoadString cuts it to maxChars when given (> 0).
std::string LoadString(uint32_t id, size_t maxChars = 0);
bool HasString(uint32_t id);
// The whole table (the shared test main puts back after each test every text the test replaced).
std::map<uint32_t, std::string> StringTableTexts();

struct StringTableEntries {
  StringTableEntries(std::initializer_list<std::pair<uint32_t, const char*>> entries) {
    AddStrings(entries);
  }
};

}  // namespace dra
