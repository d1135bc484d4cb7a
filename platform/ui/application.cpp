#include "platform/ui/application.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QEventLoop>
#include <QImage>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/endsignals.h"
#include "platform/base/files.h"
#include "platform/base/handler.h"
#include "platform/base/ipc_seam.h"
#include "platform/base/queue.h"
#include "platform/base/screencursor.h"
#include "platform/ui/blocked_close.h"
#include "platform/ui/override_cursor.h"
#include "platform/ui/present.h"
#include "platform/ui/qt_services.h"
#include "platform/ui/window.h"

#if defined(DRA_HAVE_XCB)
#include <xcb/xcb.h>
#endif

namespace dra::ui {

namespace {
Application* g_instance = nullptr;

void ShowScreenCursor(ScreenCursor now, ScreenCursor) { detail::WantScreenCursor(now); }

// An allocation counter preloaded into the program (tools/alloc-count) defines this function
// to learn of every frame shown; without it the look-up finds nothing, once.
using FrameMark = void (*)();
FrameMark CounterFrameMark() {
  static const auto mark = reinterpret_cast<FrameMark>(dlsym(RTLD_DEFAULT, "dra_alloc_counter_frame"));
  return mark;
}
}

std::optional<ScreenshotRequest> TakeScreenshotArgs(std::vector<std::string>& args,
                                                    std::string* error) {
  std::optional<ScreenshotRequest> req;
  std::vector<std::string> rest;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::nullopt;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--screenshot" || a == "--after-frames") {
      if (i + 1 >= args.size()) return fail(a + " needs a value");
      const std::string& v = args[++i];
      if (!req) req.emplace();
      if (a == "--screenshot") {
        req->path = v;
      } else {
        int n = 0;
        const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec != std::errc() || p != v.data() + v.size() || n < 0) {
          return fail("--after-frames needs a count of 0 or more, not \"" + v + "\"");
        }
        req->afterFrames = n;
      }
    } else {
      rest.push_back(a);
    }
  }
  if (req && req->path.empty()) return fail("--after-frames needs --screenshot FILE");
  args = std::move(rest);
  return req;
}

namespace {

// How long the X server a display names has to take a connection.
constexpr auto kDisplayAnswerLimit = std::chrono::seconds(2);

// Whether the X server `display` names takes a connection, as Qt's X platform will ask it,
// within kDisplayAnswerLimit. A host that does not answer keeps a connect waiting for minutes,
// and a server that takes the connection and never answers keeps it for ever: the question is
// asked in a child process, which is ended when the time is up.
bool XServerTakes(const char* display) {
#if defined(DRA_HAVE_XCB)
  const pid_t child = ::fork();
  if (child == 0) {
    xcb_connection_t* c = xcb_connect(display, nullptr);
    ::_exit(c != nullptr && xcb_connection_has_error(c) == 0 ? 0 : 1);
  }
  if (child < 0) {  // no process to spare: asked here, as Qt would
    xcb_connection_t* c = xcb_connect(display, nullptr);
    const bool taken = c != nullptr && xcb_connection_has_error(c) == 0;
    if (c) xcb_disconnect(c);
    return taken;
  }
  const auto end = std::chrono::steady_clock::now() + kDisplayAnswerLimit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if ((done < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= end) {
      ::kill(child, SIGKILL);
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
#else
  (void)display;
  return true;  // no X library to ask: the display is taken as it is named
#endif
}

// Whether the Wayland compositor `name` names (a socket in XDG_RUNTIME_DIR, or a path) takes a
// connection.
bool WaylandTakes(const std::string& name) {
  std::string path = name;
  if (path.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool taken = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return taken;
}

// Whether this Qt has a platform plugin whose file name begins with `stem` ("libqwayland").
bool QtHasPlatform(const char* stem) {
  const QDir folder(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
  return !folder.entryList({QString::fromLatin1(stem) + "*"}, QDir::Files).isEmpty();
}

}  // namespace

bool ChooseWindowPlatform(const char* program, const std::vector<std::string>& args) {
  const auto given = [](const char* name) -> const char* {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
  };
  if (given("QT_QPA_PLATFORM")) return true;
  // Qt ends the process when the display it tries cannot be reached: the program asks first.
  const char* x = given("DISPLAY");
  const char* wayland = given("WAYLAND_DISPLAY");
  if (x && XServerTakes(x)) return true;
  std::string why;
  if (x) why = std::string("DISPLAY \"") + x + "\" cannot be reached";
  if (wayland) {
    if (!WaylandTakes(wayland)) {
      why += std::string(why.empty() ? "" : ", ") + "WAYLAND_DISPLAY \"" + wayland + "\" cannot be reached";
    } else if (!QtHasPlatform("libqwayland")) {
      why += std::string(why.empty() ? "" : ", ") + "WAYLAND_DISPLAY \"" + wayland + "\" needs Qt's Wayland platform";
    } else {
      // Without an X server to take it, Qt is told to use the compositor (it may try X first).
      ::setenv("QT_QPA_PLATFORM", "wayland", 1);
      return true;
    }
  }
  if (std::find(args.begin(), args.end(), "--screenshot") != args.end()) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return true;
  }
  if (why.empty()) why = "DISPLAY and WAYLAND_DISPLAY are not set";
  std::fprintf(stderr,
               "%s: no display to show the window on (%s); take a picture with --screenshot FILE.png, or run on a "
               "virtual display: xvfb-run -a\n",
               program, why.c_str());
  return false;
}

struct Application::Impl {
  std::unique_ptr<QApplication> ownedApp;
  QObject context;  // owns the driver's connections and timers
  QSocketNotifier* notifier = nullptr;
  QTimer* platformTimer = nullptr;
  int64_t platformDue = -1;  // the queue timer's tick platformTimer was started for
  // The idle pass is asked for through an eventfd that a notifier watches all the time: a
  // zero-time QTimer started for it would be registered with Qt anew, an allocation each time.
  int idleFd = -1;
  QSocketNotifier* idleNotifier = nullptr;
  bool idleAsked = false;
  QTimer* shotDeadline = nullptr;
  QMetaObject::Connection blockConnection;
  bool idleDone = false;
  QEventLoop* runLoop = nullptr;
  Window* mainWindow = nullptr;
  std::unique_ptr<QtServices> services;
  std::unique_ptr<BlockedCloseFilter> blockedCloses;  // on X
  std::optional<ScreenshotRequest> shot;
  int frames = 0;
  // EndOnSignals: the pipe's wait source on the GUI queue and what runs the program's answer.
  int signalSource = -1;
  bool signalSeen = false;
  std::unique_ptr<EventHandler> signalReceiver;

  MessageQueue& Queue() { return MessageQueue::Current(); }

  void CheckQuit() {
    if (runLoop && Queue().QuitRequested()) runLoop->exit(Queue().ExitCode());
  }

  // Every pass of the queue arms the timer; it is started again only for another time (a
  // start registers it with Qt anew, an allocation).
  void ArmTimer() {
    const int64_t due = Queue().NextTimerTick();
    const int64_t now = static_cast<int64_t>(GetClock().TickMs());
    const int64_t ms = due > now ? due - now : 0;
    if (due < 0 || (ms > 0 && !GetClock().Realtime())) {
      platformTimer->stop();
      return;
    }
    if (platformTimer->isActive() && due == platformDue) return;
    platformDue = due;
    platformTimer->start(static_cast<int>(std::min<int64_t>(ms, INT_MAX)));
  }

  void Dispatch() {
    // What the queue's handlers change on screen is presented when they have run.
    const detail::PresentScope present;
    if (Queue().DispatchDue()) idleDone = false;
    CheckQuit();
    ArmTimer();
    ArmIdle();
  }

  // An idle pass is due once the queue has run something since the last one that asked
  // for no more. It runs when the notifier sees the request, after the Qt events already
  // waiting.
  void ArmIdle() {
    if (!idleDone && !idleAsked && !Queue().QuitRequested()) AskIdle();
  }

  void AskIdle() {
    idleAsked = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(idleFd, &one, sizeof one);
  }

  void IdleAsked() {
    uint64_t count;
    [[maybe_unused]] const ssize_t n = ::read(idleFd, &count, sizeof count);
    if (!idleAsked) return;
    idleAsked = false;
    Idle();
  }

  void AboutToBlock() {
    // Changes made before a nested loop (a modal box opened by a handler) are shown before it
    // waits, as Qt's repaint would show them.
    detail::DirectSurface::PresentPending();
    ArmTimer();
    ArmIdle();
  }

  void Idle() {
    if (Queue().QuitRequested()) return;  // as our own loop: no idle pass after a quit
    if (Queue().HasWork()) {
      Dispatch();
      return;
    }
    bool more = false;
    {
      const detail::PresentScope present;
      more = Queue().RunIdle();
    }
    if (more && !Queue().QuitRequested()) {
      AskIdle();
    } else {
      idleDone = true;
      if (!more) TakeScreenshotIfDue();
    }
    CheckQuit();
    ArmTimer();
  }

  void TakeScreenshotIfDue() {
    if (!shot || frames < shot->afterFrames) return;
    TakeScreenshot(true);
  }

  // At the deadline: the picture as it stands, and exit code 1.
  void TakeScreenshotAtDeadline() {
    if (!shot) return;
    std::fprintf(stderr, "screenshot: %d of %d frames shown in %d ms; the picture is taken as it stands\n", frames,
                 shot->afterFrames, shot->deadlineMs);
    TakeScreenshot(false);
  }

  void TakeScreenshot(bool framesCame) {
    const ScreenshotRequest req = *shot;
    shot.reset();
    shotDeadline->stop();
    const bool ok = mainWindow && WriteScreenshot(*mainWindow, req.path);
    if (!ok) std::fprintf(stderr, "screenshot: cannot write %s\n", req.path.c_str());
    PostQuitMessage(ok && framesCame ? 0 : 1);
  }
};

Application::Application(int& argc, char** argv, bool installServices)
    : impl_(std::make_unique<Impl>()) {
  if (!QApplication::instance()) impl_->ownedApp = std::make_unique<QApplication>(argc, argv);
  g_instance = this;
  MessageQueue& q = MessageQueue::Current();
  SetGuiQueue(q.Id());

  Impl* d = impl_.get();
  d->notifier = new QSocketNotifier(q.WakeFd(), QSocketNotifier::Read, &d->context);
  QObject::connect(d->notifier, &QSocketNotifier::activated, &d->context, [d] { d->Dispatch(); });
  d->platformTimer = new QTimer(&d->context);
  d->platformTimer->setSingleShot(true);
  d->platformTimer->setTimerType(Qt::PreciseTimer);
  QObject::connect(d->platformTimer, &QTimer::timeout, &d->context, [d] { d->Dispatch(); });
  d->idleFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  d->idleNotifier = new QSocketNotifier(d->idleFd, QSocketNotifier::Read, &d->context);
  QObject::connect(d->idleNotifier, &QSocketNotifier::activated, &d->context, [d] { d->IdleAsked(); });
  d->shotDeadline = new QTimer(&d->context);
  d->shotDeadline->setSingleShot(true);
  QObject::connect(d->shotDeadline, &QTimer::timeout, &d->context, [d] { d->TakeScreenshotAtDeadline(); });
  if (QAbstractEventDispatcher* disp = QAbstractEventDispatcher::instance()) {
    d->blockConnection = QObject::connect(disp, &QAbstractEventDispatcher::aboutToBlock,
                                          &d->context, [d] { d->AboutToBlock(); });
  }
  if (installServices) {
    d->services = std::make_unique<QtServices>();
    SetServices(d->services.get());
  }
  SetScreenCursorHook(&ShowScreenCursor);
  // A close the window manager asks for while a box blocks a window reaches the window
  // (Window::CloseAskedWhileBlocked) instead of being dropped by Qt unseen.
  d->blockedCloses = BlockedCloseFilter::ForDisplay();
  if (d->blockedCloses) QCoreApplication::instance()->installNativeEventFilter(d->blockedCloses.get());
  // A handler that waits long in its own pump (a run the person may stop) lets Qt serve its
  // waiting events there: input and paints, and the queue's notifier (a nested pass).
  q.SetOutsidePump([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
}

Application::~Application() {
  MessageQueue::Current().SetOutsidePump(nullptr);
  SetScreenCursor(ScreenCursor::Default);  // its override cursor given back while Qt is still there
  SetScreenCursorHook(nullptr);
  if (impl_->signalSource >= 0) RemoveWaitSource(impl_->signalSource);
  impl_->signalReceiver.reset();
  if (impl_->services && &GetServices() == impl_->services.get()) SetServices(nullptr);
  impl_->blockedCloses.reset();  // takes itself out of Qt's filters
  QObject::disconnect(impl_->blockConnection);
  delete impl_->notifier;
  delete impl_->platformTimer;
  delete impl_->idleNotifier;
  if (impl_->idleFd >= 0) ::close(impl_->idleFd);
  delete impl_->shotDeadline;
  if (g_instance == this) g_instance = nullptr;
  impl_->ownedApp.reset();
}

Application* Application::Instance() { return g_instance; }

int Application::Run() {
  MessageQueue& q = MessageQueue::Current();
  int code = 0;
  if (!q.QuitRequested()) {
    QEventLoop loop;
    QEventLoop* outer = impl_->runLoop;
    impl_->runLoop = &loop;
    impl_->idleDone = false;
    impl_->Dispatch();  // what was posted before the loop started
    code = q.QuitRequested() ? q.ExitCode() : loop.exec();
    impl_->runLoop = outer;
  } else {
    code = q.ExitCode();
  }
  q.ResetQuit();
  return code;
}

void Application::SetMainWindow(Window* w) { impl_->mainWindow = w; }
Window* Application::MainWindow() const { return impl_->mainWindow; }

void Application::SetUnattended(bool on) {
  if (impl_->services) impl_->services->SetUnattended(on);
}

void Application::RequestScreenshot(const ScreenshotRequest& request) {
  SetUnattended(true);
  impl_->shot = request;
  impl_->shotDeadline->start(std::max(request.deadlineMs, 0));
  impl_->frames = 0;
  impl_->idleDone = false;
  impl_->ArmIdle();
}

void Application::FrameShown() {
  ++impl_->frames;
  if (const FrameMark mark = CounterFrameMark()) mark();
  impl_->idleDone = false;
  impl_->ArmIdle();
}

namespace {

// Runs the program's answer to the signal as a posted message, that is where any other close
// request would run: from the loop that dispatches posted messages, never in the middle of a
// send the thread waits for.
class SignalReceiver final : public EventHandler {
 public:
  static constexpr uint32_t kEnd = WM_APP + 0x3F1;
  explicit SignalReceiver(std::function<void()> onSignal) : onSignal_(std::move(onSignal)) { CreateHandle(); }
  int64_t WindowProc(const Msg& m) override {
    if (m.message != kEnd) return EventHandler::WindowProc(m);
    if (!ran_) {
      ran_ = true;
      onSignal_();
    }
    return 0;
  }

 private:
  std::function<void()> onSignal_;
  bool ran_ = false;
};

}  // namespace

void Application::EndOnSignals(std::function<void()> onSignal) {
  const int pipeFd = CatchEndSignals(EndSignalMode::Grace);
  if (pipeFd < 0) return;
  if (!onSignal) onSignal = [] { PostQuitMessage(0); };
  Impl* d = impl_.get();
  d->signalReceiver = std::make_unique<SignalReceiver>(std::move(onSignal));
  // The pipe is one of the GUI queue's wait sources, so every loop that serves the queue sees
  // the signal: Qt's loop and a modal box's, a handler's own pump (a Veltrim run waiting for
  // its frames), a send waiting for another thread, the wait for a thread's end.
  if (d->signalSource >= 0) RemoveWaitSource(d->signalSource);
  d->signalSource = AddWaitSource(pipeFd, [d, pipeFd] {
    char bytes[16];
    while (::read(pipeFd, bytes, sizeof bytes) > 0) {
    }
    if (d->signalSeen) return;
    d->signalSeen = true;
    // Nobody is there to answer a box any more: every box from now on takes its default at
    // once, and the one that is open (and any the ending opens) is closed as Escape would,
    // so that the loops below it get back and the program's own loop ends.
    if (d->services) d->services->SetUnattended(true);
    if (!PostMessage(d->signalReceiver->GetHandle(), SignalReceiver::kEnd, 0, 0)) PostQuitMessage(0);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;  // no windows, no box
    auto* closer = new QTimer(&d->context);
    QObject::connect(closer, &QTimer::timeout, closer, [] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
      else if (modal) modal->close();
    });
    closer->start(100);
  });
}

bool Application::WriteScreenshot(Window& w, const std::string& path) {
  QWidget* widget = w.Widget();
  if (!widget) return false;
  QCoreApplication::sendPostedEvents();  // pending layouts first
  const QPixmap pm = widget->grab();
  // The picture's folder is made when it is missing, as a user naming a new folder expects.
  const QString file = QString::fromStdString(path);
  if (!QFileInfo(file).absoluteDir().mkpath(".")) return false;
  if (pm.isNull()) return false;
  // Encoded in memory and written through the shared replacer: an old picture stays whole
  // when the disk is full, and a link at the name is followed.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !pm.save(&buffer, "PNG")) return false;
  return ReplaceFileAtomically(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))) == 0;
}

}  // namespace dra::ui
