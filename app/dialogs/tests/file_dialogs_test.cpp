// The File menu's dialogs with a scripted user, over data files the frame store writes in the
// test's own folder: the load and save checks and their questions, the FROG, logging and
// export dialogs, and an export run through its progress window and overwrite question.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/dialogs/lib/browse.h"
#include "app/dialogs/exprtdlg.h"
#include "app/dialogs/frogdlg.h"
#include "app/dialogs/loadsave.h"
#include "app/dialogs/logdialg.h"
#include "app/dialogs/settingsdialogs.h"
#include "app/engine/acquire/usbcamera.h"
#include "app/engine/compute/compute.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/tests/hub_fakes.h"
#include "app/engine/logging/logfile.h"
#include "app/engine/logging/logging.h"
#include "app/engine/reslist/reslist.h"
#include "platform/base/errors.h"
#include "platform/base/queue.h"
#include "platform/devices/realcam.h"
#include "platform/testing/beams.h"
#include "platform/testing/testenv.h"
#include "platform/ui/tests/ui_env.h"

namespace {

using dra::ScriptedServices;
using dra::ui::ScriptedUser;
using hubtest::Copy;

// Reads the whole file as bytes. A missing file gives an empty string, which the export checks
// count as not "old".
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}
// Returns false both for an unchecked box and for an id that is not a check box in the current
// dialog.
bool Checked(ScriptedUser& u, int id) {
  auto* box = dynamic_cast<dra::ui::CheckBox*>(u.Current().Item(id));
  return box && box->GetCheck() == dra::ui::BF_CHECKED;
}
// Compares raw bytes, including padding and the bytes behind a string's terminator. It therefore
// proves a record came back unchanged even where a field-by-field check would look no further.
template <class R>
bool SameBytes(const R& a, const R& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Each test gets a hub with a frame store, a settings dialogs service wired to it, a scripted user
// and a fresh temporary folder in `dir`.
class FileDialogs : public hubtest::HubStoreFixture {
 protected:
  // BeforeHub must run before the hub is made, because the hub's camera object is chosen then.
  // `dir` ends in a slash so that file names can be appended directly.
  void SetUp() override {
    HubStoreFixture::SetUp();
    BeforeHub();
    MakeHubWithStore(FrameCount());
    service = MakeSettingsDialogs(nullptr);
    hub->SetSettingsDialogs(service.get());
    dir = dra::testing::MakeTempDir() + "/";
  }
  void TearDown() override {
    // The order matters. The scripted user goes first, and the hub drops its pointer to the
    // dialogs service before the service is freed.
    user.reset();
    hub->SetSettingsDialogs(nullptr);  // the hub tells its dialogs service of every notice
    service.reset();
    HubStoreFixture::TearDown();
  }
  // Runs before the hub is made (its camera object chosen).
  virtual void BeforeHub() {}
  // The number of frames the store is made with. The GenICam fixture needs only 2.
  virtual int FrameCount() const { return 16; }
  // Frames 1..n of 6 x 4 pixels with the hub's camera in their headers; `edit` changes the
  // headers (their capture size too) before they are saved into `name` of the test folder, and
  // `pixel` (frame, x, y) gives the pixels when set.
  std::string WriteDataFile(const std::string& name, int n, const std::function<void(DRAHeader&)>& edit = {},
                            const std::function<short(int, int, int)>& pixel = {}) {
    // Each frame is marked valid and stamped with the hub's camera, window and energy settings, so
    // the file matches the configuration unless `edit` changes it. By default pixel (x, y) of
    // frame f holds 100 f + 10 y + x, so frame 2 begins 200, 201.
    for (int f = 1; f <= n; ++f) {
      store->ValidateFrame(f, true);
      DRAHeader* h = store->GetInfo(f);
      h->Camera = hub->GetCamera();
      h->CameraSpecial = hub->GetCameraSpecial();
      h->Capture = hub->GetCapture();
      h->Capture.CaptureSize = {6, 4};
      h->EnergyOfBeam = hub->GetComputations().EnergyOfBeam;
      h->EnergyOfFrame = hub->GetComputations().EnergyOfFrame;
      if (edit) edit(*h);
      TFrame<short>* frame = store->GetFramePtr(f);
      for (int y = 0; y < h->Capture.CaptureSize.y; ++y)
        for (int x = 0; x < h->Capture.CaptureSize.x; ++x)
          frame->p[y][x] = pixel ? pixel(f, x, y) : static_cast<short>(100 * f + 10 * y + x);
    }
    // Writes records 1 to n from frame 1 onward. A failed save is reported, but the path is
    // returned all the same.
    DRALoadSaveStruct s{};
    const std::string path = dir + name;
    std::snprintf(s.FileName, sizeof s.FileName, "%s", path.c_str());
    s.StartRecord = 1;
    s.NumberRecords = n;
    s.StartFrame = 1;
    EXPECT_EQ(store->Save(s), 0);
    return path;
  }
  int Run(int resId, ScriptedUser::Script script) {
    // Queues the script for dialog `resId` and runs the dialog through the service. It then pumps
    // the client so posted work finishes, and fails the test if any queued script went unused.
    user->Expect(resId, std::move(script));
    const int r = service->Execute(resId, hub.get());
    client.Pump();
    EXPECT_EQ(user->Pending(), 0u);
    return r;
  }
  // Types the file's name and waits until its records are counted (on a thread of their own when
  // the file is longer than the main thread walks), so that OK checks the file at once.
  static void TypeFile(ScriptedUser& u, const std::string& file) {
    // 21001 is the file name edit, shared by the load, save and FROG dialogs.
    u.Type(21001, file);
    Counted(u);
  }
  static void Counted(ScriptedUser& u) {
    // The wait also ends when the current window is not a LoadSaveDialog or has already ended, so
    // it cannot hang on another dialog.
    u.WaitFor([&u] {
      auto* d = dynamic_cast<LoadSaveDialog*>(&u.Current());
      return !d || d->Ended() || !d->Walking();
    });
  }
  // Returns the text of every message box shown so far, in the order shown.
  std::vector<std::string> Boxes() const {
    std::vector<std::string> v;
    for (const auto& c : services->CallsOf(ScriptedServices::Kind::MessageBox)) v.push_back(c.text);
    return v;
  }

  std::string dir;
  std::unique_ptr<TSettingsDialogService> service;
  std::unique_ptr<ScriptedUser> user =
      std::make_unique<ScriptedUser>([](const std::string& why) { ADD_FAILURE() << why; });
};

// ---- Save ------------------------------------------------------------------------------------

TEST_F(FileDialogs, SaveToNewNamesCompletesTheExtensionOrRefusesWithTheReason) {
  WriteDataFile("seed.usb-data", 3);
  DRALoadSaveStruct before = hub->GetLoadSave();
  // The stored record starts with Append on. Each refused case must leave it byte for byte, and
  // the accepted case puts it back so the next case starts from the same record.
  before.Append = true;
  hub->SetLoadSave(before);
  struct Case {
    std::string typed;
    const char* message;  // nullptr: accepted
    std::string stored;
  };
  const Case cases[] = {
      {dir + "run1", nullptr, dir + "run1.usb-data"},
      {dir + "a?b", "File name contains illegal characters.", ""},
      {dir + "missing/run1", "Directory path does not exist.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    if (c.message) services->ExpectMessageBox(c.message, dra::IDOK);
    const int r = Run(LoadSaveDialog::kSaveId, [&](ScriptedUser& u) {
      // 21006 takes the start frame and 21004 the number of records. A refused name shows its
      // message, the dialog stays open, and the script cancels it.
      u.Type(21006, "1");
      u.Type(21004, "2");
      TypeFile(u, c.typed);
      u.Ok();
      if (c.message) {
        EXPECT_FALSE(u.Current().Ended());
        u.Cancel();
      }
    });
    const DRALoadSaveStruct after = hub->GetLoadSave();
    if (c.message) {
      EXPECT_EQ(r, dra::IDCANCEL);
      EXPECT_TRUE(SameBytes(after, before));
    } else {
      EXPECT_EQ(r, dra::IDOK);
      EXPECT_EQ(std::string(after.FileName), c.stored);
      EXPECT_TRUE(after.Append) << "a new file keeps the stored append flag";
      EXPECT_EQ(Copy(after.NumberRecords), 2);
      hub->SetLoadSave(before);
    }
  }
  EXPECT_FALSE(Exists(dir + "run1.usb-data")) << "the dialog itself writes nothing";
}

TEST_F(FileDialogs, SaveOntoAnExistingDataFileAsksAppendOrOverwrite) {
  const std::string file = WriteDataFile("beam.usb-data", 2);
  struct Case {
    std::function<void(ScriptedUser&)> answer;
    int result;
    bool append;
  };
  // Append and Overwrite end the save with OK and set Append. No and Escape go back to the save
  // dialog, which the script then cancels.
  const Case cases[] = {
      {[](ScriptedUser& u) { u.Click(TAppendOverDialog::kAppend); }, dra::IDOK, true},
      {[](ScriptedUser& u) { u.Click(TAppendOverDialog::kOverwrite); }, dra::IDOK, false},
      {[](ScriptedUser& u) { u.Click(TAppendOverDialog::kNo); }, dra::IDCANCEL, false},
      {[](ScriptedUser& u) { u.Escape(); }, dra::IDCANCEL, false},
  };
  for (const Case& c : cases) {
    DRALoadSaveStruct start = hub->GetLoadSave();
    // Append starts opposite to the expected answer, so the result shows that the answer set it.
    start.Append = !c.append;
    hub->SetLoadSave(start);
    user->Expect(LoadSaveDialog::kSaveId, [&](ScriptedUser& u) {
      u.Type(21006, "1");
      TypeFile(u, file);
      u.Ok();
      if (!u.Current().Ended()) u.Cancel();  // refused: the dialog stayed open
    });
    user->Expect(21600, [&](ScriptedUser& u) {
      // The question dialog's caption is the full path of the file, and its question text is
      // looked for in the dump of its controls.
      EXPECT_EQ(u.Current().Caption(), file);
      EXPECT_NE(u.Dump().find("Do you want to Append or Overwrite?"), std::string::npos);
      c.answer(u);
    });
    const int r = service->Execute(LoadSaveDialog::kSaveId, hub.get());
    EXPECT_EQ(user->Pending(), 0u);
    EXPECT_EQ(r, c.result);
    if (r == dra::IDOK) {
      EXPECT_EQ(hub->GetLoadSave().Append, c.append);
    }
  }
}

TEST_F(FileDialogs, SaveOntoAFileOfAnotherCameraOrNoDataFileOnlyOverwrites) {
  const std::string other = WriteDataFile("other.usb-data", 1, [](DRAHeader& h) {
    std::snprintf(h.Camera.CAMFile, sizeof h.Camera.CAMFile, "%s", "elsewhere.cam");
  });
  const std::string text = dir + "notes.txt";
  std::ofstream(text) << "not frames";
  const std::pair<std::string, const char*> cases[] = {
      {other, "File's camera does not match configuration camera.  Do you want to overwrite this file?"},
      {text, "This is not a valid DRA-PC data file.  Do you want to overwrite this file?"}};
  // Each question is answered No, then Yes. No keeps the save dialog open; Yes accepts it with
  // Append off. The text file still holds its words afterwards.
  for (const auto& [file, question] : cases) {
    for (int answer : {dra::IDNO, dra::IDYES}) {
      services->ExpectMessageBox(question, answer);
      const int r = Run(LoadSaveDialog::kSaveId, [&](ScriptedUser& u) {
        u.Type(21006, "1");
        TypeFile(u, file);
        u.Ok();
        if (!u.Current().Ended()) u.Cancel();
      });
      EXPECT_EQ(r, answer == dra::IDYES ? dra::IDOK : dra::IDCANCEL) << file;
      if (r == dra::IDOK) {
        EXPECT_FALSE(hub->GetLoadSave().Append);
      }
    }
  }
  EXPECT_EQ(Read(text), "not frames");
}

// ---- Load ------------------------------------------------------------------------------------

TEST_F(FileDialogs, LoadShowsTheRecordCountAndRefusesRangesBeyondTheFile) {
  const std::string file = WriteDataFile("twelve.usb-data", 12);
  // The boxes are expected in the order of the two refused OKs. Start 5 with 10 records ends at
  // record 14, past the 12 in the file. Start 13 is past the end by itself. Start 3 with 10 ends
  // at record 12 and is accepted.
  services->ExpectMessageBox("Start record plus number records (14) is beyond the end of the file (12).", dra::IDOK);
  services->ExpectMessageBox("Start record (13) is beyond the end of the file (12).", dra::IDOK);
  const DRALoadSaveStruct before = hub->GetLoadSave();
  const int r = Run(LoadSaveDialog::kLoadId, [&](ScriptedUser& u) {
    TypeFile(u, file);
    // 21009 shows the record count once TypeFile has waited for it.
    EXPECT_EQ(u.Text(21009), "12 Records");
    u.Type(21006, "1");
    u.Type(21002, "5");
    u.Type(21004, "10");
    u.Ok();
    EXPECT_FALSE(u.Current().Ended());
    u.Type(21002, "13");
    u.Type(21004, "1");
    u.Ok();
    EXPECT_FALSE(u.Current().Ended());
    u.Type(21002, "3");
    u.Type(21004, "10");
    u.Ok();
  });
  EXPECT_EQ(r, dra::IDOK);
  const DRALoadSaveStruct after = hub->GetLoadSave();
  EXPECT_EQ(std::string(after.FileName), file);
  EXPECT_EQ(Copy(after.StartRecord), 3);
  EXPECT_EQ(Copy(after.NumberRecords), 10);
  EXPECT_FALSE(SameBytes(after, before));
}

TEST_F(FileDialogs, LoadOfADamagedOrMissingFileIsRefusedAndChangesNothing) {
  const std::string damaged = dir + "damaged.usb-data";
  // 20000 identical bytes make a file that is not a data file. It and a missing file are both
  // counted as 0 records and refused with the same message.
  std::ofstream(damaged, std::ios::binary) << std::string(20000, '\x7f');
  const DRALoadSaveStruct before = hub->GetLoadSave();
  const DRACameraStruct camera = hub->GetCamera();
  for (const std::string& file : {damaged, dir + "absent.usb-data"}) {
    services->ExpectMessageBox("This is not a valid DRA-PC data file.", dra::IDOK);
    const int r = Run(LoadSaveDialog::kLoadId, [&](ScriptedUser& u) {
      TypeFile(u, file);
      EXPECT_EQ(u.Text(21009), "0 Records");
      u.Ok();
      EXPECT_FALSE(u.Current().Ended());
      u.Cancel();
    });
    EXPECT_EQ(r, dra::IDCANCEL);
  }
  EXPECT_TRUE(SameBytes(hub->GetLoadSave(), before));
  EXPECT_TRUE(SameBytes(hub->GetCamera(), camera));
}

TEST_F(FileDialogs, LoadFromAnotherCameraAsksToAdoptItAndSkipsThePixelScaleQuestion) {
  const std::string file = WriteDataFile("other.usb-data", 2, [](DRAHeader& h) {
    std::snprintf(h.Camera.CAMFile, sizeof h.Camera.CAMFile, "%s", "elsewhere.cam");
    // The file's camera differs from the configuration by its camera file and by pixel scales of
    // 7.5.
    h.Camera.PixelHScale = h.Camera.PixelVScale = 7.5;
  });
  const DRACameraStruct before = hub->GetCamera();
  // Answering No keeps the load dialog open and the hub's camera byte for byte. Answering Yes
  // accepts the load and takes the file's camera, 7.5 scale included.
  services->ExpectMessageBox("File's camera does not match configuration camera.", dra::IDNO);
  EXPECT_EQ(Run(LoadSaveDialog::kLoadId,
                [&](ScriptedUser& u) {
                  TypeFile(u, file);
                  u.Type(21006, "1");
                  u.Type(21004, "2");
                  u.Ok();
                  EXPECT_FALSE(u.Current().Ended());
                  u.Cancel();
                }),
            dra::IDCANCEL);
  EXPECT_TRUE(SameBytes(hub->GetCamera(), before));

  services->ExpectMessageBox("File's camera does not match configuration camera.", dra::IDYES);
  EXPECT_EQ(Run(LoadSaveDialog::kLoadId,
                [&](ScriptedUser& u) {
                  TypeFile(u, file);
                  u.Type(21006, "1");
                  u.Type(21004, "2");
                  u.Ok();
                }),
            dra::IDOK);
  EXPECT_EQ(std::string(hub->GetCamera().CAMFile), "elsewhere.cam");
  EXPECT_EQ(Copy(hub->GetCamera().PixelHScale), 7.5);
  // No pixel-scale question was asked (the scripted services would have reported it).
  for (const std::string& t : Boxes()) EXPECT_EQ(t.find("pixel scale"), std::string::npos) << t;
}

// The same dialogs with the camera object over a GenICam camera (Aravis's fake one, 2048 x
// 2048) as the only camera attached.
class FileDialogsOnAGenICamCamera : public FileDialogs {
 protected:
  // Saves HALVICK_CAMERAS, sets it to "real", enables the fake device and installs a USB camera
  // factory. All of this happens before the hub is made, so the hub's camera object comes from
  // this setup.
  void BeforeHub() override {
    const char* old = std::getenv("HALVICK_CAMERAS");
    hadSource = old != nullptr;
    if (old) oldSource = old;
    setenv("HALVICK_CAMERAS", "real", 1);
    dra::devices::real::EnableFakeCamera("", true);
    SetVxDFactory(USBCameraFactory({}));
  }
  int FrameCount() const override { return 2; }
  // The base tear-down runs first, so the hub is gone before the fake camera is disabled. The
  // variable is then put back, or removed if it was not set.
  void TearDown() override {
    FileDialogs::TearDown();
    dra::devices::real::DisableFakeCamera();
    if (hadSource) {
      setenv("HALVICK_CAMERAS", oldSource.c_str(), 1);
    } else {
      unsetenv("HALVICK_CAMERAS");
    }
  }
  std::string oldSource;
  bool hadSource = false;
};

// Data files made on other kinds of camera, loaded where only a GenICam camera is attached,
// after the user agreed to take the file's camera: the frames load, the hub keeps the file's
// pixel size and camera window (not the attached camera's), and the second-moment widths in
// micrometres are the beam's widths in pixels times the file's pixel size at the file's
// capture resolution. Also when the attached camera has to fit the file's format to its
// sensor (it says so once).
TEST_F(FileDialogsOnAGenICamCamera, AFileOfAnotherCameraKindKeepsItsOwnPixelSizeAndWindow) {
  // FDevice 1 is the attached fake camera. Its pitch is read so that each case can require a
  // different pitch in the file.
  auto* camera = dynamic_cast<TUSBCamera*>(hub->GetVxD());
  ASSERT_NE(camera, nullptr);
  ASSERT_EQ(camera->FDevice, 1);
  const double livePitch = camera->Entry(1).CameraInfo.Camera.PixelHScale;
  struct Case {
    const char* camFile;
    int sensorW, sensorH;
    int factor;  // the format's binning, and 2^ the frames' capture resolution
    double pitch;
    const char* fitted;  // the box of a format the attached camera does not take
  };
  // The first sensor, 1616 x 1216 binned 2 x 2, gives an 808 x 608 format and capture resolution
  // 1. The second, 1920 x 2160 unbinned, must be fitted by the attached camera, and its message is
  // expected once.
  const Case cases[] = {
      {"Lw230 #5", 1616, 1216, 2, 4.4, nullptr},  // a simulated camera, 2 x 2 binned
      {"Tall #7", 1920, 2160, 1, 3.45, "The camera \"Aravis Fake #1\" does not take the format 1920 x 2160 at 0,0"},
  };
  // A Gaussian with 1/e^2 radii of 24 and 16 frame pixels in a 160 x 120 capture at (400, 300).
  constexpr int kW = 160, kH = 120;
  constexpr double kWx = 24, kWy = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camFile);
    // If the two pitches were equal, the widths could not show which one was used.
    ASSERT_NE(livePitch, c.pitch);
    const int resolution = c.factor == 2 ? 1 : 0;
    DRACameraStruct fileCamera = hub->GetCamera();
    std::snprintf(fileCamera.CAMFile, sizeof fileCamera.CAMFile, "%s", c.camFile);
    fileCamera.FrameFormat = -1;
    fileCamera.Format.xOffset = fileCamera.Format.yOffset = 0;
    fileCamera.Format.width = static_cast<uint32_t>(c.sensorW / c.factor);
    fileCamera.Format.height = static_cast<uint32_t>(c.sensorH / c.factor);
    fileCamera.Format.subSampleX = fileCamera.Format.subSampleY = static_cast<uint16_t>(c.factor);
    fileCamera.Format.flagsX = fileCamera.Format.flagsY = c.factor > 1 ? 1 : 0;
    fileCamera.PixelBits = 12;
    fileCamera.MaxFrameRate = 15;
    fileCamera.PixelHScale = fileCamera.PixelVScale = c.pitch;
    fileCamera.PixelUnits = 1;
    DRACameraSpecialStruct fileSpecial = hub->GetCameraSpecial();
    fileSpecial.HorizontalStart = fileSpecial.VerticalStart = 0;
    fileSpecial.HorizontalSize = c.sensorW;
    fileSpecial.VerticalSize = c.sensorH;
    // The file name takes the first four characters of the camera file, so the cases write
    // Lw23.usb-data and Tall.usb-data.
    const std::string file = WriteDataFile(
        std::string(c.camFile).substr(0, 4) + ".usb-data", 1,
        [&](DRAHeader& h) {
          h.Camera = fileCamera;
          h.CameraSpecial = fileSpecial;
          h.Capture.CaptureLoc = {400, 300};
          h.Capture.CaptureSize = {kW, kH};
          h.Capture.CaptureResolution = resolution;
          h.Capture.MaxHorizontal = c.sensorW / c.factor;
          h.Capture.MaxVertical = c.sensorH / c.factor;
        },
        [&](int, int x, int y) {
          // The pixels come from beam_test::GaussianAt, rounded to the nearest count.
          return static_cast<short>(std::lround(beam_test::GaussianAt(x, y, 79.5, 59.25, kWx, kWy, 0, 3000)));
        });
    store->ValidateFrame(1, false);  // what is measured below is what the file gives

    // The camera question is answered Yes. In the second case the fitting message follows it,
    // once.
    services->ExpectMessageBox("File's camera does not match configuration camera.", dra::IDYES);
    if (c.fitted) services->ExpectMessageBox(c.fitted, dra::IDOK);
    ASSERT_EQ(Run(LoadSaveDialog::kLoadId,
                  [&](ScriptedUser& u) {
                    TypeFile(u, file);
                    u.Type(21006, "1");
                    u.Type(21004, "1");
                    u.Ok();
                  }),
              dra::IDOK);
    // The dialog's OK leaves the chosen records in the hub's load settings. The frames are read
    // here with those settings, then the client is pumped so queued work runs before the checks.
    DRALoadSaveStruct load = hub->GetLoadSave();
    ASSERT_EQ(store->Load(load), 0) << "the file's frames are refused";
    client.Pump();

    EXPECT_EQ(camera->FDevice, 1) << "the attached camera stays selected";
    const DRACameraStruct adopted = hub->GetCamera();
    const DRACameraSpecialStruct window = hub->GetCameraSpecial();
    EXPECT_EQ(Copy(adopted.PixelHScale), c.pitch);
    EXPECT_EQ(Copy(adopted.PixelVScale), c.pitch);
    EXPECT_EQ(Copy(window.HorizontalSize), c.sensorW);
    EXPECT_EQ(Copy(window.VerticalSize), c.sensorH);
    const DRAHeader* loaded = store->GetInfo(1);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Copy(loaded->Capture.CaptureSize.x), kW);
    EXPECT_EQ(Copy(loaded->Capture.CaptureSize.y), kH);
    EXPECT_EQ(Copy(loaded->Capture.CaptureResolution), resolution);
    EXPECT_EQ(Copy(loaded->CameraSpecial.HorizontalSize), c.sensorW);

    // fakeResults is switched off and a real TComputations is attached for this one computation.
    // It is detached again before `compute` goes out of scope.
    hub->fakeResults = false;
    TComputations compute(hub->GetComputationsHost());
    hub->SetComputations(&compute);
    compute.Compute(1, false);
    TResultLists lists;
    MakeResultLists(*hub, lists);
    hub->SetComputations(static_cast<TComputations*>(nullptr));
    // Second-moment widths of the Gaussian: 4 sigma = 2 w frame pixels, each factor x pitch.
    const double um = c.pitch * c.factor;
    std::vector<double> widths;
    // Takes the first two rows whose label holds Width X or Width Y, and expects X to come first.
    for (int row = 0; row < lists.RowCount() && widths.size() < 2; ++row) {
      const std::string label = lists.Label(row);
      if (label.find("Width X") != std::string::npos || label.find("Width Y") != std::string::npos)
        widths.push_back(std::stod(lists.Value(row)));
    }
    ASSERT_EQ(widths.size(), 2u);
    EXPECT_NEAR(widths[0], 2 * kWx * um, 2 * kWx * um * 0.005) << "the attached camera's pitch: " << livePitch;
    EXPECT_NEAR(widths[1], 2 * kWy * um, 2 * kWy * um * 0.005);
  }
}

TEST_F(FileDialogs, StartFrameZeroTakesOneRecordAndANumberedFrameGivesTheNumberBack) {
  // The dialog is cancelled, so only its live enabling of 21004 is checked.
  Run(LoadSaveDialog::kSaveId, [](ScriptedUser& u) {
    u.Type(21006, "0");
    EXPECT_EQ(u.Text(21004), "1");
    EXPECT_FALSE(u.Current().Item(21004)->IsEnabled());
    u.Type(21006, "3");
    EXPECT_TRUE(u.Current().Item(21004)->IsEnabled());
    u.Cancel();
  });
}

// ---- FROG ------------------------------------------------------------------------------------

TEST_F(FileDialogs, FrogDialogCompletesTheNameAsksBeforeReplacingAndShowsThePointCounts) {
  // One 6 x 4 frame made current gives the size the FROG dialog shows in 11502 and 11504.
  WriteDataFile("frames.usb-data", 1);
  hub->SetCurrentFrame(1);
  const std::string existing = dir + "trace.frg";
  std::ofstream(existing) << "old trace";
  const DRAFROGStruct before = hub->GetFROG();
  // The overwrite question answered No keeps the dialog open. The script cancels, and the FROG
  // record stays byte for byte.
  services->ExpectMessageBox("The file already exists.  Do you want to overwrite?", dra::IDNO);
  EXPECT_EQ(Run(11500,
                [&](ScriptedUser& u) {
                  EXPECT_EQ(u.Text(11502), "6");
                  EXPECT_EQ(u.Text(11504), "4");
                  EXPECT_FALSE(u.Current().Item(11502)->IsEnabled());
                  // The increments follow "Use Header Information".
                  const bool on = Checked(u, 11501);
                  EXPECT_EQ(u.Current().Item(11506)->IsEnabled(), on);
                  u.Click(11501);
                  EXPECT_EQ(u.Current().Item(11506)->IsEnabled(), !on);
                  EXPECT_EQ(u.Current().Item(11511)->IsEnabled(), !on);
                  u.Type(21001, existing);
                  u.Ok();
                  EXPECT_FALSE(u.Current().Ended());
                  u.Cancel();
                }),
            dra::IDCANCEL);
  EXPECT_TRUE(SameBytes(hub->GetFROG(), before));

  EXPECT_EQ(Run(11500,
                [&](ScriptedUser& u) {
                  // The increments are enabled exactly when 11501 is checked, so this click leaves
                  // Use Header Information on for the check below.
                  if (!u.Current().Item(11506)->IsEnabled()) u.Click(11501);
                  u.Type(21001, dir + "scan");
                  u.Type(11510, "800");
                  u.Ok();
                }),
            dra::IDOK);
  const DRAFROGStruct after = hub->GetFROG();
  // "scan" is completed with ".FRG". With no such file there, no question is asked, and the old
  // trace stays untouched.
  EXPECT_EQ(std::string(after.FROGFileName), dir + "scan.FRG");
  EXPECT_TRUE(after.UseHeaderInfo);
  EXPECT_DOUBLE_EQ(Copy(after.CenterWavelength), 800.0);
  EXPECT_EQ(Read(existing), "old trace");
}

// ---- Logging ---------------------------------------------------------------------------------

TEST_F(FileDialogs, LoggingDialogShowsRemoteAsOnAndParsesTimes) {
  struct Case {
    int stored;
    const char* shown;
    const char* typed;
    int parsed;
  };
  // Times are seconds. 3725 shows as 1:02:05, 125 as 2:05 and 5 as ":05". Typing "2:05" gives 125,
  // and a bare "45" gives 45.
  const Case cases[] = {{3725, "1:02:05", "2:05", 125}, {125, "2:05", "1:02:05", 3725}, {5, ":05", "45", 45}};
  for (const Case& c : cases) {
    DRALoggingStruct l = hub->GetLogging();
    // DataLogging -1 is remote. Method 2 is the one whose edit, 15024, holds the time.
    l.DataLogging = -1;
    l.LoggingMethod = 2;
    l.Time = c.stored;
    hub->SetLogging(l);
    EXPECT_EQ(Run(20000,
                  [&](ScriptedUser& u) {
                    EXPECT_TRUE(Checked(u, 20001));
                    EXPECT_EQ(u.Text(15024), c.shown);
                    u.Type(15024, c.typed);
                    u.Ok();
                  }),
              dra::IDOK);
    EXPECT_EQ(Copy(hub->GetLogging().Time), c.parsed) << c.typed;
    EXPECT_EQ(Copy(hub->GetLogging().DataLogging), -1) << "a switch left as shown stays remote";
  }
}

TEST_F(FileDialogs, LoggingDialogNeverStoresAFrameCountOutsideItsRange) {
  DRALoggingStruct l = hub->GetLogging();
  l.LoggingMethod = 1;
  l.NumberFrames = 20;
  hub->SetLogging(l);
  // OK by Enter while the edit still has the focus: the count is checked all the same.
  services->ExpectMessageBox("Value is not in the range 1 to 100000.", dra::IDOK);
  EXPECT_EQ(Run(20000,
                [](ScriptedUser& u) {
                  // 200000 is outside 1 to 100000, so OK shows the message and the dialog stays
                  // open.
                  u.Type(15019, "200000");
                  u.Enter();
                  EXPECT_FALSE(u.Current().Ended());
                  u.Cancel();
                }),
            dra::IDCANCEL);
  EXPECT_EQ(Copy(hub->GetLogging().NumberFrames), 20);
}

TEST_F(FileDialogs, LoggingMethodEnablesItsOwnEditOnly) {
  Run(20000, [](ScriptedUser& u) {
    // Method 0 enables neither pair, 1 enables 15019 and 15020, and 2 enables 15024 and 15025.
    const std::pair<int, std::pair<bool, bool>> cases[] = {{0, {false, false}}, {1, {true, false}}, {2, {false, true}}};
    for (const auto& [method, on] : cases) {
      u.Select(20006, method);
      EXPECT_EQ(u.Current().Item(15019)->IsEnabled(), on.first) << method;
      EXPECT_EQ(u.Current().Item(15020)->IsEnabled(), on.first) << method;
      EXPECT_EQ(u.Current().Item(15024)->IsEnabled(), on.second) << method;
      EXPECT_EQ(u.Current().Item(15025)->IsEnabled(), on.second) << method;
    }
    u.Cancel();
  });
}

TEST_F(FileDialogs, LoggingBrowseCompletesTheDataNameAndCancelKeepsTheSettings) {
  DRALoggingStruct l = hub->GetLogging();
  std::snprintf(l.DataFileName, sizeof l.DataFileName, "%s", (dir + "old.usb-data").c_str());
  hub->SetLogging(l);
  const DRALoggingStruct before = hub->GetLogging();
  // The file dialog returns dir + "runlog", which Browse completes to .usb-data in 20002.
  // Cancelling the Logging dialog then leaves the logging record as it was.
  services->ExpectFileDialog("", dir + "runlog");
  EXPECT_EQ(Run(20000,
                [&](ScriptedUser& u) {
                  u.Click(20008);
                  EXPECT_EQ(u.Text(20002), dir + "runlog.usb-data");
                  u.Cancel();
                }),
            dra::IDCANCEL);
  EXPECT_TRUE(SameBytes(hub->GetLogging(), before));
  const auto asked = services->CallsOf(ScriptedServices::Kind::FileDialog);
  ASSERT_EQ(asked.size(), 1u);
  // The file dialog starts in the stored data file's folder, given without its trailing slash.
  EXPECT_EQ(asked[0].fileRequest.initialFolder, dir.substr(0, dir.size() - 1));
}

// ---- What changes beneath an open File dialog --------------------------------------------------

// Work that runs while a File dialog is open (a log switched off by its failure, a controller's
// line) changes the record the dialog shows: the dialog follows it, and its OK writes what the
// person changed over the record in force then, so a change beneath it after the follow is kept
// too, and an untouched path goes back with the record's own bytes.
TEST_F(FileDialogs, AnOkKeepsWhatChangedBeneathTheDialogAndWritesWhatThePersonChanged) {
  WriteDataFile("frames.usb-data", 1);
  hub->SetCurrentFrame(1);
  // A path with bytes of an older name behind its end.
  auto path = [this](char* field, size_t size, const std::string& name) {
    std::memset(field, 'z', size);
    std::snprintf(field, size, "%s", (dir + name).c_str());
  };
  struct Row {
    const char* what;
    int resId;
    std::function<void()> beneath;                 // before the follow
    std::function<bool(ScriptedUser&)> followed;   // the dialog shows it
    std::function<void()> beneathAgain;            // just before OK, no follow yet
    std::function<void(ScriptedUser&)> person;
    std::function<void()> check;
  };
  DRALoggingStruct log{};
  DRALoadSaveStruct loadSave{};
  DRAFROGStruct frog{};
  DRAExportStruct exp{};
  DRAPrintStruct print{};
  // Each row changes the record beneath the open dialog and checks that the dialog follows. It
  // changes the record again without a pump, lets the person change one field and presses OK. The
  // check expects the second change kept, with only the person's field altered.
  const Row rows[] = {
      {"Logging: the data log switched off by its failure stays off, a remote switch stays remote", 20000,
       [&] {
         log = hub->GetLogging();
         log.DataLogging = 0;
         hub->SetLogging(log);
       },
       [](ScriptedUser& u) { return !Checked(u, 20001); },
       [&] {
         // NumberFrames 77 is set before the dialog can follow. Re-reading `log` makes the copy
         // hold exactly what the hub stored.
         log = hub->GetLogging();
         log.NumberFrames = 77;
         hub->SetLogging(log);
         log = hub->GetLogging();
       },
       [](ScriptedUser& u) { u.Select(20005, 1); },
       [&] {
         // The person chose entry 1 of 20005, so ResultsFormat is 1 on top of the count set
         // beneath. The ResultsLogging of -1 set before the loop stays -1.
         log.ResultsFormat = 1;
         EXPECT_TRUE(SameBytes(hub->GetLogging(), log));
         EXPECT_EQ(Copy(hub->GetLogging().ResultsLogging), -1);
       }},
      {"Save: the file named beneath", LoadSaveDialog::kSaveId,
       [&] {
         loadSave = hub->GetLoadSave();
         path(loadSave.FileName, sizeof loadSave.FileName, "beneath.usb-data");
         hub->SetLoadSave(loadSave);
       },
       [this](ScriptedUser& u) { return u.Text(21001) == dir + "beneath.usb-data"; },
       [&] {
         loadSave = hub->GetLoadSave();
         loadSave.StartRecord = 4;
         hub->SetLoadSave(loadSave);
       },
       [](ScriptedUser& u) { u.Type(21004, "1"); },
       [&] {
         // The person typed 1 into 21004, and StartFrame is expected to be 1. StartRecord 4, set
         // beneath, is kept.
         loadSave.NumberRecords = 1;
         loadSave.StartFrame = 1;
         EXPECT_TRUE(SameBytes(hub->GetLoadSave(), loadSave));
       }},
      {"FROG: the file named beneath", 11500,
       [&] {
         frog = hub->GetFROG();
         path(frog.FROGFileName, sizeof frog.FROGFileName, "beneath.FRG");
         hub->SetFROG(frog);
       },
       [this](ScriptedUser& u) { return u.Text(21001) == dir + "beneath.FRG"; },
       [&] {
         frog = hub->GetFROG();
         frog.DelayIncrement = 7;
         hub->SetFROG(frog);
       },
       [](ScriptedUser& u) { u.Click(11501); },
       [&] {
         // 11501 toggled UseHeaderInfo, while DelayIncrement 7, set beneath, is kept.
         frog.UseHeaderInfo = !frog.UseHeaderInfo;
         EXPECT_TRUE(SameBytes(hub->GetFROG(), frog));
       }},
      {"Export: the file named beneath", 21400,
       [&] {
         exp = hub->GetExport();
         path(exp.ExportFileName, sizeof exp.ExportFileName, "beneath.cma");
         hub->SetExport(exp);
       },
       [this](ScriptedUser& u) { return u.Text(21401) == dir + "beneath.cma"; },
       [&] {
         exp = hub->GetExport();
         exp.NumberFrames = 1;
         exp.FROG = true;
         hub->SetExport(exp);
       },
       [](ScriptedUser& u) { u.Click(21406); },
       [&] {
         // 21406 toggled AsciiComma. NumberFrames and FROG, set beneath, are kept, and StartFrame
         // is the current frame 1.
         exp.AsciiComma = !exp.AsciiComma;
         exp.StartFrame = 1;
         EXPECT_TRUE(SameBytes(hub->GetExport(), exp));
       }},
      {"Print: the frames set beneath", 22200,
       [&] {
         print = hub->GetPrintData();
         print.StartFrame = 5;
         hub->SetPrintData(print);
       },
       [](ScriptedUser& u) { return u.Text(22202) == "5"; },
       [&] {
         print = hub->GetPrintData();
         print.DarkBackground = !print.DarkBackground;
         hub->SetPrintData(print);
       },
       [](ScriptedUser& u) { u.Click(22206); },
       [&] {
         // 22206 toggled BeamImage, while DarkBackground, flipped beneath, is kept.
         print.BeamImage = !print.BeamImage;
         EXPECT_TRUE(SameBytes(hub->GetPrintData(), print));
       }},
  };
  // Logging starts with DataLogging on, ResultsLogging remote and a 'z'-padded data path. The
  // Logging row expects all of these back, except what it changes itself.
  DRALoggingStruct l = hub->GetLogging();
  l.DataLogging = 1;
  l.ResultsLogging = -1;
  l.ResultsFormat = 0;
  path(l.DataFileName, sizeof l.DataFileName, "kept.usb-data");
  hub->SetLogging(l);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Run(row.resId,
                  [&](ScriptedUser& u) {
                    row.beneath();
                    dra::MessageQueue::Current().PumpWaitingMessages();  // the follow is posted
                    EXPECT_TRUE(row.followed(u)) << "the dialog shows what is in force";
                    row.beneathAgain();
                    row.person(u);
                    u.Ok();
                  }),
              dra::IDOK);
    row.check();
  }
}

// ---- Export ----------------------------------------------------------------------------------

TEST_F(FileDialogs, ExportDialogStartsAtTheCurrentFrameAndChecksTheName) {
  // Four frames with frame 3 current, which 21006 shows when the dialog opens.
  WriteDataFile("frames.usb-data", 4);
  hub->SetCurrentFrame(3);
  const std::string existing = dir + "shot.cma";
  std::ofstream(existing) << "x";
  const DRAExportStruct before = hub->GetExport();
  const std::pair<std::string, const char*> refused[] = {
      {dir + "a?b.cma", "File name contains illegal characters."},
      {dir + "nowhere/new.cma", "Directory path does not exist."}};
  for (const auto& [name, message] : refused) {
    services->ExpectMessageBox(message, dra::IDOK);
    // Each refused name leaves the dialog open. After the cancel the export record is unchanged.
    EXPECT_EQ(Run(21400,
                  [&](ScriptedUser& u) {
                    u.Type(21401, name);
                    u.Ok();
                    EXPECT_FALSE(u.Current().Ended());
                    u.Cancel();
                  }),
              dra::IDCANCEL);
  }
  EXPECT_TRUE(SameBytes(hub->GetExport(), before));
  // An existing file is accepted with no question in the dialog, like a new one. 12080 gets 2
  // frames, and 21406 (ASCII comma) is checked if it was not.
  for (const std::string& name : {existing, dir + "new.cma"}) {
    EXPECT_EQ(Run(21400,
                  [&](ScriptedUser& u) {
                    EXPECT_EQ(u.Text(21006), "3");
                    u.Type(21401, name);
                    u.Type(12080, "2");
                    if (!Checked(u, 21406)) u.Click(21406);
                    u.Ok();
                  }),
              dra::IDOK);
    const DRAExportStruct e = hub->GetExport();
    EXPECT_EQ(std::string(e.ExportFileName), name);
    EXPECT_EQ(Copy(e.StartFrame), 3);
    EXPECT_EQ(Copy(e.NumberFrames), 2);
    EXPECT_TRUE(e.AsciiComma);
  }
}

// An export run through the progress window: every answer of the overwrite question.
TEST_F(FileDialogs, ExportWindowAsksBeforeEachExistingFileAndEachAnswerDoesWhatItSays) {
  WriteDataFile("frames.usb-data", 3);
  // The export window is made inside an MDI client held by a shown frame window.
  dra::ui::MdiClient area;
  dra::ui::FrameWindow desk("Desk", area);
  desk.Create();
  desk.Move(0, 0, 640, 480);
  desk.Show();
  TLogging logging(hub.get(), store.get());
  DRAExportStruct e{};
  // The ".xyz" is replaced. ASCII comma and column-row sums give .cma and .sum files, each
  // numbered with six digits from 000000.
  std::snprintf(e.ExportFileName, sizeof e.ExportFileName, "%s", (dir + "beam.xyz").c_str());
  e.StartFrame = 1;
  e.NumberFrames = 3;
  e.AsciiComma = true;
  e.ColumnRowSum = true;
  hub->SetExport(e);
  // The .cma files are written and asked about before the .sum files.
  const std::string names[] = {dir + "beam000000.cma", dir + "beam000001.cma", dir + "beam000002.cma",
                               dir + "beam000000.sum", dir + "beam000001.sum", dir + "beam000002.sum"};
  // Each case starts with all six files holding "old", so every file is asked about until an
  // answer ends the questions.
  auto seed = [&] {
    for (const std::string& n : names) std::ofstream(n) << "old";
  };
  struct Case {
    const char* what;
    std::vector<int> answers;     // buttons clicked, one question per existing file asked
    std::vector<bool> replaced;   // per file of `names`
  };
  // One click per question. "Yes to All" at the second question replaces the other four without
  // asking. Cancel at the fourth question stops before any .sum file is written.
  const Case cases[] = {
      {"Yes each", {dra::IDOK, dra::IDOK, dra::IDOK, dra::IDOK, dra::IDOK, dra::IDOK}, {1, 1, 1, 1, 1, 1}},
      {"No for the second", {dra::IDOK, 7, dra::IDOK, dra::IDOK, dra::IDOK, dra::IDOK}, {1, 0, 1, 1, 1, 1}},
      {"Yes to All at the second", {dra::IDOK, 5}, {1, 1, 1, 1, 1, 1}},
      {"Cancel at the second type", {dra::IDOK, dra::IDOK, dra::IDOK, dra::IDCANCEL}, {1, 1, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seed();
    for (int button : c.answers)
      user->Expect(21700, [button](ScriptedUser& u) {
        // The caption ends in the file's four-character extension, starting with its dot.
        EXPECT_EQ(u.Current().Caption().substr(u.Current().Caption().size() - 4, 4).front(), '.');
        u.Click(button);
      });
    // The checks follow Export directly, so the run and its questions finish inside the call.
    auto window = MakeExportImage(area, nullptr);
    logging.Export(window.get(), false);
    auto* w = dynamic_cast<TExportImage*>(window.get());
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->FileText().empty());
    window.reset();
    EXPECT_EQ(user->Pending(), 0u);
    for (size_t i = 0; i < std::size(names); ++i) {
      // A file counts as replaced once it no longer holds "old". A replaced file must end in a
      // newline.
      const bool replaced = Read(names[i]) != "old";
      EXPECT_EQ(replaced, c.replaced[i]) << names[i];
      if (replaced) {
        EXPECT_EQ(Read(names[i]).back(), '\n') << "a whole file";
      }
    }
  }
  // The comma export of frame 2 (counts 100 f + 10 y + x, no fraction bits): row 0 "200.,201.,...".
  EXPECT_EQ(Read(names[1]).substr(0, 10), "200.,201.,");
}

// A full disk while a file is replaced: the system's text, the old file whole, the run ended.
TEST_F(FileDialogs, ExportOntoAFullDiskKeepsTheOldFileAndStops) {
  WriteDataFile("frames.usb-data", 2);
  dra::ui::MdiClient area;
  dra::ui::FrameWindow desk("Desk", area);
  desk.Create();
  desk.Show();
  TLogging logging(hub.get(), store.get());
  DRAExportStruct e{};
  std::snprintf(e.ExportFileName, sizeof e.ExportFileName, "%s", (dir + "full.cma").c_str());
  e.StartFrame = 1;
  e.NumberFrames = 2;
  e.AsciiComma = true;
  hub->SetExport(e);
  const std::string first = dir + "full000000.cma", second = dir + "full000001.cma";
  std::ofstream(first) << "old";
  // Only the first file exists beforehand, so one question is asked and answered OK.
  user->Expect(21700, [](ScriptedUser& u) { u.Click(dra::IDOK); });
  services->ExpectMessageBox("", dra::IDOK);
  // A write limit of 10 bytes makes the first file's write fail as a full disk. The limit is
  // lifted right after Export so later writes are not cut short.
  TLogFile::SetWriteLimitForTests(10);
  auto window = MakeExportImage(area, nullptr);
  logging.Export(window.get(), false);
  TLogFile::SetWriteLimitForTests(-1);
  window.reset();
  const auto boxes = services->CallsOf(ScriptedServices::Kind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, dra::ErrorText(dra::ERROR_DISK_FULL));
  // The box's caption names the file whose write failed.
  EXPECT_EQ(boxes[0].caption, first);
  EXPECT_EQ(Read(first), "old");
  EXPECT_FALSE(Exists(second)) << "the export ended at the failure";
}

// ---- Print -----------------------------------------------------------------------------------

TEST_F(FileDialogs, PrintDialogEnablingSetupWithoutAPrinterAndWhatOkStores) {
  // The checks below show that BeamImage and SeparatePages start on, CurrentOnly off, StartFrame 2
  // and NumberFrames 3.
  hub->SetPrintData({true, true, true, false, 2, 3, false});
  // Without a default printer, Print Setup... shows this message and leaves the dialog open.
  services->ExpectMessageBox("No default printer is defined.", dra::IDOK);
  EXPECT_EQ(Run(22200,
                [](ScriptedUser& u) {
                  EXPECT_TRUE(u.Current().Item(22208)->IsEnabled());
                  u.Click(22206);  // Beam Image off: Separate Pages greyed, its state kept
                  EXPECT_FALSE(u.Current().Item(22208)->IsEnabled());
                  EXPECT_TRUE(Checked(u, 22208));
                  u.Click(22209);  // Current Frame Only: the frame fields greyed
                  for (int id : {22202, 22203, 22204, 22205, 22210, 22211})
                    EXPECT_FALSE(u.Current().Item(id)->IsEnabled()) << id;
                  u.Click(22201);  // Print Setup... without a printer: the message, still open
                  EXPECT_FALSE(u.Current().Ended());
                  u.Ok();
                }),
            dra::IDOK);
  const DRAPrintStruct p = hub->GetPrintData();
  EXPECT_FALSE(p.BeamImage);
  EXPECT_TRUE(p.SeparatePages);
  EXPECT_TRUE(p.CurrentOnly);
  EXPECT_EQ(Copy(p.StartFrame), 2) << "greyed values are saved all the same";
  EXPECT_EQ(Copy(p.NumberFrames), 3);
  // With a default printer set, Print Setup... calls the printer setup service, once.
  services->SetDefaultPrinter("Office");
  EXPECT_EQ(Run(22200,
                [](ScriptedUser& u) {
                  u.Click(22201);
                  u.Cancel();
                }),
            dra::IDCANCEL);
  EXPECT_EQ(services->CallsOf(ScriptedServices::Kind::PrinterSetup).size(), 1u);
}

TEST_F(FileDialogs, MakeFileNameKeepsTheNamesOwnSpellingOfTheExtension) {
  // An extension that differs only in case is kept. Another extension is replaced by the
  // lower-case one. With the last argument true, the six-digit number goes before the extension.
  EXPECT_EQ(TLogging::MakeFileName("/d/scan.FRG", kExportFROG, 0, false), "/d/scan.FRG");
  EXPECT_EQ(TLogging::MakeFileName("/d/scan.txt", kExportFROG, 0, false), "/d/scan.frg");
  EXPECT_EQ(TLogging::MakeFileName("/d/beam.BMP", kExportBMP, 2, true), "/d/beam000002.BMP");
}

TEST(BrowseHelpers, CompleteNameStaysInsideItsField) {
  std::string name = "run1";
  // The extension is added only to a name without one. 255 characters plus the 9 of ".usb-data" do
  // not fit 260, so CompleteName refuses and leaves the name unchanged.
  EXPECT_TRUE(CompleteName(name, ".usb-data", 260));
  EXPECT_EQ(name, "run1.usb-data");
  std::string kept = "run1.dat";
  EXPECT_TRUE(CompleteName(kept, ".usb-data", 260));
  EXPECT_EQ(kept, "run1.dat");
  std::string full(255, 'a');
  EXPECT_FALSE(CompleteName(full, ".usb-data", 260));
  EXPECT_EQ(full.size(), 255u);
}

}  // namespace
