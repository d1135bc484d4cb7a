// TPaletteMap: the display component's one 256-entry colour palette, kept as 256 editable text
// lines ("index red green blue") and as the stored palette block (platform/gdi's .pal codec).
//
// Entry layout the views rely on: 10 below the display scale, 11..138 the 128 beam levels,
// 139 saturation, 140 above the scale, 141..147 the named colours of the 2D and 3D views and
// 155..164 those of the width-versus-distance plot. The palette "handle" is a gdi::Palette made
// from the block on first use and shared by the views until it is freed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/palette.h"

namespace complib::display {

// A colour as the library passes it: red + 256 x green + 65536 x blue.
using TColor = uint32_t;
inline constexpr TColor RgbColor(uint8_t r, uint8_t g, uint8_t b) { return r | (g << 8) | (uint32_t{b} << 16); }
inline dra::gdi::Color ToGdi(TColor c) {
  return dra::gdi::Color::Rgb(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16));
}
inline constexpr TColor kWhite = 0xFFFFFF, kBlack = 0, kRed = 0x0000FF;

// Palette entries.
inline constexpr int kBelowScale = 10, kFirstLevel = 11, kSaturation = 139, kAboveScale = 140;
inline constexpr int kBackground2D = 141, kTextColor2D = 142, kAperture2D = 143, kBackground3D = 144,
                     kTextColor3D = 145, kFill3D = 146, kSpecial2D = 147, kGridColor = 155,
                     kGridTextColor = 156, kXSymbolColor = 157, kXCurveColor = 158, kYSymbolColor = 159,
                     kYCurveColor = 160, kXCurrentColor = 161, kYCurrentColor = 162, kXExcludeColor = 163,
                     kYExcludeColor = 164;

using PaletteHandle = const dra::gdi::Palette*;

class TPaletteMap {
 public:
  TPaletteMap() = default;
  TPaletteMap(const TPaletteMap&) = delete;
  TPaletteMap& operator=(const TPaletteMap&) = delete;

  // The list lines (the editable form), "i r g b".
  std::vector<std::string>& Items() { return lines_; }
  const std::vector<std::string>& Items() const { return lines_; }

  // Reads a palette file (a shorter file fills only its own length) and rebuilds the lines;
  // null (lines empty, block unchanged) when the file cannot be read.
  const dra::gdi::PaletteBlock* LoadPalette(const std::string& name);
  // Writes the block as it is (the lines are not written back first): 0 when written, else the
  // errno of the failure (a file that cannot be created is reported, not taken for success).
  int SavePalette(const std::string& name) const;
  // The 256 lines as a text file (CR LF line ends). false when it cannot be written.
  bool SaveToFile(const std::string& name) const;
  // Copies a 1032-byte record into the block and rebuilds the lines.
  void SetPalette(const dra::gdi::PaletteBlock& record);

  // Creates the handle from the lines when there is none and counts one user.
  PaletteHandle GetAPalette();
  // One user less; the handle goes when none is left.
  void ReturnPalette(PaletteHandle handle);
  void FreePalette();
  int Users() const { return users_; }
  bool HasHandle() const { return handle_ != nullptr; }
  // Writes the lines back into the block (every entry named flags 4, version 0x300, count 256).
  void FixUpPalette();
  const dra::gdi::PaletteBlock* GetLogPalette();

  int GetPaletteEntries();  // 128, the number of beam levels
  TColor MakeColor(int index) const;
  TColor GetPaletteColor(int level);  // level 0..127 is entry level + 11
  TColor GetColor(int entry);         // a named entry (after GetAPalette, as every getter)

  void SetDark2DBackground(bool dark);
  void SetDark3DBackground(bool dark);
  bool Dark2D() const { return dark2D_; }
  bool Dark3D() const { return dark3D_; }

 private:
  void BuildLines();

  dra::gdi::PaletteBlock block_{};
  std::string savedLine_;
  int users_ = 0;
  std::unique_ptr<dra::gdi::Palette> handle_;
  bool dark2D_ = false, dark3D_ = false;
  std::vector<std::string> lines_;
};

}  // namespace complib::display
