// DrausbX: the client component as an automation server on the D-Bus session bus.
//
//   DrausbX /RegServer     registers the class rows and the bus activation file, then ends
//   DrausbX /UnRegServer   removes them, then ends
//   DrausbX /Automation    serves "DrausbX.DrausbActiveX" and ends when its last object goes, when
//                          no object was made within 10 s, when its bus goes, or on SIGTERM,
//                          SIGINT or SIGHUP (its objects are released first).
//                          HALVICK_DRAUSBX_FIRST_OBJECT_MS sets another wait for the first
//                          object (tests use it).
//   DrausbX                registers and ends (no parameter contains "Automation")
// Switches start with "/" or "-" and are compared without regard to case. --help (or -h, /?)
// prints the usage and ends without registering.
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clients/Activex/drausbx.h"
#include "platform/base/errors.h"
#include "platform/base/paths.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/registry/registry.h"
#include "platform/ui/application.h"

namespace {

// How long a server started to serve waits for its first object: kFirstObjectMs, or
// HALVICK_DRAUSBX_FIRST_OBJECT_MS (1 to 600000 ms) when set.
constexpr uint32_t kFirstObjectMs = 10000;

}  // namespace

int main(int argc, char** argv) {
  dra::IgnoreFileSizeSignal();  // a write beyond ulimit -f is a full disk, not the end
  using namespace dra::drausbx;
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Help registers nothing and serves nothing.
  for (const std::string& a : args)
    if (a == "--help" || a == "-h" || a == "/?" || a == "-?") {
      std::fputs("usage: DrausbX [/RegServer | /UnRegServer | /Automation | /Embedding]\n"
                 "  /RegServer    registers the class rows and the bus activation file, then ends\n"
                 "  /UnRegServer  removes them, then ends\n"
                 "  /Automation   serves \"DrausbX.DrausbActiveX\" on the session bus until its last object goes\n"
                 "  (none)        registers, then ends\n"
                 "  Switches start with / or - and are compared without regard to case.\n",
                 stdout);
      return 0;
    }
  const Switches s = ParseSwitches(args);
  const auto registration = Registration(dra::ProgramPath());
  if (s.regServer) {
    if (const int e = dra::automation::RegisterServer(dra::UserRegistry(), registration))
      std::fprintf(stderr, "DrausbX: registration incomplete (error %d)\n", e);
    return 0;
  }
  if (s.unregServer) {
    dra::automation::UnregisterServer(dra::UserRegistry(), registration);
    return 0;
  }
  if (!s.automation && !s.embedding) dra::automation::RegisterServer(dra::UserRegistry(), registration);
  if (!s.mainFormRuns) return 0;  // the main form's rule: nothing to serve

  QCoreApplication core(argc, argv);
  dra::ui::Application app(argc, argv, false);  // drives the queue from Qt's loop; no windows
  std::string why;
  auto link = dra::ipc::Attach(&why);
  if (!link) std::fprintf(stderr, "DrausbX: cannot join the user's programs (%s); no DRA-USB will be found\n", why.c_str());

  dra::automation::DBusServer server(BusSpec());
  if (!server.Start(&why)) {
    std::fprintf(stderr, "DrausbX: %s\n", why.c_str());
    return 1;
  }
  if (s.automation) {
    server.onLastReleased = [] { dra::PostQuitMessage(0); };
    // Started for a call that makes no object, or left without its bus: nothing to serve.
    const int firstObjectMs = static_cast<int>(dra::MillisecondsSetting("HALVICK_DRAUSBX_FIRST_OBJECT_MS", kFirstObjectMs));
    server.EndWhenUnused(firstObjectMs, [] { dra::PostQuitMessage(0); });
  }

  // SIGTERM, SIGINT or SIGHUP ends the server whatever it holds (it has no window, so nobody could
  // be asked): every object is released as its last Release would release it (its control is
  // closed and gives DRA-USB's slot back, its bus path goes), the bus name is given up so that
  // callers see the server go, and the loop ends.
  app.EndOnSignals([&server] {
    server.ReleaseAll();
    dra::PostQuitMessage(0);
  });
  return app.Run();
}
