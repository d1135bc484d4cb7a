// DRA-USB as a user runs it: the program's own loop (Qt's event loop, the queue's timers and
// idle pass, the frame road, the direct presents, Qt's flush) on the default simulated camera,
// 2D view, Qt's offscreen platform, with no client and with a drarc client subscribed to the
// statuses that waits for every frame's results and polls them (RDR?) after every Nth frame.
// The program runs under the allocation counter preloaded by tools/alloc-count/alloc-per-frame,
// which this benchmark runs; per frame, after a warm-up: "allocs" (every thread),
// "allocs_gui" (the thread that shows the frames). The time column is the program's processor
// time per frame (the camera's own frame synthesis included); the frames come at the
// simulated camera's rate, 15 a second.
//
//   build/bench/bench_run [--frames=N] [--warmup=N] [--poll=N]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int gFrames = 150;
int gWarmup = 30;
int gPoll = 15;

struct Row {
  int frames = 0;
  double allocs = 0, gui = 0, cpuMs = 0;
};

// Runs the script for one kind of run ("no" or "yes" for --client) and reads its row.
bool RunScript(const char* client, Row* row, std::string* error) {
  const std::string cmd = std::string("'") + DRA_ALLOC_SCRIPT + "' --bin '" + DRA_PROGRAM_DIR + "' --frames " +
                          std::to_string(gFrames) + " --warmup " + std::to_string(gWarmup) + " --poll " + std::to_string(gPoll) + " --client " + client;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    *error = "cannot start " + cmd;
    return false;
  }
  char line[256];
  bool found = false;
  while (std::fgets(line, sizeof line, p)) {
    char name[32];
    if (std::sscanf(line, "%31s %d %lf %lf %lf", name, &row->frames, &row->allocs, &row->gui, &row->cpuMs) == 5)
      found = true;
  }
  const int status = pclose(p);
  if (status != 0 || !found) {
    *error = "the run failed: " + cmd;
    return false;
  }
  return true;
}

void BM_ProgramRun(benchmark::State& state, const char* client) {
  Row sum;
  int runs = 0;
  for (auto _ : state) {
    Row row;
    std::string error;
    if (!RunScript(client, &row, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(row.cpuMs / 1e3);
    sum.allocs += row.allocs;
    sum.gui += row.gui;
    ++runs;
  }
  if (runs == 0) return;
  state.counters["allocs"] = sum.allocs / runs;
  state.counters["allocs_gui"] = sum.gui / runs;
}
BENCHMARK_CAPTURE(BM_ProgramRun, no_client, "no")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProgramRun, drarc_client, "yes")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--frames=", 9) == 0) gFrames = std::atoi(argv[i] + 9);
    if (std::strncmp(argv[i], "--warmup=", 9) == 0) gWarmup = std::atoi(argv[i] + 9);
    if (std::strncmp(argv[i], "--poll=", 7) == 0) gPoll = std::atoi(argv[i] + 7);
  }
  if (gFrames < 1 || gWarmup < 0 || gPoll < 0) {
    std::fprintf(stderr, "bench_run: --frames needs 1 or more, --warmup and --poll 0 or more\n");
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
