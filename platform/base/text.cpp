#include "platform/base/text.h"

#include <map>
#include <mutex>

namespace dra {

namespace {

// Code points of bytes 0x80..0x9F; the rest of CP1252 equals Latin-1.
constexpr uint16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int ByteFor(uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == cp) return 0x80 + i;
  }
  return -1;
}

struct Table {
  std::mutex mu;
  std::map<uint32_t, std::string> texts;
};

Table& Strings() {
  static Table* t = new Table;
  return *t;
}

}  // namespace

char16_t Cp1252CodePoint(unsigned char b) {
  return (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : b;
}

std::string Cp1252ToUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size() + in.size() / 4);
  for (char c : in) AppendUtf8(out, Cp1252CodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToCp1252(std::string_view in, char replacement) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const unsigned char b = static_cast<unsigned char>(in[i]);
    uint32_t cp = 0;
    size_t len = 0;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      len = 4;
    } else {
      out.push_back(replacement);
      ++i;
      continue;
    }
    bool ok = i + len <= in.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char c = static_cast<unsigned char>(in[i + k]);
      if ((c & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (c & 0x3F);
      }
    }
    // Overlong forms and surrogates are malformed.
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(replacement);
      ++i;
      continue;
    }
    const int byte = ByteFor(cp);
    out.push_back(byte < 0 ? replacement : static_cast<char>(byte));
    i += len;
  }
  return out;
}

void AddStrings(std::initializer_list<std::pair<uint32_t, const char*>> entries) {
  Table& t = Strings();
  std::lock_guard<std::mutex> lock(t.mu);
  for (const auto& [id, text] : entries) t.texts[id] = text ? text : "";
}

void AddString(uint32_t id, std::string_view text) {
  Table& t = Strings();
  std::lock_guard<std::mutex> lock(t.mu);
  t.texts[id] = std::string(text);
}

std::string LoadString(uint32_t id, size_t maxChars) {
  Table& t = Strings();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.texts.find(id);
  if (it == t.texts.end()) return {};
  if (maxChars > 0 && it->second.size() > maxChars) return it->second.substr(0, maxChars);
  return it->second;
}

bool HasString(uint32_t id) {
  Table& t = Strings();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.texts.count(id) != 0;
}

std::map<uint32_t, std::string> StringTableTexts() {
  Table& t = Strings();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.texts;
}

}  // namespace dra
