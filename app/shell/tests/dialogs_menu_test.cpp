// The settings dialogs as DRA-USB's menus open them on the simulated camera: each one, after
// OK, changes what the program does with the next frames.
#include <QApplication>
#include <cmath>

#include "app/dialogs/settingsdialogs.h"
#include "app/engine/compute/results.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/settings/notices.h"
#include "app/shell/menus.h"
#include "app/shell/remote/remote.h"
#include "app/shell/tests/shell_fixture.h"
#include "platform/remote/protocol.h"
#include "platform/testing/testenv.h"
#include "platform/ui/dialog.h"
#include "platform/ui/qt_services.h"

namespace shelltest {
namespace {

using dra::ui::ScriptedUser;

class MenuDialogs : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    Build();
    Pump();
    hub = client->GetConfig();
    dialogs = MakeSettingsDialogs(nullptr);
    hub->SetSettingsDialogs(dialogs.get());
    SetSensor(64, 48, 8, 8);
    level = 100;
    camera->SetGenerator([this](uint8_t* b, int w, int h, int bytes) { Generate(b, w, h, bytes); });
  }
  void TearDown() override {
    hub->SetSettingsDialogs(nullptr);
    ShellFixture::TearDown();
  }
  // A centred square spot of `level` on a zero background (a quarter of the sensor wide).
  void Generate(uint8_t* b, int w, int h, int bytes) {
    captest::Uniform(b, w, h, bytes, 0);
    for (int y = h * 3 / 8; y < h * 5 / 8; ++y)
      for (int x = w * 3 / 8; x < w * 5 / 8; ++x) {
        if (bytes == 2) {
          const uint16_t s = static_cast<uint16_t>(level << 4);
          b[2 * (y * w + x)] = static_cast<uint8_t>(s & 0xFF);
          b[2 * (y * w + x) + 1] = static_cast<uint8_t>(s >> 8);
        } else {
          b[y * w + x] = static_cast<uint8_t>(level);
        }
      }
  }
  void Command(uint32_t id) { dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, id, 0); }
  // Runs `count` frames and stops.
  void RunFrames(size_t count = 3) {
    const size_t start = beam->painted.size();
    Command(CM_RUN_START);
    for (int i = 0; i < 400 && beam->painted.size() < start + count; ++i) {
      camera->Deliver();
      Pump();
    }
    Command(CM_RUN_STOP);
    Pump();
    ASSERT_GE(beam->painted.size(), start + count);
    ASSERT_TRUE(hub->ValidFrame(hub->GetCurrentFrame()));
  }
  // Opens the dialog of a menu command with `script` as the user.
  void Open(uint32_t command, int resId, ScriptedUser::Script script) {
    user.Expect(resId, std::move(script));
    Command(command);
    Pump();
    EXPECT_EQ(user.Pending(), 0u);
  }
  // The display bitmap of the frame shown (its first row of bytes in the spot's middle).
  std::vector<uint8_t> SpotRow() {
    const uint8_t* bits = hub->GetBitmapBuffer();
    if (!bits) return {};
    const int w = hub->GetFrameBuffer()->GetGenericWidth();
    const uint8_t* row = bits + static_cast<size_t>(24) * w;
    return std::vector<uint8_t>(row, row + 64);
  }
  DRAResultsStruct Results() { return hub->GetResults(true); }
  // Row 24 of the current frame's pixels (through the spot).
  std::vector<int> FrameRow() {
    TFrame<short>* f = hub->GetFramePtr(hub->GetCurrentFrame());
    if (!f || !f->p) return {};
    return std::vector<int>(f->p[24], f->p[24] + 64);
  }

  TConfig* hub = nullptr;
  std::unique_ptr<TSettingsDialogService> dialogs;
  ScriptedUser user{[](const std::string& why) { ADD_FAILURE() << why; }};
  int level = 100;
};

TEST_F(MenuDialogs, BeamDisplayZScaleChangesTheDisplayedPicture) {
  RunFrames();
  const std::vector<uint8_t> before = SpotRow();
  ASSERT_FALSE(before.empty());
  Open(CM_OPTIONS_DISPLAY, 16000, [](ScriptedUser& u) {
    u.Select(16012, 1);  // " x2 "
    u.Ok();
  });
  EXPECT_EQ(Copy(hub->GetDisplay().Scale), 1);
  RunFrames();
  const std::vector<uint8_t> after = SpotRow();
  EXPECT_NE(before, after);
  EXPECT_EQ(before[0], after[0]) << "the background keeps its colour";
  EXPECT_NE(before[32], after[32]) << "the spot is drawn twice as bright";
}

// The dialog's 3D choice switches the beam view and shows the tilt/rotate window; the frames go
// on; 2D switches back.
TEST_F(MenuDialogs, BeamDisplayThreeDSwitchesTheView) {
  RunFrames();
  appWindows.kinds.clear();
  tiltRotate->shows.clear();
  Open(CM_OPTIONS_DISPLAY, 16000, [](ScriptedUser& u) {
    u.Click(16010);  // "3D"
    u.Ok();
  });
  EXPECT_FALSE(Copy(hub->GetDisplay().BeamView2D));
  RunFrames();
  EXPECT_EQ(appWindows.kinds, std::vector<bool>{false});
  EXPECT_EQ(tiltRotate->shows, std::vector<int>{5});
  Open(CM_OPTIONS_DISPLAY, 16000, [](ScriptedUser& u) {
    u.Click(16009);  // "2D"
    u.Ok();
  });
  RunFrames();
  EXPECT_EQ(appWindows.kinds, (std::vector<bool>{false, true}));
  EXPECT_EQ(tiltRotate->shows, (std::vector<int>{5, 0}));
}

TEST_F(MenuDialogs, CaptureConvolutionSmoothsTheSpotsEdges) {
  RunFrames();
  const std::vector<int> before = FrameRow();
  ASSERT_EQ(before.size(), 64u);
  const int flat = before[32];
  EXPECT_EQ(before[23], 0);
  EXPECT_EQ(before[24], flat);
  ASSERT_GT(flat, 0);
  Open(CM_OPTIONS_CAPTURE, 13000, [](ScriptedUser& u) {
    u.Select(13069, 1);  // "LPF1 3 X 3"
    u.Ok();
  });
  EXPECT_EQ(Copy(hub->GetCapture().Convolution), 1);
  RunFrames();
  const std::vector<int> after = FrameRow();
  ASSERT_EQ(after.size(), 64u);
  EXPECT_GT(after[23], 0) << "light spreads out of the spot";
  EXPECT_LT(after[24], flat);
  EXPECT_EQ(after[32], flat) << "the flat middle stays";
}

TEST_F(MenuDialogs, ComputationsBeamWidthMethodChangesTheMeasuredWidth) {
  RunFrames();
  const double side = 16;  // the spot's width in pixels
  const double sigma4 = Results().Quant.BeamWidth.x;
  EXPECT_NEAR(sigma4, 4 * side / std::sqrt(12.0), 1.0) << "4 sigma of a flat top";
  Open(CM_OPTIONS_COMP, 15000, [](ScriptedUser& u) {
    u.Select(15002, 1);  // "90/10 Knife Edge"
    u.Ok();
  });
  EXPECT_EQ(Copy(hub->GetComputations().BeamWidthMethod), 1);
  RunFrames();
  const double knife = Results().Quant.BeamWidth.x;
  EXPECT_NE(knife, sigma4);
  EXPECT_NEAR(knife, 0.8 * side * 1.561, 1.5) << "10 % to 90 % of the edge times the multiplier";
}

TEST_F(MenuDialogs, ApertureCircleLimitsTheApertureTotal) {
  DRAApertureStruct a = hub->GetAperture();
  a.DrawShape = 0;
  a.CenterXLoc = 32;
  a.CenterYLoc = 24;
  hub->SetAperture(a);
  RunFrames();
  const double frameTotal = Copy(Results().Quant.FrameTotal), before = Copy(Results().Quant.ApertureTotal);
  ASSERT_GT(frameTotal, 0);
  EXPECT_DOUBLE_EQ(before, frameTotal) << "no aperture: the whole frame";
  const double diameter = 12;  // frame pixels, inside the 16 x 12 spot
  const double world = diameter * hub->GetPixelScale().x;
  Open(CM_OPTIONS_APERTURE, 11000, [&](ScriptedUser& u) {
    u.Select(11001, 1);  // Circle
    u.Type(11007, std::to_string(world));
    u.Ok();
  });
  EXPECT_EQ(Copy(hub->GetAperture().DrawShape), 1);
  EXPECT_NEAR(Copy(hub->GetAperture().Major), diameter, 0.01);
  RunFrames();
  const double after = Copy(Results().Quant.ApertureTotal);
  const double spotArea = 16.0 * 12.0, circleArea = 3.14159265 * 36.0;
  EXPECT_LT(after, before);
  EXPECT_NEAR(after / frameTotal, circleArea / spotArea, 0.1);
}

TEST_F(MenuDialogs, CameraNumberOfFramesSetsTheRingOfFrames) {
  RunFrames(10);
  EXPECT_EQ(hub->GetMaxNumberFrames(), 8);
  services->ExpectMessageBox("You have reduced the number of Frames", dra::IDOK);
  Open(CM_OPTIONS_CAMERA, 12000, [](ScriptedUser& u) {
    u.Type(12080, "3");
    u.Ok();
  });
  EXPECT_EQ(Copy(hub->GetCamera().NumberFrames), 3);
  EXPECT_EQ(hub->GetMaxNumberFrames(), 3);
  const size_t start = beam->painted.size();
  RunFrames(6);
  for (size_t i = start; i < beam->painted.size(); ++i) {
    EXPECT_GE(beam->painted[i], 1);
    EXPECT_LE(beam->painted[i], 3) << "frames now cycle through three places";
  }
}

// The statuses a controller got (ERR registered with OnStatus).
std::vector<std::pair<long, std::string>> statuses;
void OnStatus(long code, const char* text) { statuses.emplace_back(code, text ? text : ""); }

// One line of controller `id` as the remote library hands it over, and the dialog's loop after it.
void ControllersLine(TRemote* remote, uint64_t id, const char* name, const char* args, int64_t lParam = 0) {
  const dra::remote::CommandInfo* info = dra::remote::FindCommand(std::string_view(name));
  ASSERT_NE(info, nullptr) << name;
  const TRemote::Entered entered = remote->EnterOrigin({id, id});
  remote->RemoteCommand(info->message, args, lParam);
  remote->LeaveOrigin(entered);
  dra::MessageQueue::Current().PumpWaitingMessages();
}

// A controller's CAM line while the person has Options > Camera... open is applied at once (the
// ring has its new frames while the dialog is open). The person's OK writes only what the person
// changed over the record in force then: the controller's frames, gamma and frame rate stay
// beside the person's lens; a field the person changed wins.
TEST_F(MenuDialogs, CameraDialogsOkKeepsAControllersChangeMadeWhileItWasOpen) {
  TRemote* remote = client->GetRemote();
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnStatus));  // ERR
  statuses.clear();
  ASSERT_EQ(hub->GetMaxNumberFrames(), 8);
  const bool lens = hub->GetCamera().Lens;
  int framesInside = 0;
  Open(CM_OPTIONS_CAMERA, 12000, [&](ScriptedUser& u) {
    ControllersLine(remote, 9, "CAM", "NumberFrames=3;Gamma=2;FrameRate=0.5");
    framesInside = hub->GetMaxNumberFrames();
    u.Click(12049);  // Lens
    u.Ok();
  });
  EXPECT_EQ(framesInside, 3) << "applied while the dialog is open";
  EXPECT_EQ(Copy(hub->GetCamera().NumberFrames), 3);
  EXPECT_DOUBLE_EQ(Copy(hub->GetCamera().Gamma), 2.0);
  EXPECT_DOUBLE_EQ(Copy(hub->GetCamera().FrameRate), 0.5);
  EXPECT_EQ(Copy(hub->GetCamera().Lens), !lens);
  EXPECT_EQ(hub->GetMaxNumberFrames(), 3);

  services->ExpectMessageBox("You have reduced the number of Frames", dra::IDOK);
  Open(CM_OPTIONS_CAMERA, 12000, [&](ScriptedUser& u) {
    ControllersLine(remote, 9, "CAM", "NumberFrames=6;Gamma=1.5");
    u.Type(12080, "4");
    u.Type(12008, "3");
    u.Ok();
  });
  EXPECT_EQ(Copy(hub->GetCamera().NumberFrames), 4);
  EXPECT_DOUBLE_EQ(Copy(hub->GetCamera().Gamma), 3.0);
  EXPECT_EQ(hub->GetMaxNumberFrames(), 4);
  EXPECT_EQ(statuses, (std::vector<std::pair<long, std::string>>{})) << "no line refused";
  remote->RemoteCommand(0x2606, nullptr, 0);
}

// The person's fewer frames and OK in Options > Camera...: the dialog's own question ("Number
// Frames Changed", as "Camera Changed" for a new region) opens. A controller's line taken in as the
// click is made (applied, its notice still on its way) is passed on and answered in the box's
// loop, not when the person answers; a line sent while the box is open is refused at once, naming
// it; the person's OK then writes the frames.
TEST_F(MenuDialogs, ALineTakenInAsTheCameraDialogAsksIsAnsweredWhileItsBoxIsOpen) {
  TRemote* remote = client->GetRemote();
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnStatus));  // ERR
  statuses.clear();
  const bool grid = Copy(hub->GetDisplay().Grid);
  bool taken = false, takenInBox = false;
  int gridInBox = -1;
  std::string waitsFor;
  std::vector<std::pair<long, std::string>> inBox;
  services->ExpectMessageBox("You have reduced the number of Frames", dra::IDOK);
  services->WhileNextBoxIsOpen([&] {
    dra::MessageQueue::Current().PumpWaitingMessages();  // the box's loop
    takenInBox = taken;
    gridInBox = Copy(hub->GetDisplay().Grid);
    waitsFor = client->WaitsForPerson();
    ControllersLine(remote, 9, "DIS", grid ? "Grid=1" : "Grid=0");
    inBox = statuses;
  });
  Open(CM_OPTIONS_CAMERA, 12000, [&](ScriptedUser& u) {
    u.Type(12080, "3");  // Number of Frames
    const TRemote::Entered entered = remote->EnterOrigin({9, 9});
    remote->RemoteCommand(dra::remote::FindCommand("DIS")->message, grid ? "Grid=0" : "Grid=1", 0);
    remote->LeaveOrigin(entered);
    client->RunAfterOwnWork(9, [&] { taken = true; });
    u.Ok();
  });
  EXPECT_TRUE(takenInBox) << "answered while the box is open";
  EXPECT_EQ(gridInBox, grid ? 0 : 1);
  EXPECT_EQ(waitsFor, "a message box \"Number Frames Changed\"");
  EXPECT_EQ(inBox, (std::vector<std::pair<long, std::string>>{
                       {REMOTE_ERROR, "DIS - cannot be done while a message box \"Number Frames Changed\" is open on "
                                      "DRA-USB's screen"}}));
  EXPECT_EQ(Copy(hub->GetDisplay().Grid), grid ? 0 : 1) << "the refused line changed nothing";
  EXPECT_EQ(hub->GetMaxNumberFrames(), 3) << "the person's OK is taken";
  EXPECT_EQ(client->NoticesWaiting(), 0u);
  remote->RemoteCommand(0x2606, nullptr, 0);
}

// Options > Beam Display... open on the 3D view: a controller's 2D view and grid are applied and
// shown in the dialog; the person's 3D and OK then make the view 3D again, the grid stays.
TEST_F(MenuDialogs, TheBeamDisplayDialogShowsAControllersViewAndThePersonsThreeDIsTaken) {
  TRemote* remote = client->GetRemote();
  DRADisplayStruct d = hub->GetDisplay();
  d.BeamView2D = false;
  d.Grid = false;
  hub->SetDisplay(d);
  RunFrames();
  appWindows.kinds.clear();
  bool shows2D = false, shows3D = true, gridTicked = false, viewInside = false;
  Open(CM_OPTIONS_DISPLAY, 16000, [&](ScriptedUser& u) {
    ControllersLine(remote, 9, "DIS", "BeamView2D=1;Grid=1");
    viewInside = appWindows.kinds == std::vector<bool>{true};
    auto checked = [&](int id) { return dynamic_cast<dra::ui::CheckBox*>(u.Current().Item(id))->GetCheck() != 0; };
    shows2D = checked(16009);
    shows3D = checked(16010);
    gridTicked = checked(16019);
    u.Click(16010);  // "3D"
    u.Ok();
  });
  EXPECT_TRUE(viewInside) << "the controller's view is applied while the dialog is open";
  EXPECT_TRUE(shows2D);
  EXPECT_FALSE(shows3D);
  EXPECT_TRUE(gridTicked);
  EXPECT_FALSE(Copy(hub->GetDisplay().BeamView2D));
  EXPECT_TRUE(Copy(hub->GetDisplay().Grid));
  RunFrames();
  EXPECT_EQ(appWindows.kinds, (std::vector<bool>{true, false})) << "the 3D view again";
}

// Options > Camera... open with no run on: a controller's RUN starts the run, and the dialog greys
// what a run forbids as CAM refuses it. The frames the person typed before the run are not written
// into the running capture: the OK says so and shows the frames in force; the next OK writes the
// rest, and the run goes on.
TEST_F(MenuDialogs, ARunAControllerStartsUnderTheCameraDialogKeepsItsFrames) {
  TRemote* remote = client->GetRemote();
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnStatus));  // ERR
  statuses.clear();
  ASSERT_EQ(hub->GetMaxNumberFrames(), 8);
  const double gamma = Copy(hub->GetCamera().Gamma);
  bool runningInside = false, greyed = false;
  std::string framesShown;
  services->ExpectMessageBox("cannot be changed while running", dra::IDOK);
  Open(CM_OPTIONS_CAMERA, 12000, [&](ScriptedUser& u) {
    u.Type(12080, "4");
    u.Type(12008, "2");
    ControllersLine(remote, 9, "RUN", nullptr);
    runningInside = hub->GetRunning();
    ControllersLine(remote, 9, "CAM", "NumberFrames=3");
    greyed = true;
    for (int id : {12001, 12046, 12017, 12080, 12081, 12047, 12002, 12023})
      greyed = greyed && !u.Current().Item(id)->IsEnabled();
    u.Ok();
    framesShown = u.Text(12080);
    u.Ok();
  });
  EXPECT_TRUE(runningInside);
  EXPECT_TRUE(greyed);
  EXPECT_EQ(framesShown, "8");
  EXPECT_EQ(Copy(hub->GetCamera().NumberFrames), 8);
  EXPECT_EQ(hub->GetMaxNumberFrames(), 8);
  EXPECT_NE(Copy(hub->GetCamera().Gamma), gamma);
  EXPECT_DOUBLE_EQ(Copy(hub->GetCamera().Gamma), 2.0);
  EXPECT_EQ(statuses, (std::vector<std::pair<long, std::string>>{{REMOTE_ERROR, "CAM - cannot set while running"}}));
  ASSERT_TRUE(hub->GetRunning()) << "the run goes on";
  const size_t start = beam->painted.size();
  for (int i = 0; i < 400 && beam->painted.size() < start + 3; ++i) {
    camera->Deliver();
    Pump();
  }
  EXPECT_GE(beam->painted.size(), start + 3);
  Command(CM_RUN_STOP);
  Pump();
  remote->RemoteCommand(0x2606, nullptr, 0);
}

// A desktop without a browser: the services of the program's screen, whose URL opener finds no
// viewer; the boxes they show are answered by the script (the person), in a loop of their own as
// QMessageBox::exec runs one (what comes while a box is open is dispatched inside it).
class NoBrowser final : public dra::ui::QtServices {
 public:
  explicit NoBrowser(dra::ScriptedServices& person)
      : Person(person), Opener(dra::ui::SetUrlOpener([](const std::string&) { return false; })) {
    dra::SetServices(this);
  }
  ~NoBrowser() override {
    dra::SetServices(&Person);
    dra::ui::SetUrlOpener(Opener);
  }
  int MessageBox(dra::Handle owner, std::string_view text, std::string_view caption, uint32_t flags) override {
    const dra::DispatchScope loop;
    return Person.MessageBox(owner, text, caption, flags);
  }

 private:
  dra::ScriptedServices& Person;
  dra::ui::UrlOpener Opener;
};

// Help > Operator's Manual (a menu command, run as the main window runs it) and F1 (taken before
// any handler, also while a client program's request is served) on a desktop without a browser:
// the page that cannot be opened is said through the hub to the person. Out of remote mode a
// "Help" box opens that the program knows is open, once no handler lies beneath it: a
// controller's line sent while it is open is applied and answered there. In remote mode no box
// opens and the controllers hear it as a status.
TEST_F(MenuDialogs, AHelpPageNoBrowserTakesIsSaidThroughTheHubAndHoldsNoLine) {
  const std::string folder = dra::testing::MakeTempDir("exe") + "/";
  dra::testing::WriteFile(folder + "help/index.html", "<html></html>\n");
  DRAPCApp app(folder);
  app.SetClient(client.get());
  TRemote* remote = client->GetRemote();
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnStatus));  // ERR
  const NoBrowser desktop(*services);
  const std::string said = "The help page \"index.html\" could not be opened: no program to show it was found.\n\n"
                           "The page is in the folder \"" + folder + "help\".";
  const struct {
    const char* name;
    std::function<void()> ask;
  } asks[] = {
      {"Help > Operator's Manual",
       [&] {
         const dra::Msg m{mainWindow.GetHandle(), dra::WM_COMMAND, CM_HELP_MANUAL, 0};
         client->RunFrameHandler(m, [&] { return static_cast<int64_t>(app.HandleCommand(CM_HELP_MANUAL)); });
       }},
      {"F1",
       [&] {
         dra::Msg key{mainWindow.GetHandle(), dra::WM_KEYDOWN, 0x70, 0};
         EXPECT_TRUE(app.ProcessAppMsg(key));
       }},
      // The person's key, taken in a pump while a client program's request is served: the
      // person hears it, not the request's answer.
      {"F1 during a client's request",
       [&] {
         const TConfig::TClientCommand request(remote);
         dra::Msg key{mainWindow.GetHandle(), dra::WM_KEYDOWN, 0x70, 0};
         EXPECT_TRUE(app.ProcessAppMsg(key));
         EXPECT_EQ(remote->ClientMessage(), "");
       }},
  };
  for (const auto& a : asks) {
    SCOPED_TRACE(a.name);
    const int grid = Copy(hub->GetDisplay().Grid) ? 1 : 0;
    std::string known;
    bool answered = false, answeredInBox = false;
    int gridInBox = -1;
    statuses.clear();
    services->ExpectMessageBox(said, dra::IDOK);
    services->WhileNextBoxIsOpen([&] {
      known = client->WaitsForPerson(true);
      ControllersLine(remote, 9, "DIS", grid ? "Grid=0" : "Grid=1");
      client->RunAfterOwnWork(9, [&] { answered = true; });
      answeredInBox = answered;
      gridInBox = Copy(hub->GetDisplay().Grid) ? 1 : 0;
    });
    {
      const dra::DispatchScope pass;  // the loop's pass that takes the click or the key
      a.ask();
    }
    Pump();
    services->VerifyAndClear();
    EXPECT_EQ(known, "a message box \"Help\"") << "the program knows the box is open";
    EXPECT_TRUE(answeredInBox) << "the line is answered while the box is open";
    EXPECT_EQ(gridInBox, 1 - grid);
    EXPECT_EQ(statuses, (std::vector<std::pair<long, std::string>>{}));

    // In remote mode: no box (the script expects none), a status to the controllers.
    ControllersLine(remote, 9, "REM", nullptr, 1);
    statuses.clear();
    a.ask();
    Pump();
    EXPECT_EQ(statuses, (std::vector<std::pair<long, std::string>>{{REMOTE_ERROR, said}}));
    ControllersLine(remote, 9, "REM", nullptr, 0);
  }
  remote->RemoteCommand(0x2606, nullptr, 0);
}

// Help > About opens the about box over the same table, with the camera's serial number that the
// misc record carries.
TEST_F(MenuDialogs, HelpAboutShowsTheConnectedCamerasSerialNumber) {
  DRAMiscStruct misc = hub->GetMisc();
  misc.FrameGrabberSerialNumber = 4711;
  hub->SetMisc(misc);
  DRAPCApp app("/opt/dra");
  app.SetClient(client.get());
  user.Expect(22000, [](ScriptedUser& u) {
    EXPECT_EQ(u.Text(22004), "Lumenera Camera Serial Number 4711");
    u.Ok();
  });
  EXPECT_TRUE(app.HandleCommand(CM_HELP_ABOUT));
  Pump();
  EXPECT_EQ(user.Pending(), 0u);
}

}  // namespace
}  // namespace shelltest
