// DRA-USB: start-up, the windows, the loop, shut-down.
//
// Arguments: files to open (a configuration first restores it; otherwise they load as frames),
// "Thermivo" (ignored), --start (start a run once the window shows), --screenshot FILE
// [--after-frames N] (write a picture of the main window after N frames shown and exit).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/acquire/usbcamera.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "app/engine/logging/logwriter.h"
#include "app/engine/settings/notices.h"
#include "app/shell/clienthelper.h"
#include "app/shell/drapcapp.h"
#include "app/shell/drapcmdc.h"
#include "app/shell/drapcwin.h"
#include "app/shell/peerfilter.h"
#include "app/shell/startup.h"
#include "app/shell/statbar.h"
#include "platform/base/endsignals.h"
#include "platform/base/errors.h"
#include "platform/base/paths.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/messages.h"
#include "platform/ipc/named.h"
#include "platform/registry/registry.h"
#include "platform/ui/application.h"

namespace {

// The settings kept in the registry (the configuration in use, the windows' places, the cameras'
// marks) are written by the store's own thread: no start, run, controller's line or window moved
// waits for the disk. The end writes what waits within the close's deadline and names on
// standard error what it could not.
class RegistryWrites {
 public:
  RegistryWrites() {
    dra::WriteUserRegistryLater([](const std::string& line) { std::fprintf(stderr, "DRA-USB: %s\n", line.c_str()); });
  }
  ~RegistryWrites() {
    // The close's one deadline: what its earlier steps (the logs) took is not given again.
    dra::FinishUserRegistry(dra::EndWorkDeadline());
  }
  RegistryWrites(const RegistryWrites&) = delete;
  RegistryWrites& operator=(const RegistryWrites&) = delete;
};

int RunProgram(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const RegistryWrites registryWrites;

  // Join the user's other programs before any window exists.
  std::string why;
  std::unique_ptr<dra::ipc::Attachment> link = dra::ipc::Attach(&why);
  if (!link) std::fprintf(stderr, "DRA-USB: running unseen by other programs: %s\n", why.c_str());
  dra::ui::Application qt(argc, argv);  // the GUI thread and its queue
  // SIGTERM, SIGINT and SIGHUP end the program as a close would, without the question: the loop ends
  // (a Veltrim run or any other wait gives up), the run stops once the loop has returned, and
  // the clean-up after it gives the camera and the runtime files back. From here on, so that no
  // signal finds the program half made and kills it with its marks left behind.
  DRAPCMDIClient* running = nullptr;
  bool signalled = false;
  qt.EndOnSignals([&running, &signalled] {
    signalled = true;
    // As a confirmed close: the computations do no more work.
    if (running && running->GetConfig()) running->GetConfig()->SetClosing(true);
    dra::PostQuitMessage(0);
  });

  std::string error;
  std::optional<dra::ui::ScreenshotRequest> shot = dra::ui::TakeScreenshotArgs(args, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "DRA-USB: %s\n", error.c_str());
    return 2;
  }
  if (shot) {
    qt.SetUnattended(true);  // a box at start-up must not keep the picture from being taken
    // The offscreen windows of a picture are no desktop's: the placements stay as stored.
    TConfig::KeepStoredPlacements(true);
  }
  bool startRun = false;
  std::erase_if(args, [&](const std::string& a) { return a == "--start" ? (startRun = true) : false; });

  // Other programs reach this one through the client protocol and the file hand-over only.
  InstallPeerMessageFilter();
  if (StartupWindowPresent()) return 0;
  // Marks of cameras left by programs that ended are cleared when no other instance is alive.
  dra::ipc::NamedMutex instance = JoinCameraUsers(dra::UserRegistry(), OtherInstanceRunning());
  UseShippedConfigWhenNoneChosen(dra::UserRegistry(), dra::ProgramFolder(), dra::UserConfigFolder());

  // The queue grows as it needs: no queue size to ask for.
  DRAPCApp app(dra::ProgramFolder());
  app.files = QueueCommandLine(args);
  // Client programs are served from here on; the camera reports itself while the
  // configuration loads.
  TClientHelper& clients = app.StartClientServer();
  TStatusBarModel barModel;
  SetVxDFactory(USBCameraFactory(CameraShellHooks(barModel, clients)));

  // The windows and the object graph they show (the application object's windows).
  DRAPCAppWindows windows(app, barModel);
  // Noted before any other program can find the window: a run command it sends stands.
  if (startRun) windows.Client().AskRunAtStart();
  qt.SetMainWindow(&windows.Frame());
  if (std::optional<int> exitCode = windows.InitInstance(dra::ProgramFolder())) {
    SetVxDFactory(nullptr);
    return *exitCode;
  }
  DRAPCMDIClient& client = windows.Client();
  running = &client;
  app.SetKeyState([](int key) { return dra::ui::IsKeyDown(key); });
  app.Install();
  app.OpenFiles();

  client.StartAskedRunWhenLoopRuns();
  if (shot) {
    if (shot->afterFrames == 0 && startRun) shot->afterFrames = 10;
    qt.RequestScreenshot(*shot);
  }
  const int code = qt.Run();
  // The run stops here, where no box, Veltrim run or other handler is left on the stack: a stop
  // made inside them could wait for a capture thread that itself waits for the box below.
  if (signalled) dra::SendMessage(client.GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
  running = nullptr;

  app.Uninstall();
  // The windows go while the objects they show still exist.
  windows.Shutdown();
  SetVxDFactory(nullptr);
  return code;
}

#if defined(__SANITIZE_ADDRESS__)
// The AddressSanitizer build only, for the program tests' own check that a leak at a program's
// end fails the test that ran it: DRA_TEST_LEAK=N leaves a block of N bytes behind.
volatile unsigned leakSink;
void LeakForTests() {
  const char* bytes = std::getenv("DRA_TEST_LEAK");
  const long n = bytes ? std::atol(bytes) : 0;
  if (n <= 0 || n > 4096) return;
  auto* block = new char[static_cast<std::size_t>(n)];
  std::fill(block, block + n, '\1');
  leakSink = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(block) & 1u);  // no pointer kept
}
#endif

}  // namespace

int main(int argc, char** argv) {
  dra::IgnoreFileSizeSignal();  // a write beyond ulimit -f is a full disk, not the end
#if defined(__SANITIZE_ADDRESS__)
  LeakForTests();
#endif
  // Options first: --help and a wrong option need no display and start nothing.
  std::string out, err;
  if (const int code = CheckProgramOptions({argv + 1, argv + argc}, &out, &err); code >= 0) {
    std::fputs(code == 0 ? out.c_str() : err.c_str(), code == 0 ? stdout : stderr);
    return code;
  }
  // Without a display only a picture can be made (offscreen); anything else says so and ends.
  if (!dra::ui::ChooseWindowPlatform("DRA-USB", {argv + 1, argv + argc})) return 1;
  try {
    const int code = RunProgram(argc, argv);
    // A writer's thread the close gave up (a flush the disk never gave back) may still use what
    // the process's statics hold once the disk answers: the process then ends without freeing
    // them. A thread that ends meanwhile is waited for a moment.
    constexpr uint32_t kLeftThreadsMs = 200;
    if (TLogWriter::JoinLeftThreads(kLeftThreadsMs) > 0 || dra::UserRegistryWriterRunning())
      dra::EndLeavingThreads(code);
    return code;
  } catch (const std::exception& e) {
    dra::MessageBox(0, e.what(), "Exception", dra::MB_OK);
    return -1;
  }
}
