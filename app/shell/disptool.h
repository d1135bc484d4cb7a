// The display tool bar: the beam view's settings (2D/3D, cursors, colours and palette, Z
// scale, what is displayed, reference source, colour bar, cursor axes, crosshair, grid, the 3D
// modes and slice density) and two commands that take the picture out of the program: a copy
// to the clipboard (the 8-bit image with its palette) and the desktop wallpaper. Which items
// show is the display tool-bar record; every change goes through TConfig::SetDisplay.
// Background double clicks: left Options > Display Toolbar, right Options > Display; nothing
// while the configuration is locked. Help id 17000.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/engine/settings/records.h"
#include "app/shell/halvickgadget.h"
#include "platform/gdi/bitmap8.h"

class TDisplayToolbar : public TToolbarBase {
 public:
  TDisplayToolbar(TConfig* config, dra::ui::Window& frame);

  void SetValues() override;
  void Notice(uint32_t message, int64_t lParam) override;

  // The active beam view's bitmap (what it shows); null without a view.
  void SetViewBitmap(std::function<const dra::gdi::Bitmap8*()> source) { ViewBitmap = std::move(source); }
  // The screen size for the wallpaper's scale factor (the primary screen by default).
  void SetScreenSize(std::function<dra::gdi::Size()> size) { ScreenSize = std::move(size); }
  // Makes a written file the desktop background; false when the desktop has no setting for it.
  void SetWallpaperSetter(std::function<bool(const std::string& path)> set) { SetWallpaper = std::move(set); }

  // Button 16030: the picture to the clipboard (nothing without a valid current frame).
  void CopyClipboard();
  // Button 16002: the picture, enlarged to fill the screen as far as whole factors go, written
  // to WallpaperPath() and made the desktop background. Returns 0 or an error code.
  int ExportBMP();
  // $XDG_DATA_HOME/Halvick/dra300pc.bmp (~/.local/share when XDG_DATA_HOME is not set).
  static std::string WallpaperPath();

 protected:
  void Build() override;
  void Apply(int id) override;
  bool HandlesButton(int id) const override;
  bool Enabled(int id) override;
  void LeftDoubleClick(uint64_t keys) override;
  void RightDoubleClick(uint64_t keys) override;

 private:
  void FillSlices();
  void UpdateSlices();
  bool ChoosePalette(DRADisplayStruct& d);
  DRADisplayStruct Display{};
  DRADisplayToolbarStruct Toolbar{};
  std::function<const dra::gdi::Bitmap8*()> ViewBitmap;
  std::function<dra::gdi::Size()> ScreenSize;
  std::function<bool(const std::string&)> SetWallpaper;
};

// The slice list of a capture w x h: "w X h" halving both while the width is 16 or more.
std::vector<std::string> SliceList(int w, int h);
// The wallpaper's factor: min(screen width / W, screen height / H), at least 1.
int WallpaperFactor(int viewWidth, int viewHeight, int screenWidth, int screenHeight);
// The desktop's own wallpaper setting (GNOME's through gsettings); false where there is none.
bool SetDesktopWallpaper(const std::string& path);
