// The data log of 2048 x 2048 frames (one record appended per frame, the file opened and closed
// for every frame as the log does) beside a plain write of the same bytes to the same folder,
// also opened, appended and closed per frame. The ratio DataLog / PlainWrite is the figure to
// watch (at most 1.2). DataLogHandedOver: the same log with its writer on a thread of its own, as
// the program has it: what the frames' handler spends per frame (its copy of the frame handed
// over), beside the writer's own time for the same frames.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <time.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/engine/frames/framebuf.h"
#include "bench/hub_frame.h"
#include "app/engine/hub/config.h"
#include "app/engine/hub/statframe.h"
#include "app/engine/logging/logging.h"
#include "platform/registry/registry.h"

namespace {

constexpr int kSide = 2048;
constexpr int kFramesPerFile = 20;
constexpr long long kRecordBytes = 16384 + static_cast<long long>(kSide) * kSide * 2;

std::string Folder() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

class BenchHub : public TConfig {
 public:
  explicit BenchHub(TStatusBarState* bar) : TConfig(0, 0, bar, "/tmp/", true) {
    DefaultConfig();
    CompleteStartup();
  }
};

struct Fixture {
  explicit Fixture(bool threaded = false) {
    dra::SetUserRegistry(&registry);
    hub = std::make_unique<BenchHub>(&bar);
    store = bench::OneFrameStore(*hub, kSide, kSide);
    path = Folder() + "/bench_log_" + std::to_string(::getpid()) + ".usb-data";
    plain = Folder() + "/bench_log_plain_" + std::to_string(::getpid()) + ".bin";
    DRALoggingStruct l = hub->GetLogging();
    l.DataLogging = 1;
    std::snprintf(l.DataFileName, sizeof l.DataFileName, "%s", path.c_str());
    hub->SetLogging(l);
    logging = std::make_unique<TLogging>(hub.get(), store.get());
    if (threaded) logging->WriteOnThreadOfItsOwn();
    bytes.assign(static_cast<std::size_t>(kRecordBytes), 'x');
  }
  ~Fixture() {
    logging.reset();
    hub->SetFrameBuffer(nullptr);
    store.reset();
    hub.reset();
    std::remove(path.c_str());
    std::remove(plain.c_str());
    dra::SetUserRegistry(nullptr);
  }
  dra::MemoryRegistry registry;
  TStatusBarState bar;
  std::unique_ptr<BenchHub> hub;
  std::unique_ptr<TFrameBuffer> store;
  std::unique_ptr<TLogging> logging;
  std::string path, plain, bytes;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

Fixture& Threaded() {
  static Fixture f(true);
  return f;
}

bool PlainRun(Fixture& f) {
  for (int i = 0; i < kFramesPerFile; ++i) {
    const int fd = ::open(f.plain.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    const bool ok = fd >= 0 && ::write(fd, f.bytes.data(), f.bytes.size()) == static_cast<ssize_t>(f.bytes.size());
    if (fd >= 0) ::close(fd);
    if (!ok) return false;
  }
  return true;
}

// Switching the log off and on makes its next write start a new file.
void RestartLog(Fixture& f) {
  DRALoggingStruct l = f.hub->GetLogging();
  l.DataLogging = 0;
  f.hub->SetLogging(l);
  f.logging->HandleMessage(0x1459, 0x1459, 0);
  l.DataLogging = 1;
  f.hub->SetLogging(l);
  f.logging->HandleMessage(0x1459, 0x1459, 0);
}

bool LogRun(Fixture& f) {
  for (int i = 0; i < kFramesPerFile; ++i)
    if (f.logging->LogData(1) != 0) return false;
  return true;
}

// CPU time of this thread in milliseconds: the machine's other load and the writeback of the
// page cache do not enter it.
double CpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Each iteration writes one file of 20 frames each way, back to back in alternating order, so
// both see the same state of the page cache; the counters give the time per frame and the ratio.
void DataLogVsPlainWrite(benchmark::State& state) {
  Fixture& f = Shared();
  double plain = 0, log = 0;
  bool logFirst = false;
  for (auto _ : state) {
    // The order alternates, so neither side always follows the other's dirty pages.
    for (int side = 0; side < 2; ++side) {
      const bool isLog = (side == 0) == logFirst;
      // Old files go before the clock starts.
      std::remove(isLog ? f.path.c_str() : f.plain.c_str());
      if (isLog) RestartLog(f);
      const double t0 = CpuMs();
      if (!(isLog ? LogRun(f) : PlainRun(f))) state.SkipWithError("write failed");
      (isLog ? log : plain) += CpuMs() - t0;
    }
    logFirst = !logFirst;
  }
  const double n = static_cast<double>(state.iterations()) * kFramesPerFile;
  state.counters["plain_ms_per_frame"] = plain / n;
  state.counters["log_ms_per_frame"] = log / n;
  state.counters["ratio"] = plain > 0 ? log / plain : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kFramesPerFile * kRecordBytes);
}

// Each iteration hands a file of 20 frames to the writer and waits until they are written; the
// handler's CPU time (this thread's) and the time until the file holds them, per frame.
// state.range(0): 1 each frame is handed over once the one before is written (a writer that keeps
// up: its copies serve again), 0 all 20 at once (a writer behind: each frame a new copy).
void DataLogHandedOver(benchmark::State& state) {
  Fixture& f = Threaded();
  const bool paced = state.range(0) != 0;
  double handed = 0, written = 0;
  for (auto _ : state) {
    std::remove(f.path.c_str());
    RestartLog(f);
    timespec w0{}, w1{};
    ::clock_gettime(CLOCK_MONOTONIC, &w0);
    for (int i = 0; i < kFramesPerFile; ++i) {
      const double t0 = CpuMs();
      if (f.logging->LogData(1) != 0) state.SkipWithError("hand-over failed");
      f.logging->LogWritten();  // the copies it gave back serve again, as in the program
      handed += CpuMs() - t0;
      while (paced && !f.logging->LogsWritten()) f.logging->LogWritten();
    }
    while (!f.logging->LogsWritten()) f.logging->LogWritten();
    ::clock_gettime(CLOCK_MONOTONIC, &w1);
    written += (w1.tv_sec - w0.tv_sec) * 1e3 + (w1.tv_nsec - w0.tv_nsec) / 1e6;
  }
  const double n = static_cast<double>(state.iterations()) * kFramesPerFile;
  state.counters["handed_ms_per_frame"] = handed / n;
  state.counters["written_ms_per_frame"] = written / n;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFramesPerFile * kRecordBytes);
}

BENCHMARK(DataLogHandedOver)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK(DataLogVsPlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
