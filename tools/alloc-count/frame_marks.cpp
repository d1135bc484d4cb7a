// The allocation counter preloaded into a running program (LD_PRELOAD): platform/testing's
// counting malloc, calloc, realloc, aligned allocations and operator new, and the frame marks.
// A program built on platform/ui calls dra_alloc_counter_frame at every frame it shows (it finds
// the function when this library is loaded); the counter takes the allocations between the
// mark of frame DRA_ALLOC_WARMUP (default 10) and the mark of frame DRA_ALLOC_WARMUP +
// DRA_ALLOC_FRAMES (default: the last frame shown) and writes, at the program's end, to the
// file DRA_ALLOC_REPORT (standard error when unset):
//
//   frames N                    frames between the two marks
//   allocations A               allocations of every thread between them
//   allocations_per_frame A/N
//   gui_per_frame G/N           of them, those of the thread that shows the frames
//   cpu_ms_per_frame C          the process's processor time per frame
//
// or "frames 0" when fewer frames than the warm-up came.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/testing/alloc_count.h"

namespace {

struct Mark {
  long allocations = 0;
  long gui = 0;
  double cpuMs = 0;
};

long gShown = 0;     // the GUI thread's frames, and the marks below, are written by it alone
long gWarmup = 10;
long gLast = -1;     // the frame of the last mark taken (-1: none)
long gEnd = -1;      // the frame whose mark ends the count (-1: the last one shown)
Mark gFirst, gLastMark;

long EnvCount(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return *end == '\0' && n >= 0 ? n : fallback;
}

double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

Mark Take() { return {dra::testing::AllocationCount(), dra::testing::ThreadAllocationCount(), CpuMs()}; }

__attribute__((constructor)) void ReadSettings() {
  gWarmup = EnvCount("DRA_ALLOC_WARMUP", 10);
  const long frames = EnvCount("DRA_ALLOC_FRAMES", -1);
  gEnd = frames > 0 ? gWarmup + frames : -1;
}

__attribute__((destructor)) void Report() {
  const char* path = std::getenv("DRA_ALLOC_REPORT");
  FILE* out = path && *path ? std::fopen(path, "w") : stderr;
  if (!out) return;
  const long frames = gLast > gWarmup ? gLast - gWarmup : 0;
  std::fprintf(out, "frames %ld\n", frames);
  if (frames > 0) {
    const long all = gLastMark.allocations - gFirst.allocations;
    std::fprintf(out, "allocations %ld\n", all);
    std::fprintf(out, "allocations_per_frame %.1f\n", double(all) / frames);
    std::fprintf(out, "gui_per_frame %.1f\n", double(gLastMark.gui - gFirst.gui) / frames);
    std::fprintf(out, "cpu_ms_per_frame %.2f\n", (gLastMark.cpuMs - gFirst.cpuMs) / frames);
  }
  if (out != stderr) std::fclose(out);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void dra_alloc_counter_frame() {
  ++gShown;
  if (gEnd >= 0 && gShown > gEnd) return;
  if (gShown == gWarmup) gFirst = Take();
  if (gShown > gWarmup) {
    gLastMark = Take();
    gLast = gShown;
  }
}
