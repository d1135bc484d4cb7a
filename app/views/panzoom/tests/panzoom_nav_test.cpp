// The pan/zoom navigator without its window: the camera-level arithmetic, the display zoom,
// the order of what it sends, the picture's layout and the picture itself.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "app/engine/settings/notices.h"
#include "app/views/panzoom/panzoomnav.h"
#include "app/views/testing/golden.h"

namespace dra::views {
namespace {

constexpr uint64_t kShift = 0x0004, kCtrl = 0x0008;

// A sensor of 1280 x 1024 pixels; zoom table: 0 the whole sensor binned by 2, 1 a quarter of
// it unbinned, 2 a window of 320 x 256 sensor pixels binned by 2 (160 x 128 frame pixels).
struct Zoom {
  DRAPoint size;
  int shift;
};
constexpr Zoom kZooms[] = {{{640, 512}, 1}, {{320, 256}, 0}, {{160, 128}, 1}};

std::string Str(const char* name, long a, long b) { return std::string(name) + " " + std::to_string(a) + "," + std::to_string(b); }

class FakeHost : public TPanZoomHost {
 public:
  FakeHost() {
    capture.MaxHorizontal = 1280;
    capture.MaxVertical = 1024;
    capture.NumZooms = 3;
    SetZoom(DRAPoint{640, 384}, 2);
    frame = capture;
    camera.Resolution = 1;
    special.HorizontalSize = 1280;
    special.VerticalSize = 1024;
  }
  void SetZoom(DRAPoint loc, int zoom) {
    capture.CaptureLoc = loc;
    capture.ZoomIndex = zoom;
    capture.CaptureSize = GetCaptureSize(zoom);
    capture.CaptureResolution = GetResolution(zoom);
  }
  DRACaptureStruct GetCapture() override { return capture; }
  DRACameraStruct GetCamera() override { return camera; }
  DRACameraSpecialStruct GetCameraSpecial() override { return special; }
  DRADisplayStruct GetDisplay() override { return display; }
  DRAMiscStruct GetMisc() override { return misc; }
  bool GetInfo(int, DRAHeader& h) override {
    h = DRAHeader{};
    h.Capture = frame;
    h.Camera = camera;
    return true;
  }
  bool ValidFrame(int n) override { return n >= 1 && n <= validFrames; }
  int GetCurrentFrame() override { return 1; }
  DRAPoint GetCaptureSize(int zoom) override { return zoom >= 0 && zoom < 3 ? kZooms[zoom].size : DRAPoint{640, 512}; }
  int GetResolution(int zoom) override {
    if (forcedShift >= 0) return forcedShift;
    return zoom >= 0 && zoom < 3 ? kZooms[zoom].shift : 0;
  }
  bool SetPanAndZoom(DRAPoint loc, int zoom, std::string* why) override {
    log.push_back("SetPanAndZoom " + std::to_string(loc.x) + "," + std::to_string(loc.y) + " z" + std::to_string(zoom));
    // As the hub: the place the camera reads already is no move to refuse.
    const bool moves = loc.x != capture.CaptureLoc.x || loc.y != capture.CaptureLoc.y || zoom != capture.ZoomIndex;
    if (!refusal.empty() && moves) {
      *why = refusal;
      return false;
    }
    SetZoom(loc, zoom);
    return true;
  }
  bool CanPan() override { return canPan; }
  void SayHeld() override { log.push_back("HELD"); }
  void SayRefused(const std::string& why) override { log.push_back("REFUSED " + why); }
  bool GetBeamCursor(DRAPoint& c, DRAPoint& f) override {
    if (!hasCursor) return false;
    c = cursor;
    f = cursorFrame;
    return true;
  }
  void PostToBeam(uint32_t message, uint64_t w, int64_t l) override {
    const char* name = message == CC_SPZ_UPDATE_RECT ? "RECT" : message == CC_SPZ_UPDATE_PAN ? "PAN" : "ZOOM";
    log.push_back(Str(name, static_cast<long>(w), static_cast<long>(l)));
  }

  DRACaptureStruct capture{};
  DRACaptureStruct frame{};  // the geometry of the frames arriving
  DRACameraStruct camera{};
  DRACameraSpecialStruct special{};
  DRADisplayStruct display{};
  DRAMiscStruct misc{};
  int validFrames = 10;
  int forcedShift = -1;  // >= 0: every zoom entry has this binning shift
  std::string refusal;  // not empty: the hub refuses every move with it (a new place or zoom)
  bool canPan = true;
  bool hasCursor = false;
  DRAPoint cursor{}, cursorFrame{};
  std::vector<std::string> log;
};

class FakePort : public TPanZoomPort {
 public:
  void SetCaption(const std::string& text) override { caption = text; }
  void EnableScrollBar(Bar bar, bool enable) override { (bar == Bar::Horizontal ? hEnabled : vEnabled) = enable; }
  void SetScrollRange(Bar bar, int min, int max) override {
    (bar == Bar::Horizontal ? hRange : vRange) = {min, max};
  }
  void SetScrollPos(Bar bar, int pos) override { (bar == Bar::Horizontal ? hPos : vPos) = pos; }
  void Invalidate(bool) override { ++invalidations; }
  bool MouseCaptured() override { return captured; }
  void ResizeToDefault() override { ++resizes; }

  std::string caption;
  bool hEnabled = false, vEnabled = false, captured = false;
  std::pair<int, int> hRange, vRange;
  int hPos = 0, vPos = 0, invalidations = 0, resizes = 0;
};

struct Nav : ::testing::Test {
  FakeHost host;
  FakePort port;
  TPanZoomNav nav{host, port};
  // A 256 x 205 client area (the sensor's shape), laid out as the window would.
  void Lay() { nav.Layout(256, 205); }
  void Start() {
    nav.UpdateConfig(1);
    host.log.clear();
    Lay();
  }
  gdi::Point CaptureCentre() const {
    const gdi::Rect r = nav.CaptureRect;
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
};

// ---- Camera level -------------------------------------------------------------------------------

TEST_F(Nav, ScrollCodesMoveTheCaptureWindowAlignedAndWithinTheSensor) {
  struct Case {
    int detectorLeft, cameraShift, start, code, position, expected;
  } cases[] = {
      {0, 1, 640, kSbThumbTrack, 645, 644},     // binning 2: even positions
      {0, 1, 640, kSbThumbPosition, 1000, 960}, // right limit 1280 - 320
      {0, 1, 640, kSbThumbTrack, -40, 0},       // left limit
      {0, 1, 0, kSbLineLeft, 0, 0},
      {0, 1, 0, kSbLineRight, 0, 2},            // a line is max(2, 2^1)
      {0, 1, 100, kSbPageRight, 0, 108},        // a page is 4 lines
      {0, 1, 100, kSbPageLeft, 0, 92},
      {0, 2, 100, kSbLineRight, 0, 104},        // binning 4: a line is 4
      {0, 2, 640, kSbThumbTrack, 647, 644},     // multiples of 4
      {0, 3, 640, kSbThumbTrack, 655, 648},     // multiples of 8
      {0, 1, 640, 8, 0, 640},                   // another code keeps the place
      {5, 1, 640, kSbThumbTrack, 100, 98},      // counted from an odd sensor start, then made even
  };
  for (const Case& c : cases) {
    host.special.HorizontalStart = c.detectorLeft;
    host.camera.Resolution = c.cameraShift;
    host.capture.CaptureLoc.x = c.start;
    host.frame = host.capture;
    nav.CcUpdateConfig(CC_UPDATE_CAMERA);
    host.log.clear();
    nav.EvHScroll(c.code, c.position);
    EXPECT_EQ(nav.PanLocation.x, c.expected) << "start " << c.start << " code " << c.code << " pos " << c.position
                                             << " shift " << c.cameraShift;
    EXPECT_EQ(port.hPos, c.expected);
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0], "SetPanAndZoom " + std::to_string(c.expected) + ",384 z2");
  }
}

TEST_F(Nav, VerticalScrollKeepsTheSameRules) {
  Start();
  nav.EvVScroll(kSbThumbTrack, 1001);
  EXPECT_EQ(nav.PanLocation.y, 1024 - 256);
  nav.EvVScroll(kSbLineLeft, 0);
  EXPECT_EQ(nav.PanLocation.y, 1024 - 256 - 2);
}

// The camera-level bars are live where the capture window can move and greyed where it
// cannot: a replay, a window as wide (high) as the sensor, a size change on its way.
TEST_F(Nav, ScrollRangeIsOneStepAndTheBarGreyedWhereTheWindowCannotMove) {
  Start();
  EXPECT_EQ(port.hRange, (std::pair<int, int>{0, 1280 - 320}));
  EXPECT_TRUE(port.hEnabled);
  EXPECT_TRUE(port.vEnabled);
  host.capture.CaptureMethod = 4;
  nav.UpdateConfig();
  EXPECT_EQ(port.hRange, (std::pair<int, int>{0, 1}));
  EXPECT_FALSE(port.hEnabled);
  EXPECT_FALSE(port.vEnabled);
  host.capture.CaptureMethod = 0;
  host.SetZoom(DRAPoint{0, 0}, 0);  // 640 x 512 binned by 2: the whole sensor
  nav.UpdateConfig();
  EXPECT_EQ(port.hRange, (std::pair<int, int>{0, 1}));
  EXPECT_EQ(port.vRange, (std::pair<int, int>{0, 1}));
  EXPECT_FALSE(port.hEnabled);
  EXPECT_FALSE(port.vEnabled);
  EXPECT_EQ(port.caption, "640 X 512 X 2");

  // As wide as the sensor but not as high: only the vertical bar moves the window.
  host.SetZoom(DRAPoint{0, 0}, 1);  // 320 x 256 unbinned
  host.special.HorizontalSize = 320;
  nav.CcUpdateConfig(CC_UPDATE_CAMERA_SPECIAL);
  EXPECT_FALSE(port.hEnabled);
  EXPECT_TRUE(port.vEnabled);
  EXPECT_EQ(port.vRange, (std::pair<int, int>{0, 1024 - 256}));

  // A new zoom entry asked for whose frames have not come: both greyed until they do.
  host.special.HorizontalSize = 1280;
  nav.CcUpdateConfig(CC_UPDATE_CAMERA_SPECIAL);
  host.SetZoom(DRAPoint{640, 384}, 2);
  host.frame = host.capture;
  nav.UpdateConfig(1);
  Lay();
  EXPECT_TRUE(port.hEnabled);
  nav.EvRButtonDblClk(kShift, CaptureCentre());  // entry 0; the frames still have entry 2's size
  host.frame = host.capture;
  host.frame.CaptureSize = DRAPoint{160, 128};
  nav.UpdateConfig(1);
  EXPECT_NE(nav.ExpectedSize, nav.CaptureSize);
  EXPECT_FALSE(port.hEnabled);
  EXPECT_FALSE(port.vEnabled);
}

// The window is where the camera reads: a move the hub refuses (the camera does not take the
// region) puts the window and the scroll bars back where they were and says why; while a run
// holds the settings there is no range, and neither a scroll nor a zoom switch asks the hub.
TEST_F(Nav, AMoveTheHubRefusesLeavesTheWindowWhereTheCameraReads) {
  Start();
  const gdi::Point before = nav.PanLocation;
  host.refusal = "the camera does not take its region at 644,384 (LucamInvalidFrameFormat)";
  host.log.clear();
  nav.EvHScroll(kSbThumbTrack, before.x + 4);
  EXPECT_EQ(nav.PanLocation, before);
  EXPECT_EQ(port.hPos, before.x);
  EXPECT_EQ(+host.capture.CaptureLoc.x, before.x);
  ASSERT_EQ(host.log.size(), 2u);
  EXPECT_EQ(host.log[1], "REFUSED " + host.refusal);
  // A dragged thumb is refused at each step and said once a drag; the end of the scroll (its
  // end code, or an arrow) makes the next refusal said again.
  nav.EvHScroll(8, 0);  // the end of the drag above
  for (int drag = 0; drag < 2; ++drag) {
    host.log.clear();
    nav.EvHScroll(kSbThumbTrack, before.x + 4);
    nav.EvHScroll(kSbThumbTrack, before.x + 8);
    nav.EvHScroll(kSbThumbPosition, before.x + 8);
    nav.EvHScroll(8, 0);  // SB_ENDSCROLL
    int said = 0;
    for (const std::string& line : host.log) said += line.rfind("REFUSED", 0) == 0;
    EXPECT_EQ(said, 1) << "drag " << drag;
    EXPECT_EQ(nav.PanLocation, before);
  }
  host.log.clear();
  nav.EvHScroll(kSbLineRight, 0);
  ASSERT_EQ(host.log.size(), 2u);
  EXPECT_EQ(host.log[1], "REFUSED " + host.refusal);

  host.refusal.clear();
  host.canPan = false;
  nav.UpdateConfig();
  EXPECT_EQ(port.hRange, (std::pair<int, int>{0, 1}));
  EXPECT_EQ(port.vRange, (std::pair<int, int>{0, 1}));
  EXPECT_FALSE(port.hEnabled);
  EXPECT_FALSE(port.vEnabled);
  host.log.clear();
  nav.EvHScroll(kSbLineRight, 0);
  nav.EvVScroll(kSbLineRight, 0);
  nav.EvRButtonDblClk(kShift, CaptureCentre());
  EXPECT_EQ(nav.PanLocation, before);
  for (const std::string& line : host.log) EXPECT_EQ(line.find("SetPanAndZoom"), std::string::npos) << line;
}

// In Post Process, and from the moment a run holds the capture window until it lets it go (told
// by EnableBars, with no settings notice), both bars are greyed; a move asked all the same (Ctrl
// and an arrow key, a thumb the window system still drags, a Ctrl double click) moves nothing,
// puts the thumb back where the window is and is said, a drag once.
TEST_F(Nav, WhileARunHoldsTheWindowOrFramesAreReplayedTheBarsAreGreyedAndMovesRefused) {
  Start();
  const gdi::Point before = nav.PanLocation;
  ASSERT_TRUE(port.hEnabled && port.vEnabled);
  for (const bool replay : {true, false}) {
    SCOPED_TRACE(replay ? "Post Process" : "a run holds the window");
    if (replay) {
      host.capture.CaptureMethod = 4;
      nav.CcUpdateConfig(CC_UPDATE_CAPTURE);
    } else {
      host.canPan = false;
      nav.EnableBars();
    }
    EXPECT_FALSE(port.hEnabled);
    EXPECT_FALSE(port.vEnabled);
    host.log.clear();
    EXPECT_EQ(nav.CcVirtualKey(0x27 | 0x11 << 16), 0);  // Ctrl+Right
    EXPECT_EQ(nav.CcVirtualKey(0x28 | 0x11 << 16), 0);  // Ctrl+Down
    port.hPos = before.x + 40;                           // the thumb where the mouse took it
    nav.EvHScroll(kSbThumbTrack, before.x + 40);
    port.hPos = before.x + 60;
    nav.EvHScroll(kSbThumbPosition, before.x + 60);
    nav.EvHScroll(8, 0);  // SB_ENDSCROLL
    nav.EvRButtonDblClk(kCtrl, CaptureCentre());
    EXPECT_EQ(nav.PanLocation, before);
    EXPECT_EQ(port.hPos, before.x) << "the thumb back where the window is";
    EXPECT_EQ(port.vPos, before.y);
    EXPECT_EQ(host.log, (std::vector<std::string>{"HELD", "HELD", "HELD", "HELD"})) << "two keys, a drag, a zoom";
    host.capture.CaptureMethod = 0;
    nav.CcUpdateConfig(CC_UPDATE_CAPTURE);
  }
  host.canPan = true;
  nav.EnableBars();
  EXPECT_TRUE(port.hEnabled);
  EXPECT_TRUE(port.vEnabled);
  EXPECT_EQ(nav.CcVirtualKey(0x27 | 0x11 << 16), 0);
  EXPECT_EQ(nav.PanLocation.x, before.x + 2);
}

TEST_F(Nav, CtrlAndShiftDoubleClicksPickTheLastAndFirstZoomAboutTheSameCentre) {
  Start();
  const gdi::Point inside = CaptureCentre();
  // Shift: entry 0, the whole sensor (1280 x 1024) about the centre (800, 512): clamped to 0.
  nav.EvRButtonDblClk(kShift, inside);
  EXPECT_EQ(nav.ZoomIndex, 0);
  EXPECT_EQ(nav.PanLocation, (gdi::Point{0, 0}));
  EXPECT_EQ(nav.ZoomSize, (gdi::Point{1280, 1024}));
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0], "SetPanAndZoom 0,0 z0");
  EXPECT_EQ(nav.SPZResolution, 0);

  // Ctrl: the last entry (320 x 256 sensor pixels) about the centre (640, 512).
  host.log.clear();
  Lay();
  nav.EvRButtonDblClk(kCtrl, CaptureCentre());
  EXPECT_EQ(nav.ZoomIndex, 2);
  EXPECT_EQ(nav.PanLocation, (gdi::Point{640 - 160, 512 - 128}));
  EXPECT_EQ(host.log, (std::vector<std::string>{"SetPanAndZoom 480,384 z2"}));
}

TEST_F(Nav, NothingMovesWhileASizeChangeHasNotReachedAFrame) {
  Start();
  // The settings ask for entry 1 (320 x 256), the frames still come at 160 x 128.
  host.SetZoom(DRAPoint{640, 384}, 1);
  nav.UpdateConfig(1);  // frame geometry: entry 2's size, settings' entry 1
  host.frame.ZoomIndex = 1;
  nav.UpdateConfig(1);
  ASSERT_NE(nav.ExpectedSize, nav.CaptureSize);
  host.log.clear();
  Lay();
  const gdi::Point before = nav.PanLocation;
  nav.EvHScroll(kSbThumbTrack, 100);
  nav.EvVScroll(kSbLineRight, 0);
  nav.EvRButtonDblClk(kCtrl, CaptureCentre());
  EXPECT_EQ(nav.PanLocation, before);
  EXPECT_TRUE(host.log.empty());
  EXPECT_TRUE(nav.Layout(256, 205).Pending);  // drawn dashed
}

TEST_F(Nav, KeysMoveOnlyWithCtrl) {
  Start();
  struct Case {
    int key, modifier, result;
    gdi::Point moved;
  } cases[] = {
      {0x25, 0x11, 0, {-2, 0}}, {0x27, 0x11, 0, {2, 0}}, {0x26, 0x11, 0, {0, -2}}, {0x28, 0x11, 0, {0, 2}},
      {0x25, 0, 0, {0, 0}},     {0x24, 0x11, 0, {0, 0}}, {0x23, 0, 0, {0, 0}},     {0x41, 0x11, 1, {0, 0}},
  };
  for (const Case& c : cases) {
    const gdi::Point before = nav.PanLocation;
    EXPECT_EQ(nav.CcVirtualKey(c.key | (c.modifier << 16)), c.result) << c.key;
    EXPECT_EQ(nav.PanLocation.x - before.x, c.moved.x) << c.key;
    EXPECT_EQ(nav.PanLocation.y - before.y, c.moved.y) << c.key;
  }
}

// A zoom table or camera record with a binning shift beyond any sensor is read as the largest
// shift the navigator takes (16), and geometry anywhere in the int range is laid out, scrolled
// and zoomed without overflow (the sanitizer build checks every step).
TEST_F(Nav, HugeBinningShiftsAndExtremeGeometryAreBoundedWithoutOverflow) {
  host.forcedShift = 40;
  host.camera.Resolution = 40;
  host.display.Origin = 0;
  host.display.ManualOrigin = {640, 480};
  nav.CcUpdateConfig(CC_UPDATE_CAMERA);
  nav.CcUpdateConfig(CC_UPDATE_DISPLAY);
  nav.UpdateConfig(1);
  // 160 x 128 frame pixels of 2^16 sensor pixels each; a line of 2^16.
  EXPECT_EQ(nav.CaptureResolution, 16);
  EXPECT_EQ(nav.CameraResolution, 16);
  EXPECT_EQ(nav.ZoomSize, (gdi::Point{160 * 65536, 128 * 65536}));
  EXPECT_EQ(port.caption, "160 X 128 X 65536");
  EXPECT_EQ(nav.Line, 65536);
  // Far wider than the sensor: one scroll step, and the window stays at the sensor's start.
  EXPECT_EQ(port.hRange, (std::pair<int, int>{0, 1}));
  nav.EvHScroll(kSbPageRight, 0);
  EXPECT_EQ(nav.PanLocation.x, 0);
  PanZoomPicture p = nav.Layout(256, 205);
  EXPECT_LE(p.CaptureRect.right, 4 * 256 + 20);
  // The origin lies inside the (huge) capture window, near its left edge.
  EXPECT_EQ(p.OriginMark.left + 2, p.CaptureRect.left);

  struct Case {
    DRAPoint loc, size, manual;
    int hStart, hSize, shift;
  } cases[] = {
      {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MAX, INT_MIN}, INT_MIN, INT_MAX, 16},
      {{INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}, {INT_MIN, INT_MAX}, INT_MAX, INT_MAX, 16},
      {{INT_MAX - 1, 0}, {640, 480}, {640, -2147483647 - 1}, 0, 640, 31},
      {{0, INT_MIN}, {1, 1}, {INT_MAX, INT_MAX}, INT_MIN, INT_MIN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.loc.x) + "," + std::to_string(c.size.x) + " shift " + std::to_string(c.shift));
    host.forcedShift = c.shift;
    host.camera.Resolution = c.shift;
    host.special.HorizontalStart = host.special.VerticalStart = c.hStart;
    host.special.HorizontalSize = host.special.VerticalSize = c.hSize;
    host.capture.CaptureLoc = host.frame.CaptureLoc = c.loc;
    host.capture.CaptureSize = host.frame.CaptureSize = c.size;
    host.display.ManualOrigin = c.manual;
    nav.CcUpdateConfig(CC_UPDATE_CAMERA);
    nav.CcUpdateConfig(CC_UPDATE_DISPLAY);
    nav.UpdateConfig(1);
    EXPECT_LE(nav.CaptureResolution, 16);
    for (int code : {kSbLineLeft, kSbLineRight, kSbPageLeft, kSbPageRight}) {
      nav.EvHScroll(code, 0);
      nav.EvVScroll(code, 0);
    }
    nav.EvHScroll(kSbThumbTrack, INT_MAX);
    nav.EvVScroll(kSbThumbTrack, INT_MIN);
    p = nav.Layout(256, 205);
    EXPECT_GE(p.OriginMark.left, -2);
    EXPECT_LE(p.OriginMark.right, 256 + 2);
    nav.EvRButtonDblClk(kCtrl, CaptureCentre());
    nav.EvRButtonDblClk(0, CaptureCentre());
    p = nav.Layout(256, 205);
    nav.EvRButtonDblClk(0, gdi::Point{-1, -1});
    nav.Layout(256, 205);
  }
}

// ---- Display zoom and the order of the messages -----------------------------------------------------

TEST_F(Nav, EveryDisplayZoomChangeSendsRectPanZoomInThatOrder) {
  struct Step {
    const char* what;
    std::vector<std::string> expected;
  };
  host.log.clear();
  nav.UpdateConfig(1);  // a valid frame: its geometry goes to the settings, then the messages
  EXPECT_EQ(host.log, (std::vector<std::string>{"SetPanAndZoom 640,384 z2", "RECT 160,128", "PAN 0,0", "ZOOM 0,0"}));
  host.log.clear();
  nav.UpdateConfig(99);  // no such frame: only the messages
  EXPECT_EQ(host.log, (std::vector<std::string>{"RECT 160,128", "PAN 0,0", "ZOOM 0,0"}));
  host.log.clear();
  nav.UpdateConfig();  // the settings' geometry: always to the settings
  EXPECT_EQ(host.log, (std::vector<std::string>{"SetPanAndZoom 640,384 z2", "RECT 160,128", "PAN 0,0", "ZOOM 0,0"}));

  Lay();
  host.log.clear();
  nav.EvRButtonDblClk(0, CaptureCentre());  // into level 1 about the frame's centre
  EXPECT_EQ(host.log, (std::vector<std::string>{"RECT 80,64", "PAN 40,32", "ZOOM 1,0"}));
  EXPECT_TRUE(port.hEnabled);
  EXPECT_EQ(port.hRange, (std::pair<int, int>{0, 80}));

  host.log.clear();
  nav.EvHScroll(kSbThumbTrack, 200);  // at a display zoom the bars move the displayed part
  EXPECT_EQ(host.log, (std::vector<std::string>{"RECT 80,64", "PAN 80,32", "ZOOM 1,0"}));
  host.log.clear();
  nav.EvVScroll(kSbPageLeft, 0);
  EXPECT_EQ(host.log, (std::vector<std::string>{"RECT 80,64", "PAN 80,24", "ZOOM 1,0"}));

  Lay();
  host.log.clear();
  nav.EvRButtonDblClk(0, gdi::Point{0, 0});  // outside the displayed part: out to level 0
  EXPECT_EQ(host.log, (std::vector<std::string>{"RECT 160,128", "PAN 0,0", "ZOOM 0,0"}));
  EXPECT_EQ(nav.SPZRect, (gdi::Rect{0, 0, 160, 128}));
  EXPECT_TRUE(port.hEnabled);  // the camera scroll bars are back, panning the camera
  EXPECT_EQ(port.hRange, (std::pair<int, int>{0, 960}));
}

TEST_F(Nav, ZoomingInCentresOnTheCursorAndStopsAtFifteenPixels) {
  host.display.Cursors = 1;
  host.hasCursor = true;
  host.cursor = {300, 200};  // on the view's 320 x 256 frame: (150, 100) of this 160 x 128 capture
  host.cursorFrame = {320, 256};
  TPanZoomNav n(host, port);
  n.UpdateConfig(1);
  n.Layout(256, 205);
  const gdi::Rect r = n.CaptureRect;
  n.EvRButtonDblClk(0, gdi::Point{r.left + 1, r.top + 1});
  // Size 80 x 64 about (150, 100), pushed back inside the frame.
  EXPECT_EQ(n.SPZRect, (gdi::Rect{80, 64, 160, 128}));
  struct Level {
    int level, w, h;
  } levels[] = {{2, 40, 32}, {3, 20, 16}, {3, 20, 16}, {3, 20, 16}};  // 10 x 8 is refused
  for (const Level& l : levels) {
    n.Layout(256, 205);
    const gdi::Rect d = n.SPZDisplayRect;
    n.EvRButtonDblClk(0, gdi::Point{(d.left + d.right) / 2, (d.top + d.bottom) / 2});
    EXPECT_EQ(n.SPZResolution, l.level);
    EXPECT_EQ(n.SPZRect.right - n.SPZRect.left, l.w);
    EXPECT_EQ(n.SPZRect.bottom - n.SPZRect.top, l.h);
    // Centred on the cursor, within the frame.
    const int left = std::max(0, std::min(150 - l.w / 2, 160 - l.w));
    const int top = std::max(0, std::min(100 - l.h / 2, 128 - l.h));
    EXPECT_EQ(n.SPZRect.left, left);
    EXPECT_EQ(n.SPZRect.top, top);
  }
}

TEST_F(Nav, AtLevelZeroADoubleClickOutsideTheCaptureWindowDoesNothing) {
  Start();
  nav.EvRButtonDblClk(0, gdi::Point{0, 200});
  nav.EvRButtonDblClk(kCtrl, gdi::Point{0, 200});
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(nav.SPZResolution, 0);
}

TEST_F(Nav, ASmallerCaptureLowersTheDisplayZoomToFifteenPixels) {
  Start();
  nav.SPZResolution = 3;  // 20 x 16 of 160 x 128
  nav.SPZCalcRect(false);
  nav.SetCaptureSize(80, 64);  // level 3 would be 10 x 8
  EXPECT_EQ(nav.SPZResolution, 2);
  EXPECT_EQ(nav.SPZRect.right - nav.SPZRect.left, 20);
  EXPECT_EQ(nav.SPZRect.bottom - nav.SPZRect.top, 16);
  EXPECT_LE(nav.SPZRect.right, 80);
  EXPECT_LE(nav.SPZRect.bottom, 64);
}

// ---- Settings notices ---------------------------------------------------------------------------

TEST_F(Nav, ANewSensorWindowRebuildsTheSensorAndResizesTheWindow) {
  Start();
  nav.CcUpdateConfig(CC_UPDATE_CAMERA_SPECIAL);
  EXPECT_EQ(port.resizes, 0);
  host.special.HorizontalStart = 64;
  host.special.HorizontalSize = 1024;
  nav.CcUpdateConfig(CC_UPDATE_CAMERA_SPECIAL);
  EXPECT_EQ(port.resizes, 1);
  EXPECT_EQ(nav.Detector, (gdi::Rect{64, 0, 1088, 1024}));
}

TEST_F(Nav, AnUnchangedCaptureOnlyUpdatesTheBarsAndNotDuringADrag) {
  Start();
  port.caption.clear();
  port.captured = true;
  nav.CcUpdateConfig(CC_UPDATE_CAPTURE);
  EXPECT_TRUE(port.caption.empty());
  port.captured = false;
  nav.CcUpdateConfig(CC_UPDATE_CAPTURE);
  EXPECT_EQ(port.caption, "160 X 128 X 2");
  EXPECT_TRUE(host.log.empty());
  host.SetZoom(DRAPoint{100, 100}, 2);  // moved elsewhere: the settings' geometry is taken
  nav.CcUpdateConfig(CC_UPDATE_CAPTURE);
  EXPECT_EQ(nav.PanLocation, (gdi::Point{100, 100}));
  EXPECT_EQ(host.log.back(), "ZOOM 0,0");
}

// ---- Picture --------------------------------------------------------------------------------------

TEST_F(Nav, CaptureRectangleAndOriginMarksFollowTheirFormulas) {
  Start();
  const int cw = 256, ch = 205;
  const PanZoomPicture p = nav.Layout(cw, ch);
  // (320 / 1280) x 236 + 20 = 79, (256 / 1024) x 185 + 20 = 66.25 -> 66; left 256 x 640 / 1280.
  EXPECT_EQ(p.CaptureRect, (gdi::Rect{128, 76, 128 + 79, 76 + 66}));
  struct Case {
    int origin;
    DRAPoint manual;
    gdi::Rect mark;
  } cases[] = {
      {1, {}, {0, 0, 5, 5}},
      {2, {}, {0, ch - 5, 5, ch}},
      {3, {}, {128, 76, 133, 81}},
      {4, {}, {128, 142 - 5, 133, 142}},
      // Inside: 79 x (800 - 640) / 320 = 39 -> 167; 66 x (512 - 384) / 256 = 33 -> 109.
      {0, {800, 512}, {165, 107, 169, 111}},
      // Left and above: (320 - 640) / 640 x 128 + 128 = 64; (192 - 384) / 384 x 76 + 76 = 38.
      {0, {320, 192}, {62, 36, 66, 40}},
      // Right and below: (1120 - 960) / 320 x (256 - 207) + 207 = 231; (896 - 640) / 384 x 63 + 142 = 184.
      {0, {1120, 896}, {229, 182, 233, 186}},
  };
  for (const Case& c : cases) {
    host.display.Origin = c.origin;
    host.display.ManualOrigin = c.manual;
    nav.CcUpdateConfig(CC_UPDATE_DISPLAY);
    const PanZoomPicture q = nav.Layout(cw, ch);
    EXPECT_TRUE(q.HasOrigin);
    EXPECT_EQ(q.OriginMark, c.mark) << "origin " << c.origin << " at " << c.manual.x << "," << c.manual.y;
  }
}

TEST_F(Nav, ManualOriginBesideACaptureWindowAtTheSensorEdgeStaysInTheWindow) {
  // The capture window touches the left and top edges, then the right and bottom ones; the
  // origin lies beyond them (as a stale origin after a camera change does): nothing to divide by.
  struct Case {
    DRAPoint loc;
    DRAPoint manual;
    gdi::Point centre;
  } cases[] = {
      {{0, 0}, {-50, -7}, {0, 0}},
      {{960, 768}, {5000, 4000}, {256, 205}},
      {{0, 0}, {-2000000000, 2000000000}, {0, 205}},
  };
  for (const Case& c : cases) {
    host.SetZoom(c.loc, 2);
    host.frame = host.capture;
    host.display.Origin = 0;
    host.display.ManualOrigin = c.manual;
    nav.CcUpdateConfig(CC_UPDATE_DISPLAY);
    nav.UpdateConfig(1);
    const PanZoomPicture p = nav.Layout(256, 205);
    EXPECT_EQ(p.OriginMark, (gdi::Rect{c.centre.x - 2, c.centre.y - 2, c.centre.x + 2, c.centre.y + 2}));
  }
}

TEST_F(Nav, DisplayedPartOfAFrameLargerThanANewSmallerCaptureStaysInsideTheCaptureWindow) {
  Start();
  nav.EvRButtonDblClk(0, CaptureCentre());  // level 1: 80 x 64 of the 160 x 128 frame
  // The settings now give a capture of 80 x 64 (no frame of that size yet): the displayed part
  // is as large as the capture, nothing to move in.
  host.capture.CaptureSize = {80, 64};
  nav.Capture = host.capture;
  PanZoomPicture p = nav.Layout(256, 205);
  EXPECT_TRUE(p.DisplayZoom);
  EXPECT_GE(p.SPZDisplayRect.left, p.CaptureRect.left);
  EXPECT_GE(p.SPZDisplayRect.top, p.CaptureRect.top);
  EXPECT_LE(p.SPZDisplayRect.right, p.CaptureRect.right);
  EXPECT_LE(p.SPZDisplayRect.bottom, p.CaptureRect.bottom);
  host.capture.CaptureSize = {40, 32};  // smaller still: no negative room either
  nav.Capture = host.capture;
  p = nav.Layout(256, 205);
  EXPECT_LE(p.SPZDisplayRect.right, p.CaptureRect.right);
  EXPECT_LE(p.SPZDisplayRect.bottom, p.CaptureRect.bottom);
}

TEST_F(Nav, DisplayedPartIsPlacedByItsFormula) {
  Start();
  nav.EvRButtonDblClk(0, CaptureCentre());
  nav.EvHScroll(kSbThumbTrack, 20);  // SPZRect (20, 32, 100, 96)
  const PanZoomPicture p = nav.Layout(256, 205);
  const int rw = 79, rh = 66;
  const int dh = static_cast<int>(64.0 / 128 * (rh - 20) + 20);  // 43
  const int dw = dh * 80 / 64;                                     // 53
  const int left = static_cast<int>((rw - dw) * 20.0 / (160 - 80) + 128 + 0.5);
  const int top = static_cast<int>((rh - dh) * 32.0 / (128 - 64) + 76 + 0.5);
  EXPECT_EQ(p.SPZDisplayRect, (gdi::Rect{left, top, left + dw, top + dh}));
  EXPECT_EQ(nav.CursorAt(gdi::Point{left + 1, top + 1}), kCursorInCapture);
  EXPECT_EQ(nav.CursorAt(gdi::Point{129, 77}), kCursorCaptureNotShown);
  EXPECT_EQ(nav.CursorAt(gdi::Point{1, 1}), kCursorOutside);
}

TEST_F(Nav, PictureMatchesTheGoldenFile) {
  host.display.Origin = 0;
  host.display.ManualOrigin = {320, 900};
  host.misc.PanZoom = true;
  TPanZoomNav n(host, port);
  n.UpdateConfig(1);
  n.Layout(256, 205);
  const gdi::Rect r = n.CaptureRect;
  n.EvRButtonDblClk(0, gdi::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  gdi::Bitmap8 b(256, 205);
  gdi::RgbQuad colours[256];
  PanZoomColours(colours);
  b.SetColours(colours);
  DrawPanZoom(b, n.Layout(256, 205));

  testing::ExpectGolden(b, std::string(DRA_PANZOOM_GOLDEN_DIR) + "/panzoom_zoomed.bmp");
}

}  // namespace
}  // namespace dra::views
