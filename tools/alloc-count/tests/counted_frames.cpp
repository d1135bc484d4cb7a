// Shows "frames" as a program built on platform/ui does, making a known set of allocations in
// each: one through every allocation function the preloaded counter counts. Run under the
// counter, its report must give exactly kPerFrame allocations a frame.
//
//   counted_frames N    shows N frames
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

constexpr int kPerFrame = 9;
void* volatile gSink[kPerFrame];  // keeps the compiler from leaving any allocation out

void Frame() {
  void* p = nullptr;
  gSink[0] = std::malloc(24);
  gSink[1] = std::calloc(3, 8);
  gSink[2] = std::realloc(nullptr, 40);
  gSink[3] = std::aligned_alloc(64, 128);
  gSink[4] = posix_memalign(&p, 64, 100) == 0 ? p : nullptr;
  gSink[5] = new int(7);
  gSink[6] = new int[5];
  gSink[7] = ::operator new(32, std::align_val_t{64});
  gSink[8] = new (std::nothrow) long(3);
  std::free(gSink[0]);
  std::free(gSink[1]);
  std::free(gSink[2]);
  std::free(gSink[3]);
  std::free(gSink[4]);
  delete static_cast<int*>(gSink[5]);
  delete[] static_cast<int*>(gSink[6]);
  ::operator delete(gSink[7], std::align_val_t{64});
  delete static_cast<long*>(gSink[8]);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 0;
  auto mark = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "dra_alloc_counter_frame"));
  if (!mark) {
    std::fprintf(stderr, "counted_frames: no allocation counter loaded\n");
    return 2;
  }
  for (int i = 0; i < frames; ++i) {
    Frame();
    mark();
  }
  return 0;
}
