// The settings dialogs of the Options menu through the hub's menu commands: what they show,
// their enabling rules, and that OK applies what the user changed through the hub's setters.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QWidget>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "app/dialogs/aprtrdlg.h"
#include "app/dialogs/camerdlg.h"
#include "app/dialogs/camspdlg.h"
#include "app/dialogs/captrdlg.h"
#include "app/dialogs/controls/spin.h"
#include "app/dialogs/compdilg.h"
#include "app/dialogs/dsplydlg.h"
#include "app/engine/acquire/usbcamera.h"
#include "app/engine/compute/results.h"
#include "platform/devices/camlib.h"
#include "platform/devices/realcam.h"
#include "platform/ui/application.h"
#include "platform/devices/simcam.h"
#include "platform/testing/testenv.h"
#include "platform/base/engnota.h"
#include "platform/base/queue.h"
#include "platform/base/scripted_services.h"
#include "app/dialogs/tests/dialogs_fixture.h"
#include "app/engine/settings/range.h"
#include "app/engine/settings/units.h"

namespace {

using dialogtest::Dialogs;
using dra::ui::ScriptedUser;
using hubtest::Copy;

// Collects every string of the list control with this id in the dialog now shown. If the item is
// not a ListControl, the result is empty, so an expected non-empty list fails as a mismatch.
std::vector<std::string> Items(ScriptedUser& u, int id) {
  std::vector<std::string> v;
  if (auto* l = dynamic_cast<dra::ui::ListControl*>(u.Current().Item(id)))
    for (int i = 0; i < l->GetCount(); ++i) v.push_back(l->GetString(i));
  return v;
}
// Returns -2 when the item is not a ListControl. This keeps it apart from -1, which the checks
// below read as a list with no selection.
int Sel(ScriptedUser& u, int id) {
  auto* l = dynamic_cast<dra::ui::ListControl*>(u.Current().Item(id));
  return l ? l->GetSelIndex() : -2;
}
// Dereferences the item directly, so the id must name an item of the dialog currently shown.
bool Enabled(ScriptedUser& u, int id) { return u.Current().Item(id)->IsEnabled(); }
// Gives false both for an unticked box and for an item that is not a CheckBox. Any nonzero
// GetCheck counts as ticked.
bool Checked(ScriptedUser& u, int id) {
  auto* b = dynamic_cast<dra::ui::CheckBox*>(u.Current().Item(id));
  return b && b->GetCheck() != 0;
}
// Formats through the same EngNotation the dialogs use, with a 32-byte buffer. Expected texts are
// built here rather than written out, so they follow the notation's rounding and digits.
std::string Eng(double v) {
  char buf[32];
  return EngNotation(v, buf);
}
// Gives the camera dialog's text for a listed frame format, for comparison with what the format
// list shows.
std::string FormatTextOf(const LUCAM_FRAME_FORMAT& f) { return CameraDialog::FormatText(f); }
// Lists the byte offsets at which two objects differ. It only feeds failure messages, pointing at
// the field that changed. Padding bytes are compared as well.
template <class T>
std::vector<size_t> Diff(const T& a, const T& b) {
  std::vector<size_t> v;
  for (size_t i = 0; i < sizeof a; ++i)
    if (reinterpret_cast<const char*>(&a)[i] != reinterpret_cast<const char*>(&b)[i]) v.push_back(i);
  return v;
}
// Compares whole objects byte by byte with memcmp. Padding takes part, so two records that are
// equal field by field still compare equal only if their padding bytes match too.
template <class T>
bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// --- Beam Display ------------------------------------------------------------------------

TEST(DisplayRules, UpperThresholdShownForTheStoredValue) {
  // Stored 0 shows the top pixel value, maxPixel - 1 (4096 gives 4095). A positive value shows the
  // same: 12 with 256 gives 255. A negative value shows its magnitude, -3000 gives 3000, capped at
  // maxPixel - 1: -5000 and -4096 give 4095. -4095.7 also shows 4095.
  struct {
    double stored;
    int maxPixel;
    int shown;
  } cases[] = {{0, 4096, 4095}, {12, 256, 255}, {-3000, 4096, 3000}, {-5000, 4096, 4095}, {-4096, 4096, 4095},
               {-4095.7, 4096, 4095}, {-1, 16384, 1}};
  // Streams the stored value so a failing row can be identified.
  for (const auto& c : cases) EXPECT_EQ(DisplayDialog::ShownUpperThreshold(c.stored, c.maxPixel), c.shown) << c.stored;
}

TEST(DisplayRules, WireDensitiesHalveDownToSixteenColumns) {
  // Each entry halves both sides while the width stays at least 16. 1280 x 1024 gives 640 x 512,
  // 320 x 256, 160 x 128, 80 x 64, 40 x 32 and 20 x 16, seven in all. A width of exactly 16 gives
  // a single entry, and 15 gives none.
  const auto v = DisplayDialog::WireDensities(1280, 1024);
  ASSERT_EQ(v.size(), 7u);
  EXPECT_EQ(v.front(), "1280 X 1024");
  EXPECT_EQ(v[1], "640 X 512");
  EXPECT_EQ(v.back(), "20 X 16");
  EXPECT_EQ(DisplayDialog::WireDensities(16, 12), std::vector<std::string>{"16 X 12"});
  EXPECT_TRUE(DisplayDialog::WireDensities(15, 480).empty());
}

TEST(DisplayRules, ThreeDBoxesTruthTable) {
  // contour, wire, surface, focus on wire -> wire, surface, enabled. Without contour the wire
  // frame is all the 3D view draws (it never draws the surface): it stays checked.
  struct {
    // The inputs, in order: contour, wire frame, surface, and whether the focus is on the
    // wire-frame box.
    bool c, w, s, f;
    // The settled wire frame and surface boxes, and whether the two are enabled.
    bool ww, ws, en;
  } rows[] = {
      {false, false, false, false, true, false, false}, {false, true, false, false, true, false, false},
      {false, false, true, false, true, false, false},  {false, true, true, true, true, false, false},
      {false, true, true, false, true, false, false},   {true, false, false, false, false, false, true},
      {true, true, false, true, true, false, true},     {true, false, true, false, false, true, true},
      {true, true, true, true, true, false, true},      {true, true, true, false, false, true, true},
  };
  // Rows with contour on show the two boxes as exclusive, with the focus deciding. Wire, surface
  // and focus on wire keep the wire frame; the same without focus keeps the surface. Without
  // contour, every row gives the wire frame ticked, the surface off and both disabled.
  for (const auto& r : rows) {
    const auto b = DisplayDialog::Settle3D(r.c, r.w, r.s, r.f);
    EXPECT_EQ(b.wireFrame, r.ww) << r.c << r.w << r.s << r.f;
    EXPECT_EQ(b.surface, r.ws) << r.c << r.w << r.s << r.f;
    EXPECT_EQ(b.enabled, r.en) << r.c << r.w << r.s << r.f;
  }
}

// Beam Display dialog checks that need the camera's pixel depth or a count of display notices.
class DisplayDlg : public Dialogs {
 protected:
  // Changes only PixelBits through the hub, then pumps the client so the change has settled before
  // a dialog opens.
  void SetBits(int bits) {
    DRACameraStruct cam = hub->GetCamera();
    cam.PixelBits = bits;
    hub->SetCamera(cam);
    client.Pump();
  }
  // Counts the CC_UPDATE_DISPLAY notices the client has received.
  size_t Notices() const { return client.Numbers(CC_UPDATE_DISPLAY, CC_UPDATE_DISPLAY).size(); }
};

TEST_F(DisplayDlg, OkWithoutEditsKeepsTheRecordAlsoTheAutomaticThresholdOnDeepCameras) {
  // Each depth shows the automatic threshold as (1 << bits) - 1, for example 4095 at 12 bits. OK
  // must then leave the record byte for byte as it was, so the shown maximum must not be written
  // back as a user threshold.
  for (int bits : {8, 12, 14, 16}) {
    SetBits(bits);
    DRADisplayStruct d = hub->GetDisplay();
    d.UpperThreshold = 0;  // automatic
    d.WireFrame = true;    // as the 3D rule leaves it
    // This value has more digits than the notation shows, so an untouched lower threshold must not
    // be re-read from its rounded text.
    d.LowerThreshold = 3.14159;
    hub->SetDisplay(d);
    const DRADisplayStruct before = hub->GetDisplay();
    // Opens the dialog with id 16000 and runs the script inside it. The record is read again once
    // the dialog has closed.
    Open(16000, [&](ScriptedUser& u) {
      EXPECT_EQ(u.Text(16014), Eng((1 << bits) - 1)) << bits;
      u.Ok();
    });
    const DRADisplayStruct after = hub->GetDisplay();
    // On failure, the message names the depth, the stored upper threshold and the offsets of the
    // differing bytes.
    EXPECT_TRUE(SameBytes(after, before)) << bits << " upper " << Copy(after.UpperThreshold) << " differs at "
                                          << ::testing::PrintToString(Diff(after, before));
  }
}

TEST_F(DisplayDlg, ATypedUpperThresholdIsStoredNegatedAndALowerOneAsTyped) {
  // At 12 bits a typed 3000 lies below the automatic 4095. It is stored as -3000, the negative
  // form that marks a user value, while the lower threshold is stored as typed.
  SetBits(12);
  Open(16000, [](ScriptedUser& u) {
    u.Type(16014, "3000");
    u.Type(16006, "20");
    u.Ok();
  });
  EXPECT_EQ(Copy(hub->GetDisplay().UpperThreshold), -3000.0);
  EXPECT_EQ(Copy(hub->GetDisplay().LowerThreshold), 20.0);
  // Applying the record must raise at least one display notice.
  EXPECT_GE(Notices(), 1u);
  // A user threshold opens as itself and stays as it is.
  Open(16000, [](ScriptedUser& u) {
    EXPECT_EQ(u.Text(16014), Eng(3000));
    u.Ok();
  });
  EXPECT_EQ(Copy(hub->GetDisplay().UpperThreshold), -3000.0);
}

// The factor is the first ratio divided by the pixel area, times 100: (2 / 4) / (5 x 10) x 100 =
// 1. With PixelHScale 2.5 it becomes 0.5 / 25 x 100 = 2. The stored lower 10 then shows as 20, and
// the automatic 8-bit 255 shows as 510.
TEST_F(DisplayDlg, DensityUnitsScaleTheShownThresholdsAndTheSpinStep) {
  SetBits(8);
  hub->SetComputations(2.0, 4.0, 0);
  DRACameraStruct cam = hub->GetCamera();
  cam.PixelHScale = 5;
  cam.PixelVScale = 10;
  cam.PixelUnits = 2;  // mm: per cm², factor 100
  hub->SetCamera(cam);
  DRADisplayStruct d = hub->GetDisplay();
  d.LowerThreshold = 10;
  hub->SetDisplay(d);
  client.Pump();
  // Checks the arithmetic at factor 1 before the scale change doubles it.
  const double factor = (2.0 / 4.0) / (5.0 * 10.0) * 100.0;  // 1.0 per count
  ASSERT_DOUBLE_EQ(factor, 1.0);
  cam.PixelHScale = 2.5;  // factor 2
  hub->SetCamera(cam);
  client.Pump();
  Open(16000, [](ScriptedUser& u) {
    EXPECT_EQ(u.Text(16006), Eng(20));
    EXPECT_EQ(u.Text(16014), Eng(510));  // 255 x 2
    // The spin steps by the factor, 20 to 22. On OK the value is divided back: 22 / 2 = 11.
    u.Spin(16041, 1);
    EXPECT_EQ(u.Text(16006), Eng(22));
    u.Ok();
  });
  EXPECT_DOUBLE_EQ(Copy(hub->GetDisplay().LowerThreshold), 11.0);
  EXPECT_DOUBLE_EQ(Copy(hub->GetDisplay().UpperThreshold), 0.0) << "the upper text was not touched";
}

// BeamColors 4 is Green in the six-entry 3D list. Clicking 16009 shows the four 2D entries with
// nothing selected, since Green is not among them. Clicking 16010 brings back the 3D list with
// Green still at index 4.
TEST_F(DisplayDlg, BeamViewRadiosMoveTheThreeDColoursAndANoSelectionKeepsTheColours) {
  DRADisplayStruct d = hub->GetDisplay();
  d.BeamView2D = false;
  d.BeamColors = 4;  // Green
  hub->SetDisplay(d);
  Open(16000, [](ScriptedUser& u) {
    EXPECT_EQ(Items(u, 16003).size(), 6u);
    EXPECT_EQ(u.Text(16003), "Green");
    u.Click(16009);
    EXPECT_EQ(Items(u, 16003), (std::vector<std::string>{"Color Bands", "Color Continuous", "Gray Scale", "User Palette"}));
    EXPECT_EQ(Sel(u, 16003), -1);
    u.Click(16010);
    EXPECT_EQ(Items(u, 16003).back(), "Yellow");
    EXPECT_EQ(Items(u, 16003)[4], "Green");
    // Back on 2D with no selection, OK must still store a valid colour: the kept 4 rather than -1.
    u.Click(16009);
    u.Ok();
  });
  // The kept Green becomes Color Continuous by the hub's rule for 2D views; never -1.
  EXPECT_EQ(Copy(hub->GetDisplay().BeamColors), 1);
  EXPECT_TRUE(Copy(hub->GetDisplay().BeamView2D));
}

// The scale list offers one entry per power of two up to a limit set by the depth: 12 bits gives
// five, x1 to x16, and 6 bits only x1 and x2. Auto always comes last.
TEST_F(DisplayDlg, ZScaleListByPixelBitsAndAutoKeepsTheFixedScale) {
  SetBits(12);
  DRADisplayStruct d = hub->GetDisplay();
  d.ScaleType = d.Scale = 2;
  hub->SetDisplay(d);
  Open(16000, [](ScriptedUser& u) {
    EXPECT_EQ(Items(u, 16012), (std::vector<std::string>{" x1 ", " x2 ", " x4 ", " x8 ", " x16 ", "Auto"}));
    // Picking Auto stores ScaleType 5 and leaves Scale at its fixed 2.
    u.Select(16012, 5);
    u.Ok();
  });
  EXPECT_EQ(Copy(hub->GetDisplay().ScaleType), 5);
  EXPECT_EQ(Copy(hub->GetDisplay().Scale), 2);
  SetBits(6);
  Open(16000, [](ScriptedUser& u) {
    EXPECT_EQ(Items(u, 16012), (std::vector<std::string>{" x1 ", " x2 ", "Auto"}));
    EXPECT_EQ(u.Text(16012), "Auto");
    // At 6 bits, index 1 (x2) stores both ScaleType and Scale as 1, so the fixed scale follows the
    // list index.
    u.Select(16012, 1);
    u.Ok();
  });
  EXPECT_EQ(Copy(hub->GetDisplay().ScaleType), 1);
  EXPECT_EQ(Copy(hub->GetDisplay().Scale), 1);
}

TEST_F(DisplayDlg, LiveVideoLocksTheViewAndAutoGaussIsRefusedWithReferenceSubtract) {
  // CaptureMethod 3 is Live Video in the capture method list. Together with reference subtract it
  // locks the view radios and makes Auto Gauss refused.
  DRACaptureStruct cap = hub->GetCapture();
  cap.CaptureMethod = 3;
  cap.ReferenceSubtract = true;
  cap.ReferenceSource = 0;
  hub->SetCapture(cap);
  client.Pump();
  // The refusal box is answered OK. Its text must match this message.
  services->ExpectMessageBox("Auto Gauss is not allowed when Reference Subtract is enabled.", dra::IDOK);
  Open(16000, [](ScriptedUser& u) {
    EXPECT_FALSE(Enabled(u, 16009));
    EXPECT_FALSE(Enabled(u, 16010));
    u.Select(16027, 2);
    // After the refusal the selection does not return to the stored 0 but settles on 1, and OK
    // stores that 1.
    EXPECT_EQ(Sel(u, 16027), 1);
    u.Ok();
  });
  EXPECT_EQ(Copy(hub->GetDisplay().ReferenceSource), 1);
}

TEST_F(DisplayDlg, ContourRulesTheWireFrameAndSurfaceBoxes) {
  DRADisplayStruct d = hub->GetDisplay();
  d.Contour = true;
  d.WireFrame = true;
  d.Surface = false;
  hub->SetDisplay(d);
  Open(16000, [](ScriptedUser& u) {
    EXPECT_TRUE(Enabled(u, 16022));
    // With contour on, unticking the wire frame leaves both 3D boxes off.
    u.Click(16022);  // wire frame off, surface off: stays off while Contour is on
    EXPECT_FALSE(Checked(u, 16022));
    // Turning contour off forces the wire frame on, because without contour it is all the 3D view
    // draws. The box is greyed so it cannot be cleared.
    u.Click(16021);  // contour off: wire frame on and disabled
    EXPECT_TRUE(Checked(u, 16022));
    EXPECT_FALSE(Enabled(u, 16022));
    u.Ok();
  });
  EXPECT_FALSE(Copy(hub->GetDisplay().Contour));
  EXPECT_TRUE(Copy(hub->GetDisplay().WireFrame));
}

// While the dialog is open the display record changes under it (a controller's DIS): each control
// the person has not touched takes the value in force, one the person changed keeps the person's,
// and OK writes what the dialog shows: the person's changes over the record in force. Cancel
// writes nothing.
TEST_F(DisplayDlg, AnOpenDialogShowsWhatIsInForceAndOkWritesWhatItShows) {
  using Person = std::function<void(ScriptedUser&)>;
  // One scenario: the person's actions, a change to the record made while the dialog is open, what
  // the dialog must then show, and what the record must hold once it has closed.
  struct Case {
    const char* name;
    // True opens the dialog on the 3D view, false on the 2D view.
    bool open3D;
    Person before;                             // the person, before the change
    std::function<void(DRADisplayStruct&)> change;  // made while the dialog is open
    Person shows;                              // what the dialog shows then
    Person after;                              // the person, after it (Ok or Cancel last)
    std::function<void(const DRADisplayStruct&)> want;
  };
  // For cases in which the person does nothing before the change.
  const Person nothing = [](ScriptedUser&) {};
  const Case cases[] = {
      {"untouched controls follow", false, nothing,
       [](DRADisplayStruct& d) {
         d.Grid = true;
         d.Cursors = 3;
         d.Rotate = 45;
       },
       [](ScriptedUser& u) {
         EXPECT_TRUE(Checked(u, 16019)) << "a ticked Grid shows ticked";
         EXPECT_EQ(Sel(u, 16025), 3);
         EXPECT_EQ(u.Text(16011), "45");
       },
       [](ScriptedUser& u) { u.Ok(); },
       [](const DRADisplayStruct& d) {
         EXPECT_TRUE(Copy(d.Grid));
         EXPECT_EQ(Copy(d.Cursors), 3);
         EXPECT_EQ(Copy(d.Rotate), 45);
       }},
      {"opened on 3D, the 2D view shown; the person's 3D taken", true, nothing,
       [](DRADisplayStruct& d) { d.BeamView2D = true; },
       [](ScriptedUser& u) {
         EXPECT_TRUE(Checked(u, 16009));
         EXPECT_FALSE(Checked(u, 16010));
         EXPECT_EQ(Items(u, 16003).size(), 4u) << "no 3D colours in the 2D view";
       },
       [](ScriptedUser& u) {
         u.Click(16010);
         EXPECT_EQ(Items(u, 16003).size(), 6u);
         u.Ok();
       },
       [](const DRADisplayStruct& d) { EXPECT_FALSE(Copy(d.BeamView2D)); }},
      {"opened on 2D, the 3D view shown; the person's 2D taken", false, nothing,
       [](DRADisplayStruct& d) { d.BeamView2D = false; },
       [](ScriptedUser& u) {
         EXPECT_TRUE(Checked(u, 16010));
         EXPECT_EQ(Items(u, 16003).size(), 6u) << "the 3D colours offered";
       },
       [](ScriptedUser& u) {
         u.Click(16009);
         u.Ok();
       },
       [](const DRADisplayStruct& d) { EXPECT_TRUE(Copy(d.BeamView2D)); }},
      {"touched controls keep the person's values", false,
       [](ScriptedUser& u) {
         u.Select(16025, 2);
         u.Type(16011, "30");
       },
       [](DRADisplayStruct& d) {
         d.Cursors = 3;
         d.Rotate = 45;
         d.Tilt = 20;
       },
       [](ScriptedUser& u) {
         EXPECT_EQ(Sel(u, 16025), 2);
         EXPECT_EQ(u.Text(16011), "30");
         EXPECT_EQ(u.Text(16015), "20");
       },
       [](ScriptedUser& u) { u.Ok(); },
       [](const DRADisplayStruct& d) {
         EXPECT_EQ(Copy(d.Cursors), 2);
         EXPECT_EQ(Copy(d.Rotate), 30);
         EXPECT_EQ(Copy(d.Tilt), 20);
       }},
      {"a control the person set to the controller's value keeps it", false,
       [](ScriptedUser& u) { u.Click(16019); }, [](DRADisplayStruct& d) { d.Grid = true; },
       [](ScriptedUser& u) { EXPECT_TRUE(Checked(u, 16019)); }, [](ScriptedUser& u) { u.Ok(); },
       [](const DRADisplayStruct& d) { EXPECT_TRUE(Copy(d.Grid)); }},
  };
  // Each case starts from the same record: the view chosen by open3D and Grid, Cursors, Rotate and
  // Tilt at zero. A case's outcome therefore cannot leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DRADisplayStruct start = hub->GetDisplay();
    start.BeamView2D = !c.open3D;
    start.Grid = false;
    start.Cursors = 0;
    start.Rotate = start.Tilt = 0;
    hub->SetDisplay(start);
    client.Pump();
    // The order matters. The person acts first, the record changes under the dialog, and only the
    // pump lets the dialog see the change before it is checked and closed.
    Open(16000, [&](ScriptedUser& u) {
      c.before(u);
      DRADisplayStruct d = hub->GetDisplay();
      c.change(d);
      hub->SetDisplay(d);
      client.Pump();  // the dialog's loop comes round
      c.shows(u);
      c.after(u);
    });
    // Checked after the dialog has closed, on the record as the hub holds it.
    c.want(hub->GetDisplay());
  }

  // Cancel: the controller's change stays, nothing of the person's is written.
  DRADisplayStruct controllers{};
  // The person ticks the grid box and picks a cursor. Then a controller changes Cursors, and the
  // record in force is captured before Cancel.
  Open(16000, [&](ScriptedUser& u) {
    u.Click(16019);
    u.Select(16025, 1);
    DRADisplayStruct d = hub->GetDisplay();
    d.Cursors = 3;
    hub->SetDisplay(d);
    client.Pump();
    controllers = hub->GetDisplay();
    u.Cancel();
  });
  // After Cancel the hub must hold exactly the controller's record, none of the person's edits.
  EXPECT_TRUE(SameBytes(hub->GetDisplay(), controllers));
  EXPECT_EQ(Notices(), 1u) << "the controller's notice alone";
}

// A change that comes while a handler of the dialog waits in a box (the Auto Gauss refusal) is
// shown once that handler has ended: nothing the handler works on is replaced under it.
TEST_F(DisplayDlg, AChangeWhileAHandlersBoxIsOpenIsShownWhenTheHandlerEnds) {
  // Reference subtract on makes choosing Auto Gauss raise a refusal box. That box gives the window
  // during which the change arrives.
  DRACaptureStruct cap = hub->GetCapture();
  cap.ReferenceSubtract = true;
  hub->SetCapture(cap);
  DRADisplayStruct start = hub->GetDisplay();
  start.Grid = false;
  start.ReferenceSource = 0;
  hub->SetDisplay(start);
  client.Pump();
  // A separate scripted services object whose unmet or unexpected boxes are reported as test
  // failures.
  dra::ScriptedServices boxes([](const std::string& why) { ADD_FAILURE() << why; });
  boxes.ExpectMessageBox("Auto Gauss is not allowed", dra::IDOK);
  // Starts true, so the expectation below also fails if the in-box callback never runs.
  bool gridInBox = true;
  Open(16000, [&](ScriptedUser& u) {
    // Runs while the refusal box is open. It changes Grid, pumps the queue as the box's own loop
    // would, and records what the grid box shows at that moment.
    boxes.WhileNextBoxIsOpen([&] {
      DRADisplayStruct d = hub->GetDisplay();
      d.Grid = true;
      hub->SetDisplay(d);
      dra::MessageQueue::Current().PumpWaitingMessages();  // the box's loop
      gridInBox = Checked(u, 16019);
    });
    u.Select(16027, 2);  // Auto Gauss, refused in a box
    EXPECT_FALSE(gridInBox) << "not under the handler";
    EXPECT_TRUE(Checked(u, 16019)) << "shown once it ended";
    EXPECT_EQ(Sel(u, 16027), 1);
    u.Ok();
  });
  EXPECT_TRUE(Copy(hub->GetDisplay().Grid));
  EXPECT_EQ(Copy(hub->GetDisplay().ReferenceSource), 1);
}

// --- Capture ------------------------------------------------------------------------------

TEST(CaptureRules, MethodListAndVideoLevels) {
  // With the first argument true, only a second argument of 4 adds Post Process; 0 does not. With
  // false and 1 it is offered too.
  const std::vector<std::string> four = {"Continuous", "Single Shot", "Block", "Live Video"};
  std::vector<std::string> five = four;
  five.push_back("Post Process");
  EXPECT_EQ(CaptureDialog::Methods(true, 0), four);
  EXPECT_EQ(CaptureDialog::Methods(true, 4), five);
  EXPECT_EQ(CaptureDialog::Methods(false, 1), five);
  // The levels run from a sixteenth to a half of the pixel range, doubling: 4096 gives 256 to
  // 2048, and 256 gives 16 to 128.
  EXPECT_EQ(CaptureDialog::VideoLevels(4096), (std::vector<std::string>{"256", "512", "1024", "2048"}));
  EXPECT_EQ(CaptureDialog::VideoLevels(256), (std::vector<std::string>{"16", "32", "64", "128"}));
}

class CaptureDlg : public Dialogs {
 protected:
  // Sets only the capture method through the hub and pumps before a dialog opens.
  void SetMethod(int m) {
    DRACaptureStruct c = hub->GetCapture();
    c.CaptureMethod = m;
    hub->SetCapture(c);
    client.Pump();
  }
};

TEST_F(CaptureDlg, MethodsEnableTheirGroups) {
  SetMethod(0);
  DRACaptureStruct c = hub->GetCapture();
  c.TriggerType = 1;
  hub->SetCapture(c);
  // The controls enabled only by Post Process, checked as a group on each method.
  const int post[] = {13044, 13040, 13041, 13038, 13042, 13030, 13031, 13043, 13029, 13032, 13005};
  Open(13000, [&](ScriptedUser& u) {
    // Not running, the list offers all five methods, Post Process included.
    EXPECT_EQ(Items(u, 13001).size(), 5u);
    EXPECT_TRUE(Enabled(u, 13001));
    EXPECT_FALSE(Enabled(u, 13004));
    EXPECT_TRUE(Enabled(u, 13010)) << "video trigger";
    for (int id : post) EXPECT_FALSE(Enabled(u, id)) << id;
    // Block is the method that enables 13003, 13004 and 13022, while the Post Process group stays
    // disabled.
    u.Select(13001, 2);  // Block
    EXPECT_TRUE(Enabled(u, 13003));
    EXPECT_TRUE(Enabled(u, 13004));
    EXPECT_TRUE(Enabled(u, 13022));
    for (int id : post) EXPECT_FALSE(Enabled(u, id)) << id;
    // Post Process enables its whole group and turns off 13004, 13007, 13075 and the video trigger
    // list.
    u.Select(13001, 4);  // Post Process
    EXPECT_FALSE(Enabled(u, 13004));
    for (int id : post) EXPECT_TRUE(Enabled(u, id)) << id;
    EXPECT_FALSE(Enabled(u, 13007));
    EXPECT_FALSE(Enabled(u, 13075));
    EXPECT_FALSE(Enabled(u, 13010));
    u.Cancel();
  });
}

TEST_F(CaptureDlg, RunningHidesPostProcessAndWithoutACameraTheMethodIsFixed) {
  // While running the method list has four entries; Post Process is gone.
  SetMethod(1);
  hub->SetRunning(true);
  Open(13000, [](ScriptedUser& u) {
    EXPECT_EQ(Items(u, 13001).size(), 4u);
    u.Cancel();
  });
  hub->SetRunning(false);
  DRAMiscStruct m = hub->GetMisc();
  // FrameGrabberModel 0 leaves the method list greyed.
  m.FrameGrabberModel = 0;
  hub->SetMisc(m);
  Open(13000, [](ScriptedUser& u) {
    EXPECT_FALSE(Enabled(u, 13001));
    u.Cancel();
  });
}

TEST_F(CaptureDlg, VideoLevelsFollowTheCameraDepth) {
  DRACameraStruct cam = hub->GetCamera();
  // 12 bits is a 4096-level range, so the list matches VideoLevels(4096).
  cam.PixelBits = 12;
  hub->SetCamera(cam);
  Open(13000, [](ScriptedUser& u) {
    EXPECT_EQ(Items(u, 13010), (std::vector<std::string>{"256", "512", "1024", "2048"}));
    u.Cancel();
  });
}

TEST_F(CaptureDlg, OkAppliesTheUsersChangesOverWhatChangedMeanwhile) {
  SetMethod(0);
  // Clears the notices received so far, so the checks below see only those caused while this
  // dialog was open.
  client.got.clear();
  Open(13000, [&](ScriptedUser& u) {
    // A remote command changes the camera and the capture record while the dialog is open.
    DRACameraStruct cam = hub->GetCamera();
    cam.Gamma = 2.5;
    hub->SetCamera(cam);
    DRACaptureStruct c = hub->GetCapture();
    c.CaptureInterval = 77;
    hub->SetCapture(c);
    u.Click(13015);  // Frame Summing
    u.Type(13016, "9");
    u.Select(13069, 2);
    u.Ok();
  });
  const DRACaptureStruct c = hub->GetCapture();
  EXPECT_TRUE(Copy(c.Summing));
  EXPECT_EQ(Copy(c.SummingFrames), 9);
  EXPECT_EQ(Copy(c.Convolution), 2);
  EXPECT_EQ(Copy(c.CaptureInterval), 77);
  EXPECT_DOUBLE_EQ(Copy(hub->GetCamera().Gamma), 2.5);
  // Both notices: the capture record and the camera record applied again.
  EXPECT_FALSE(client.Numbers(CC_UPDATE_CAPTURE, CC_UPDATE_CAPTURE).empty());
  EXPECT_FALSE(client.Numbers(CC_UPDATE_CAMERA, CC_UPDATE_CAMERA).empty());
}

TEST_F(CaptureDlg, ReferenceSubtractIsRefusedWithAutoGauss) {
  // ReferenceSource 2 is Auto Gauss, as the refusal text shows.
  DRADisplayStruct d = hub->GetDisplay();
  d.ReferenceSource = 2;
  hub->SetDisplay(d);
  DRACaptureStruct c = hub->GetCapture();
  c.ReferenceSubtract = false;
  hub->SetCapture(c);
  services->ExpectMessageBox("Reference Subtract is not allowed when Reference Source is set to Auto Gauss.", dra::IDOK);
  Open(13000, [](ScriptedUser& u) {
    // The click raises the refusal box and the box is unticked again, so OK keeps
    // ReferenceSubtract false.
    u.Click(13017);
    EXPECT_FALSE(Checked(u, 13017));
    u.Ok();
  });
  EXPECT_FALSE(Copy(hub->GetCapture().ReferenceSubtract));
}

TEST_F(CaptureDlg, BrowseOpensInTheStoredFilesFolder) {
  SetMethod(4);
  DRACaptureStruct c = hub->GetCapture();
  // The stored post-process file, whose folder the browse must start in.
  std::snprintf(c.PostFileName, sizeof c.PostFileName, "/data/beams/run1.usb-data");
  hub->SetCapture(c);
  services->ExpectFileDialog("Open", "/data/other/run2.usb-data");
  Open(13000, [](ScriptedUser& u) {
    // This typed path differs from the stored one. The browse must still open in the stored file's
    // folder, and the file it returns replaces the typed text.
    u.Type(13038, "/elsewhere/typed.usb-data");
    u.Click(13005);
    EXPECT_EQ(u.Text(13038), "/data/other/run2.usb-data");
    u.Ok();
  });
  // Exactly one file dialog is shown. The request carries the stored file's directory and the
  // data-file filter.
  const auto calls = services->CallsOf(dra::ScriptedServices::Kind::FileDialog);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].fileRequest.initialFolder, "/data/beams");
  EXPECT_EQ(calls[0].fileRequest.filter, "DRA-USB Data|*.usb-data|All Files (*.*)|*.*|");
  EXPECT_STREQ(hub->GetCapture().PostFileName, "/data/other/run2.usb-data");
}

// --- Computations ---------------------------------------------------------------------------

TEST(CompRules, ReferenceDiametersTakeEachWidthAlongItsAxis) {
  // Beam widths wx, wy with pixel scales sx, sy. At 0 degrees x = 40 x 2 = 80 and y = 10 x 3 = 30.
  // At 90 and -90 degrees the scales swap: 120 and 20.
  const double wx = 40, wy = 10, sx = 2, sy = 3;
  struct {
    double deg, x, y;
  } cases[] = {{0, wx * sx, wy * sy},
               {90, wx * sy, wy * sx},
               {-90, wx * sy, wy * sx},
               {45, wx * std::sqrt((sx * sx + sy * sy) / 2), wy * std::sqrt((sx * sx + sy * sy) / 2)},
               {30, std::sqrt(std::pow(wx * sx * std::sqrt(3.0) / 2, 2) + std::pow(wx * sy / 2, 2)),
                std::sqrt(std::pow(wy * sx / 2, 2) + std::pow(wy * sy * std::sqrt(3.0) / 2, 2))}};
  for (const auto& c : cases) {
    // Each case unpacks the two diameters and compares within 1e-9.
    const auto [x, y] = CompDialog::ReferenceDiameters(wx, wy, c.deg, sx, sy);
    EXPECT_NEAR(x, c.x, 1e-9) << c.deg;
    EXPECT_NEAR(y, c.y, 1e-9) << c.deg;
  }
}

class CompDlg : public Dialogs {};

// The clip edits depend on the beam width method: which are enabled, and for 90/10 the preset
// values written into them.
TEST_F(CompDlg, BeamWidthMethodsSetAndEnableTheClipEdits) {
  DRAComputationsStruct c = hub->GetComputations();
  c.BeamWidthMethod = 0;
  c.ClipLow = 5;
  c.ClipHigh = 50;
  c.Multiplier = 2;
  hub->SetComputations(c);
  // Two groups of ids whose enabling is checked for each beam width method.
  const int high[] = {15029, 15005, 15006}, low[] = {15003, 15004, 15030, 15007, 15008};
  Open(15000, [&](ScriptedUser& u) {
    for (int id : high) EXPECT_FALSE(Enabled(u, id)) << id;
    // Percent of Energy (index 3) enables the first group and disables the second.
    u.Select(15002, 3);  // Percent of Energy
    for (int id : high) EXPECT_TRUE(Enabled(u, id)) << id;
    for (int id : low) EXPECT_FALSE(Enabled(u, id)) << id;
    // 90/10 Knife Edge (index 1) writes 90, 10 and 1.5608 into the edits and greys both groups.
    u.Select(15002, 1);  // 90/10 Knife Edge
    EXPECT_EQ(u.Text(15005), Eng(90));
    EXPECT_EQ(u.Text(15003), Eng(10));
    EXPECT_EQ(u.Text(15007), Eng(1.5608));
    for (int id : high) EXPECT_FALSE(Enabled(u, id)) << id;
    for (int id : low) EXPECT_FALSE(Enabled(u, id)) << id;
    // Knife Edge (index 2) enables both groups.
    u.Select(15002, 2);  // Knife Edge
    for (int id : high) EXPECT_TRUE(Enabled(u, id)) << id;
    for (int id : low) EXPECT_TRUE(Enabled(u, id)) << id;
    u.Select(15002, 1);
    u.Ok();
  });
  const DRAComputationsStruct got = hub->GetComputations();
  EXPECT_EQ(Copy(got.BeamWidthMethod), 1);
  EXPECT_DOUBLE_EQ(Copy(got.ClipHigh), 90);
  EXPECT_DOUBLE_EQ(Copy(got.ClipLow), 10);
  // The multiplier is stored as parsed from its shown text, so it carries the notation's rounding
  // of 1.5608.
  EXPECT_DOUBLE_EQ(Copy(got.Multiplier), std::atof(Eng(1.5608).c_str()));  // as the text shows it
}

TEST_F(CompDlg, TopHatMethodsNeedADrawnApertureAndEllipticalRenamesTheGaussAxes) {
  DRAApertureStruct a = hub->GetAperture();
  // With no aperture shape drawn, the top-hat list offers only "Data". A stored method of 2
  // therefore falls back to 0 on OK.
  a.DrawShape = 0;
  hub->SetAperture(a);
  DRAComputationsStruct c = hub->GetComputations();
  c.TophatMethod = 2;
  c.Ellip = false;
  c.GaussMethod = 1;
  hub->SetComputations(c);
  Open(15000, [](ScriptedUser& u) {
    EXPECT_EQ(Items(u, 15013), std::vector<std::string>{"Data"});
    EXPECT_EQ(Items(u, 15011), (std::vector<std::string>{"Whole Beam", "X/Y"}));
    // Clicking 15009 turns on the elliptical mode. The Gauss list's second entry becomes
    // Major/Minor and the selection stays on it.
    u.Click(15009);
    EXPECT_EQ(Items(u, 15011), (std::vector<std::string>{"Whole Beam", "Major/Minor"}));
    EXPECT_EQ(Sel(u, 15011), 1);
    u.Ok();
  });
  EXPECT_EQ(Copy(hub->GetComputations().TophatMethod), 0);
  EXPECT_TRUE(Copy(hub->GetComputations().Ellip));
  EXPECT_EQ(Copy(hub->GetComputations().GaussMethod), 1);
}

TEST_F(CompDlg, StatisticsTimeTextsAndEnabling) {
  // Times show as h:mm:ss, leaving out leading zero units. 3725 s is 1 h 2 min 5 s, giving
  // "1:02:05"; 125 s gives "2:05"; 5 s gives ":05".
  for (const auto& [seconds, text] : std::vector<std::pair<int, std::string>>{{3725, "1:02:05"}, {125, "2:05"}, {5, ":05"}}) {
    DRAComputationsStruct c = hub->GetComputations();
    c.Statistics = true;
    c.StatisticsMethod = 2;
    c.Time = seconds;
    hub->SetComputations(c);
    // The structured binding cannot be captured directly in C++17, so text is copied into an
    // init-capture.
    Open(15000, [&, text = text](ScriptedUser& u) {
      EXPECT_EQ(u.Text(15024), text);
      EXPECT_TRUE(Enabled(u, 15024));
      EXPECT_FALSE(Enabled(u, 15019));
      u.Cancel();
    });
  }
  Open(15000, [](ScriptedUser& u) {
    // The typed "2:05" is parsed back into 125 seconds on OK.
    u.Type(15024, "2:05");
    // Method 1 enables 15019 and greys the time edit, the reverse of method 2.
    u.Select(15023, 1);
    EXPECT_TRUE(Enabled(u, 15019));
    EXPECT_FALSE(Enabled(u, 15024));
    // Statistics off disables the list, but the chosen method is still stored.
    u.Click(15018);  // Statistics off: the list is disabled
    EXPECT_FALSE(Enabled(u, 15023));
    u.Ok();
  });
  EXPECT_EQ(Copy(hub->GetComputations().Time), 125);
  EXPECT_EQ(Copy(hub->GetComputations().StatisticsMethod), 1);
  EXPECT_FALSE(Copy(hub->GetComputations().Statistics));
}

TEST_F(CompDlg, SetFillsTheReferenceDiametersFromTheLastBeam) {
  // Pixel scales of 2 horizontally and 3 vertically.
  DRACameraStruct cam = hub->GetCamera();
  cam.PixelHScale = 2;
  cam.PixelVScale = 3;
  hub->SetCamera(cam);
  DRAComputationsStruct c = hub->GetComputations();
  // Divergence method 1 makes the Set button available.
  c.DivergenceMethod = 1;
  hub->SetComputations(c);
  // The last beam's widths and a 90-degree rotation. By ReferenceDiameters' rule the scales swap,
  // giving 40 x 3 = 120 and 10 x 2 = 20.
  hub->resultsDone.Quant.BeamWidth.x = 40;
  hub->resultsDone.Quant.BeamWidth.y = 10;
  hub->resultsDone.Ellip.Rotation = 90;
  Open(15000, [](ScriptedUser& u) {
    EXPECT_TRUE(Enabled(u, 15039));
    u.Click(15039);
    EXPECT_EQ(u.Text(15040), Eng(40 * 3));
    EXPECT_EQ(u.Text(15044), Eng(10 * 2));
    u.Ok();
  });
  EXPECT_DOUBLE_EQ(Copy(hub->GetComputations().XReferenceDiameter), 120);
  EXPECT_DOUBLE_EQ(Copy(hub->GetComputations().YReferenceDiameter), 20);
}

// --- Aperture -------------------------------------------------------------------------------

TEST(ApertureRules, WorldAxesAndSpinStepsScaleWithBinning) {
  // The second argument is a binning exponent: 1 means a factor of 2. So 50 pixels x 10 x 2 =
  // 1000, and the spin step is 2 x 10 = 20.
  EXPECT_DOUBLE_EQ(ApertureDialog::AxisToWorld(50, 1, 10), 1000);  // 10 um pixels, 2 x 2 binning
  EXPECT_DOUBLE_EQ(ApertureDialog::SpinStep(1, 10), 20);
  // Exponent 0 gives a factor of 1: 500. Exponent 2 gives 4 x 2.5 = 10.
  EXPECT_DOUBLE_EQ(ApertureDialog::AxisToWorld(50, 0, 10), 500);
  EXPECT_DOUBLE_EQ(ApertureDialog::SpinStep(2, 2.5), 10);
}

class ApertureDlg : public Dialogs {
 protected:
  // Different horizontal and vertical scales of 10 and 5, so a swapped axis would show in the
  // results.
  void SetUp() override {
    Dialogs::SetUp();
    DRACameraStruct cam = hub->GetCamera();
    cam.PixelHScale = 10;
    cam.PixelVScale = 5;
    hub->SetCamera(cam);
    DRADisplayStruct d = hub->GetDisplay();
    d.Origin = 1;  // detector upper left
    hub->SetDisplay(d);
    client.Pump();
  }
  // Writes the aperture's shape, centre and axes through the hub and pumps before a dialog opens.
  void SetAperture(int shape, double x, double y, double major, double minor) {
    DRAApertureStruct a = hub->GetAperture();
    a.DrawShape = shape;
    a.CenterXLoc = x;
    a.CenterYLoc = y;
    a.Major = major;
    a.Minor = minor;
    hub->SetAperture(a);
    client.Pump();
  }
};

TEST_F(ApertureDlg, ShowsWorldUnitsAndStepsByThePixelScale) {
  // Shape 3 is an ellipse ("Major" label in ShapeMatrix). Major 50 shows as 50 x 10 = 500 and
  // minor 20 as 20 x 5 = 100.
  SetAperture(3, 100, 80, 50, 20);
  const DRAApertureStruct stored = hub->GetAperture();
  Open(11000, [&](ScriptedUser& u) {
    EXPECT_EQ(u.Text(11007), Eng(50 * 10));
    EXPECT_EQ(u.Text(11008), Eng(20 * 5));
    auto* major = dynamic_cast<TDblSpin*>(u.Current().Item(11016));
    auto* minor = dynamic_cast<TDblSpin*>(u.Current().Item(11017));
    ASSERT_TRUE(major && minor);
    // The spin steps equal the pixel scales, 10 and 5, since no binning applies.
    EXPECT_DOUBLE_EQ(major->GetDelta(), 10);
    EXPECT_DOUBLE_EQ(minor->GetDelta(), 5);
    u.Ok();
  });
  // OK without changes: the centre back within the rounding of the notation's 4 digits.
  const DRAApertureStruct got = hub->GetAperture();
  EXPECT_NEAR(Copy(got.CenterXLoc), Copy(stored.CenterXLoc), 0.5);
  EXPECT_NEAR(Copy(got.CenterYLoc), Copy(stored.CenterYLoc), 0.5);
  // The axes, unlike the centre, come back exactly.
  EXPECT_DOUBLE_EQ(Copy(got.Major), Copy(stored.Major));
  EXPECT_DOUBLE_EQ(Copy(got.Minor), Copy(stored.Minor));
  EXPECT_EQ(Copy(got.DrawShape), 3);
}

TEST_F(ApertureDlg, TypedWorldValuesReachTheConfigurationInFramePixels) {
  SetAperture(0, 100, 80, 50, 20);
  Open(11000, [](ScriptedUser& u) {
    // Typed world values are divided by the pixel scales: 600 / 10 = 60 and 150 / 5 = 30. The
    // rotation is stored as typed.
    u.Select(11001, 4);
    u.Type(11007, "600");
    u.Type(11008, "150");
    u.Type(11009, "-30");
    u.Ok();
  });
  const DRAApertureStruct got = hub->GetAperture();
  EXPECT_EQ(Copy(got.DrawShape), 4);
  EXPECT_DOUBLE_EQ(Copy(got.Major), 60);
  EXPECT_DOUBLE_EQ(Copy(got.Minor), 30);
  EXPECT_EQ(Copy(got.Rotation), -30);
}

TEST_F(ApertureDlg, ShapeMatrix) {
  // The minor axis of 30 exceeds the major of 10. The dialog shows the minor capped to the major's
  // text.
  SetAperture(3, 100, 80, 10, 30);  // minor larger than major
  // Groups of ids whose enabling depends on the shape. Their sets never overlap.
  const int centre[] = {11021, 11022, 11002, 11004, 11023, 11003, 11015};
  const int size[] = {11024, 11018, 11007, 11016};
  const int minorRot[] = {11019, 11008, 11017, 11020, 11009, 11010};
  struct Row {
    int shape;
    const char* label;
    bool centre, size, minor;
  } rows[] = {{0, nullptr, false, false, false},
              {1, "Diameter", true, true, false},
              {2, "Side", true, true, false},
              {3, "Major", true, true, true},
              {4, "Major", true, true, true}};
  Open(11000, [&](ScriptedUser& u) {
    EXPECT_EQ(u.Text(11008), u.Text(11007)) << "an ellipse's minor axis never exceeds its major";
    for (const Row& r : rows) {
      u.Select(11001, r.shape);
      if (r.label) {
        EXPECT_EQ(u.Text(11018), r.label) << r.shape;
      }
      for (int id : centre) EXPECT_EQ(Enabled(u, id), r.centre) << r.shape << " " << id;
      for (int id : size) EXPECT_EQ(Enabled(u, id), r.size) << r.shape << " " << id;
      for (int id : minorRot) EXPECT_EQ(Enabled(u, id), r.minor) << r.shape << " " << id;
      // 11011 and 11012 stay enabled for every shape.
      EXPECT_TRUE(Enabled(u, 11011));
      EXPECT_TRUE(Enabled(u, 11012));
    }
    u.Cancel();
  });
}

// --- Camera -------------------------------------------------------------------------------

TEST(CameraRules, BufferArithmeticCountsTwoBytesPerPixelAndAFrameHeader) {
  // Two bytes per pixel plus a 2048-byte header: 2 x 1280 x 512 + 2048 = 1312768 bytes per frame.
  const int64_t bpf = CameraDialog::BytesPerFrame(1280, 512);
  EXPECT_EQ(bpf, 2 * 1280 * 512 + 2048);
  // Sizes are in kilobytes. 100000 KB is 102400000 bytes, which holds 78 whole frames (78.003). 78
  // frames need 102395904 bytes, exactly 99996 KB, and 99996 KB gives 78 again, so the pair is
  // stable.
  EXPECT_EQ(CameraDialog::FramesForSize(100000, bpf), 78);
  EXPECT_EQ(CameraDialog::SizeForFrames(78, bpf), 99996);
  EXPECT_EQ(CameraDialog::FramesForSize(99996, bpf), 78) << "settled";
  EXPECT_EQ(CameraDialog::SizeForFrames(1, bpf), (bpf + 1023) / 1024);
  // Physical memory enters the limits clamped to 2^31 - 1 bytes.
  EXPECT_EQ(CameraDialog::MemoryLimit(uint64_t{8} << 30), 2147483647);
  EXPECT_EQ(CameraDialog::MemoryLimit(uint64_t{1} << 30), int64_t{1} << 30);
  // 16 GiB clamps to 2147483647 bytes, which is 2097151 whole KB. That gives 2097151 x 1024 /
  // 1312768 = 1635 frames.
  EXPECT_EQ(CameraDialog::FramesForSize(CameraDialog::MemoryLimit(uint64_t{16} << 30) / 1024, bpf),
            2097151LL * 1024 / 1312768);
}

TEST(CameraRules, RegionEditsSnapToMultiplesOfEightAndStayOnTheSensor) {
  struct {
    // which 0 edits the offset, 1 the size. max is the sensor's side.
    int which, offset, size, max, offsetOut, sizeOut;
  } cases[] = {
      {1, 0, 645, 1280, 0, 640},     // width rounded down
      {0, 13, 640, 1280, 16, 640},   // offset to the nearest multiple
      {0, 11, 640, 1280, 8, 640},
      {1, 800, 640, 1280, 640, 640},  // a width that no longer fits moves the offset left
      {0, 899, 640, 1280, 896, 384},  // an offset that no longer fits shrinks the width
      {0, 900, 640, 1280, 904, 376},  // halfway rounds up
      {1, 0, 2000, 1280, 0, 2000},    // (the edit's own limit clamps the size)
      {1, 100, 7, 1280, 100, 0},
  };
  // Editing the size leaves an offset that is not a multiple of 8 alone (100 stays 100) and rounds
  // the size down (7 to 0).
  for (const auto& c : cases) {
    int offset = c.offset, size = c.size;
    // A fitting offset is rounded to the nearest multiple of 8: 13 to 16, 11 to 8, 900 to 904.
    // Then 1280 - 904 = 376 caps the size.
    CameraDialog::SettleRegion(c.which, offset, size, c.max);
    EXPECT_EQ(offset, c.offsetOut) << c.which << " " << c.offset << " " << c.size;
    EXPECT_EQ(size, c.sizeOut) << c.which << " " << c.offset << " " << c.size;
  }
}

TEST(CameraRules, FormatTexts) {
  LUCAM_FRAME_FORMAT f{};
  f.width = 1280;
  f.height = 1024;
  f.subSampleX = f.subSampleY = 1;
  // Subsampling 1 adds no suffix. With 2, flagsX 1 reads as binning and 0 as sample.
  EXPECT_EQ(CameraDialog::FormatText(f), "1280 x 1024");
  f.subSampleX = f.subSampleY = 2;
  f.flagsX = 1;
  EXPECT_EQ(CameraDialog::FormatText(f), "1280 x 1024 (2x2 binning)");
  f.flagsX = 0;
  EXPECT_EQ(CameraDialog::FormatText(f), "1280 x 1024 (2x2 sample)");
}

class CameraDlg : public Dialogs {
 protected:
  // A 1280 x 512 sensor window and a matching custom format (FrameFormat 0). 200 frames, with the
  // frame count leading over the buffer size.
  void SetUp() override {
    Dialogs::SetUp();
    DRACameraSpecialStruct special = hub->GetCameraSpecial();
    special.HorizontalStart = special.VerticalStart = 0;
    special.HorizontalSize = 1280;
    special.VerticalSize = 512;
    hub->SetCameraSpecial(special);
    DRACameraStruct cam = hub->GetCamera();
    cam.Format.xOffset = cam.Format.yOffset = 0;
    cam.Format.width = 1280;
    cam.Format.height = 512;
    cam.Format.subSampleX = cam.Format.subSampleY = 1;
    cam.FrameFormat = 0;
    cam.NumberFrames = 200;
    cam.FramesNotSize = true;
    hub->SetCamera(cam);
    client.Pump();
  }
};

TEST_F(CameraDlg, SizeAndFramesSettleAgainstEachOther) {
  const int64_t bpf = CameraDialog::BytesPerFrame(1280, 512);
  // The reduced-frames warning must appear at some point during the script and is answered OK.
  services->ExpectMessageBox("You have reduced the number of Frames", dra::IDOK);
  Open(12000, [&](ScriptedUser& u) {
    // Frames lead when the dialog opens: the size is what 200 frames take.
    EXPECT_EQ(u.Text(12080), "200");
    EXPECT_EQ(u.Text(12081), std::to_string(CameraDialog::SizeForFrames(200, bpf)));
    // 100000 KB holds 78 frames. Leaving the frames edit settles the size to 78 x 1282 = 99996 KB.
    u.Type(12081, "100000");
    EXPECT_EQ(u.Text(12080), "78");
    u.Focus(12080);
    EXPECT_EQ(u.Text(12081), "99996");
    u.Type(12080, "10");
    EXPECT_EQ(u.Text(12081), std::to_string(CameraDialog::SizeForFrames(10, bpf)));
    // The size spin steps by one frame's kilobytes.
    u.Spin(12083, 1);
    EXPECT_EQ(u.Text(12081), std::to_string(CameraDialog::SizeForFrames(10, bpf) + CameraDialog::SizeForFrames(1, bpf)));
    EXPECT_EQ(u.Text(12080), "11");
    u.Spin(12083, -1);
    EXPECT_EQ(u.Text(12080), "10");
    u.Ok();
  });
  const DRACameraStruct cam = hub->GetCamera();
  // OK stores the frame count and its size, with frames still leading.
  EXPECT_EQ(Copy(cam.NumberFrames), 10);
  EXPECT_EQ(Copy(cam.FrameBufferSize), CameraDialog::SizeForFrames(10, bpf));
  EXPECT_TRUE(Copy(cam.FramesNotSize));
}

TEST_F(CameraDlg, RegionSpinsStopAtTheSensorSize) {
  Open(12000, [](ScriptedUser& u) {
    // 1280 x 512 sensor: the template's 1600 x 1200 limits give way to the sensor's.
    EXPECT_EQ(u.Text(12075), "1280");
    // Spinning the width up at 1280 or the height at 512 does not pass the sensor's sides.
    u.Spin(12068, 1);
    EXPECT_EQ(u.Text(12075), "1280");
    EXPECT_EQ(u.Text(12072), "512");
    u.Spin(12067, 1);
    EXPECT_EQ(u.Text(12072), "512");
    u.Cancel();
  });
}

TEST_F(CameraDlg, OfflineShowsNoRatesAndTheCustomRegionSnaps) {
  Open(12000, [](ScriptedUser& u) {
    // Offline the camera list holds only "Offline" and the format list only "Custom ROI". The rate
    // buttons show 0.00 or a greyed "N/A".
    EXPECT_EQ(Items(u, 12001), std::vector<std::string>{"Offline"});
    EXPECT_EQ(Items(u, 12046), std::vector<std::string>{"Custom ROI"});
    EXPECT_EQ(u.Text(12017), "0.00");
    for (int id : {12018, 12019, 12020}) {
      EXPECT_EQ(u.Text(id), "N/A");
      EXPECT_FALSE(Enabled(u, id));
    }
    EXPECT_FALSE(Enabled(u, 12066)) << "resolution list";
    EXPECT_TRUE(Enabled(u, 12075));
    // Moving the focus settles the region edits: 645 becomes 640 and offset 13 becomes 16.
    u.Type(12075, "645");
    u.Focus(12072);
    EXPECT_EQ(u.Text(12075), "640");
    u.Type(12079, "13");
    u.Focus(12072);
    EXPECT_EQ(u.Text(12079), "16");
    // A width of 1272 from offset 16 would end at 1288, beyond the 1280 sensor. The offset moves
    // to 1280 - 1272 = 8.
    u.Type(12075, "1272");  // no longer fits from 16: the offset moves left
    u.Focus(12072);
    EXPECT_EQ(u.Text(12079), "8");
    u.Ok();
  });
  const DRACameraStruct cam = hub->GetCamera();
  EXPECT_EQ(Copy(cam.Format.width), 1272u);
  EXPECT_EQ(Copy(cam.Format.xOffset), 8u);
}

TEST_F(CameraDlg, TriggerAndStrobeEnableTheirDelaysAndRunningLocksTheAcquisition) {
  Open(12000, [](ScriptedUser& u) {
    // Both delays start greyed. Clicking 12023 enables 12025, and OK stores that click as
    // StrobeOutput.
    EXPECT_FALSE(Enabled(u, 12021));
    EXPECT_FALSE(Enabled(u, 12025));
    u.Click(12023);
    EXPECT_TRUE(Enabled(u, 12025));
    u.Ok();
  });
  // While running, the acquisition controls are greyed, but the gamma typed here is still stored.
  hub->SetRunning(true);
  Open(12000, [](ScriptedUser& u) {
    for (int id : {12001, 12046, 12079, 12075, 12080, 12081, 12047, 12002})
      EXPECT_FALSE(Enabled(u, id)) << id;
    EXPECT_TRUE(Enabled(u, 12003)) << "the pixel scale stays editable";
    u.Type(12008, "2");
    u.Ok();
  });
  EXPECT_TRUE(Copy(hub->GetCamera().StrobeOutput));
  EXPECT_DOUBLE_EQ(Copy(hub->GetCamera().Gamma), 2.0);
}

// A run that starts under the open dialog greys what a run forbids (what CAM refuses while
// running). An OK that comes before the dialog's loop has come round refuses those fields with the
// dialog's words and shows them back as they are in force; the rest is written at the next OK.
// The run's end enables them again.
TEST_F(CameraDlg, ARunStartedUnderTheDialogGreysAndRefusesWhatARunForbids) {
  // The frame count in force, which the refused OK must restore in the dialog and leave in the
  // record.
  const int frames = Copy(hub->GetCamera().NumberFrames);
  const std::vector<int> forbidden = {12001, 12046, 12079, 12075, 12017, 12080, 12081, 12047, 12002, 12023};
  // The refusal box raised by the first OK, answered OK.
  services->ExpectMessageBox("cannot be changed while running", dra::IDOK);
  Open(12000, [&](ScriptedUser& u) {
    for (int id : forbidden) EXPECT_TRUE(Enabled(u, id)) << id;
    u.Type(12080, "150");
    u.Click(12002);
    u.Type(12008, "2");
    // The run starts without a pump, so the dialog still shows the forbidden controls enabled when
    // OK is pressed.
    hub->SetRunning(true);
    u.Ok();
    // The refused OK keeps the dialog open. It shows the forbidden fields as in force and keeps
    // the typed gamma.
    EXPECT_FALSE(u.Current().Ended()) << "refused";
    EXPECT_EQ(u.Text(12080), std::to_string(frames)) << "as in force";
    EXPECT_FALSE(Checked(u, 12002));
    EXPECT_EQ(u.Text(12008), Eng(2)) << "the gamma may change while running";
    for (int id : forbidden) EXPECT_FALSE(Enabled(u, id)) << id;
    // Ending the run and pumping enables them again. Starting it again and pumping greys them,
    // before the second OK writes only the gamma.
    hub->SetRunning(false);
    client.Pump();
    for (int id : forbidden) EXPECT_TRUE(Enabled(u, id)) << id << " enabled again";
    hub->SetRunning(true);
    client.Pump();
    EXPECT_FALSE(Enabled(u, 12080));
    u.Ok();
  });
  EXPECT_EQ(Copy(hub->GetCamera().NumberFrames), frames);
  EXPECT_FALSE(Copy(hub->GetCamera().InputTrigger));
  EXPECT_DOUBLE_EQ(Copy(hub->GetCamera().Gamma), 2.0);
  hub->SetRunning(false);
}

// Two simulated USB cameras behind the camera object, the first one selected.
class CameraUsbDlg : public Dialogs {
 protected:
  void SetUp() override {
    Dialogs::SetUp();
    namespace sim = dra::devices::sim;
    // Resets any simulated faults, then configures two simulated cameras of different models, both
    // limited to 40 frames a second.
    sim::ClearFaults();
    sim::CameraConfig a = sim::DefaultCamera(384, 5), b = sim::DefaultCamera(410, 6);
    a.max_fps = b.max_fps = 40;
    std::string error;
    ASSERT_TRUE(sim::Configure({a, b}, &error)) << error;
    // Rebuilds the hub on the simulated cameras and returns the USB camera object listing both.
    usb = RemakeHubOnTheCameras();
    ASSERT_TRUE(usb);
    ASSERT_EQ(usb->CameraListSize(), 2u);
    DRACameraStruct cam = hub->GetCamera();
    // Chooses the first camera by name, with its listed full frame.
    std::memcpy(cam.CAMFile, usb->Entry(1).CameraInfo.Camera.CAMFile, sizeof cam.CAMFile);
    cam.FrameFormat = 1;  // the listed full frame (an index names its format)
    // The current pixel format is kept, so choosing the format does not change the depth.
    const uint32_t depth = cam.Format.pixelFormat;
    cam.Format = usb->Entry(1).CameraInfo.FormatList[1];
    cam.Format.pixelFormat = depth;
    // The sensor window is taken from the chosen camera's entry.
    hub->SetCamera(cam, false, true);
    hub->SetCameraSpecial(usb->Entry(1).CameraInfo.CameraSpecial);
    client.Pump();
    // The first listed camera must now be the device in use.
    ASSERT_EQ(usb->FDevice, 1);
  }
  void TearDown() override {
    Dialogs::TearDown();
    // Puts back a single default simulated camera, so later tests do not see two.
    dra::devices::sim::Configure({dra::devices::sim::DefaultCamera()});
  }
  std::string Name(int i) const {
    const char* n = usb->Entry(i).CameraInfo.Camera.CAMFile;
    // Reads at most 260 characters, so a name that fills the field without a terminator still
    // gives a bounded string.
    return std::string(n, strnlen(n, 260));
  }
  TUSBCamera* usb = nullptr;
};

TEST_F(CameraUsbDlg, ListsTheCamerasAndAsksTheCameraForItsRates) {
  Open(12000, [&](ScriptedUser& u) {
    // Offline comes first, then each camera by name, with the first camera selected.
    EXPECT_EQ(Items(u, 12001), (std::vector<std::string>{"Offline", Name(1), Name(2)}));
    EXPECT_EQ(Sel(u, 12001), 1);
    EXPECT_EQ(Items(u, 12046).front(), "Custom ROI");
    // The list has as many entries as the camera's format list, its first entry shown as "Custom
    // ROI".
    EXPECT_EQ(Items(u, 12046).size(), usb->Entry(1).CameraInfo.NumFormatList);
    EXPECT_EQ(Items(u, 12047), (std::vector<std::string>{"8", "12"}));
    EXPECT_NE(u.Text(12017), "0.00");
    const double top = std::atof(u.Text(12017).c_str());
    EXPECT_GT(top, 0);
    // The second rate button shows half the first, with two decimals.
    char half[32];
    std::snprintf(half, sizeof half, "%.2f", top * 0.5);
    EXPECT_EQ(u.Text(12018), half);
    EXPECT_TRUE(Enabled(u, 12020));
    EXPECT_FALSE(Enabled(u, 12075)) << "a listed format fixes the region";
    // Only when DRA_SHOTS_DIR is set, the dialog is shown and a screenshot is written there.
    if (const char* dir = std::getenv("DRA_SHOTS_DIR"); dir && *dir) {  // a picture with real cameras
      u.Current().Widget()->show();
      EXPECT_TRUE(dra::ui::Application::WriteScreenshot(u.Current(), std::string(dir) + "/camera-usb.png"));
    }
    // Choosing Custom ROI frees the region edits.
    u.Select(12046, 0);
    EXPECT_TRUE(Enabled(u, 12075));
    u.Cancel();
  });
}

TEST_F(CameraUsbDlg, AskingForRatesLeavesTheCamerasFormat) {
  namespace cam = dra::devices::cam;
  ASSERT_TRUE(usb->Handle());
  cam::FrameFormat before{};
  float rate = 0;
  // Reads the camera's own format and rate before the dialog asks the camera for rates of other
  // formats.
  ASSERT_TRUE(cam::GetFormat(usb->Handle(), &before, &rate));
  Open(12000, [](ScriptedUser& u) {
    u.Select(12046, 0);
    u.Type(12075, "320");
    u.Focus(12072);
    u.Select(12046, 2);
    u.Cancel();
  });
  cam::FrameFormat after{};
  float rateAfter = 0;
  ASSERT_TRUE(cam::GetFormat(usb->Handle(), &after, &rateAfter));
  // The camera's format bytes and rate must be as they were after the dialog closes.
  EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
  EXPECT_FLOAT_EQ(rateAfter, rate);
}

// While a run is on the camera is not asked for its rates: the frame-rate buttons keep the rates
// it gave for the format shown, after an OK refused while running has set the person's format back
// to the one in force, and after a controller's change followed while running.
TEST_F(CameraUsbDlg, TheRatesStayShownWhileRunning) {
  // The simulated cameras give 40 frames a second for every format.
  const char* const rates[4] = {"40.00", "20.00", "10.00", "5.00"};
  // The four rate buttons have consecutive ids from 12017, each showing half the previous rate.
  const auto expectRates = [&](ScriptedUser& u, const char* when) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(u.Text(12017 + i), rates[i]) << when << ", button " << i;
  };
  services->ExpectMessageBox("cannot be changed while running", dra::IDOK);
  Open(12000, [&](ScriptedUser& u) {
    expectRates(u, "opened");
    // Picks another format, starts a run, and presses OK. The refusal sets the list back to format
    // 1 in force.
    u.Select(12046, 2);
    hub->SetRunning(true);
    u.Ok();
    ASSERT_FALSE(u.Current().Ended()) << "refused";
    EXPECT_EQ(Sel(u, 12046), 1) << "the format in force";
    expectRates(u, "after the refusal");
    for (int id : {12017, 12018, 12019, 12020}) EXPECT_FALSE(Enabled(u, id)) << id;
    DRACameraStruct c = hub->GetCamera();
    c.Gamma = 2;
    // A controller's gamma change while running is followed in the dialog, while the rate texts
    // stay those of the format shown.
    hub->SetCamera(c, true, false);
    client.Pump();
    EXPECT_EQ(u.Text(12008), Eng(2)) << "followed";
    expectRates(u, "after a controller's change");
    u.Cancel();
  });
  hub->SetRunning(false);
}

TEST_F(CameraUsbDlg, AnotherCameraAsksFirstAndSwitchesPostProcessToContinuous) {
  // Post Process with the camera online, so a camera change must switch the capture to Continuous.
  DRACaptureStruct c = hub->GetCapture();
  c.CaptureMethod = 4;
  hub->SetCapture(c);
  DRAMiscStruct m = hub->GetMisc();
  m.Offline = false;
  hub->SetMisc(m);
  const std::string first = Name(1);
  // The first camera-change warning is answered Cancel and the second OK, in that order.
  services->ExpectMessageBox("You have changed the camera.", dra::IDCANCEL);
  services->ExpectMessageBox("You have changed the camera.", dra::IDOK);
  Open(12000, [&](ScriptedUser& u) {
    u.Select(12001, 2);
    // Choosing the second camera shows its listed full frame.
    EXPECT_EQ(u.Text(12046), FormatTextOf(usb->Entry(2).CameraInfo.FormatList[1]));
    // The Cancel answer keeps the dialog open and the first camera in force.
    u.Ok();  // Cancel in the warning: the dialog stays
    EXPECT_EQ(std::string(hub->GetCamera().CAMFile), first);
    u.Ok();
  });
  EXPECT_EQ(std::string(hub->GetCamera().CAMFile), Name(2));
  EXPECT_EQ(Copy(hub->GetCameraSpecial().HorizontalSize), Copy(usb->Entry(2).CameraInfo.CameraSpecial.HorizontalSize));
  // After the switch, the post-process capture method 4 is replaced by 0.
  EXPECT_EQ(Copy(hub->GetCapture().CaptureMethod), 0);
}

// Each OK of the dialog is one format change: after sub-sampling, binning and windows chosen
// in any order, the capture geometry is the format's window on the sensor with the format's
// factor (so the lengths in micrometres are the same for the same beam), and the camera's list
// names the format in force. (Going back from a sub-sampled format used to keep its resolution:
// every length doubled.)
TEST_F(CameraUsbDlg, EachOkGivesTheCaptureGeometryOfTheFormatInForce) {
  DRADisplayStruct d = hub->GetDisplay();
  d.Origin = 1;  // from the sensor's corner
  hub->SetDisplay(d);
  const USBCameraInfoStruct& info = usb->Entry(1).CameraInfo;
  ASSERT_EQ(info.ModelNumber, 384u);
  // The pixel scales convert sensor pixels to the world rectangle checked below.
  const double ph = hub->GetCamera().PixelHScale, pv = hub->GetCamera().PixelVScale;
  ASSERT_GT(ph, 0);
  struct Step {
    // The format list entry; 0 means the custom region is typed.
    int format;          // the list's entry; 0 with a typed region
    const char* region;  // "x y w h" for the custom region
    // The expected window on the sensor, in sensor pixels, and its subsampling factor.
    int window[4];       // on the sensor: left, top, width, height
    int factor;
  };
  const Step steps[] = {
      {4, nullptr, {0, 0, 1616, 1216}, 2},          // 808 x 608 sub-sampled
      {1, nullptr, {0, 0, 1616, 1216}, 1},          // back
      {0, "488 368 640 480", {488, 368, 640, 480}, 1},  // a window ...
      {4, nullptr, {0, 0, 1616, 1216}, 2},          // ... then sub-sampling
      {0, "0 0 1616 1216", {0, 0, 1616, 1216}, 1},  // back by the custom region
      {0, "160 96 1280 1024", {160, 96, 1280, 1024}, 1},  // another custom region
      {5, nullptr, {0, 0, 1616, 1216}, 2},          // binned
      {6, nullptr, {488, 368, 640, 480}, 1},        // binning, then a window
      {2, nullptr, {168, 96, 1280, 1024}, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.format);
    Open(12000, [&](ScriptedUser& u) {
      u.Select(12046, step.format);
      if (step.region) {
        int v[4] = {};
        std::sscanf(step.region, "%d %d %d %d", &v[0], &v[1], &v[2], &v[3]);
        // The ids take the region in the order x, y, width, height. Each typed value is settled by
        // moving the focus to the next edit, wrapping round to the first.
        const int ids[4] = {12079, 12078, 12075, 12072};
        for (int i = 0; i < 4; ++i) {
          u.Type(ids[i], std::to_string(v[i]));
          u.Focus(ids[(i + 1) % 4]);
        }
      }
      u.Ok();
    });
    client.Pump();
    const DRACameraStruct cam = hub->GetCamera();
    const DRACaptureStruct capture = hub->GetCapture();
    EXPECT_EQ(Copy(cam.FrameFormat), step.format) << "the index names the format in force";
    // CaptureResolution is an exponent: 1 << 1 = 2 for a subsampled format.
    EXPECT_EQ(1 << capture.CaptureResolution, step.factor);
    EXPECT_EQ(Copy(capture.CaptureLoc.x), step.window[0]);
    EXPECT_EQ(Copy(capture.CaptureLoc.y), step.window[1]);
    // The capture size is in frame pixels. Times the factor it gives the sensor window, for
    // example 808 x 2 = 1616.
    EXPECT_EQ(capture.CaptureSize.x * step.factor, step.window[2]);
    EXPECT_EQ(capture.CaptureSize.y * step.factor, step.window[3]);
    // The window fits the camera window: PAN has a place to centre it.
    const DRACameraSpecialStruct w = hub->GetCameraSpecial();
    EXPECT_LE(step.window[0] + step.window[2], w.HorizontalStart + w.HorizontalSize);
    EXPECT_LE(step.window[1] + step.window[3], w.VerticalStart + w.VerticalSize);
    // The captured area in micrometres: the window, whatever factor came before. (The far
    // corner is the last frame pixel's first sensor pixel, one factor short of the window's.)
    const TDblRect world = hub->GetWorldCoordinates();
    EXPECT_NEAR(world.left, step.window[0] * ph, 0.01);
    // For the window 488 + 640 with factor 1, the far edge is (1128 - 1) x ph.
    EXPECT_NEAR(world.right, (step.window[0] + step.window[2] - step.factor) * ph, 0.01);
    EXPECT_NEAR(std::fabs(world.bottom - world.top), (step.window[3] - step.factor) * pv, 0.01);
  }

  // A sub-sampled region of its own (as a remote CAM sets it): OK without a change keeps it,
  // factor and all (it used to give the camera the same size unsampled).
  DRACameraStruct own = hub->GetCamera();
  // A custom 404 x 304 region subsampled by 2 at 400, 304. It is applied directly, as a remote
  // setting would be.
  own.FrameFormat = 0;
  own.Format.xOffset = 400;
  own.Format.yOffset = 304;
  own.Format.width = 404;
  own.Format.height = 304;
  own.Format.subSampleX = own.Format.subSampleY = 2;
  own.Format.flagsX = own.Format.flagsY = 0;
  hub->SetCamera(own, true, false);
  client.Pump();
  ASSERT_EQ(Copy(hub->GetCamera().FrameFormat), 0);
  Open(12000, [](ScriptedUser& u) {
    EXPECT_EQ(u.Text(12046), "Custom ROI");
    EXPECT_EQ(u.Text(12066), "x2 sample");
    u.Ok();
  });
  client.Pump();
  const DRACameraStruct kept = hub->GetCamera();
  // OK without a change must keep the format byte for byte, with capture resolution 1 (factor 2),
  // location 400 and size 404.
  EXPECT_EQ(std::memcmp(&kept.Format, &own.Format, sizeof own.Format), 0);
  const DRACaptureStruct capture = hub->GetCapture();
  EXPECT_EQ(Copy(capture.CaptureResolution), 1);
  EXPECT_EQ(Copy(capture.CaptureLoc.x), 400);
  EXPECT_EQ(Copy(capture.CaptureSize.x), 404);
}

// A change of the camera record made while the Camera dialog is open (a controller's CAM line is
// applied at once) stays wherever the person left the dialog as shown; what the person changed
// wins. The camera, its format, region and depth depend on each other: one of them changed puts
// in all of them as the dialog shows them (and a camera other than the one in force asks first).
TEST_F(CameraUsbDlg, OkWritesThePersonsChangesOverTheCameraInForce) {
  // The first camera's listed full frame and its subsampled entry 4, the formats the cases expect.
  const LUCAM_FRAME_FORMAT full = usb->Entry(1).CameraInfo.FormatList[1];
  const LUCAM_FRAME_FORMAT sampled = usb->Entry(1).CameraInfo.FormatList[4];
  ASSERT_EQ(sampled.subSampleX, 2);
  const int framesBefore = Copy(hub->GetCamera().NumberFrames);
  // More than 7 frames, so the case that types 7 is seen to change the count.
  ASSERT_GT(framesBefore, 7);
  // Meanwhile: a region of its own, half the frame rate, fewer frames, another gamma.
  const auto region = [&] {
    // The change made meanwhile: a custom 1280 x 1024 region at 160, 96, rate 0.5, 5 frames and
    // gamma 2.5. The sensor window is written again unchanged.
    DRACameraStruct cam = hub->GetCamera();
    cam.FrameFormat = 0;
    cam.Format.xOffset = 160;
    cam.Format.yOffset = 96;
    cam.Format.width = 1280;
    cam.Format.height = 1024;
    cam.FrameRate = 0.5;
    cam.NumberFrames = 5;
    cam.Gamma = 2.5;
    hub->SetCameraSpecial(hub->GetCameraSpecial());
    hub->SetCamera(cam, true, false);
  };
  // Meanwhile: the other camera, on its own full frame.
  const auto camera = [&] {
    // The change made meanwhile: the second camera on its own full frame, keeping the depth in
    // force.
    DRACameraStruct cam = hub->GetCamera();
    std::memcpy(cam.CAMFile, usb->Entry(2).CameraInfo.Camera.CAMFile, sizeof cam.CAMFile);
    cam.FrameFormat = 1;
    const uint32_t depth = cam.Format.pixelFormat;
    cam.Format = usb->Entry(2).CameraInfo.FormatList[1];
    cam.Format.pixelFormat = depth;
    hub->SetCamera(cam, true, false);
    hub->SetCameraSpecial(usb->Entry(2).CameraInfo.CameraSpecial);
  };
  struct Expected {
    // The expected camera list entry and format index; x, y, w, h apply only on the first camera.
    int camera;  // the list's entry in force
    int format;
    uint32_t x, y, w, h;
    uint16_t factor;
    int bits;
    double rate;
    int frames;
    double gamma;
    bool lens;
  };
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    std::function<void(ScriptedUser&)> person;
    const char* box;  // the warning OK asks first (answered OK)
    Expected want;
    // True lets the person act before the meanwhile change reaches the dialog.
    bool personFirst = false;  // else the dialog shows what changed meanwhile before the person acts
  };
  const Case cases[] = {
      {"the person changes the lens alone", region, [](ScriptedUser& u) { u.Click(12049); }, nullptr,
       {1, 0, 160, 96, 1280, 1024, 1, 8, 0.5, 5, 2.5, true}},
      {"the person chooses a format", region, [](ScriptedUser& u) { u.Select(12046, 4); }, nullptr,
       {1, 4, sampled.xOffset, sampled.yOffset, sampled.width, sampled.height, 2, 8, 0.5, 5, 2.5, false}},
      {"the person chooses the depth: the region shown goes in with it", region,
       [](ScriptedUser& u) { u.Select(12047, 1); }, "You have changed the number of bits per pixel.",
       {1, 0, 160, 96, 1280, 1024, 1, 12, 0.5, 5, 2.5, false}},
      {"the person chooses the depth, then a region meanwhile: the format shown goes in", region,
       [](ScriptedUser& u) { u.Select(12047, 1); }, "You have changed the number of bits per pixel.",
       {1, 1, full.xOffset, full.yOffset, full.width, full.height, 1, 12, 0.5, 5, 2.5, false}, true},
      {"the person chooses the rate, the frames and the gamma", region,
       [](ScriptedUser& u) {
         // 12019 is the third rate button, a quarter of the top rate, stored as FrameRate 0.25.
         u.Click(12019);
         u.Type(12080, "7");
         u.Type(12008, "3");
       },
       nullptr, {1, 0, 160, 96, 1280, 1024, 1, 8, 0.25, 7, 3.0, false}},
      {"another camera meanwhile, the person changes the gamma", camera,
       [](ScriptedUser& u) { u.Type(12008, "3"); }, nullptr,
       {2, 1, 0, 0, 0, 0, 1, 8, 1.0, framesBefore, 3.0, false}},
      {"another camera meanwhile, shown: the person chooses one of its formats", camera,
       [](ScriptedUser& u) { u.Select(12046, 2); }, nullptr,
       {2, 2, 0, 0, 0, 0, 1, 8, 1.0, framesBefore, 1.0, false}},
      {"the person chooses a format, then another camera meanwhile: the person's camera stays shown", camera,
       [](ScriptedUser& u) { u.Select(12046, 4); }, "You have changed the camera.",
       {1, 4, sampled.xOffset, sampled.yOffset, sampled.width, sampled.height, 2, 8, 1.0, framesBefore, 1.0, false},
       true},
  };
  // Each case starts from the camera and sensor window captured here.
  const DRACameraStruct start = hub->GetCamera();
  const DRACameraSpecialStruct startSpecial = hub->GetCameraSpecial();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub->SetCamera(start, true, false);
    hub->SetCameraSpecial(startSpecial);
    client.Pump();
    ASSERT_EQ(usb->FDevice, 1);
    ASSERT_EQ(Copy(hub->GetCamera().FrameFormat), 1);
    // The warning is expected only in the cases that name one, and is answered OK.
    if (c.box) services->ExpectMessageBox(c.box, dra::IDOK);
    Open(12000, [&](ScriptedUser& u) {
      // The pump after the meanwhile change lets the dialog take it before or after the person
      // acts, as personFirst chooses.
      if (c.personFirst) c.person(u);
      c.meanwhile();
      client.Pump();  // the dialog's loop comes round
      if (!c.personFirst) c.person(u);
      u.Ok();
    });
    client.Pump();
    const DRACameraStruct cam = hub->GetCamera();
    const Expected& e = c.want;
    EXPECT_EQ(std::string(cam.CAMFile), Name(e.camera));
    EXPECT_EQ(usb->FDevice, e.camera);
    const DRACameraSpecialStruct sensor = usb->Entry(e.camera).CameraInfo.CameraSpecial;
    EXPECT_EQ(Copy(hub->GetCameraSpecial().HorizontalSize), Copy(sensor.HorizontalSize));
    EXPECT_EQ(Copy(cam.FrameFormat), e.format);
    // On the other camera the format is one of its list.
    const LUCAM_FRAME_FORMAT other = usb->Entry(2).CameraInfo.FormatList[e.format];
    const bool otherListed = e.camera == 2;
    EXPECT_EQ(Copy(cam.Format.xOffset), otherListed ? other.xOffset : e.x);
    EXPECT_EQ(Copy(cam.Format.yOffset), otherListed ? other.yOffset : e.y);
    EXPECT_EQ(Copy(cam.Format.width), otherListed ? other.width : e.w);
    EXPECT_EQ(Copy(cam.Format.height), otherListed ? other.height : e.h);
    EXPECT_EQ(Copy(cam.Format.subSampleX), e.factor);
    EXPECT_EQ(Copy(cam.PixelBits), e.bits);
    EXPECT_DOUBLE_EQ(Copy(cam.FrameRate), e.rate);
    EXPECT_EQ(Copy(cam.NumberFrames), e.frames);
    EXPECT_DOUBLE_EQ(Copy(cam.Gamma), e.gamma);
    EXPECT_EQ(Copy(cam.Lens), e.lens);
  }
}

// With real cameras listed too (Aravis's fake GenICam camera first), the simulated ones are
// marked.
TEST_F(CameraUsbDlg, SimulatedCamerasAreMarkedBesideAGenICamCamera) {
  const char* old = std::getenv("HALVICK_CAMERAS");
  // The previous value of HALVICK_CAMERAS is kept so it can be restored at the end.
  const std::string saved = old ? old : "";
  setenv("HALVICK_CAMERAS", "both", 1);
  // Enables the fake GenICam camera with an empty description.
  dra::devices::real::EnableFakeCamera("", true);
  // Gives back the simulated camera so the rebuilt list shows it as free.
  usb->SelectDevice(0);  // the simulated camera given back: listed free
  usb->InitCameraList();
  ASSERT_EQ(usb->CameraListSize(), 3u);
  Open(12000, [&](ScriptedUser& u) {
    // The GenICam camera comes first. The simulated cameras follow at indices 2 and 3, marked "
    // (simulated)".
    EXPECT_EQ(Items(u, 12001), (std::vector<std::string>{"Offline", "Aravis Fake #1", Name(2) + " (simulated)",
                                                         Name(3) + " (simulated)"}));
    u.Select(12001, 1);  // the GenICam camera's formats and depths
    // Selecting the GenICam camera loads its depths and its four formats.
    EXPECT_EQ(Items(u, 12047), (std::vector<std::string>{"8", "15"}));  // its Mono16 at the 15 bits frames hold
    EXPECT_EQ(Items(u, 12046).size(), 4u);
    if (const char* dir = std::getenv("DRA_SHOTS_DIR"); dir && *dir) {
      u.Current().Widget()->show();
      EXPECT_TRUE(dra::ui::Application::WriteScreenshot(u.Current(), std::string(dir) + "/camera-genicam.png"));
    }
    u.Cancel();
  });
  // Restores the variable if it was set and removes it otherwise.
  if (old) {
    setenv("HALVICK_CAMERAS", saved.c_str(), 1);
  } else {
    unsetenv("HALVICK_CAMERAS");
  }
}

// Aravis's fake camera given each description in turn, Aravis's own (as its GigE Vision
// simulator has it too) last: every format the Camera dialog offers for it, chosen as the user
// chooses it, shows the camera's rates, and OK keeps it without a box (a binned entry once
// asked the camera for twice its sensor). A camera without a black level holds the 0 in force.
TEST_F(Dialogs, EveryFormatOfferedForAGenICamCameraIsTakenWithoutABox) {
  namespace real = dra::devices::real;
  namespace cam = dra::devices::cam;
  const std::string own = real::AravisFakeDescription();
  ASSERT_FALSE(own.empty());
  const std::string ours = dra::testing::ReadFile(DRA_FAKE_CAMERA_XML);
  // Replaces every occurrence of each from with its to. A from that is absent fails the check, so
  // a changed description cannot silently skip an edit. The search resumes after the inserted
  // text.
  const auto edited = [](std::string xml, const std::vector<std::pair<std::string, std::string>>& edits) {
    for (const auto& [from, to] : edits) {
      std::size_t at = xml.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      for (; at != std::string::npos; at = xml.find(from, at + to.size())) xml.replace(at, from.size(), to);
    }
    return xml;
  };
  // Renames a feature both where it is referenced and where it is defined, so the description no
  // longer offers it under its standard name.
  const auto without = [](const char* feature) {
    return std::vector<std::pair<std::string, std::string>>{
        {std::string("<pFeature>") + feature + "</pFeature>", std::string("<pFeature>Unused") + feature + "</pFeature>"},
        {std::string("Name=\"") + feature + "\"", std::string("Name=\"Unused") + feature + "\""}};
  };
  const auto join = [](std::vector<std::pair<std::string, std::string>> a,
                       const std::vector<std::pair<std::string, std::string>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const auto noBinning = join(without("BinningHorizontal"), without("BinningVertical"));
  // Replaces the register-backed sensor width and height with constant values of 1000 and 750.
  const std::vector<std::pair<std::string, std::string>> smallSensor = {
      {"<Integer Name=\"SensorWidth\" NameSpace=\"Standard\">\n    <pValue>SensorWidthRegister</pValue>",
       "<Integer Name=\"SensorWidth\" NameSpace=\"Standard\">\n    <Value>1000</Value>"},
      {"<Integer Name=\"SensorHeight\" NameSpace=\"Standard\">\n    <pValue>SensorHeightRegister</pValue>",
       "<Integer Name=\"SensorHeight\" NameSpace=\"Standard\">\n    <Value>750</Value>"}};
  struct Description {
    const char* name;
    std::string xml;
    std::vector<std::string> formats;  // as the list shows them, after "Custom ROI"
    bool blackLevel;
  };
  // 750 rounds down to 744, a multiple of 8. Halved, 1000 and 744 give 500 and 372, which round
  // down to 496 and 368.
  const std::vector<Description> descriptions = {
      {"binning-and-sampling.xml", ours,
       {"2048 x 2048", "2048 x 2048", "1024 x 1024", "1024 x 1024 (2x2 binning)", "1024 x 1024 (2x2 sample)"}, true},
      // Sensor sides that are not multiples of 16: the entries stay on steps of 8 within it.
      {"sampling-1000x750.xml", edited(ours, join(noBinning, smallSensor)),
       {"1000 x 744", "1000 x 744", "496 x 368", "496 x 368 (2x2 sample)"}, true},
      {"no-factor.xml", edited(own, noBinning), {"2048 x 2048", "2048 x 2048", "1024 x 1024"}, false},
      {"aravis.xml", own, {"2048 x 2048", "2048 x 2048", "1024 x 1024", "1024 x 1024 (2x2 binning)"}, false},
  };
  const char* old = std::getenv("HALVICK_CAMERAS");
  const std::string saved = old ? old : "";
  // "real" leaves only the fake GenICam camera listed, as the single-entry assertion below checks.
  setenv("HALVICK_CAMERAS", "real", 1);
  const std::string dir = dra::testing::MakeTempDir("genicam");
  for (const Description& d : descriptions) {
    SCOPED_TRACE(d.name);
    real::EnableFakeCamera(dra::testing::WriteFile(dir + "/" + d.name, d.xml), true);
    TUSBCamera* usb = RemakeHubOnTheCameras();
    ASSERT_TRUE(usb);
    ASSERT_EQ(usb->CameraListSize(), 1u);
    DRACameraStruct chosen = hub->GetCamera();
    std::snprintf(chosen.CAMFile, sizeof chosen.CAMFile, "Lw230 #1");  // not attached: the GenICam camera
    DRACaptureStruct capture = hub->GetCapture();
    // A black level of 9 must survive only when the camera has one; otherwise 0 is in force.
    capture.CameraBlackLevel = 9;
    hub->SetCapture(capture);
    hub->SetCamera(chosen, false, true);
    client.Pump();
    ASSERT_EQ(usb->FDevice, 1);
    EXPECT_EQ(usb->HasBlackLevel(), d.blackLevel);
    EXPECT_EQ(+hub->GetCapture().CameraBlackLevel, d.blackLevel ? 9 : 0) << "the black level in force";
    const USBCameraInfoStruct& info = usb->Entry(1).CameraInfo;
    ASSERT_EQ(info.NumFormatList, d.formats.size());
    // Each listed format after entry 0, which the dialog shows as "Custom ROI".
    for (int k = 1; k < static_cast<int>(info.NumFormatList); ++k) {
      SCOPED_TRACE(k);
      const LUCAM_FRAME_FORMAT listed = info.FormatList[k];
      Open(12000, [&](ScriptedUser& u) {
        std::vector<std::string> shown = {"Custom ROI"};
        shown.insert(shown.end(), d.formats.begin() + 1, d.formats.end());
        EXPECT_EQ(Items(u, 12046), shown);
        // Chooses the entry as the user would. Its width and non-zero rates must then show.
        u.Select(12046, k);
        EXPECT_EQ(u.Text(12075), std::to_string(listed.width));
        EXPECT_GT(std::atof(u.Text(12017).c_str()), 0.0) << u.Text(12017);
        for (int id : {12018, 12019, 12020}) EXPECT_NE(u.Text(id), "N/A") << id;
        if (const char* shots = std::getenv("DRA_SHOTS_DIR"); shots && *shots && listed.flagsX == 1) {
          u.Current().Widget()->show();
          EXPECT_TRUE(dra::ui::Application::WriteScreenshot(u.Current(), std::string(shots) + "/camera-" + d.name + ".png"));
        }
        u.Ok();
      });
      // No message box may have been shown at any point.
      EXPECT_TRUE(services->CallsOf(dra::ScriptedServices::Kind::MessageBox).empty());
      const DRACameraStruct kept = hub->GetCamera();
      EXPECT_EQ(kept.FrameFormat, k);
      EXPECT_EQ(+kept.Format.width, listed.width);
      EXPECT_EQ(+kept.Format.height, listed.height);
      EXPECT_EQ(+kept.Format.subSampleX, listed.subSampleX);
      EXPECT_EQ(+kept.Format.flagsX, listed.flagsX);
      // The camera delivers that size: asked for its area on the sensor.
      cam::FrameFormat now{};
      float rate = 0;
      ASSERT_TRUE(cam::GetFormat(usb->Handle(), &now, &rate));
      // The camera reports its area on the sensor: the listed size times the subsampling factor.
      EXPECT_EQ(now.width, listed.width * listed.subSampleX);
      EXPECT_EQ(now.height, listed.height * listed.subSampleY);
      EXPECT_EQ(now.subSampleX, listed.subSampleX);
      EXPECT_GT(rate, 0.0f);
    }
  }
  // Drops the hub and returns the camera source to automatic before the environment is restored.
  hub.reset();
  cam::SetSource(cam::Source::kAuto);
  if (old) {
    setenv("HALVICK_CAMERAS", saved.c_str(), 1);
  } else {
    unsetenv("HALVICK_CAMERAS");
  }
}

// --- Special camera settings ------------------------------------------------------------------

class CameraSpecialDlg : public Dialogs {
 protected:
  DRACameraSpecialStruct Record() {
    // Each field holds a value distinct from zero, so a field the dialog overwrote or dropped is
    // seen.
    DRACameraSpecialStruct r{};
    r.SyncPolarity = true;
    r.TransferMode = 2;
    r.ScanMode = 1;
    r.Integration = true;
    r.IntegrationPolarity = true;
    // The shutter labels run 1/8 to 1/1024: 1 << (i + 3) for i from 0 to 7.
    for (int i = 0; i < 8; ++i) std::snprintf(r.ShutterLabels[i], 16, "1/%d", 1 << (i + 3));
    r.PLL[0] = 910;
    r.PLL[3] = 77;
    r.HorizontalStart = 4;
    r.HorizontalSize = 640;
    r.VerticalStart = 2;
    r.VerticalSize = 480;
    return r;
  }
  // Registers the script for dialog 12090, then runs the dialog on the local record r alone,
  // returning Execute's result.
  int Run(int type, DRACameraSpecialStruct& r, ScriptedUser::Script script) {
    user->Expect(12090, std::move(script));
    return CameraSpecialDialog(nullptr, hub.get(), type, &r).Execute();
  }
};

TEST_F(CameraSpecialDlg, AnEditedShutterLabelReplacesItsItemAndOkStoresTheListInOrder) {
  DRACameraSpecialStruct r = Record();
  const DRACameraSpecialStruct config = hub->GetCameraSpecial();
  EXPECT_EQ(Run(1, r, [](ScriptedUser& u) {
              EXPECT_EQ(u.Text(12011), "Interline");
              EXPECT_EQ(u.Text(12010), "Positive");
              EXPECT_TRUE(Enabled(u, 12093));
              // Selects item 3 and types a new text into its edit. Moving the selection to item 5
              // puts the edited text in place of item 3.
              u.Select(12054, 3);
              auto* box = qobject_cast<QComboBox*>(u.Current().Item(12054)->Widget());
              ASSERT_TRUE(box);
              box->setEditText("Open gate");  // the user's typing
              u.Select(12054, 5);
              EXPECT_EQ(Items(u, 12054)[3], "Open gate");
              // Selecting index 3 of 12011 stores TransferMode 3, and the typed 1024 becomes
              // HorizontalSize.
              u.Select(12011, 3);
              u.Type(12040, "1024");
              u.Ok();
            }),
            dra::IDOK);
  EXPECT_STREQ(r.ShutterLabels[3], "Open gate");
  EXPECT_STREQ(r.ShutterLabels[4], "1/128");
  EXPECT_STREQ(r.ShutterLabels[5], "1/256");
  EXPECT_EQ(Copy(r.TransferMode), 3);
  EXPECT_EQ(Copy(r.HorizontalSize), 1024);
  EXPECT_EQ(Copy(r.PLL[0]), 910);
  EXPECT_EQ(Copy(r.PLL[3]), 77) << "elements 1 to 6 are not shown";
  EXPECT_TRUE(Copy(r.Integration));
  // The dialog writes only the record passed in; the hub's configuration stays byte for byte
  // unchanged.
  EXPECT_TRUE(SameBytes(hub->GetCameraSpecial(), config)) << "the configuration is not touched";
}

TEST_F(CameraSpecialDlg, OtherCamerasHaveNoIntegrationAndCancelWritesNothing) {
  DRACameraSpecialStruct r = Record();
  // Type 0 greys both integration controls and shows Negative. OK then clears Integration and
  // IntegrationPolarity.
  Run(0, r, [](ScriptedUser& u) {
    EXPECT_FALSE(Enabled(u, 12093));
    EXPECT_FALSE(Enabled(u, 12092));
    EXPECT_EQ(u.Text(12092), "Negative");
    u.Ok();
  });
  EXPECT_FALSE(Copy(r.Integration));
  EXPECT_FALSE(Copy(r.IntegrationPolarity));
  const DRACameraSpecialStruct before = Record();
  r = before;
  // Edits followed by Cancel return IDCANCEL and leave r byte for byte as before.
  EXPECT_EQ(Run(1, r, [](ScriptedUser& u) {
              u.Select(12010, 0);
              u.Type(12014, "5");
              u.Cancel();
            }),
            dra::IDCANCEL);
  EXPECT_TRUE(SameBytes(r, before));
}

}  // namespace
