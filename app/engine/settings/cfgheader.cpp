#include "app/engine/settings/cfgheader.h"

#include <optional>

#include "app/engine/settings/cfgsections.h"
#include "platform/profile/profile.h"

std::string TConfigHeaderCodec::WriteHeaderText(const DRAHeader& header) const { return dra::cfg::HeaderText(header); }

bool TConfigHeaderCodec::ReadHeaderText(std::string_view text, DRAHeader& header) const {
  return dra::cfg::HeaderFromText(text, header);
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
