#include "app/engine/settings/cfgheader.h"

#include <algorithm>
#include <optional>

#include "app/engine/settings/cfgsections.h"
#include "app/engine/settings/cfgvalue.h"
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

bool TConfigHeaderCodec::ReadRecordSizes(std::string_view text, DRAHeader& header) const {
  if (const std::optional<bool> quick = QuickRecordSizes(text, header)) return *quick;
  return ReadHeaderText(text, header);
}

namespace {

// Blanks around a line, a name or a value, as the profile reader trims them.
std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A key of the header the walk reads: its value as the document gives it, and how often it was met.
struct SizeKey {
  std::string_view name;
  std::string_view value;
  int met = 0;
};

// The value as the header reader takes it: copied into a buffer of `size` bytes, the rest cut.
std::string_view AsRead(std::string_view value, std::size_t size) { return value.substr(0, size - 1); }

}  // namespace

std::optional<bool> QuickRecordSizes(std::string_view text, DRAHeader& header) {
  // Lines as the profile reader splits and reads them (IniDocument::Parse): up to the first zero
  // byte, at each line feed; CR before it and blanks around are not part of the line; a section
  // line opens with '[' and holds a ']'; a key line of a section holds '=' with a name before it
  // and does not open with ';'. Only the first section of a name is read, and only its first key
  // of a name: a second of either is not told here.
  text = text.substr(0, text.find('\0'));
  enum { kPreamble = -1, kHeader = 0, kCamera = 1, kCapture = 2, kOther = 3 };
  constexpr std::string_view names[] = {dra::cfg::kSecHeader, dra::cfg::kSecCamera, dra::cfg::kSecCapture};
  int sectionsMet[3] = {};
  SizeKey version{"Version", {}}, bits{"PixelBits", {}}, hSize{"HorizontalSize", {}},
      vSize{"VerticalSize", {}}, captureSize{"CaptureSize", {}};
  SizeKey* const keysOf[3][3] = {{&version, nullptr, nullptr}, {&bits, &hSize, &vSize}, {&captureSize, nullptr, nullptr}};
  int current = kPreamble;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(pos, end - pos);
    pos = end;
    // Neither a section line nor a key: blank lines, comments without '=' and the slot's padding.
    if (line.find('[') == std::string_view::npos && line.find('=') == std::string_view::npos) continue;
    if (line.back() == '\n') line.remove_suffix(1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimBlanks(line);
    if (!line.empty() && line.front() == '[') {
      if (const std::size_t close = line.find(']'); close != std::string_view::npos) {
        const std::string_view name = TrimBlanks(line.substr(1, close - 1));
        current = kOther;
        for (int i = 0; i < 3; ++i) {
          if (!dra::ProfileNameEquals(name, names[i])) continue;
          if (sectionsMet[i]++ > 0) return std::nullopt;
          current = i;
        }
        continue;
      }
    }
    if (current == kPreamble || current == kOther || line.empty() || line.front() == ';') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = TrimBlanks(line.substr(0, eq));
    if (key.empty()) continue;
    for (SizeKey* k : keysOf[current]) {
      if (!k || !dra::ProfileNameEquals(key, k->name)) continue;
      if (k->met++ > 0) return std::nullopt;
      k->value = TrimBlanks(line.substr(eq + 1));
    }
  }
  for (const SizeKey* k : {&version, &bits, &hSize, &vSize, &captureSize})
    if (k->met != 1) return std::nullopt;
  // The version only in [FST]: read whole.
  if (version.value.empty()) return std::nullopt;
  // The keys' values read by the header reader's own rules (Reader::Int, Reader::Point and the
  // capture size's check in ReadFrameHeader), from buffers of its sizes.
  constexpr std::size_t kValueBuffer = 32;
  const std::string_view size = AsRead(captureSize.value, kValueBuffer);
  if (!size.empty() && !dra::cfg::IsWholePair(size)) return false;
  int32_t x = 0, y = 0;
  dra::cfg::ParsePair(size, x, y);
  header.Capture.CaptureSize.x = x;
  header.Capture.CaptureSize.y = y;
  header.Camera.PixelBits = dra::cfg::ParseInt(AsRead(bits.value, kValueBuffer));
  header.CameraSpecial.HorizontalSize = dra::cfg::ParseInt(AsRead(hSize.value, kValueBuffer));
  header.CameraSpecial.VerticalSize = dra::cfg::ParseInt(AsRead(vSize.value, kValueBuffer));
  return true;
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
