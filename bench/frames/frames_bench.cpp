// Saving and loading a run of 50 frames of 2048 x 2048 pixels through the frame store, beside a
// plain fwrite / fread of the same bytes (header slots and rows) in the same run. Each benchmark
// reports bytes per second; the ratio save / fwrite and load / fread is the figure to watch.
// BM_AppendOne appends one 64 x 48 record, as a data log does each frame, to a file that holds
// 100 or 10000 records, with the file system's change times as given or taken in whole seconds
// (as ext2 keeps them): the time should not grow with the file.
// BM_WalkRecords walks a file of 20,000 such records from its start (pages in memory): what a
// program's first look at a data file another program wrote costs, the header slots' reading and
// parsing, and the allocations per record, in one size, or one row less every other run of 1000 or
// of 1 records (the record sizes change 20 or 20,000 times); BM_ParseHeaderSlot parses one such slot
// fully; BM_SlotDigest takes the digest a walk keeps of it (SlotDigest), its time column the digest
// alone, beside a memcpy of the slot timed in the same turn (x_copy: the fastest digest over the
// fastest copy). BM_FarRead reads the record 10 before the end of such a file this process wrote: the
// main thread's part of a far load or replay once the file is walked; BM_AppendOne's third argument
// is that run length too (the state of the file an append copies).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/frames/framebuf.h"
#include "app/engine/frames/framefile.h"
#include "platform/testing/alloc_count.h"

namespace {

constexpr int kSide = 2048;
constexpr int kFrames = 50;
constexpr long long kRecordBytes = 16384 + static_cast<long long>(kSide) * kSide * 2;

std::string Folder() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

struct Fixture {
  Fixture() {
    host.camera.NumberFrames = kFrames;
    host.camera.PixelBits = 12;
    host.cameraSpecial.HorizontalSize = kSide;
    host.cameraSpecial.VerticalSize = kSide;
    host.capture.MaxHorizontal = host.capture.MaxVertical = kSide;
    host.capture.CaptureSize = {kSide, kSide};
    host.hasBeamView = false;
    store = std::make_unique<TFrameBuffer>(&host);
    for (int n = 1; n <= kFrames; ++n) {
      DRAHeader h = *store->GetInfo(n);
      h.Capture.CaptureSize = {kSide, kSide};
      store->SetFrameHeader(n, h);
      store->ValidateFrame(n, true);
      TFrame<short>* f = store->GetFramePtr(n);
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) f->p[y][x] = static_cast<short>(((x ^ y) + n) & 0x7ff8);
    }
    path = Folder() + "/bench_frames_" + std::to_string(::getpid()) + ".usb-data";
    plain = Folder() + "/bench_frames_plain_" + std::to_string(::getpid()) + ".bin";
    bytes.assign(static_cast<std::size_t>(kRecordBytes), 'x');
  }
  ~Fixture() {
    std::remove(path.c_str());
    std::remove(plain.c_str());
  }
  DRALoadSaveStruct Settings() const {
    DRALoadSaveStruct ls = DefaultLoadSave();
    std::snprintf(ls.FileName, sizeof ls.FileName, "%s", path.c_str());
    ls.StartFrame = 1;
    ls.StartRecord = 1;
    ls.NumberRecords = kFrames;
    ls.Append = false;
    return ls;
  }
  TFrameHostBase host;
  std::unique_ptr<TFrameBuffer> store;
  std::string path, plain;
  std::vector<char> bytes;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_SaveRun(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    DRALoadSaveStruct ls = f.Settings();
    if (f.store->Save(ls) != 0) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(state.iterations() * kFrames * kRecordBytes);
}

void BM_LoadRun(benchmark::State& state) {
  Fixture& f = Shared();
  DRALoadSaveStruct ls = f.Settings();
  if (f.store->Save(ls) != 0) state.SkipWithError("save failed");
  for (auto _ : state) {
    TFrame<short>::LastRead() = {};
    ls = f.Settings();
    if (f.store->Load(ls) != 0) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(state.iterations() * kFrames * kRecordBytes);
}

void BM_PlainFwrite(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    FILE* out = std::fopen(f.plain.c_str(), "wb");
    for (int i = 0; i < kFrames; ++i) std::fwrite(f.bytes.data(), 1, f.bytes.size(), out);
    std::fclose(out);
  }
  state.SetBytesProcessed(state.iterations() * kFrames * kRecordBytes);
}

void BM_PlainFread(benchmark::State& state) {
  Fixture& f = Shared();
  {
    FILE* out = std::fopen(f.plain.c_str(), "wb");
    for (int i = 0; i < kFrames; ++i) std::fwrite(f.bytes.data(), 1, f.bytes.size(), out);
    std::fclose(out);
  }
  std::vector<char> in(f.bytes.size());
  for (auto _ : state) {
    FILE* file = std::fopen(f.plain.c_str(), "rb");
    for (int i = 0; i < kFrames; ++i)
      if (std::fread(in.data(), 1, in.size(), file) != in.size()) state.SkipWithError("short read");
    std::fclose(file);
    benchmark::DoNotOptimize(in.data());
  }
  state.SetBytesProcessed(state.iterations() * kFrames * kRecordBytes);
}

// A store of one 64 x 48 frame of a 12-bit camera holding a ramp: the records the appends write.
std::unique_ptr<TFrameBuffer> OneSmallFrame(TFrameHostBase& host) {
  constexpr int kW = 64, kH = 48;
  host.camera.NumberFrames = 1;
  host.camera.PixelBits = 12;
  host.hasBeamView = false;
  auto store = std::make_unique<TFrameBuffer>(&host);
  DRAHeader h = *store->GetInfo(1);
  h.Capture.CaptureSize = {kW, kH};
  store->SetFrameHeader(1, h);
  store->ValidateFrame(1, true);
  TFrame<short>* f = store->GetFramePtr(1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) f->p[y][x] = static_cast<short>(8 * (x + y));
  return store;
}

// Writes `path` anew with `records` records of the store's frame; the settings returned append
// one more.
DRALoadSaveStruct FileOfRecords(TFrameBuffer& store, const std::string& path, int records, benchmark::State& state) {
  DRALoadSaveStruct ls = DefaultLoadSave();
  std::snprintf(ls.FileName, sizeof ls.FileName, "%s", path.c_str());
  ls.StartFrame = 1;
  ls.NumberRecords = records;
  ls.Append = false;
  if (store.Save(ls) != 0) state.SkipWithError("save failed");
  ls.NumberRecords = 1;
  ls.Append = true;
  return ls;
}

// Writes `path` anew with `records` records of the store's frame 1, one row less in every other
// run of `run` records (0: all of one size); the settings returned append one more record. The
// writer's commit leaves the file known to this process, as a save does.
DRALoadSaveStruct FileOfRuns(TFrameBuffer& store, TFrameHostBase& host, const std::string& path, int records, int run,
                             benchmark::State& state) {
  if (run == 0) return FileOfRecords(store, path, records, state);
  TFrame<short>* f = store.GetFramePtr(1);
  const int height = f->header->Capture.CaptureSize.y;
  FrameFileWriter writer;
  bool ok = writer.Open(path.c_str(), false, host.HeaderCodec()) == 0;
  for (int r = 0; ok && r < records; ++r) {
    f->header->Capture.CaptureSize.y = (r / run) % 2 ? height - 1 : height;
    ok = writer.Write(*f, host.HeaderCodec()) == 0;
  }
  f->header->Capture.CaptureSize.y = height;
  if (!ok || writer.Commit() != 0) state.SkipWithError("write failed");
  DRALoadSaveStruct ls = DefaultLoadSave();
  std::snprintf(ls.FileName, sizeof ls.FileName, "%s", path.c_str());
  ls.StartFrame = 1;
  ls.NumberRecords = 1;
  ls.Append = true;
  return ls;
}

// Arguments: records in the file, change-time tick in nanoseconds (0: as the file system gives),
// run length of one record size (FileOfRuns).
void BM_AppendOne(benchmark::State& state) {
  TFrameHostBase host;
  const std::unique_ptr<TFrameBuffer> made = OneSmallFrame(host);
  TFrameBuffer& store = *made;
  SetChangeTimeTickForTests(state.range(1));
  const std::string path = Folder() + "/bench_append_" + std::to_string(::getpid()) + ".usb-data";
  DRALoadSaveStruct ls = FileOfRuns(store, host, path, static_cast<int>(state.range(0)), static_cast<int>(state.range(2)), state);
  ls.Append = true;
  if (store.Save(ls) != 0) state.SkipWithError("append failed");
  const long long reads = DataFileSlotReads();
  for (auto _ : state) {
    ls.Append = true;
    if (store.Save(ls) != 0) state.SkipWithError("append failed");
  }
  state.counters["slot reads per append"] =
      static_cast<double>(DataFileSlotReads() - reads) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  std::remove(path.c_str());
  SetChangeTimeTickForTests(0);
}

// A program's first append to a file of state.range(0) records another program wrote: the walk
// of every header (its pages in memory: the cost of the walk itself, not of the disk).
void BM_FirstAppend(benchmark::State& state) {
  TFrameHostBase host;
  const std::unique_ptr<TFrameBuffer> made = OneSmallFrame(host);
  TFrameBuffer& store = *made;
  const std::string path = Folder() + "/bench_first_" + std::to_string(::getpid()) + ".usb-data";
  DRALoadSaveStruct ls = FileOfRecords(store, path, static_cast<int>(state.range(0)), state);
  long long reads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SetChangeTimeTickForTests(0);  // a program that has not seen the file yet
    state.ResumeTiming();
    const long long before = DataFileSlotReads();
    ls.Append = true;
    if (store.Save(ls) != 0) state.SkipWithError("append failed");
    reads += DataFileSlotReads() - before;
  }
  state.counters["slot reads per append"] =
      static_cast<double>(reads) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  std::remove(path.c_str());
  SetChangeTimeTickForTests(0);
}

// Arguments: records in the file, run length of one record size (FileOfRuns).
void BM_WalkRecords(benchmark::State& state) {
  TFrameHostBase host;
  const std::unique_ptr<TFrameBuffer> made = OneSmallFrame(host);
  const std::string path = Folder() + "/bench_walk_" + std::to_string(::getpid()) + ".usb-data";
  FileOfRuns(*made, host, path, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) state.SkipWithError("cannot open the file");
  const long allocations = dra::testing::AllocationCount();
  for (auto _ : state) {
    const RecordWalk walk = WalkRecords(fd, st.st_size, host.HeaderCodec(), 0x7fffffffffffffffLL);
    if (walk.count != state.range(0) || walk.tail != RecordWalk::kNothing) state.SkipWithError("walk differs");
    benchmark::DoNotOptimize(walk.lastSlot);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["allocations per record"] = static_cast<double>(dra::testing::AllocationCount() - allocations) /
                                             static_cast<double>(std::max<int64_t>(state.iterations(), 1) * state.range(0));
  if (fd >= 0) ::close(fd);
  std::remove(path.c_str());
}

// Arguments: records in the file, run length of one record size (FileOfRuns). The file is walked
// once first, as a far load's walk does; each read starts without the remembered read position.
void BM_FarRead(benchmark::State& state) {
  TFrameHostBase host;
  const std::unique_ptr<TFrameBuffer> made = OneSmallFrame(host);
  const std::string path = Folder() + "/bench_far_" + std::to_string(::getpid()) + ".usb-data";
  const int records = static_cast<int>(state.range(0));
  FileOfRuns(*made, host, path, records, static_cast<int>(state.range(1)), state);
  if (WalkDataFile(path, host.HeaderCodec(), nullptr) != 0) state.SkipWithError("walk failed");
  TFrame<short> frame(48, 64, &host);
  long long reads = 0;
  for (auto _ : state) {
    TFrame<short>::LastRead() = {};
    const long long before = DataFileSlotReads();
    if (frame.Load(path.c_str(), records - 10) != kLoadOk) state.SkipWithError("load failed");
    reads += DataFileSlotReads() - before;
  }
  state.counters["slot reads per read"] =
      static_cast<double>(reads) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  std::remove(path.c_str());
}

// The header slot of such a record as the writer leaves it in the file.
std::string SmallRecordSlot(TFrameHostBase& host, benchmark::State& state) {
  const std::unique_ptr<TFrameBuffer> made = OneSmallFrame(host);
  const std::string path = Folder() + "/bench_slot_" + std::to_string(::getpid()) + ".usb-data";
  FileOfRecords(*made, path, 1, state);
  std::string slot(kHeaderSlotSize, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ReadFully(fd, slot.data(), static_cast<long long>(slot.size()), 0) != static_cast<long long>(slot.size()))
    state.SkipWithError("cannot read the slot");
  if (fd >= 0) ::close(fd);
  std::remove(path.c_str());
  return slot;
}

void BM_ParseHeaderSlot(benchmark::State& state) {
  TFrameHostBase host;
  const std::string slot = SmallRecordSlot(host, state);
  DRAHeader h{};
  for (auto _ : state) {
    if (!ParseHeaderSlot(host.HeaderCodec(), slot, h)) state.SkipWithError("not read");
    benchmark::DoNotOptimize(&h);
  }
}

void BM_SlotDigest(benchmark::State& state) {
  TFrameHostBase host;
  const std::string slot = SmallRecordSlot(host, state);
  std::string copy(slot.size(), '\0');
  constexpr int kBatch = 32;  // slots a turn: the clock's own cost is small beside them
  double fastestDigest = 1e30, fastestCopy = 1e30;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      std::string_view s = slot;
      benchmark::DoNotOptimize(s);
      benchmark::DoNotOptimize(SlotDigest(s));
    }
    const Clock::time_point t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      std::memcpy(copy.data(), slot.data(), slot.size());
      benchmark::ClobberMemory();
    }
    const Clock::time_point t2 = Clock::now();
    const double digest = std::chrono::duration<double>(t1 - t0).count() / kBatch;
    fastestDigest = std::min(fastestDigest, digest);
    fastestCopy = std::min(fastestCopy, std::chrono::duration<double>(t2 - t1).count() / kBatch);
    state.SetIterationTime(digest);
  }
  state.counters["x_copy"] = fastestDigest / fastestCopy;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(slot.size()));
}

// The copies a save that waits for its file's walk makes of its frames when it is asked for (the
// main thread's work): 60 frames of 1616 x 1216, 226 MiB, each copied into a block of its own.
void BM_CopyFramesOfAWaitingSave(benchmark::State& state) {
  constexpr int kW = 1616, kH = 1216, kCount = 60;
  TFrameHostBase host;
  host.camera.PixelBits = 12;
  std::vector<std::unique_ptr<TFrame<short>>> frames;
  for (int n = 0; n < kCount; ++n) {
    auto f = std::make_unique<TFrame<short>>(kH, kW, &host);
    f->header->Capture.CaptureSize = {kW, kH};
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) f->p[y][x] = static_cast<short>((x + y + n) & 0x7ff8);
    frames.push_back(std::move(f));
  }
  for (auto _ : state) {
    std::vector<std::unique_ptr<TFrame<short>>> copies;
    for (const auto& f : frames) copies.push_back(CopyOfCaptureArea(*f, &host));
    benchmark::DoNotOptimize(copies.data());
    state.PauseTiming();
    copies.clear();  // the copies go once written: not the asker's wait
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kCount * kW * kH * 2);
}

BENCHMARK(BM_CopyFramesOfAWaitingSave)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_WalkRecords)
    ->ArgsProduct({{20000}, {0, 1000, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_FarRead)->ArgsProduct({{20000}, {0, 1000, 1}})->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_ParseHeaderSlot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SlotDigest)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(20000);
BENCHMARK(BM_FirstAppend)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AppendOne)
    ->ArgsProduct({{100, 10000}, {0, 1000000000}, {0}})
    ->Args({10000, 0, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK(BM_PlainFwrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SaveRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PlainFread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LoadRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
