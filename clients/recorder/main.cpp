// pointrec: records how steady a laser beam's pointing is, from a running DRA-USB.
//
//   pointrec [--resume] [--screenshot FILE.png [--after-frames N]]   (--help: this usage)
//
// --resume attaches at once (as the Resume button does; like it, it keeps trying once a second
// until a DRA-USB is free); a screenshot run resumes by itself, writes the window after N
// frames and ends.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "clients/recorder/recorderwin.h"
#include "platform/base/errors.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/directory.h"
#include "platform/ipc/named.h"
#include "platform/ui/application.h"

namespace {
constexpr char kUsage[] = "usage: pointrec [--resume] [--screenshot FILE.png [--after-frames N]]\n";
}  // namespace

int main(int argc, char** argv) {
  dra::IgnoreFileSizeSignal();  // a write beyond ulimit -f is a full disk, not the end
  using namespace dra::pointrec;
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help needs no display and starts nothing.
  if (std::find_if(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; }) !=
      args.end()) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Without a display only a picture can be made (offscreen); anything else says so and ends.
  if (!dra::ui::ChooseWindowPlatform("pointrec", args)) return 1;
  std::string why;
  auto link = dra::ipc::Attach(&why);
  if (!link) std::fprintf(stderr, "pointrec: cannot join the user's programs (%s); no DRA-USB will be found\n", why.c_str());

  // Single instance: a second start while the first is in its own start-up hands over to it.
  {
    bool existed = false;
    int error = 0;
    dra::ipc::NamedMutex check = dra::ipc::NamedMutex::CreateOrOpen(kApplicationTitle, &existed, &error);
    if (existed || !check.valid()) {
      if (const dra::Handle other = dra::ipc::FindWindow(kWindowClass, kWindowCaption)) {
        dra::PostMessage(other, kRestoreRequest, 0, 0);
        return 0;
      }
    }
  }  // the mutex is closed as soon as the check is done

  dra::ui::Application app(argc, argv);
  std::string error;
  const auto shot = dra::ui::TakeScreenshotArgs(args, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "pointrec: %s\n", error.c_str());
    return 2;
  }
  bool resume = false;
  if (auto it = std::find(args.begin(), args.end(), "--resume"); it != args.end()) {
    resume = true;
    args.erase(it);
  }
  if (!args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  TRecorderWindow window;
  // SIGTERM, SIGINT and SIGHUP end pointrec as closing its window does: the notes are written, the
  // claim on DRA-USB goes back, and the loop ends so that the runtime files are given back.
  app.EndOnSignals([&window] {
    if (window.GetHandle()) dra::SendMessage(window.GetHandle(), dra::WM_CLOSE, 0, 0);
    dra::PostQuitMessage(0);
  });
  window.SetClassName(kWindowClass);
  window.Create();
  app.SetMainWindow(&window);
  window.Show();
  if (shot) {
    app.RequestScreenshot(*shot);
    // The charts are rebuilt as usual (outside DRA-USB's send) and once more with the last
    // frame before the picture, so the picture is current.
    window.onFrame = [&app, &window, after = shot->afterFrames, frames = 0]() mutable {
      if (++frames >= after) window.Rebuild();
      app.FrameShown();
    };
    resume = true;
  }
  // Resumed, the window keeps trying once a second until a DRA-USB is free (and says why it
  // waits), and attaches again when its DRA-USB ends.
  if (resume) window.Resume();
  const int code = app.Run();
  window.Control().Close();  // however the loop ended, the claim on DRA-USB goes back
  return code;
}
