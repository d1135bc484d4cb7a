// The display palette of the beam views: where the 128 colour levels and the fixed entries sit,
// which colours they take for each colour scheme and for the display thresholds, the four
// built-in colour tables, and the reader of the user's palette file.
//
// Layout (PB = the palette base, TConfig::GetPaletteBase; 0 on a true-colour screen):
//   0 .. PB-1            the system palette, flags 0
//   PB + k, k = 0..127   colour level k (PC_NOCOLLAPSE)
//   PB + 128             above the displayed range
//   PB + 129             below the colour-scale base
//   PB + 130             saturation (also the cursor profiles and the colour bar's top labels)
//   PB + 131 .. PB + 136 six fixed drawing colours
//   PB + 137 .. PB + 235 the system palette, PC_NOCOLLAPSE
//   PB + 236 .. 255      the system palette, flags 0
//
// The tables are program state: ChoosePalette writes the background colour into their level 0
// (levels 0..3 of the colour bands) and keeps the user palette read last. The user palette in
// force is its file as it is: a build of scheme 3 reads the file when another one is named, when
// the scheme comes back to it, or when the file changed since it was read (one stat), and not
// otherwise. What reads the colours in force without building them (the palette query, an
// export, a copy, the views while frames come) asks UserPaletteOutdated first and builds them
// again when it says so.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/engine/settings/records.h"
#include "platform/gdi/palette.h"

namespace dra::views {

// Colour schemes (DRADisplayStruct.BeamColors).
enum BeamColorScheme { kColorBands = 0, kColorContinuous = 1, kGrayScale = 2, kUserPalette = 3, kGreen = 4, kYellow = 5 };

// Offsets from the palette base.
inline constexpr int kLevelCount = 128;
inline constexpr int kAboveRangeOffset = 128;
inline constexpr int kBelowBaseOffset = 129;
inline constexpr int kSaturationOffset = 130;
inline constexpr int kDrawingRedOffset = 131;    // the first drawing colour, (230, 0, 0)
inline constexpr int kDrawingTealOffset = 132;   // the second drawing colour, (0, 115, 115)
inline constexpr int kDrawingBlackOffset = 133;  // the third drawing colour, (1, 1, 1)

// The user palette file: one block of 1032 bytes (version, count, 257 entries of red, green,
// blue, flags). The views read entries 10 (below base), 11..138 (levels), 139 (saturation) and
// 140 (above range).
inline constexpr std::size_t kPaletteFileBytes = gdi::kPaletteBlockBytes;
inline constexpr int kUserBelowBase = 10;
inline constexpr int kUserFirstLevel = 11;
inline constexpr int kUserSaturation = 139;
inline constexpr int kUserAboveRange = 140;

using Rgb = std::array<uint8_t, 3>;
using LevelTable = std::array<Rgb, kLevelCount>;

// The built-in level tables as stored (before any background is written).
const LevelTable& ColorBandsTable();       // COLORBANDS
const LevelTable& ShadesOfGreyTable();     // BEAM_SHADES_OF_GREY
const LevelTable& BeamColors128Table();    // BEAM_COLORS_128 (frames of up to 8 bits)
const LevelTable& BeamColors45Table();     // BEAM_COLORS_45 (frames of more than 8 bits)

// What a file is at one moment (one stat): another inode (a file replaced by rename, as the
// safe writer does), another size, modification or change time is another file. A file
// rewritten in place, to the same size, within the same tick of the file system's clock as it
// was read keeps its stamp: such a stamp is taken as unsettled (`recent`) and the file read
// again at the next build (StampUnsettled).
struct FileStamp {
  bool exists = false;
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::string& path);
// Whether a file of stamp `s`, at `nowNs` (CLOCK_REALTIME), may still be rewritten in place within
// the tick of its file system's clock that its modification time names: modified less than the
// coarsest such tick (FAT's 2 s) and a margin before.
bool StampUnsettled(const FileStamp& s, int64_t nowNs);

// The program's palette state: the four tables with the background written into them, the last
// user palette block read and its entry 11 as read from the file.
struct TPaletteTables {
  LevelTable colorBands = ColorBandsTable();
  LevelTable grey = ShadesOfGreyTable();
  LevelTable colors128 = BeamColors128Table();
  LevelTable colors45 = BeamColors45Table();
  std::array<uint8_t, kPaletteFileBytes> userPalette{};
  std::array<uint8_t, 4> saveBackground{};
  // The user palette in force: the file named when it was last read (the program's folder and
  // the stored name; empty once another scheme has been built) and why it could not be read
  // (nullopt: it was).
  std::string userFile;
  std::optional<std::string> userFileError;
  // The files as they were when last read: the named one, and the default one when it was read
  // instead, with their paths; `userFileRecent`: modified so shortly before the read that a
  // rewrite in the same tick would not change its stamp. `userFileReads` counts the reads,
  // `userFileLooks` the looks of UserPaletteOutdated at the files.
  std::string userPath;
  std::string defaultPath;
  FileStamp userStamp;
  FileStamp defaultStamp;
  bool userFileDefault = false;
  bool userFileRecent = false;
  long userFileReads = 0;
  long userFileLooks = 0;

  // Entry i (0..256) of the user palette block: red, green, blue, flags.
  uint8_t* UserEntry(int i) { return userPalette.data() + 4 + 4 * i; }
};
// The tables every view of the program shares.
TPaletteTables& ProgramPaletteTables();

// Reads the user palette: "<exePath>Palette/<name and extension of fileName>", else
// "<exePath>Palette/~Default.pal". On success the block is in `block`; on failure the result is
// the message to show ("Error loading palette file '%s'." with the path of the default file when
// neither opens, or of the file opened when it is shorter than the block) and `block` is unchanged.
// `readDefault` (when given) says whether the default file was the one read.
std::optional<std::string> ReadUserPalette(const std::string& exePath, const char* fileName,
                                           std::array<uint8_t, kPaletteFileBytes>& block, bool* readDefault = nullptr);
inline constexpr char kPaletteErrorCaption[] = "Palette File Error";

// Everything ChoosePalette reads.
struct PaletteRequest {
  int paletteBase = 0;
  int maxPixel = 256;       // 2^|PixelBits| of the frame shown
  int pixelBits = 8;        // |PixelBits| of the frame shown
  int scaleBase = 0;        // the colour-scale base (TBeam::GetScaleBase)
  DRADisplayStruct display{};
  std::string exePath;      // the program's folder, ending with a separator
  const gdi::Palette* system = nullptr;  // null: gdi::Palette::System()
};

struct PaletteResult {
  gdi::Palette logpal;
  bool complete = false; // the colour table was written (always, once built)
  // The message of a user palette that cannot be read, when this build read it and it is news
  // (another file, the scheme chosen again, the file changed); the palette is then built in the
  // built-in continuous colours (also while that file stays in force).
  std::optional<std::string> error;
  // This build read the user palette's file because it changed since it was read (not because
  // another was named or the scheme came back to it): whatever draws in these colours takes
  // them again.
  bool fileChanged = false;
};

// The picture is drawn on the light background of a printed page (level 0 light grey): asked
// for, in the 2D view, without a display scale.
bool LightBackgroundShown(const DRADisplayStruct& d);

// Builds the logical palette and fills `colorTable` (blue, green, red of each entry, its flags in
// rgbReserved). A user palette that cannot be read is reported in `error` and the built-in
// continuous colours take its place.
PaletteResult ChoosePalette(const PaletteRequest& request, TPaletteTables& tables, gdi::RgbQuad (&colorTable)[256]);

// Whether the next build of the colours for `display` would read the user palette's file: the
// display shows the user palette and the colours in force are not its file as it is now (another
// file named, or the file changed since it was read: one stat, and one of "~Default.pal" when
// that was read in place of a missing file; or read so shortly after a write that it is read once
// more). False for the other schemes. Allocates nothing; counts its looks in `userFileLooks`.
bool UserPaletteOutdated(std::string_view exePath, const DRADisplayStruct& display, TPaletteTables& tables);

// The level band drawn in colour: levels below `low` or above `upp` are outside.
struct ThresholdBand {
  int low = 0;
  int upp = 0;
};
ThresholdBand ThresholdLevels(double lower, double upper, int scaleBase, int range);

}  // namespace dra::views
