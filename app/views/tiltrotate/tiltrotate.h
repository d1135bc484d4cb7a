// The tilt/rotate window without its window: the viewing angles of the 3D view. A horizontal
// scroll bar turns the surface about the vertical axis (0..359 degrees, wrapping round), a
// vertical one tilts it (0..90, clamped); the caption "T:%d R:%d" shows both and the client area a
// red X, green Y and blue Z axis indicator turned by the same angles. Arrows and trough clicks and
// thumb tracking change the caption and thumbs at once; the angles reach the display settings
// (and the 3D view) when a scroll ends (SB_ENDSCROLL, SB_THUMBPOSITION). The window follows the
// settings through the display-settings notice.
//
// The window is reached through TTiltRotatePort, so everything here runs without Qt.
#pragma once

#include <string>

#include "platform/gdi/bitmap8.h"

class TConfig;

namespace dra::views {

inline constexpr int kTiltRotateHelpId = 26003;
inline constexpr int kTiltRotateClient = 192;  // client width and height

class TTiltRotatePort {
 public:
  enum class Bar { Horizontal, Vertical };
  virtual ~TTiltRotatePort() = default;
  virtual void SetCaption(const std::string& text) = 0;
  virtual void EnableScrollBars() = 0;
  virtual void SetScrollRange(Bar bar, int min, int max) = 0;
  virtual void SetScrollPos(Bar bar, int pos) = 0;
  virtual void Invalidate() = 0;
};

class TTiltRotateCore {
 public:
  TTiltRotateCore(TConfig* config, TTiltRotatePort& port) : Config(config), Port(port) {}

  // The angles after one scroll message (code SB_*, pos the thumb for SB_THUMBTRACK).
  static int ScrollRotation(int rotation, int code, int pos, int line, int page);
  static int ScrollTilt(int tilt, int code, int pos, int line, int page);

  // Display-settings notice: the angles follow the settings; the caption and bars are shown.
  void CcUpdateConfig();
  void EvHScroll(int code, int pos);
  void EvVScroll(int code, int pos);
  // Shows the members; on SB_ENDSCROLL (8) or SB_THUMBPOSITION (4) stores tilt and rotation in
  // the display settings, whose notice repaints the 3D view and brings the members along.
  void SetTiltRotate(int tilt, int rotation, unsigned code);
  void Update();
  std::string Caption() const;

  int Tilt = -1;
  int Rotation = -1;
  int Line = 1;
  int Page = 5;

 private:
  TConfig* Config;
  TTiltRotatePort& Port;
};

// The axis indicator over the whole bitmap (system palette): window colour background, the X, Y
// and Z axes from the centre in red, green and blue (pens of width 2) with their letters.
// upperLeft: the display origin is an upper-left corner (Y then points the other way).
void DrawTiltRotate(gdi::Bitmap8& bitmap, int tilt, int rotation, bool upperLeft);
// The colour table of the indicator's bitmap.
void TiltRotateColours(gdi::RgbQuad (&colours)[256]);

}  // namespace dra::views
