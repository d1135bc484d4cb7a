// drausb-listen: attaches to a running DRA-USB through the client component and prints one
// line per processed frame. Runs without a window; ends after --frames N frames, on Ctrl-C,
// SIGTERM or SIGHUP, and gives its claim on the instance back in every case.
//
//   drausb-listen [--index N] [--frames N] [--all] [--start]
//
// A line: "frame NUMBER WxH DATE TIME centroid X Y peak X Y width X Y total T pass F"; with
// --all every one of the 51 results follows as NAME=VALUE. When DRA-USB ends or stops
// answering the listener says so on stderr and reconnects to the next instance that runs.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "clients/control/drausbcontrol.h"
#include "platform/base/errors.h"
#include "platform/base/handler.h"
#include "platform/base/ipc_seam.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: drausb-listen [--index N] [--frames N] [--all] [--start]\n"
               "  --index N   claim instance N (1..31) of the instance table instead of the first free one\n"
               "  --frames N  end after N frames\n"
               "  --all       print all 51 results of every frame as NAME=VALUE\n"
               "  --start     ask DRA-USB to start a run once connected\n");
}

// A window of its own for the reconnect timer.
class Watch : public dra::EventHandler {
 public:
  std::function<void()> onTick;
  std::int64_t WindowProc(const dra::Msg& m) override {
    if (m.message == dra::WM_TIMER && onTick) onTick();
    return 0;
  }
};

bool ParseInt(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!end || *end || end == text || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  dra::IgnoreFileSizeSignal();  // a write beyond ulimit -f is a full disk, not the end
  long index = 0, frames = 0;
  bool all = false, start = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--index" && i + 1 < argc && ParseInt(argv[i + 1], 1, 31, &index)) {
      ++i;
    } else if (a == "--frames" && i + 1 < argc && ParseInt(argv[i + 1], 1, 1L << 30, &frames)) {
      ++i;
    } else if (a == "--all") {
      all = true;
    } else if (a == "--start") {
      start = true;
    } else if (a == "--help" || a == "-h") {
      Usage(stdout);  // asked for: not an error
      return 0;
    } else {
      Usage(stderr);
      return 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  std::string why;
  auto link = dra::ipc::Attach(&why);
  if (!link) {
    std::fprintf(stderr, "drausb-listen: cannot join the user's programs: %s\n", why.c_str());
    return 1;
  }
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGHUP, OnSignal);  // a closed terminal, an ended session

  dra::clients::TDrausbControl control;
  long seen = 0;
  bool connected = false;
  auto quit = [&](int code) {
    control.Close();
    dra::PostQuitMessage(code);
  };
  control.OnProblem = [](const std::string& text) { std::fprintf(stderr, "drausb-listen: %s\n", text.c_str()); };
  control.OnNewFrame = [&](dra::clients::TDrausbControl& c) {
    const auto& t = c.FrameTime();
    std::string line;
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "frame %d %dx%d %04u-%02u-%02u %02u:%02u:%02u.%03u centroid %.4f %.4f peak %.4f %.4f width %.4f %.4f "
                  "total %.6g pass %d",
                  c.FrameNumber(), c.FrameWidth(), c.FrameHeight(), t.Year, t.Month, t.Day, t.Hour, t.Minute,
                  t.Second, t.Milliseconds, c.QuantCentroidX(), c.QuantCentroidY(), c.QuantPeakLocX(),
                  c.QuantPeakLocY(), c.Result(9), c.Result(10), c.QuantFrameTotal(), c.PassFailFlag());
    line = buf;
    if (all)
      for (int k = 0; k < dra::clients::kResultCount; ++k) {
        std::snprintf(buf, sizeof buf, " %s=%.9g", dra::clients::kResultNames[static_cast<std::size_t>(k)], c.Result(k));
        line += buf;
      }
    std::printf("%s\n", line.c_str());
    if (frames && ++seen >= frames) quit(0);
  };

  auto connect = [&] {
    const int r = index ? control.OpenIndex(static_cast<int>(index)) : control.Open();
    if (r != 0) return false;
    connected = true;
    std::fprintf(stderr, "drausb-listen: connected to instance %d (%s)\n", control.Slot(),
                 control.Running() ? "running" : "stopped");
    if (start && !control.Running()) control.Start();
    return true;
  };

  // Says why it waits whenever the reason changes (none runs; every one is held), once each.
  std::string said;
  auto tryConnect = [&] {
    if (connect()) {
      said.clear();
      return;
    }
    const std::string why = dra::clients::WaitingReason(dra::clients::CountInstances(), static_cast<int>(index));
    if (why != said) std::fprintf(stderr, "drausb-listen: %s\n", why.c_str());
    said = why;
  };
  Watch watch;
  watch.CreateHandle();
  watch.onTick = [&] {
    if (connected && !control.ServerAlive()) {
      connected = false;
      std::fprintf(stderr, "drausb-listen: DRA-USB has ended; waiting for an instance\n");
      said = "ended";
    } else if (connected && !control.ClaimHeld()) {
      connected = false;
      std::fprintf(stderr, "drausb-listen: DRA-USB dropped this client (a frame notice was not answered in time); attaching again\n");
      said = "dropped";
    }
    if (!connected) tryConnect();
  };
  tryConnect();
  dra::SetTimer(watch.GetHandle(), 1, 1000);

  const int id = dra::AddWaitSource(signalPipe[0], [&] {
    char c[16];
    while (::read(signalPipe[0], c, sizeof c) > 0) {
    }
    quit(0);
  });
  const int code = dra::MessageQueue::Current().Run();
  dra::RemoveWaitSource(id);
  return code;
}
