// Logical palettes and the palette layout every 8-bit picture of the programs uses.
//
// Layout, relative to the palette base PB (0 here: the screen is a true-colour device):
//   PB + 0 .. PB + 127   the 128 colour levels of the beam colour scale
//   PB + 128             above the displayed range
//   PB + 129             below the displayed range
//   PB + 130             saturated pixels
//   PB + 131 .. PB + 136 fixed drawing colours: (230,0,0) (0,115,115) (1,1,1) (0,200,0)
//                        (254,0,0) (0,0,250)
// The other entries hold the system palette: twenty static colours at 0..9 and 246..255
// (with PB 0 the levels cover 0..9, so only 246..255 remain), black in between.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/gdi/bitmap8.h"

namespace dra::gdi {

inline constexpr int kPaletteBase = 0;
inline constexpr int kColourLevels = 128;
inline constexpr int kAboveRange = kPaletteBase + 128;
inline constexpr int kBelowRange = kPaletteBase + 129;
inline constexpr int kSaturation = kPaletteBase + 130;
inline constexpr int kFixedColours = 9;  // PB + 128 .. PB + 136

// Palette entry flags (the flags byte of an entry, rgbReserved of a colour-table entry).
inline constexpr uint8_t kPcReserved = 0x01;
inline constexpr uint8_t kPcExplicit = 0x02;
inline constexpr uint8_t kPcNoCollapse = 0x04;

// One entry of a logical palette (red, green, blue, flags: the order of the palette block).
struct PaletteEntry {
  uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
  friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

// The six drawing colours after the three range entries, the same in every scheme.
inline constexpr std::array<PaletteEntry, 6> kDrawingColours = {{
    {230, 0, 0, kPcNoCollapse},
    {0, 115, 115, kPcNoCollapse},
    {1, 1, 1, kPcNoCollapse},
    {0, 200, 0, kPcNoCollapse},
    {254, 0, 0, kPcNoCollapse},
    {0, 0, 250, kPcNoCollapse},
}};

// System colours the windows paint with (window background, light grey frames).
inline constexpr Color kWindowColour = Color::Rgb(255, 255, 255);
inline constexpr Color kLightGrey = Color::Rgb(192, 192, 192);

// A 256-entry logical palette (version 0x300).
class Palette {
 public:
  Palette();  // the system palette (see above), flags 0

  // The system palette of a true-colour screen: the twenty static colours at 0..9 and
  // 246..255, black (flags 0) in between.
  static const Palette& System();

  PaletteEntry& operator[](int i) { return entries_[static_cast<uint8_t>(i)]; }
  const PaletteEntry& operator[](int i) const { return entries_[static_cast<uint8_t>(i)]; }
  const std::array<PaletteEntry, 256>& Entries() const { return entries_; }

  // The nearest entry to (r, g, b) as GetNearestPaletteIndex finds it: smallest sum of
  // squared differences, the lowest index among equals.
  uint8_t NearestIndex(uint8_t r, uint8_t g, uint8_t b) const;
  uint8_t NearestIndex(Color c) const { return c.IsIndex() ? c.index() : NearestIndex(c.r(), c.g(), c.b()); }

  // Colour-table form: blue, green, red and the flags byte in rgbReserved.
  void ToColourTable(RgbQuad (&table)[256]) const;
  static Palette FromColourTable(const RgbQuad (&table)[256]);

  // The 1032-byte palette block: version 0x300, count 256, then the entries.
  std::array<uint8_t, 1032> ToBlock() const;
  // The entries of a palette block (its version and count are not looked at).
  static Palette FromBlock(const std::array<uint8_t, 1032>& block);

  // Sets the nine fixed entries PB + 128 .. PB + 136: the three range colours given, then
  // kDrawingColours.
  void SetFixedColours(PaletteEntry above, PaletteEntry below, PaletteEntry saturation);

 private:
  std::array<PaletteEntry, 256> entries_{};
};

// ---- Palette files (.pal) ----
// A palette file is the 1032-byte palette block written byte for byte (little-endian): version
// 0x0300, count 256, 256 entries of red, green, blue, flags, then 4 trailing bytes carried as
// they are. Both programs read and write this one form.
inline constexpr std::size_t kPaletteBlockBytes = 1032;
using PaletteBlock = std::array<uint8_t, kPaletteBlockBytes>;

// Reads at most kPaletteBlockBytes bytes of the file at `path` into the start of `block`; the
// bytes a shorter file lacks keep their values. Only regular files are opened (a FIFO is
// refused, not waited on). Returns the number of bytes read, or -1 when the file cannot be
// opened or read.
long ReadPaletteFile(const std::string& path, PaletteBlock& block);

// Creates or truncates `path` and writes the whole block. 0, or an errno value.
int WritePaletteFile(const std::string& path, const PaletteBlock& block);

}  // namespace dra::gdi
