#include "app/engine/settings/cfgheader.h"

#include <algorithm>
#include <optional>

#include "app/engine/settings/cfgsections.h"
#include "platform/profile/profile.h"

std::string TConfigHeaderCodec::WriteHeaderText(const DRAHeader& header) const { return dra::cfg::HeaderText(header); }

bool TConfigHeaderCodec::ReadHeaderText(std::string_view text, DRAHeader& header) const {
  // Text without the word of the Version key anywhere (before a zero byte, where reading stops)
  // is no header; it need not be parsed to tell.
  text = text.substr(0, text.find('\0'));
  constexpr std::string_view kVersion = "version";
  const auto it = std::search(text.begin(), text.end(), kVersion.begin(), kVersion.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
  if (it == text.end()) return false;
  return dra::cfg::HeaderFromText(text, header);
}

std::size_t TConfigHeaderCodec::FindHeaderStart(std::string_view bytes, std::size_t from) const {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const std::string_view names[] = {dra::cfg::kSecHeader, dra::cfg::kSecFST};
  for (std::size_t at = bytes.find('[', from); at != std::string_view::npos; at = bytes.find('[', at + 1)) {
    std::size_t p = at + 1;
    while (p < bytes.size() && blank(bytes[p])) ++p;
    if (p == bytes.size()) return at;
    for (const std::string_view name : names) {
      std::size_t q = p, k = 0;
      while (k < name.size() && q < bytes.size() && fold(bytes[q]) == fold(name[k])) ++q, ++k;
      if (q == bytes.size()) return at;
      if (k < name.size()) continue;
      while (q < bytes.size() && blank(bytes[q])) ++q;
      if (q == bytes.size() || bytes[q] == ']') return at;
    }
  }
  return std::string_view::npos;
}

CameraSectionResult ReadCameraSections(std::string_view text, DRACameraStruct& camera,
                                       DRACameraSpecialStruct& special) {
  const dra::IniDocument doc = dra::IniDocument::Parse(text);
  dra::cfg::IniBackend ini(doc);
  CameraSectionResult result;
  result.camera = dra::cfg::ReadSection(ini, camera);
  result.cameraSpecial = dra::cfg::ReadSection(ini, special);
  return result;
}

bool FindIniValue(std::string_view text, std::string_view section, std::string_view key, std::string& value) {
  const dra::IniDocument doc = dra::IniDocument::Parse(text);
  std::optional<std::string> v = doc.Get(section, key);
  if (!v) return false;
  value = *v;
  return true;
}
