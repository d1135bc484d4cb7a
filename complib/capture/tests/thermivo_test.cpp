// The capture component with the pyroelectric camera, against a stand-in console program:
// start-up statuses, connection, scales from the factory block, 124 x 124 frames into frame 0,
// the serial list and setup name, and consoles that die or hand out unreadable memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "complib/analysis/results.h"
#include "complib/capture/capture.h"
#include "complib/capture/thermivo3.h"
#include "complib/capture/tests/capture_fixture.h"
#include "platform/base/queue.h"
#include "platform/base/scripted_services.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/named.h"
#include "platform/registry/registry.h"
#include "platform/testing/testenv.h"

namespace complib::capture {
namespace {

const char kKey[] = "\\Software\\Halvick\\Thermivo3\\";

// The console stand-in, started with `args`; "ready" once it can be found.
class Console {
 public:
  explicit Console(const std::vector<std::string>& args) {
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(CONSOLE_STANDIN));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(CONSOLE_STANDIN, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    out_ = out[0];
    in_ = in[1];
  }
  ~Console() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  std::string Line(int timeoutMs = 20000) {
    std::string line;
    char c;
    pollfd p{out_, POLLIN, 0};
    while (::poll(&p, 1, timeoutMs) > 0 && ::read(out_, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

class ThermivoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::string root = dra::testing::MakeTempDir("machine");
    ::setenv("HALVICK_MACHINE_REGISTRY_ROOT", root.c_str(), 1);
  }
  void SetUp() override {
    attachment = dra::ipc::Attach();
    ASSERT_NE(attachment, nullptr);
    services = std::make_unique<dra::ScriptedServices>([](const std::string&) {});
    services->SetSpawnResult(true);
    machine = std::make_unique<dra::DiskRegistry>(dra::MachineRegistryRoot(), false);
    machine->DeleteValue(kKey, "ThermivoControl");
  }
  void TearDown() override {
    capture.reset();
    services.reset();
  }
  void Make() {
    capture = testing::MakeCapture(dra::devices::fg::SimulatedBoardConfig{});
    capture->OnVSyncChange = [this](TCapture*) { ++vsync; };
  }
  std::unique_ptr<dra::ipc::Attachment> attachment;
  std::unique_ptr<dra::ScriptedServices> services;
  std::unique_ptr<dra::DiskRegistry> machine;
  std::unique_ptr<TCapture> capture;
  int vsync = 0;
};

TEST_F(ThermivoTest, ConsoleThatCannotBeStarted) {
  Make();
  EXPECT_EQ(capture->GetThermivoIIISetupFilename(), "First, set ThermivoIII=true");
  capture->SetThermivoIII(true);
  EXPECT_EQ(capture->GetOfflineReason(), "Thermivo III Control Console is not installed.");
  EXPECT_TRUE(capture->GetOffline());
  EXPECT_EQ(vsync, 0);
  EXPECT_FALSE(capture->GetVxD()->API);  // no frame grabber selected
  capture->RunStop(true);                // nothing to run without the console
  EXPECT_FALSE(capture->isRunning);

  machine->SetString(kKey, "ThermivoControl", "/nonexistent/console");
  capture->SetThermivoIII(true);
  EXPECT_EQ(capture->GetOfflineReason(), "Thermivo III Control Console EXE cannot be found.");
  EXPECT_EQ(vsync, 1);
  machine->SetString(kKey, "ThermivoControl", dra::testing::MakeTempDir());
  capture->SetThermivoIII(true);
  EXPECT_EQ(capture->GetOfflineReason(), "Thermivo III Control Console EXE is bad.");
  // Back to the frame grabber without settings saved: board 1, one more event.
  capture->SetThermivoIII(false);
  EXPECT_EQ(vsync, 3);
  EXPECT_EQ(capture->GetCameraSpecial().HorizontalSize, 632);
}

TEST_F(ThermivoTest, FramesFromTheConsole) {
  Console console({"--serial", "1234", "--list", "1234,x,5678,9,10,11,12,13,14,15,16"});
  ASSERT_EQ(console.Line(), "ready");
  machine->SetString(kKey, "ThermivoControl", CONSOLE_STANDIN);
  Make();
  capture->SetThermivoIII(true);
  EXPECT_EQ(services->CallsOf(dra::ScriptedServices::Kind::Spawn).size(), 1u);
  EXPECT_FALSE(capture->GetOffline());
  EXPECT_TRUE(capture->GetVSync());
  EXPECT_EQ(capture->GetOfflineReason(), "Thermivo III connected");
  EXPECT_DOUBLE_EQ(capture->GetCamera().PixelHScale, 50);
  EXPECT_DOUBLE_EQ(capture->GetCamera().PixelVScale, 60);
  EXPECT_TRUE(capture->GetIBP());
  EXPECT_EQ(capture->GetThermivoIIISerialNumber(), 1234);
  EXPECT_EQ(capture->GetCamera().PixelBits, -14);

  capture->RunStop(true);
  capture->WaitCapture();
  TVCLFrame<int>* f = capture->GetFrame(0);
  ASSERT_EQ(f->GetHeader()->Width, 124);
  ASSERT_EQ(f->GetHeader()->Height, 124);
  int wrong = 0;
  for (int y = 0; y < 124; ++y)
    for (int x = 0; x < 124; ++x) wrong += f->GetRow(y)[x] != (124 * (123 - y) + x - 5000) * 64;  // rows bottom-up
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(f->GetHeader()->AC, 77);
  EXPECT_EQ(f->GetHeader()->Flags, 0x10 | 0x100);

  // Veltrim hands over to the console, which reports the end of its calibration.
  testing::TestSurface surface;
  capture->Surface = &surface;
  int done = 0;
  capture->OnCalibrationDone = [&](TCapture*) { ++done; };
  capture->VeltrimCheck(false);
  for (int i = 0; i < 2000 && done == 0; ++i) {
    dra::MessageQueue::Current().PumpWaitingMessages();
    ::usleep(1000);
  }
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(capture->HasData(-3)) << "trigger method 0: the console's calibration is the whole of it";
  capture->Surface = nullptr;

  // Nine serial numbers at most; a piece that is not a number is 0.
  const int* list = capture->GetThermivoIIISerialList();
  EXPECT_EQ(std::vector<int>(list, list + 9), (std::vector<int>{1234, 0, 5678, 9, 10, 11, 12, 13, 14}));
  capture->SetThermivoIIISetupFilename("cell.t3s");
  EXPECT_EQ(console.Line(), "setup cell.t3s");
  EXPECT_EQ(capture->GetThermivoIIISetupFilename(), "cell.t3s");
  capture->SetThermivoIIISetupFilename(std::string(1024, 'a'));  // does not fit the block
  EXPECT_EQ(capture->GetThermivoIIISetupFilename(), "");

  // A serial the console does not know.
  capture->SetThermivoIIISerialNumber(4321);
  EXPECT_EQ(capture->GetOfflineReason(), "Thermivo III #4321 not connected");
  capture->SetThermivoIII(false);
  EXPECT_EQ(capture->GetCameraSpecial().HorizontalSize, 124);  // the second switch saved these
}

// A console whose frames name trigger method 1: the end of its calibration is completed by a
// Veltrim run on its frames, with the settings put back, before OnCalibrationDone fires.
TEST_F(ThermivoTest, FinishedConsoleCalibrationRunsVeltrim) {
  Console console({"--serial", "1234", "--trigger", "1"});
  ASSERT_EQ(console.Line(), "ready");
  machine->SetString(kKey, "ThermivoControl", CONSOLE_STANDIN);
  Make();
  capture->SetThermivoIII(true);
  ASSERT_EQ(capture->GetOfflineReason(), "Thermivo III connected");
  capture->RunStop(true);
  capture->WaitCapture();  // a frame, so the console's header is known
  testing::TestSurface surface;
  surface.current = 5;
  surface.show[8] = true;
  capture->Surface = &surface;
  const CaptureStruct before = capture->GetCapture();
  int done = 0, hadData = -1;
  capture->OnCalibrationDone = [&](TCapture* c) {
    ++done;
    hadData = (c->GetFrame(-3)->GetHeader()->Flags & 0x10) != 0;
  };
  capture->GetFrame(-3)->GetHeader()->Flags &= ~0x10;
  capture->GetFrame(0)->GetRow(0)[0] = -12345;  // the frame the run had shown
  capture->VeltrimCheck(false);
  for (int i = 0; i < 20000 && done == 0; ++i) {
    dra::MessageQueue::Current().PumpWaitingMessages();
    ::usleep(1000);
  }
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(capture->CalibrationAborted);
  EXPECT_EQ(hadData, 1) << "the calibration frame is there when the event fires";
  EXPECT_EQ(capture->GetFrame(0)->GetRow(0)[0], -12345) << "no further capture after the calibration";
  TVCLFrame<int>* cal = capture->GetFrame(-3);
  ASSERT_EQ(cal->GetHeader()->Width, 124);
  EXPECT_EQ(cal->GetRow(0)[10], (124 * 123 + 10 - 5000) * 64) << "the average of the console's frames";
  EXPECT_EQ(capture->GetCapture().AverageFrames, before.AverageFrames);
  EXPECT_EQ(capture->GetCapture().Average, before.Average);
  EXPECT_EQ(surface.current, 5);
  EXPECT_TRUE(surface.show[8]);
  EXPECT_EQ(capture->CurrentFrame, 0);

  // The completing run aborted (the application asks for it during the first capture): the
  // event still comes, but as an aborted calibration, and frame -3 is not valid.
  done = 0;
  surface.onFrame = [&] { capture->RunRequest = 4; };
  capture->VeltrimCheck(false);
  for (int i = 0; i < 20000 && done == 0; ++i) {
    dra::MessageQueue::Current().PumpWaitingMessages();
    ::usleep(1000);
  }
  surface.onFrame = nullptr;
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(capture->CalibrationAborted);
  EXPECT_EQ(hadData, 0);
  EXPECT_EQ(surface.current, 5) << "settings put back after the abort too";
  capture->Surface = nullptr;
  capture->SetThermivoIII(false);
}

// The link's arrays (placeholders until a frame; the factory block from the connection) and,
// for a host that wants them, frame and close events fired later from the message loop, when
// the console's message has returned: the frame is then in the arrays, not in FrameData.
TEST_F(ThermivoTest, LinkArraysAndDeferredEvents) {
  Console console({"--serial", "1234"});
  ASSERT_EQ(console.Line(), "ready");
  TThermivo3Subscriber link;
  TThermivo3Subscriber::TDataArray data;
  std::vector<uint8_t> header, factory;
  link.GetData(&data);
  link.GetConsole(&header);
  EXPECT_EQ(data.rows, 1);
  EXPECT_EQ(data.cols, 1);
  EXPECT_EQ(data.values, std::vector<double>{0.0});
  EXPECT_EQ(header, std::vector<uint8_t>{0});
  ASSERT_NE(link.Open(), 0u);
  link.GetFactory(&factory);
  ASSERT_EQ(factory.size(), 256u);
  EXPECT_EQ(factory[6], 0x12) << "as the console wrote it";
  EXPECT_EQ(factory[7], 0x34);
  EXPECT_EQ(factory[226], 50);
  // The serial list as bytes: the command block's 1024 bytes, its text the list's.
  std::vector<uint8_t> listBytes{9};
  const std::string listText = link.GetSerialList();
  link.GetSerialList(&listBytes);
  ASSERT_EQ(listBytes.size(), 1024u);
  EXPECT_FALSE(listText.empty());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(listBytes.data()), strnlen(reinterpret_cast<const char*>(listBytes.data()), 1024)), listText);

  auto pump = [](const std::function<bool()>& until) {
    for (int i = 0; i < 20000 && !until(); ++i) {
      dra::MessageQueue::Current().PumpWaitingMessages();
      ::usleep(500);
    }
  };
  for (const bool deferred : {false, true}) {
    SCOPED_TRACE(deferred);
    link.isLabVIEW = deferred;
    int frames = 0, withFrameData = 0, closes = 0;
    link.OnNewFrame = [&](TThermivo3Subscriber* l) {
      ++frames;
      withFrameData += l->FrameData != nullptr;
      if (frames == 1) {
        l->GetData(&data);
        l->GetConsole(&header);
      }
    };
    link.OnThermiClose = [&](TThermivo3Subscriber*) { ++closes; };
    link.Start();
    pump([&] { return frames >= 3; });
    link.Stop();
    EXPECT_GE(frames, 3);
    EXPECT_EQ(withFrameData, deferred ? 0 : frames);
    ASSERT_EQ(data.rows, 124);
    ASSERT_EQ(data.cols, 124);
    ASSERT_EQ(data.values.size(), 124u * 124u);
    // [r, c] = (124 r + c - 5000) / 2, the first index varying fastest.
    int wrong = 0;
    for (int r = 0; r < 124; ++r)
      for (int c = 0; c < 124; ++c) wrong += data.values[static_cast<std::size_t>(c) * 124 + r] != (124 * r + c - 5000) / 2.0;
    EXPECT_EQ(wrong, 0);
    ASSERT_EQ(header.size(), 256u);
    EXPECT_EQ(header[15], 2) << "status";
    EXPECT_EQ(header[87], 77) << "calibrate average";
    // The console closing.
    dra::SendMessage(link.GetHandle(), TThermivo3Subscriber::kClose, 0, 0);
    EXPECT_EQ(closes, deferred ? 0 : 1);
    pump([&] { return closes == 1; });
    EXPECT_EQ(closes, 1);
    link.OnNewFrame = nullptr;
    link.OnThermiClose = nullptr;
    data = {};
  }
  // The arrays are the frame the link took, whatever the console writes into its block later.
  dra::ipc::MappedView block =
      dra::ipc::SharedMemory::Open("Thermi3_1", dra::ipc::Access::ReadWrite).Map();
  ASSERT_TRUE(block.valid());
  std::memset(block.data(), 0x7F, TThermivo3Subscriber::kPixelBytes + 256);
  link.GetData(&data);
  link.GetConsole(&header);
  ASSERT_EQ(data.values.size(), 124u * 124u);
  EXPECT_EQ(data.values[0], -2500.0);                              // [0, 0]
  EXPECT_EQ(data.values[124 * 123 + 1], (124 - 5000 + 123) / 2.0);  // [1, 123]
  ASSERT_EQ(header.size(), 256u);
  EXPECT_EQ(header[87], 77);
}

// With deferred events, a frame whose block cannot be read is reported and skipped: the
// frames after it still come. Without a command block the byte list is left as it was.
TEST_F(ThermivoTest, DeferredLinkSkipsAnUnreadableFrame) {
  TThermivo3Subscriber link;
  link.isLabVIEW = true;
  std::vector<uint8_t> list{1, 2, 3};
  link.GetSerialList(&list);
  EXPECT_EQ(list, (std::vector<uint8_t>{1, 2, 3}));
  int frames = 0;
  std::vector<std::string> errors;
  link.OnNewFrame = [&](TThermivo3Subscriber*) { ++frames; };
  link.OnError = [&](const std::string& e) { errors.push_back(e); };
  auto pump = [](const std::function<bool()>& until) {
    for (int i = 0; i < 4000 && !until(); ++i) {
      dra::MessageQueue::Current().PumpWaitingMessages();
      ::usleep(500);
    }
  };
  dra::SendMessage(link.GetHandle(), TThermivo3Subscriber::kIdentify, 0, 7);  // no block "Thermi3_7"
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_FALSE(link.NewFrame) << "no frame was taken";
  bool existed = false;
  dra::ipc::SharedMemory block =
      dra::ipc::SharedMemory::CreateOrOpen("Thermi3_7", TThermivo3Subscriber::kFrameBlockBytes, &existed);
  ASSERT_TRUE(block.valid());
  for (int n = 1; n <= 3; ++n) {
    dra::SendMessage(link.GetHandle(), TThermivo3Subscriber::kIdentify, 0, 7);
    pump([&] { return frames == n; });
    EXPECT_EQ(frames, n);
  }
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_TRUE(link.NewFrame);
}

TEST_F(ThermivoTest, ConsoleThatDiesOrHandsOutGarbage) {
  {
    Console console({"--serial", "1234", "--exit-on-start"});
    ASSERT_EQ(console.Line(), "ready");
    machine->SetString(kKey, "ThermivoControl", CONSOLE_STANDIN);
    Make();
    capture->SetThermivoIII(true);
    ASSERT_FALSE(capture->GetOffline());
    capture->RunStop(true);
    capture->WaitCapture();  // ends: the console is gone
    EXPECT_FALSE(capture->isRunning);
    EXPECT_TRUE(capture->GetOffline());
    EXPECT_EQ(capture->GetOfflineReason(), "Thermivo III was disconnected");
    capture.reset();
  }
  {
    Console console({"--serial", "1234", "--garbage"});
    ASSERT_EQ(console.Line(), "ready");
    Make();
    capture->SetThermivoIII(true);
    capture->RunStop(true);
    capture->WaitCapture();
    EXPECT_FALSE(capture->isRunning);
    EXPECT_EQ(capture->GetOfflineReason(), "The Thermivo III console's frame memory cannot be read.");
    EXPECT_DOUBLE_EQ(capture->GetCamera().PixelHScale, 0);  // no factory block to read
  }
}

}  // namespace
}  // namespace complib::capture
