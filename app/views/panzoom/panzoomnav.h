// The pan/zoom navigator without its window: where the camera's capture window lies on the
// sensor, how it is moved and resized, and which part of the captured frame the active beam
// view magnifies (the display zoom).
//
// Two levels:
//   - camera pan and zoom: PanLocation (top-left of the capture window on the sensor, sensor
//     pixels) and ZoomIndex (entry of the configuration's zoom table); every change goes to the
//     hub as new capture settings (TPanZoomHost::SetPanAndZoom), which the camera then uses;
//   - display zoom: SPZResolution (0 off, n: the frame size halved n times) and SPZRect (the
//     displayed part, frame pixels); sent to the active beam view as three messages, always
//     together and in this order: CC_SPZ_UPDATE_RECT (width, height), CC_SPZ_UPDATE_PAN
//     (left, top), CC_SPZ_UPDATE_ZOOM (level, 0).
// Invariants of the camera level: Detector.left <= PanLocation.x <= Detector.right - ZoomSize.x
// (y likewise), PanLocation.x - Detector.left a multiple of 2^CameraResolution, both coordinates
// even. SPZRect lies inside the frame (0, 0, CaptureSize).
//
// While ExpectedSize (the capture size of the zoom entry asked for) differs from CaptureSize (the
// size of the frames arriving), the camera-level scroll handlers and Ctrl/Shift double clicks do
// nothing and the capture window is drawn dashed.
//
// The scroll bars: at the camera level they pan the capture window by mouse as Ctrl and the
// arrow keys do (an arrow a line, the trough a page, the thumb to its place); a bar whose
// window cannot move is greyed. At a display zoom both move the displayed part.
// While a run holds the capture window (Veltrim, a gain run: TPanZoomHost::CanPan) or frames
// are replayed (Post Process), both bars are greyed from the run's start to its end
// (EnableBars), and a move asked all the same (Ctrl and an arrow key, a thumb dragged as the
// run began, a Ctrl or Shift double click) moves nothing: the bars show where the window is
// and the person is told why (TPanZoomHost::SayHeld).
//
// The window (panzoomwin.h) is reached through TPanZoomPort and the program through
// TPanZoomHost, so that everything here runs and is tested without Qt.
#pragma once

#include <cstdint>
#include <string>

#include "app/engine/settings/notices.h"
#include "app/engine/settings/records.h"
#include "app/views/scrollcodes.h"
#include "platform/gdi/bitmap8.h"

class TConfig;

namespace dra::views {

using ::CC_VIRTUAL_KEY;
// Context help of the navigator (WM_COMMAND to the MDI client).
inline constexpr uint32_t kPanZoomHelpId = 26002;
// Cursors of the navigator.
inline constexpr uint32_t kCursorInCapture = 12220;
inline constexpr uint32_t kCursorOutside = 12221;
inline constexpr uint32_t kCursorCaptureNotShown = 12222;


// What the navigator asks of the program.
class TPanZoomHost {
 public:
  virtual ~TPanZoomHost() = default;
  virtual DRACaptureStruct GetCapture() = 0;
  virtual DRACameraStruct GetCamera() = 0;
  virtual DRACameraSpecialStruct GetCameraSpecial() = 0;
  virtual DRADisplayStruct GetDisplay() = 0;
  virtual DRAMiscStruct GetMisc() = 0;
  // The header of a frame (for a frame without data the store's generic header); false when
  // there is no frame store.
  virtual bool GetInfo(int frame, DRAHeader& header) = 0;
  virtual bool ValidFrame(int frame) = 0;
  // The status bar's current frame.
  virtual int GetCurrentFrame() = 0;
  // The zoom table: capture size (frame pixels) and binning shift of an entry.
  virtual DRAPoint GetCaptureSize(int zoom) = 0;
  virtual int GetResolution(int zoom) = 0;
  // New capture settings with this location and zoom entry (they come back as CC_UPDATE_CAPTURE);
  // the camera's region moves with the location. False, with the reason in *refusal, when the
  // window cannot go there (nothing changed).
  virtual bool SetPanAndZoom(DRAPoint location, int zoom, std::string* refusal) = 0;
  // Whether the capture window may move now (not while a run holds the settings); without it
  // the scroll bars offer no range and are greyed.
  virtual bool CanPan() { return true; }
  // Says, where the person looks for such words and without a box (a run goes on meanwhile),
  // that the capture window does not move now: a run holds it, or frames are replayed.
  virtual void SayHeld() {}
  // Says why a move of the person's was not taken.
  virtual void SayRefused(const std::string& /*refusal*/) {}
  // The active beam view's cursor in pixels of the frame it shows, and that frame's size;
  // false without a view or a cursor.
  virtual bool GetBeamCursor(DRAPoint& cursor, DRAPoint& frameSize) = 0;
  // Posts to the active beam view (nothing without one).
  virtual void PostToBeam(uint32_t message, uint64_t wParam, int64_t lParam) = 0;
};

// What the navigator asks of its window.
class TPanZoomPort {
 public:
  enum class Bar { Horizontal, Vertical };
  virtual ~TPanZoomPort() = default;
  virtual void SetCaption(const std::string& text) = 0;
  // A greyed bar takes no mouse; an enabled one reports its arrows, trough and thumb.
  virtual void EnableScrollBar(Bar bar, bool enable) = 0;
  virtual void SetScrollRange(Bar bar, int min, int max) = 0;
  virtual void SetScrollPos(Bar bar, int pos) = 0;
  // Asks for a repaint (erase: the background is filled first; our picture always fills it).
  virtual void Invalidate(bool erase) = 0;
  // Whether a window holds the mouse capture (a drag is going on).
  virtual bool MouseCaptured() = 0;
  // The sensor's shape changed: the window takes its default size at its current position.
  virtual void ResizeToDefault() = 0;
};

// The hub, the frame store and the active beam view as the navigator uses them.
class TConfigPanZoomHost final : public TPanZoomHost {
 public:
  explicit TConfigPanZoomHost(TConfig* config) : Config(config) {}
  DRACaptureStruct GetCapture() override;
  DRACameraStruct GetCamera() override;
  DRACameraSpecialStruct GetCameraSpecial() override;
  DRADisplayStruct GetDisplay() override;
  DRAMiscStruct GetMisc() override;
  bool GetInfo(int frame, DRAHeader& header) override;
  bool ValidFrame(int frame) override;
  int GetCurrentFrame() override;
  DRAPoint GetCaptureSize(int zoom) override;
  int GetResolution(int zoom) override;
  bool SetPanAndZoom(DRAPoint location, int zoom, std::string* refusal) override;
  bool CanPan() override;
  void SayHeld() override;
  void SayRefused(const std::string& refusal) override;
  bool GetBeamCursor(DRAPoint& cursor, DRAPoint& frameSize) override;
  void PostToBeam(uint32_t message, uint64_t wParam, int64_t lParam) override;

 private:
  TConfig* Config;
};

// What Paint draws, computed from the state and the client size.
struct PanZoomPicture {
  gdi::Rect Client;
  gdi::Rect CaptureRect;
  bool Pending = false;  // a size change has not reached a frame: dashed, 1 pixel
  bool DisplayZoom = false;
  gdi::Rect SPZDisplayRect;
  bool HasOrigin = false;
  gdi::Rect OriginMark;
  std::string LocationText;  // "%d,%d" of PanLocation when the misc flag PanZoom is set
};

// Draws the picture into a client-size bitmap (its colour table: the system palette).
void DrawPanZoom(gdi::Bitmap8& bitmap, const PanZoomPicture& picture);
// The system palette's colour table (what the navigator's bitmap uses).
void PanZoomColours(gdi::RgbQuad (&colours)[256]);

class TPanZoomNav {
 public:
  TPanZoomNav(TPanZoomHost& host, TPanZoomPort& port);

  // ---- Operations of the navigator ----
  // Geometry of a frame (the MDI client and the capture object call it with the frame shown).
  void UpdateConfig(int frame);
  // Geometry of the settings.
  void UpdateConfig();
  // Caption and scroll bars.
  void Update();
  // The scroll bars again when whether the window may move changed without a settings notice
  // (a run that holds it began or ended): the window's idle pass and the program's greying of
  // the menus for a run call it; nothing is done while the bars already say it.
  void EnableBars();
  void SetCaptureSize(int width, int height);
  void SPZCalcRect(bool onCursor);
  void SPZAdjustScrollbars();
  void EvHScroll(int code, int position);
  void EvVScroll(int code, int position);
  void SPZHScroll(int code, int position);
  void SPZVScroll(int code, int position);
  // Right double click: keys are MK_* bits (MK_SHIFT 4, MK_CONTROL 8).
  void EvRButtonDblClk(uint64_t keys, gdi::Point point);
  void SPZLButtonDblClk(gdi::Point point);
  // Settings notices (CC_UPDATE_CAMERA, _CAMERA_SPECIAL, _CAPTURE, _DISPLAY, _MISC).
  void CcUpdateConfig(uint32_t notice);
  // CC_VIRTUAL_KEY: 0 for the navigation keys 0x23..0x28, 1 for any other key.
  int CcVirtualKey(int64_t lParam);
  // The cursor id for a point of the client area.
  uint32_t CursorAt(gdi::Point point) const;

  // ---- Paint ----
  // Lays the picture out for the client rectangle (0, 0, width, height) and keeps CaptureRect
  // and SPZDisplayRect for the mouse.
  PanZoomPicture Layout(int width, int height);

  // ---- State (read by the window and the tests) ----
  DRACaptureStruct Capture{};
  DRACameraStruct Camera{};
  int CameraResolution = 0;
  DRACameraSpecialStruct CameraSpecial{};
  DRADisplayStruct Display{};
  DRAMiscStruct Misc{};
  gdi::Rect Detector;
  bool PostProcess = false;
  bool Lens = false;
  gdi::Point PanLocation;
  gdi::Point CaptureSize;
  gdi::Point ExpectedSize;
  int ZoomIndex = 0;
  int NumZooms = 0;
  int CaptureResolution = 0;
  gdi::Point ZoomSize;
  gdi::Rect CaptureRect;
  int Line = 2;
  int Page = 8;
  int SPZSaveHorizPos = 0, SPZSaveVertiPos = 0, SPZSaveHorizMin = 0, SPZSaveHorizMax = 0, SPZSaveVertiMin = 0,
      SPZSaveVertiMax = 0;
  int SPZResolution = 0;
  gdi::Rect SPZRect;
  gdi::Rect SPZDisplayRect;

 private:
  // The hub takes the location and zoom; false (with the reason) when it refuses them.
  bool SetPanZoom(std::string* refusal = nullptr);
  // A move of the person's: refused, the window goes back to where the camera reads and the
  // person is told (once for a dragged thumb, whose every step is refused alike, until the
  // scroll ends).
  void TakeMove(bool drag = false);
  // The camera-level scroll on one axis (horizontal: x).
  void PanScroll(bool horizontal, int code, int position);
  // The capture window cannot move now: a run holds it or frames are replayed.
  bool Held();
  // A move asked while Held: the bars show where the window is again and the person is told
  // (once for a dragged thumb, as TakeMove).
  void RefuseHeld(bool drag);
  // The geometry of the settings (capture record, camera's lens flag, zoom resolution).
  void TakeSettings();
  void PostSPZ();
  void RebuildDetector();
  // Clamps a camera-level coordinate to the sensor and aligns it to the camera's binning.
  int AlignPan(int64_t v, int64_t lo, int64_t hi) const;
  // The scroll codes on a value.
  int Step(int value, int code, int position) const;

  TPanZoomHost& Host;
  TPanZoomPort& Port;
  int scrollPosH = 0, scrollPosV = 0, scrollMinH = 0, scrollMaxH = 0, scrollMinV = 0, scrollMaxV = 0;
  bool dragRefused = false;  // the thumb being dragged was refused and the person told
  int barsHeld = -1;         // whether Update last greyed the bars as Held (-1: not yet)
};

}  // namespace dra::views
