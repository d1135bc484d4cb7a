/*
 * Holds the tilt/rotate window's arithmetic and drawing without any window. A scroll message goes
 * through Step, then wraps (rotation) or clamps (tilt), and is shown through the port by Update.
 * SetTiltRotate then writes the display settings, but only for SB_THUMBPOSITION and SB_ENDSCROLL.
 * CcUpdateConfig pulls the angles back from the settings. DrawTiltRotate projects three unit axes
 * through the same angles into an 8-bit bitmap.
 */
#include "app/views/tiltrotate/tiltrotate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/engine/hub/config.h"
#include "app/views/point3d.h"
#include "app/views/scrollcodes.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/palette.h"

namespace dra::views {

namespace {
// Kept unsigned because SetTiltRotate compares it with the code after casting it to unsigned.
constexpr unsigned kSbEndScroll = 8;

// The value after one scroll message (the thumb's position while it is dragged).
int Step(int value, int code, int pos, int line, int page) {
  // Arrows and trough clicks add or subtract a line or a page, and only SB_THUMBTRACK takes the
  // thumb's position. Every other code, SB_THUMBPOSITION and SB_ENDSCROLL among them, leaves the
  // value as it was.
  switch (code) {
    case kSbLineUp: return value - line;  // SB_LINELEFT
    case kSbLineDown: return value + line;
    case kSbPageUp: return value - page;
    case kSbPageDown: return value + page;
    case kSbThumbTrack: return pos;
    default: return value;
  }
}
}  // namespace

// The angle wraps only once. For example, 357 + 5 = 362 becomes 2, and 3 - 5 = -2 becomes 358. A
// step that lands below -360 or above 719 still lies outside 0..359 after wrapping, so the clamp
// pins it to 0 or 359.
int TTiltRotateCore::ScrollRotation(int rotation, int code, int pos, int line, int page) {
  int r = Step(rotation, code, pos, line, page);
  if (r < 0) r += 360;
  if (r > 359) r -= 360;
  return std::clamp(r, 0, 359);
}

// Tilt does not wrap. For example, 88 + 5 gives 90 and a thumb at 200 gives 90.
int TTiltRotateCore::ScrollTilt(int tilt, int code, int pos, int line, int page) {
  return std::clamp(Step(tilt, code, pos, line, page), 0, 90);
}

std::string TTiltRotateCore::Caption() const {
  char text[32];
  // Two ints of at most 11 characters each, plus "T:" and " R:", fit in 32 bytes with the
  // terminator.
  std::snprintf(text, sizeof text, "T:%d R:%d", Tilt, Rotation);
  return text;
}

// Update runs on every notice, even when nothing changed or there is no Config, so the caption and
// bars are shown again each time.
void TTiltRotateCore::CcUpdateConfig() {
  if (Config) {
    const DRADisplayStruct d = Config->GetDisplay();
    if (d.Tilt != Tilt || d.Rotate != Rotation) {
      Tilt = d.Tilt;
      Rotation = d.Rotate;
    }
  }
  Update();
}

void TTiltRotateCore::Update() {
  Port.SetCaption(Caption());
  Port.EnableScrollBars();
  Port.SetScrollRange(TTiltRotatePort::Bar::Horizontal, 0, 355);
  Port.SetScrollRange(TTiltRotatePort::Bar::Vertical, 0, 90);
  Port.SetScrollPos(TTiltRotatePort::Bar::Horizontal, Rotation);
  Port.SetScrollPos(TTiltRotatePort::Bar::Vertical, Tilt);
  Port.Invalidate();
}

// The member changes first, so SetTiltRotate receives the current tilt together with the new
// rotation.
void TTiltRotateCore::EvHScroll(int code, int pos) {
  Rotation = ScrollRotation(Rotation, code, pos, Line, Page);
  Port.SetScrollPos(TTiltRotatePort::Bar::Horizontal, Rotation);
  SetTiltRotate(Tilt, Rotation, static_cast<unsigned>(code));
}

void TTiltRotateCore::EvVScroll(int code, int pos) {
  Tilt = ScrollTilt(Tilt, code, pos, Line, Page);
  Port.SetScrollPos(TTiltRotatePort::Bar::Vertical, Tilt);
  SetTiltRotate(Tilt, Rotation, static_cast<unsigned>(code));
}

void TTiltRotateCore::SetTiltRotate(int tilt, int rotation, unsigned code) {
  Update();
  // Arrows, trough clicks and thumb tracking only change what is shown. SetDisplay raises a
  // display notice, and that notice brings CcUpdateConfig back with the angles just stored.
  if ((code != kSbEndScroll && code != static_cast<unsigned>(kSbThumbPosition)) || !Config) return;
  DRADisplayStruct d = Config->GetDisplay();
  d.Tilt = tilt;
  d.Rotate = rotation;
  Config->SetDisplay(d);  // its notice repaints the active view
}

void TiltRotateColours(gdi::RgbQuad (&colours)[256]) { gdi::Palette::System().ToColourTable(colours); }

void DrawTiltRotate(gdi::Bitmap8& bitmap, int tilt, int rotation, bool upperLeft) {
  if (bitmap.Empty()) return;
  const int W = bitmap.Width(), H = bitmap.Height();
  gdi::DC dc(bitmap);
  dc.FillRect(gdi::Rect{0, 0, W, H}, gdi::kWindowColour);
  // Scale in pixels per unit. For example, a 192 x 192 bitmap gives 96 - 20 = 76.
  const float s = static_cast<float>(std::min(W, H) / 2 - 20);
  const float dz = upperLeft ? -0.5f : 0.5f;
  struct Axis {
    Point3D p;
    gdi::Color colour;
    const char* letter;
  };
  const Axis axes[3] = {{Point3D(1, 0, 0), gdi::Color::Rgb(255, 0, 0), "X"},
                        {Point3D(0, 0, upperLeft ? 1.0f : -1.0f), gdi::Color::Rgb(0, 255, 0), "Y"},
                        {Point3D(0, 1, 0), gdi::Color::Rgb(0, 0, 255), "Z"}};
  const gdi::BkMode oldMode = dc.SetBkMode(gdi::BkMode::Transparent);
  for (const Axis& a : axes) {
    // Each axis tip is shifted by (-0.5, 0, dz), turned about Y by the rotation and about X by the
    // tilt, then scaled and moved to the bitmap centre.
    const Point3D P =
        a.p.Translate(-0.5f, 0, dz).RotateY(rotation).RotateX(tilt).Scale(s, s, s).Translate(W / 2, H / 2, 0);
    const gdi::Pen old = dc.SelectPen({gdi::PenStyle::Solid, 2, a.colour});
    // Screen rows grow downwards, so the tip's Y is flipped with H - Y. The line runs from the tip
    // to the centre, which is row 96 for H = 192.
    dc.MoveTo(static_cast<int>(P.X + 0.5f), static_cast<int>(H + 0.5f - P.Y));
    dc.LineTo(static_cast<int>(W / 2 + 0.5), static_cast<int>(H + 0.5 - H / 2));
    dc.SetTextColor(a.colour);
    dc.TextOut(static_cast<int>(P.X), static_cast<int>(H - P.Y), a.letter);
    dc.SelectPen(old);
  }
  dc.SetBkMode(oldMode);
}

}  // namespace dra::views
