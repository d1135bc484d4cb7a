// The beam view without its window: what the 2D and 3D views share. The frame shown and its
// geometry, cursor and crosshair in frame pixels, the mapping between frame and window pixels
// (with the navigator's pan/zoom rectangle), the client-size 8-bit view bitmap the views draw
// into, the palette and colour tables of that bitmap and of the frame store's bitmap, the
// colour-scale scroll bar, the colour bar, the caption, the completion notice and the window
// sizes.
//
// The window itself (views_ui) is reached through TBeamWindowPort, so that everything here runs
// and is tested without Qt. The MDI client passes notices to the view's response table; the
// window passes its own messages (mouse, size, scroll, caption double click) the same way.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/dblgeom.h"
#include "app/engine/hub/hublinks.h"
#include "app/engine/compute/results.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/records.h"
#include "app/views/beamgeom.h"
#include "app/views/beamlinks.h"
#include "app/views/palette.h"
#include "app/views/scrollcodes.h"
#include "platform/base/handler.h"
#include "platform/gdi/bitmap8.h"

class TConfig;
class TFrameBuffer;

namespace dra::gdi {
class DC;
}

namespace dra::views {

// Notices of the views.
inline constexpr uint32_t CC_UPDATE_COLORS = 0x1400;
using ::CC_DISPLAY_DONE;
using ::CC_SET_ACTIVE_BEAM;
using ::CC_RESULTS;
inline constexpr uint32_t CC_RESULTS_QUANT = 0x1441;
inline constexpr uint32_t CC_RESULTS_GAUSS = 0x1444;
inline constexpr uint32_t CC_RESULTS_DONE_STAGE = 0x1449;
inline constexpr uint32_t CM_OPTIONS_BEAM_DISPLAY = 10106;
inline constexpr uint32_t CM_CONTEXT_HELP_BEAM = 26000;


// The view's beam data: cursor and crosshair in frame pixels of the geometry stored with them,
// and the state of the colour-scale scroll bar.
struct BeamDataStruct {
  Point CursorPosition;
  Point CrossHairPosition;
  Point CaptureLoc;
  Point CaptureSize;
  int CaptureResolution = 0;
  bool Lens = false;
  int ScaleBase = 0;  // scroll position, 0..ScaleMax; 0 is the top
  int ScaleMax = 0;   // MaxPixel - (MaxPixel >> Display.Scale)
};

// What the view asks of its window.
class TBeamWindowPort {
 public:
  virtual ~TBeamWindowPort() = default;
  virtual Handle WindowHandle() = 0;
  virtual bool IsCreated() = 0;
  virtual bool IsIconic() = 0;
  // Whether the window will paint when invalidated (created, shown and not minimised).
  virtual bool CanPaint() = 0;
  virtual Rect ClientRect() = 0;
  // What the window adds around its client area (frame, caption, scroll bar).
  virtual Size Overhead() = 0;
  virtual Size MdiClientSize() = 0;
  virtual Rect WindowRect() = 0;
  // Moves the window; a window may do it on the next turn of its queue (after the window
  // system has finished laying it out for the size event being handled).
  virtual void MoveWindow(const Rect& r) = 0;
  // The nine-number placement text (size type, minimised, maximised, normal rectangle).
  virtual std::string PlacementText() = 0;
  // Asks for a paint of the view (the view builds its picture again).
  virtual void Invalidate() = 0;
  // Shows the view bitmap as it is now, without a paint of the view (a drag step).
  virtual void Present() = 0;
  virtual void SetCaption(const std::string& text) = 0;
  // Vertical scroll bar.
  virtual void SetScrollRange(int min, int max) = 0;
  virtual void SetScrollPos(int pos) = 0;
  virtual void EnableScrollBar(bool enable) = 0;
  // Mouse.
  virtual void SetCapture() = 0;
  virtual void ReleaseCapture() = 0;
  virtual void SetCursor(uint32_t id) = 0;
  virtual Point CursorPos() = 0;  // the pointer in client pixels
  virtual void SetCursorPos(Point client) = 0;
  virtual void SetFocus() = 0;
  // The frame-comment dialog: caption "Frame Comment", prompt "Enter comment:"; returns 1 (OK)
  // with the new text and sticky flag, anything else leaves them.
  virtual int CommentDialog(std::string& comment, int& sticky) = 0;
};

// The status bar's cursor fields.
class TBeamStatusLink {
 public:
  virtual ~TBeamStatusLink() = default;
  // The X/Y edits converted to frame pixels.
  virtual Point GetCursorXY() = 0;
  virtual void UpdateControlsXYVD() = 0;
};

class TBeam : public dra::EventHandler, public TBeamLink {
 public:
  DRA_RESPONSE_TABLE_DECL;

  // beamdata: cursor and crosshair to carry over (the MDI client passes none).
  TBeam(TConfig* config, TFrameBuffer* framebuffer, TBeamWindowPort& port, const BeamDataStruct* beamdata = nullptr,
        TPaletteTables& tables = ProgramPaletteTables());
  ~TBeam() override;

  void SetStatusLink(TBeamStatusLink* status) { Status = status; }
  TBeamStatusLink* GetStatusLink() const { return Status; }
  // The owner's links (null: none); the window runs the view's own handlers through them.
  void SetViewLinks(TBeamViewLinks* links) { Links = links ? links : &TBeamViewLinks::None(); }
  TBeamViewLinks& ViewLinks() const { return *Links; }

  // ---- Window life ----
  virtual void SetupWindow();
  // Builds the picture into the view bitmap. The base sets the caption and posts
  // CC_DISPLAY_DONE (on every path, also without a bitmap); the subclasses draw after it.
  virtual void Paint();
  // The view bitmap (client size, width rounded up to 4); empty when it could not be made.
  const gdi::Bitmap8& ViewBitmap() const { return Big; }
  gdi::Bitmap8& ViewBitmap() { return Big; }

  // ---- Operations of the active view ----
  void UpdateConfig(int frameNumber);
  void UpdateConfig(int frameNumber, bool bitmapValid);
  void UpdateConfig() {}
  void SetBeamData(Point captureLoc, Point captureSize, int captureResolution, bool lens, const DRAHeader* header);
  BeamDataStruct GetBeamData() const { return BeamData; }
  void SetDisplay(const DRADisplayStruct& display) override;
  DRADisplayStruct GetDisplay() override { return Display; }
  // The cursor in pixels of the frame shown and that frame's size; false before a frame with
  // a size was shown.
  bool GetCursor(DRAPoint& cursor, DRAPoint& frameSize) override;
  TDblPoint GetCrossHairPosition();
  void SetCrossHairPosition(TDblPoint p);
  void UpdateXYValue();
  int GetScaleBase() override { return BeamData.ScaleMax - BeamData.ScaleBase; }
  Handle ViewWindow() override { return Port.WindowHandle(); }
  void NewColors();
  // The user palette in force taken as its file is now, when it no longer is (UserPaletteOutdated:
  // one stat): the colours are built again (NewColors) and the windows drawing in them follow.
  // What reads the colours in force asks it first (the palette query, an export, a copy); the
  // frames given to the view ask it at most once a second of the program's clock. True when the
  // colours were built again.
  bool FollowPaletteFile();
  void NewScale();
  Rect GetSPZRect() const;
  int GetSPZ_Zoom() const { return SPZ_Zoom; }
  void ConvertPixeltoBW(double x, double y, double& bx, double& by) const;
  void ConvertPixeltoBW(int x, int y, int& bx, int& by) const;
  void ConvertBWtoPixel(double x, double y, double& px, double& py) const;
  void ConvertBWtoPixel(int x, int y, int& px, int& py) const;
  Point CrossHairOrigin();
  void DrawColorBarWing(gdi::Bitmap8& bitmap);
  // The "no" sign over a w x h picture: a white circle inset by a tenth of the width, crossed
  // out by a diagonal bar.
  static void DrawNoFrameSign(gdi::DC& dc, int w, int h);
  void SaveWindowPlacement();
  Rect GetSizeAndPosition();
  Rect GetMaxSizeAndPosition();
  // The largest window of the view inside a width x height box, at (0, 0), whose client keeps
  // the picture's aspect: the size the view takes by itself (EvSize) for that window's width.
  Rect FitInto(int width, int height);
  // Gives the view the focus and asks the MDI client to make it the active view.
  virtual void SetFocus();
  // Asks the MDI client to make this the active view (CC_SET_ACTIVE_BEAM, lParam the window).
  void NotifyActive();
  const gdi::Palette& GetPalette() const { return logpal; }
  int GetFrameNumber() const { return framenumber; }
  // True when the frame the view shows holds a picture (its caption has no " - INVALID").
  bool ShowsValidFrame() { return FrameValid(); }
  // Counts the frames given to the view (UpdateConfig with a frame number): a picture built
  // after a new count shows another frame, one built with the same count shows the same again.
  uint64_t FramesGiven() const { return framesGiven_; }
  int GetDraggingMode() const { return DraggingMode; }

  // ---- Window messages (also reachable through the response table) ----
  // A message of the view's own window (mouse, size, move, scroll, the caption's double click),
  // looked up in the view's table and run through the owner's links (ViewLinks). False when
  // the table has no entry for it.
  bool HandleWindowMessage(const Msg& m, int64_t* result = nullptr);
  void EvSize(uint64_t sizeType, int width, int height);
  void EvVScroll(int scrollCode, int thumbPos);

 protected:
  DRAHeader* Header(int n);
  DRAHeader* CurrentHeader() { return Header(framenumber); }
  // The size of the picture the view shows, in frame pixels (the frame's capture size).
  DRAPoint PictureSize();
  bool FrameValid();
  void Post(uint32_t message, int64_t lParam);
  void Invalidate() { Port.Invalidate(); }
  void UpdateStatusBar();
  // Carries a point of the old geometry into the new one through sensor pixels (and the origin
  // for origins 0..2); outside the new frame it is mapped relatively.
  Point CarryOver(Point p, Point oldLoc, Point oldSize, int oldShift, Point newLoc, Point newSize, int newShift);
  // Makes the view bitmap for the client size, then tells the view (NewBitmap).
  void NewBigWing();
  // The view bitmap was made again: whatever draws into it must follow (the 2D view's overlays).
  virtual void NewBitmap() {}

  // Message handlers.
  int64_t CcResults(uint64_t wParam, int64_t stage);
  int64_t CcUpdateConfig(uint64_t wParam, int64_t lParam);
  int64_t SPZUpdateRect(uint64_t wParam, int64_t lParam);
  int64_t SPZUpdatePan(uint64_t wParam, int64_t lParam);
  int64_t SPZUpdateZoom(uint64_t wParam, int64_t lParam);
  int64_t EvLButtonDblClk(uint64_t wParam, int64_t lParam);
  int64_t EvMove(uint64_t wParam, int64_t lParam);
  int64_t EvNCLButtonDblClk(uint64_t wParam, int64_t lParam);
  int64_t EvSizeMsg(uint64_t wParam, int64_t lParam);
  int64_t EvVScrollMsg(uint64_t wParam, int64_t lParam);

 public:
  // Fields other views and overlays read.
  int ScaleLine = 0;
  int ScalePage = 0;
  long BitmapWidth = 0;
  int framenumber = 1;
  int framewidth = 0, frameheight = 0;
  Point captureloc, capturesize;
  int captureresolution = 0;
  bool lens = false;
  bool pCaptured = false;
  int DraggingMode = DRAGGING_NONE;
  BeamDataStruct BeamData;
  Size SPZ_Pending_Size;
  Point SPZ_Pending_Pan;
  int SPZ_Zoom = 0;
  Rect SPZRect;
  TConfig* Config;
  TFrameBuffer* Framebuffer;
  bool ResizeFlag = false;
  bool BitmapFlag = false;
  DRADisplayStruct Display{};

 protected:
  TBeamWindowPort& Port;
  dra::Handle Client = 0;  // the MDI client, target of the notices
  TBeamStatusLink* Status = nullptr;
  TBeamViewLinks* Links = &TBeamViewLinks::None();
  bool ColoursOwed = false;  // the user palette's file came in new; the owner is not told yet
  // When FollowPaletteFile last looked at the user palette's file (the program's clock, ms).
  uint64_t PaletteLookedMs = 0;
  bool PaletteLooked = false;
  TPaletteTables& Tables;
  gdi::Palette logpal;  // the view's logical palette (ChoosePalette)
  gdi::Bitmap8 Big;     // the view bitmap; its colour table is ColorTable
  gdi::RgbQuad ColorTable[256] = {};

 private:
  uint64_t framesGiven_ = 0;
};

}  // namespace dra::views
