#include "app/views/palette.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <time.h>


namespace dra::views {
namespace {

LevelTable MakeColorBands() {
  struct Band {
    int first, last;
    Rgb c;
  };
  static constexpr Band bands[] = {
      {0, 1, {128, 0, 128}},   {2, 11, {85, 0, 85}},     {12, 19, {85, 0, 170}},  {20, 27, {85, 0, 0}},
      {28, 35, {0, 0, 170}},   {36, 43, {0, 85, 255}},   {44, 51, {0, 170, 255}}, {52, 59, {85, 170, 85}},
      {60, 67, {170, 170, 0}}, {68, 75, {0, 170, 0}},    {76, 83, {0, 255, 0}},   {84, 91, {170, 255, 85}},
      {92, 99, {255, 255, 0}}, {100, 107, {255, 170, 0}}, {108, 115, {255, 85, 0}}, {116, 125, {255, 0, 0}},
      {126, 127, {255, 255, 255}},
  };
  LevelTable t{};
  for (const Band& b : bands)
    for (int k = b.first; k <= b.last; ++k) t[k] = b.c;
  return t;
}

LevelTable MakeGrey() {
  static constexpr uint8_t ramp[kLevelCount] = {
      0,   8,   13,  18,  22,  25,  29,  32,  35,  38,  41,  44,  47,  50,  53,  55,  58,  61,  63,  66,  68,  70,
      73,  75,  77,  80,  82,  84,  86,  89,  91,  93,  95,  97,  99,  101, 103, 105, 108, 110, 112, 114, 115, 117,
      119, 121, 123, 125, 127, 129, 131, 133, 135, 136, 138, 140, 142, 144, 145, 147, 149, 151, 153, 154, 156, 158,
      160, 161, 163, 165, 166, 168, 170, 171, 173, 175, 176, 178, 180, 181, 183, 185, 186, 188, 189, 191, 193, 194,
      196, 197, 199, 201, 202, 204, 205, 207, 208, 210, 212, 213, 215, 216, 218, 219, 221, 222, 224, 225, 227, 228,
      230, 231, 233, 234, 236, 237, 239, 240, 242, 243, 244, 246, 247, 249, 250, 252, 253, 255};
  LevelTable t{};
  for (int k = 0; k < kLevelCount; ++k) t[k] = {ramp[k], ramp[k], ramp[k]};
  return t;
}

// Cosine blends between anchor colours; level 127 white.
LevelTable MakeColors128() {
  struct Anchor {
    int level;
    int c[3];
  };
  static constexpr Anchor anchors[] = {{0, {128, 0, 128}},  {21, {0, 0, 255}},   {42, {0, 255, 255}},
                                       {63, {0, 200, 0}},   {84, {255, 255, 0}}, {105, {255, 128, 0}},
                                       {126, {255, 0, 0}}};
  LevelTable t{};
  for (std::size_t i = 0; i + 1 < std::size(anchors); ++i) {
    const Anchor& a = anchors[i];
    const Anchor& b = anchors[i + 1];
    for (int k = a.level; k <= b.level; ++k) {
      const double f = (1.0 - std::cos(M_PI * (k - a.level) / (b.level - a.level))) / 2.0;
      for (int j = 0; j < 3; ++j) t[k][j] = static_cast<uint8_t>(static_cast<int>(a.c[j] + (b.c[j] - a.c[j]) * f + 0.5));
    }
  }
  t[127] = {255, 255, 255};
  return t;
}

LevelTable MakeColors45() {
  static constexpr uint8_t low[73][3] = {
      {40, 0, 60},    {50, 0, 70},    {60, 0, 80},    {70, 0, 85},    {80, 0, 90},    {95, 0, 100},   {105, 0, 110},
      {115, 0, 115},  {125, 0, 115},  {140, 0, 115},  {155, 0, 115},  {170, 0, 115},  {185, 0, 115},  {200, 0, 125},
      {210, 0, 135},  {220, 0, 150},  {220, 0, 180},  {205, 0, 200},  {205, 0, 230},  {190, 0, 255},  {170, 0, 255},
      {150, 0, 255},  {130, 0, 255},  {110, 0, 255},  {80, 0, 255},   {40, 0, 255},   {0, 0, 255},    {0, 0, 245},
      {0, 0, 235},    {0, 0, 225},    {0, 0, 215},    {0, 0, 205},    {0, 35, 205},   {0, 50, 205},   {0, 65, 205},
      {0, 80, 205},   {0, 95, 205},   {0, 105, 210},  {0, 115, 220},  {0, 125, 225},  {0, 125, 235},  {0, 135, 240},
      {0, 145, 250},  {0, 155, 255},  {0, 170, 255},  {0, 185, 255},  {0, 195, 255},  {0, 210, 255},  {0, 230, 255},
      {0, 245, 255},  {0, 255, 235},  {0, 255, 220},  {0, 255, 180},  {0, 255, 140},  {0, 255, 80},   {0, 255, 0},
      {0, 240, 0},    {0, 235, 0},    {0, 230, 0},    {0, 225, 0},    {0, 220, 0},    {0, 215, 0},    {0, 210, 0},
      {0, 205, 0},    {0, 200, 0},    {0, 195, 0},    {0, 190, 0},    {30, 195, 0},   {35, 200, 0},   {40, 205, 0},
      {50, 210, 0},   {70, 215, 0},   {90, 220, 0}};
  LevelTable t = BeamColors128Table();
  for (int k = 0; k < 73; ++k) t[k] = {low[k][0], low[k][1], low[k][2]};
  t[127] = {255, 0, 1};
  return t;
}

constexpr uint8_t kNoCollapse = gdi::kPcNoCollapse;

// Rounds a level computed in doubles the way the views do (plus 0.5, truncated toward zero),
// kept inside the int range.
int RoundLevel(double v) {
  v += 0.5;
  if (!(v > -1e9)) return std::numeric_limits<int>::min() / 2;  // also NaN
  if (v > 1e9) return std::numeric_limits<int>::max() / 2;
  return static_cast<int>(v);
}

std::string BaseName(const char* name) {
  std::string s(name ? name : "");
  const std::size_t cut = s.find_last_of("/\\:");
  return cut == std::string::npos ? s : s.substr(cut + 1);
}

}  // namespace

const LevelTable& ColorBandsTable() {
  static const LevelTable t = MakeColorBands();
  return t;
}
const LevelTable& ShadesOfGreyTable() {
  static const LevelTable t = MakeGrey();
  return t;
}
const LevelTable& BeamColors128Table() {
  static const LevelTable t = MakeColors128();
  return t;
}
const LevelTable& BeamColors45Table() {
  static const LevelTable t = MakeColors45();
  return t;
}

TPaletteTables& ProgramPaletteTables() {
  static TPaletteTables tables;
  return tables;
}

bool StampUnsettled(const FileStamp& s, int64_t nowNs) {
  // A write sets the modification and change times alike, truncated to the file system's tick:
  // 2 s on FAT, 1 s on ext3 and HFS+, a tick of the kernel's coarse clock (1..10 ms) elsewhere.
  constexpr int64_t kCoarsestTickNs = 2'000'000'000;
  constexpr int64_t kMarginNs = 500'000'000;  // the coarse clock lagging the real one, and more
  return s.exists && s.mtimeNs > nowNs - (kCoarsestTickNs + kMarginNs);
}

FileStamp StampOf(const std::string& path) {
  struct stat st {};
  FileStamp s;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.dev = static_cast<uint64_t>(st.st_dev);
  s.ino = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<int64_t>(st.st_size);
  s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

std::optional<std::string> ReadUserPalette(const std::string& exePath, const char* fileName,
                                           std::array<uint8_t, kPaletteFileBytes>& block, bool* readDefault) {
  const std::string folder = exePath + "Palette/";
  std::string path = folder + BaseName(fileName);
  gdi::PaletteBlock read{};
  long n = BaseName(fileName).empty() ? -1 : gdi::ReadPaletteFile(path, read);
  if (readDefault) *readDefault = n < 0;
  if (n < 0) {
    path = folder + "~Default.pal";
    n = gdi::ReadPaletteFile(path, read);
  }
  if (n != static_cast<long>(read.size())) return "Error loading palette file '" + path + "'.";
  block = read;
  return std::nullopt;
}

namespace {

// The paths ReadUserPalette tries: the named file ("" when the name has none) and the default.
std::string NamedPalettePath(const std::string& exePath, const char* fileName) {
  const std::string base = BaseName(fileName);
  return base.empty() ? std::string() : exePath + "Palette/" + base;
}
std::string DefaultPalettePath(const std::string& exePath) { return exePath + "Palette/~Default.pal"; }

bool Unsettled(const FileStamp& s) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return StampUnsettled(s, static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec);
}

// Reads the user palette into the tables, with the stamps of the files as they were before the
// read (a change during the read is seen at the next build).
void ReadIntoTables(const std::string& exePath, const char* fileName, TPaletteTables& tables) {
  tables.userPath = NamedPalettePath(exePath, fileName);
  tables.defaultPath = DefaultPalettePath(exePath);
  const FileStamp named = StampOf(tables.userPath);
  const FileStamp fallback = StampOf(tables.defaultPath);
  bool usedDefault = false;
  tables.userFileError = ReadUserPalette(exePath, fileName, tables.userPalette, &usedDefault);
  ++tables.userFileReads;
  tables.userStamp = named;
  tables.userFileDefault = usedDefault;
  tables.defaultStamp = usedDefault ? fallback : FileStamp{};
  tables.userFileRecent = Unsettled(usedDefault ? fallback : named);
  if (!tables.userFileError) {
    const uint8_t* e11 = tables.UserEntry(kUserFirstLevel);
    std::copy(e11, e11 + 4, tables.saveBackground.begin());
  }
}

// The name the tables keep for the user palette of `d`: the program's folder, a newline and the
// stored file name.
std::string UserFileKey(std::string_view exePath, const DRADisplayStruct& d) {
  std::string key(exePath);
  key += '\n';
  key.append(d.PaletteFileName, strnlen(d.PaletteFileName, sizeof d.PaletteFileName));
  return key;
}

// The user palette of `d` against the one the tables hold: the same file as it was read, another
// file, the file changed since it was read, or read so shortly after a write that it is read
// once more. Allocates nothing.
enum class UserFile { kCurrent, kAnother, kChanged, kUnsettled };
UserFile UserFileState(std::string_view exePath, const DRADisplayStruct& d, TPaletteTables& tables) {
  const std::string_view name(d.PaletteFileName, strnlen(d.PaletteFileName, sizeof d.PaletteFileName));
  const std::string_view held = tables.userFile;
  if (held.size() != exePath.size() + 1 + name.size() || held.substr(0, exePath.size()) != exePath ||
      held[exePath.size()] != '\n' || held.substr(exePath.size() + 1) != name)
    return UserFile::kAnother;
  ++tables.userFileLooks;
  if (StampOf(tables.userPath) != tables.userStamp) return UserFile::kChanged;
  if (tables.userFileDefault && StampOf(tables.defaultPath) != tables.defaultStamp) return UserFile::kChanged;
  return tables.userFileRecent ? UserFile::kUnsettled : UserFile::kCurrent;
}

}  // namespace

bool UserPaletteOutdated(std::string_view exePath, const DRADisplayStruct& display, TPaletteTables& tables) {
  return display.BeamColors == kUserPalette && UserFileState(exePath, display, tables) != UserFile::kCurrent;
}

ThresholdBand ThresholdLevels(double lower, double upper, int scaleBase, int range) {
  if (range <= 0) range = 1;
  ThresholdBand b;
  b.low = RoundLevel((lower - scaleBase) * 128.0 / range);
  b.upp = RoundLevel((std::fabs(upper) - scaleBase) * 128.0 / range);
  return b;
}

bool LightBackgroundShown(const DRADisplayStruct& d) { return d.Scale == 0 && d.LightBackground && d.BeamView2D; }

PaletteResult ChoosePalette(const PaletteRequest& req, TPaletteTables& tables, gdi::RgbQuad (&colorTable)[256]) {
  PaletteResult result;
  const DRADisplayStruct& d = req.display;
  const int pb = req.paletteBase;
  // The scheme whose colours are built: the user palette's stands in for the display's, and
  // the built-in continuous colours for a user palette that cannot be read.
  int scheme = d.BeamColors;

  // The system palette with the flags of the layout.
  gdi::Palette& pal = result.logpal;
  pal = req.system ? *req.system : gdi::Palette::System();
  for (int i = 0; i < 256; ++i) pal[i].peFlags = (i >= pb && i < pb + 236) ? kNoCollapse : 0;

  const bool wide = req.pixelBits > 8;
  LevelTable& colours = wide ? tables.colors45 : tables.colors128;

  if (scheme == kUserPalette) {
    const UserFile state = UserFileState(req.exePath, d, tables);
    const bool another = state == UserFile::kAnother;
    const bool changed = state == UserFile::kChanged;
    if (state != UserFile::kCurrent) {
      const std::optional<std::string> before = tables.userFileError;
      const auto beforeBlock = tables.userPalette;
      tables.userFile = UserFileKey(req.exePath, d);
      ReadIntoTables(req.exePath, d.PaletteFileName, tables);
      // Said once: when another file comes in force or the file changed, not when a file read
      // just after it was written is read again unchanged.
      const bool news = changed || tables.userFileError != before || tables.userPalette != beforeBlock;
      if (another || news) result.error = tables.userFileError;
      result.fileChanged = !another && news;
    }
    // Drawn in the built-in colours: the picture (and a printed page, on its light background)
    // stays readable, not a stale table or the system's colours.
    if (tables.userFileError) scheme = kColorContinuous;
  } else {
    tables.userFile.clear();
  }
  int s = scheme;
  if (s < 0 || s > 5) s = kGrayScale;

  // Background colour of level 0.
  const bool light = LightBackgroundShown(d);
  switch (scheme) {
    case kColorBands:
      for (int k = 0; k < 4; ++k) tables.colorBands[k] = light ? Rgb{192, 192, 192} : Rgb{128, 0, 128};
      break;
    case kColorContinuous:
      colours[0] = light ? Rgb{192, 192, 192} : (wide ? Rgb{40, 0, 60} : Rgb{128, 0, 128});
      break;
    case kGrayScale:
      tables.grey[0] = light ? Rgb{192, 192, 192} : Rgb{0, 0, 0};
      break;
    case kUserPalette: {
      uint8_t* e11 = tables.UserEntry(kUserFirstLevel);
      if (light)
        e11[0] = e11[1] = e11[2] = 192;
      else
        std::copy(tables.saveBackground.begin(), tables.saveBackground.end(), e11);
      break;
    }
    default:
      break;
  }

  const int range = req.maxPixel >> std::clamp(int{d.Scale}, 0, 31);
  const ThresholdBand band = ThresholdLevels(d.LowerThreshold, d.UpperThreshold, req.scaleBase, range);
  for (int k = 0; k < kLevelCount; ++k) {
    const bool outside = k < band.low || k > band.upp;
    Rgb c{};
    switch (s) {
      case kColorBands: c = outside ? tables.grey[k] : tables.colorBands[k]; break;
      case kColorContinuous: c = outside ? tables.grey[k] : colours[k]; break;
      case kGrayScale: c = outside ? colours[k] : tables.grey[k]; break;
      case kUserPalette: {
        const uint8_t* e = tables.UserEntry(kUserFirstLevel + k);
        c = outside ? tables.grey[k] : Rgb{e[0], e[1], e[2]};
        break;
      }
      case kGreen: c = outside ? tables.grey[k] : Rgb{0, 230, 115}; break;
      default: c = outside ? tables.grey[k] : Rgb{230, 230, 0}; break;
    }
    pal[pb + k] = {c[0], c[1], c[2], kNoCollapse};
  }

  // The range colours, then the six drawing colours.
  auto user = [&](int i) {
    const uint8_t* e = tables.UserEntry(i);
    return gdi::PaletteEntry{e[0], e[1], e[2], 0};
  };
  gdi::PaletteEntry above{192, 192, 192, kNoCollapse}, below{64, 64, 64, kNoCollapse}, sat{252, 253, 254, kNoCollapse};
  if (scheme == kUserPalette) {
    above = user(kUserAboveRange);
    below = user(kUserBelowBase);
    sat = user(kUserSaturation);
  } else if (scheme == kGrayScale) {
    above = {192, 192, 255, kNoCollapse};
    below = {64, 64, 255, kNoCollapse};
    sat = {255, 64, 0, kNoCollapse};
  }
  pal[pb + kAboveRangeOffset] = above;
  pal[pb + kBelowBaseOffset] = below;
  pal[pb + kSaturationOffset] = sat;
  for (int i = 0; i < 6; ++i) pal[pb + 131 + i] = gdi::kDrawingColours[i];

  // Keep the entries of the view distinct from the system colours: a colour that equals a
  // system entry (only entries with flags 0 can) has its blue byte moved down (0 becomes 1)
  // until it is free. Only a handful of system entries exist, so the values tried are few; a
  // step that would come back to a value already tried takes the lowest untried one instead,
  // so the search always ends.
  auto matchesSystem = [&](const gdi::PaletteEntry& e) {
    for (int j = 0; j < 256; ++j)
      if ((j < pb || j >= pb + 236) && pal[j] == e) return true;
    return false;
  };
  for (int i = pb; i < pb + 236 && i < 256; ++i) {
    bool tried[256] = {};
    while (matchesSystem(pal[i])) {
      uint8_t& blue = pal[i].peBlue;
      tried[blue] = true;
      int next = blue == 0 ? 1 : blue - 1;
      if (tried[next]) {
        next = 0;
        while (next < 256 && tried[next]) ++next;
        if (next == 256) break;
      }
      blue = static_cast<uint8_t>(next);
    }
  }

  pal.ToColourTable(colorTable);
  result.complete = true;
  return result;
}

}  // namespace dra::views
