// The application object: deferral of new-capture messages to idle passes, dropping of
// repeated remote messages, navigation keys, the main window placement and dropped files.
#include <cstring>

#include "app/engine/frames/framebuf.h"
#include "app/shell/tests/shell_fixture.h"
#include "platform/base/scripted_services.h"
#include "platform/ipc/named.h"
#include "app/shell/menus.h"

namespace shelltest {
namespace {

// A plain target that records what reaches it (posted through the pre-processor).
class Target : public dra::EventHandler {
 public:
  Target() { CreateHandle(); }
  int64_t WindowProc(const dra::Msg& m) override {
    got.push_back(m);
    return 0;
  }
  std::vector<dra::Msg> got;
};

class ShellApp : public ::testing::Test {
 protected:
  void SetUp() override { app.Install(); }
  void TearDown() override {
    app.Uninstall();
    dra::MessageQueue::Current().RemoveWaiting(0, 0xFFFFFFFFu);
  }
  void Pump() { dra::MessageQueue::Current().PumpWaitingMessages(); }
  void Idle() {
    app.IdleAction(0);
    Pump();
  }
  DRAPCApp app{"/opt/dra"};
  Target target;
};

TEST_F(ShellApp, NewCaptureMessagesWaitForIdleOldestAndNewestSurvive) {
  for (int buffer = 1; buffer <= 3; ++buffer)
    dra::PostMessage(target.GetHandle(), CC_QUEUE_CAPTURE, CC_QUEUE_CAPTURE, buffer);
  dra::PostMessage(target.GetHandle(), 0x1234, 0x1234, 0);
  Pump();
  ASSERT_EQ(target.got.size(), 1u) << "only the other message is dispatched at once";
  EXPECT_EQ(app.Deferred(0).message, CC_DEFERRED_QUEUE_CAPTURE);
  EXPECT_EQ(app.Deferred(0).lParam, 1);
  EXPECT_EQ(app.Deferred(1).lParam, 3);
  target.got.clear();

  Idle();
  ASSERT_EQ(target.got.size(), 1u);
  EXPECT_EQ(target.got[0].message, CC_QUEUE_CAPTURE) << "turned back on arrival";
  EXPECT_EQ(target.got[0].lParam, 1);
  Idle();
  ASSERT_EQ(target.got.size(), 2u);
  EXPECT_EQ(target.got[1].lParam, 3);
  Idle();
  EXPECT_EQ(target.got.size(), 2u);

  dra::PostMessage(target.GetHandle(), CC_QUEUED_CAPTURE, CC_QUEUED_CAPTURE, 4);
  Pump();
  EXPECT_EQ(app.Deferred(0).message, CC_DEFERRED_QUEUED_CAPTURE);
  Idle();
  ASSERT_EQ(target.got.size(), 3u);
  EXPECT_EQ(target.got[2].message, CC_QUEUED_CAPTURE);
}

TEST_F(ShellApp, RepeatedRemoteMessagesAreDroppedWhileALaterOneWaits) {
  for (uint32_t n : {0x2401u, 0x2401u, 0x2407u, 0x2408u, 0x2408u})
    dra::PostMessage(target.GetHandle(), n, n, static_cast<int64_t>(target.got.size()));
  dra::PostMessage(target.GetHandle(), 0x2401, 0x2401, 9);
  Pump();
  std::vector<std::pair<uint32_t, int64_t>> got;
  for (const dra::Msg& m : target.got) got.emplace_back(m.message, m.lParam);
  // 0x2401: only the last of three survives; 0x2408 lies outside the range.
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, int64_t>>{{0x2407, 0}, {0x2408, 0}, {0x2408, 0}, {0x2401, 9}}));
}

// Context-help mode: Shift+F1 enters it, the next command becomes a help request for its id and
// ends it, Esc leaves it (and is an ordinary key outside it); the run's own start and stop and
// the commands posted for remote clients go on.
TEST_F(ShellApp, ContextHelpTurnsTheNextCommandIntoItsHelp) {
  dra::ScriptedServices services([](const std::string& why) { ADD_FAILURE() << why; });
  auto post = [&](uint32_t message, uint64_t wParam, int64_t lParam = 0) {
    target.got.clear();
    dra::PostMessage(target.GetHandle(), message, wParam, lParam);
    Pump();
    return target.got.size();  // 1: dispatched, 0: consumed
  };
  EXPECT_EQ(post(dra::WM_KEYDOWN, 0x70, dra::KEY_SHIFT_HELD), 0u);
  EXPECT_TRUE(app.InContextHelp());
  EXPECT_EQ(post(dra::WM_COMMAND, CM_RUN_STOP), 1u) << "a counted run still stops";
  EXPECT_TRUE(app.InContextHelp());
  EXPECT_EQ(post(dra::WM_COMMAND, CM_RUN_TOGGLE, kProgramCommand), 1u) << "a remote client's command runs";
  EXPECT_EQ(post(dra::WM_COMMAND, CM_FILE_LOGGING, kProgramCommand), 1u);
  EXPECT_TRUE(app.InContextHelp());
  EXPECT_EQ(post(dra::WM_COMMAND, CM_FILE_LOGGING), 0u);
  EXPECT_FALSE(app.InContextHelp());
  auto helps = services.CallsOf(dra::ScriptedServices::Kind::Help);
  ASSERT_EQ(helps.size(), 1u);
  EXPECT_EQ(helps[0].helpRequest.command, dra::HelpCommand::Popup);
  EXPECT_EQ(helps[0].helpRequest.id, CM_FILE_LOGGING);
  EXPECT_EQ(helps[0].helpRequest.file, "/opt/dra/help/index.html::topics.map");
  EXPECT_EQ(post(dra::WM_COMMAND, CM_FILE_LOGGING), 1u) << "outside the mode a command runs";

  EXPECT_EQ(post(dra::WM_KEYDOWN, 0x70, dra::KEY_SHIFT_HELD), 0u);
  EXPECT_EQ(post(dra::WM_KEYDOWN, 0x1B), 0u);
  EXPECT_FALSE(app.InContextHelp());
  EXPECT_EQ(post(dra::WM_KEYDOWN, 0x1B), 1u);
  EXPECT_EQ(services.CallsOf(dra::ScriptedServices::Kind::Help).size(), 1u);
  // F1 alone: the contents page.
  EXPECT_EQ(post(dra::WM_KEYDOWN, 0x70), 0u);
  helps = services.CallsOf(dra::ScriptedServices::Kind::Help);
  ASSERT_EQ(helps.size(), 2u);
  EXPECT_EQ(helps[1].helpRequest.command, dra::HelpCommand::Contents);
  EXPECT_EQ(helps[1].helpRequest.file, "/opt/dra/help/index.html");
}

TEST(ShellPlacement, MainWindowValueRules) {
  struct Case {
    const char* stored;  // nullptr: no value
    int startShow;
    TMainPlacement want;
  };
  const Case cases[] = {
      {nullptr, 1, {2, 0, 0, 600, 400, 3}},
      {"0,10,20,800,600", 1, {0, 10, 20, 800, 600, 1}},
      {"0,10,20,0,600", 1, {2, 10, 20, 600, 400, 3}},  // no width: maximised 600 x 400
      {"2,5,6,700,500", 7, {2, 5, 6, 700, 500, 7}},    // started minimised without activation
      {"0,1,2", 0, {2, 1, 2, 600, 400, 3}},            // too few numbers
      {"garbage", 1, {2, 0, 0, 600, 400, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(none)");
    dra::MemoryRegistry r;
    if (c.stored) r.SetString("SOFTWARE\\Halvick\\DRA-USB", "MainWindow", c.stored);
    const TMainPlacement p = ReadMainWindowPlacement(r, c.startShow);
    EXPECT_EQ(p.sizeType, c.want.sizeType);
    EXPECT_EQ(p.x, c.want.x);
    EXPECT_EQ(p.y, c.want.y);
    EXPECT_EQ(p.width, c.want.width);
    EXPECT_EQ(p.height, c.want.height);
    EXPECT_EQ(p.showCmd, c.want.showCmd);
  }
  EXPECT_EQ(MainWindowPlacementValue(true, false, false, 10, 20, 800, 600), "0,10,20,800,600");
  EXPECT_EQ(MainWindowPlacementValue(true, false, true, 10, 20, 800, 600), "") << "moving a maximised frame";
  EXPECT_EQ(MainWindowPlacementValue(false, false, true, 0, 0, 1024, 768), "2,0,0,1024,768");
  EXPECT_EQ(MainWindowPlacementValue(false, true, false, 0, 0, 10, 10), "") << "minimised";
}

TEST(ShellStartup, CommandLineQueuesFilesButThermivo) {
  const auto files = QueueCommandLine({"THERMIVO", "a.usb-cfg", "b.usb-data", "thermivo"});
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].FileName, "a.usb-cfg");
  EXPECT_EQ(files[1].FileName, "b.usb-data");
  EXPECT_TRUE(IsConfigFile("/x/A.USB-CFG"));
  EXPECT_FALSE(IsConfigFile("/x/a.usb-data"));
}

TEST(ShellFileDrop, NamesAreReadWithinTheMappingAndTheirFields) {
  std::vector<char> data(3 * 260, 'x');
  std::memcpy(data.data(), "first.usb-data", 15);
  std::memcpy(data.data() + 260, "second", 7);
  // The third field has no terminator: the name ends with the field.
  std::size_t beyond = 99;
  auto names = ReadDroppedNames(data.data(), data.size(), 3, &beyond);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "first.usb-data");
  EXPECT_EQ(names[1], "second");
  EXPECT_EQ(names[2], std::string(260, 'x'));
  EXPECT_EQ(beyond, 0u);
  // More names announced than the mapping holds, and a mapping cut inside a field.
  names = ReadDroppedNames(data.data(), 2 * 260 + 100, 1000, &beyond);
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(beyond, 998u);
  EXPECT_TRUE(ReadDroppedNames(nullptr, 0, 5, &beyond).empty());
  EXPECT_EQ(beyond, 5u);
}

class ShellDrop : public ShellFixture {};

TEST_F(ShellDrop, HandOverRestoresAConfigurationOrLoadsFrames) {
  Build();
  Pump();
  DRAPCApp app("/opt/dra");
  app.SetClient(client.get());
  // A configuration handed over: restored alone (its camera section names another frame count).
  DRACameraStruct cam = client->GetConfig()->GetCamera();
  cam.NumberFrames = 5;
  client->GetConfig()->SetCamera(cam, false, true);
  const std::string other = configPath + ".second.usb-cfg";
  ASSERT_TRUE(client->GetConfig()->SaveConfig(other.c_str()));
  cam.NumberFrames = 9;
  client->GetConfig()->SetCamera(cam, false, true);
  Pump();

  bool existed = false;
  dra::ipc::SharedMemory shm = dra::ipc::SharedMemory::CreateOrOpen("FileDrop", 2 * 260, &existed);
  ASSERT_TRUE(shm.valid());
  dra::ipc::MappedView view = shm.Map();
  ASSERT_TRUE(view.valid());
  char* names = static_cast<char*>(view.data());
  std::snprintf(names, 260, "%s", other.c_str());
  std::snprintf(names + 260, 260, "%s", "/nonexistent/frames.usb-data");
  // Three names announced, two in the mapping: the two are taken and the rest reported.
  services->ExpectMessageBox("1 of the 3 file names handed over", dra::IDOK);
  dra::SendMessage(app.GetHandle(), CC_FILE_DROP, 4, 0);
  EXPECT_EQ(Copy(client->GetConfig()->GetCamera().NumberFrames), 5);
  // Nothing announced: nothing read.
  dra::SendMessage(app.GetHandle(), CC_FILE_DROP, 1, 0);
  Pump();
}

}  // namespace
}  // namespace shelltest
