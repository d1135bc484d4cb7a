// The client component against a server window of the test's own: slot claims in the
// instance table, the frame record turned into properties and arrays, the command table with
// the replies that arrive during the command's send, and the deferred events of isLabVIEW.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/engine/compute/results.h"
#include "app/engine/hub/pfproc.h"
#include "clients/control/drausbcontrol.h"
#include "platform/base/clock.h"
#include "platform/base/queue.h"
#include "platform/base/scripted_services.h"
#include "platform/ipc/bits.h"
#include "platform/ipc/messages.h"
#include "platform/ipc/named.h"

// Heap allocations made on this thread while gAllocCounting is set (the frame hand-over must
// make none). Replacing the global allocation functions with malloc/free is sound.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local bool gAllocCounting = false;
thread_local int gAllocs = 0;
void* CountedAlloc(std::size_t n) {
  if (gAllocCounting) ++gAllocs;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace
void* operator new(std::size_t n) { return CountedAlloc(n); }
void* operator new[](std::size_t n) { return CountedAlloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace dra::client;
using dra::clients::TDrausbControl;

// A DRA-USB main window as the client sees it.
class FakeServer : public dra::EventHandler {
 public:
  FakeServer() { CreateHandle(); }
  std::uint32_t message = dra::ipc::RegisterMessage(kClientMessageName);
  dra::Handle client = 0;
  bool running = false;
  int commandReply = 0;      // reply of every command
  int loadRefusal = 0;       // sent back during a configuration load (0: accepted)
  double energy = 2.5;       // sent back during CC_CLIENT_GET_ENERGY
  bool energyTaken = true;   // a set energy is taken (answer 1), or refused during a run (0)
  std::uint32_t energyBytes = 8;
  std::vector<std::uint32_t> commands;
  std::vector<std::string> loads;
  std::vector<double> energies;

  std::int64_t WindowProc(const dra::Msg& m) override {
    if (m.message == message) {
      if (m.wParam != 0) return 0;
      client = static_cast<dra::Handle>(m.lParam);
      return running ? 1 : 0;
    }
    if (m.message == dra::WM_COPYDATA) {
      const auto* cd = reinterpret_cast<const dra::CopyData*>(static_cast<std::intptr_t>(m.lParam));
      if (m.wParam == COPYDATA_LOAD_CONFIG) {
        loads.emplace_back(static_cast<const char*>(cd->lpData), cd->cbData);
        if (loadRefusal) dra::SendMessage(client, message, NOTIFY_LOAD_CONFIG_RESULT, loadRefusal);
      } else if (m.wParam == COPYDATA_SET_ENERGY && cd->cbData == 8) {
        double v;
        std::memcpy(&v, cd->lpData, 8);
        if (!energyTaken) return 0;
        energies.push_back(v);
        return 1;
      }
      return 0;
    }
    if (m.message >= CC_CLIENT_AUTOEXPOSURE && m.message <= CC_CLIENT_GET_ENERGY) {
      commands.push_back(m.message);
      if (m.message == CC_CLIENT_GET_ENERGY) {
        dra::CopyData cd;
        cd.cbData = energyBytes;
        cd.lpData = &energy;
        dra::SendMessage(client, dra::WM_COPYDATA, COPYDATA_ENERGY_REPLY,
                         static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&cd)));
      }
      return commandReply;
    }
    return 0;
  }
  bool sending = false;  // inside a notice's send
  void Notify(std::uint64_t w, std::int64_t l = 0) {
    sending = true;
    dra::SendMessage(client, message, w, l);
    sending = false;
  }
};

// A frame record written the way the server lays it out, from the engine's own records.
struct Record {
  int w = 3, h = 2, fraction = 2;
  std::vector<std::int16_t> pixels;
  int bw = 4, bh = -2;  // a top-down 4 x 2 display bitmap
  DRAResultsStruct results{};
  DRAStatisticsStruct statistics{};
  DRAPassFailFlagStruct flags{};

  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> b(100 + 2 * pixels.size() + 40 + 1024 + static_cast<std::size_t>(bw * std::abs(bh)) +
                                3140);
    DRAFrameRecordHeader head{};
    head.Width = w, head.Height = h, head.PixelBytes = 2 * w * h, head.PixelBits = 12;
    head.PixelBitsFraction = fraction;
    head.PixelHScale = 4.65, head.PixelVScale = 5.5;
    head.FrameTime = CalendarToFileTime(2024, 2, 29, 13, 45, 7, 890);
    head.CursorX = 1, head.CrosshairZ = 6, head.CursorDelta = 7;
    std::memcpy(b.data(), &head, sizeof head);
    std::memcpy(b.data() + 100, pixels.data(), 2 * pixels.size());
    std::uint8_t* dib = b.data() + 100 + 2 * pixels.size();
    const std::uint32_t info[10] = {40, static_cast<std::uint32_t>(bw), static_cast<std::uint32_t>(bh), 1 | (8 << 16), 0,
                                    static_cast<std::uint32_t>(bw * std::abs(bh)), 0, 0, 0, 0};
    std::memcpy(dib, info, 40);
    for (std::size_t i = 40; i < 1064 + static_cast<std::size_t>(bw * std::abs(bh)); ++i)
      dib[i] = static_cast<std::uint8_t>(i * 7);
    std::uint8_t* tail = b.data() + b.size() - 3140;
    std::memcpy(tail, &results, 420);
    std::memcpy(tail + 420, &statistics, 2508);
    std::memcpy(tail + 2928, &flags, 212);
    return b;
  }
};

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bool existed = false;
    table_ = dra::ipc::SharedMemory::CreateOrOpen(kInstanceTableName, kInstanceTableSize, &existed);
    ASSERT_TRUE(table_.valid());
    view_ = table_.Map();
    words_ = static_cast<std::uint32_t*>(view_.data());
  }
  // An instance in `slot` whose main window is `server`.
  void AddInstance(int slot, dra::Handle server, std::uint32_t model = 230, std::uint32_t serial = 401) {
    words_[EntryWord(slot, 0)] = server;
    words_[EntryWord(slot, 1)] = 31;
    words_[EntryWord(slot, 2)] = model;
    words_[EntryWord(slot, 3)] = serial;
    dra::ipc::ClaimBit(words_[kAvailableWord], static_cast<unsigned>(slot));
  }
  std::uint32_t InUse() const { return dra::ipc::LoadWord(words_[kInUseWord]); }
  // Writes the record of `slot` (kept alive by the fixture, as the server keeps it).
  void Publish(int slot, const std::vector<std::uint8_t>& bytes, std::size_t mappingSize = 0) {
    bool existed = false;
    record_ = dra::ipc::SharedMemory::CreateOrOpen(FrameRecordName(slot), mappingSize ? mappingSize : bytes.size(),
                                                   &existed);
    ASSERT_TRUE(record_.valid());
    recordView_ = record_.Map();
    ASSERT_GE(recordView_.size(), bytes.size());
    std::memcpy(recordView_.data(), bytes.data(), bytes.size());
  }

  dra::ipc::SharedMemory table_, record_;
  dra::ipc::MappedView view_, recordView_;
  std::uint32_t* words_ = nullptr;
};

// ---- Slots --------------------------------------------------------------------------------------

TEST_F(ControlTest, OpenClaimsTheLowestFreeInstanceAndSubscribes) {
  FakeServer a, b;
  a.running = true;
  AddInstance(2, a.GetHandle());
  AddInstance(5, b.GetHandle());
  words_[kInUseWord] = 1u << 2;  // instance 2 is taken by another client
  TDrausbControl c;
  ASSERT_EQ(c.Open(), 0);
  EXPECT_EQ(c.Slot(), 5);
  EXPECT_EQ(c.Server(), b.GetHandle());
  EXPECT_EQ(c.RecordName(), "DrausbData05");
  EXPECT_EQ(b.client, c.GetHandle()) << "subscribed with its own window";
  EXPECT_FALSE(c.Running());
  EXPECT_EQ(InUse(), (1u << 2) | (1u << 5));

  // A second Open (a resume) keeps the claim on the same instance instead of taking another.
  ASSERT_EQ(c.Open(), 0);
  EXPECT_EQ(c.Slot(), 5);
  EXPECT_EQ(InUse(), (1u << 2) | (1u << 5));

  // No free instance left for a second component.
  TDrausbControl d;
  EXPECT_EQ(d.Open(), -1);
  c.Close();
  EXPECT_EQ(InUse(), 1u << 2);
  EXPECT_EQ(d.Open(), 0);
  EXPECT_EQ(d.Slot(), 5);
}

// Two instances, the first killed (its entry left behind, its window gone): asking for any
// instance takes the live one and drops the dead one's slot; a client that held the dead
// one moves to a live one at its next Open. A slot still starting (no window written yet)
// is skipped and kept.
TEST_F(ControlTest, AnyInstanceIsALiveOneAndADeadSlotIsDropped) {
  constexpr dra::Handle kKilled = 0x00ABCDEF;  // no window of this process or the directory
  auto live = std::make_unique<FakeServer>();
  AddInstance(1, kKilled);
  AddInstance(2, 0xFFFFFFFFu);  // starting
  AddInstance(3, live->GetHandle());
  TDrausbControl c;
  ASSERT_EQ(c.Open(), 0);
  EXPECT_EQ(c.Slot(), 3);
  EXPECT_EQ(c.Server(), live->GetHandle());
  EXPECT_EQ(live->client, c.GetHandle());
  EXPECT_EQ(dra::ipc::LoadWord(words_[kAvailableWord]), (1u << 2) | (1u << 3)) << "slot 1 dropped, 2 kept";
  EXPECT_EQ(words_[EntryWord(1, 0)], 0u);
  EXPECT_EQ(InUse(), 1u << 3);

  // The instance of slot 3 ends too; another one runs in slot 4.
  FakeServer next;
  AddInstance(4, next.GetHandle());
  const dra::Handle gone = live->GetHandle();
  live.reset();
  EXPECT_FALSE(c.ServerAlive());
  ASSERT_EQ(c.Open(), 0) << "the retry attaches to the live instance";
  EXPECT_EQ(c.Slot(), 4);
  EXPECT_EQ(next.client, c.GetHandle());
  EXPECT_EQ(dra::ipc::LoadWord(words_[kAvailableWord]), (1u << 2) | (1u << 4));
  EXPECT_EQ(InUse(), 1u << 4);

  // Asking for a dead instance by its index: refused, and its slot dropped as well.
  AddInstance(6, gone);
  TDrausbControl d;
  EXPECT_EQ(d.OpenIndex(6), -1);
  EXPECT_EQ(dra::ipc::LoadWord(words_[kAvailableWord]), (1u << 2) | (1u << 4));
}

TEST_F(ControlTest, OpenIndexRefusesBadAndTakenSlots) {
  FakeServer a;
  AddInstance(1, a.GetHandle());
  AddInstance(3, a.GetHandle());
  words_[kInUseWord] = 1u << 3;
  TDrausbControl c;
  for (int index : {0, 32, -1, 2, 3}) {  // out of range, not running, taken
    EXPECT_EQ(c.OpenIndex(index), -1) << index;
    EXPECT_EQ(InUse(), 1u << 3) << index;
    EXPECT_EQ(c.Slot(), 0) << index;
  }
  EXPECT_EQ(c.OpenIndex(1), 0);
  EXPECT_EQ(InUse(), (1u << 3) | (1u << 1));
}

// Why a client has no instance: none runs, or each one that runs is held. A slot whose
// window has gone (a dead instance) counts as neither.
TEST_F(ControlTest, WaitingReasonTellsNoneRunningFromAllHeld) {
  using dra::clients::CountInstances;
  using dra::clients::WaitingReason;
  EXPECT_EQ(WaitingReason(CountInstances()), "no DRA-USB to attach to yet; waiting");
  FakeServer a, b;
  AddInstance(2, a.GetHandle());
  AddInstance(5, 0x7FFFFFF0u);  // killed: its window is in no directory
  words_[kInUseWord] = 1u << 2;
  dra::clients::InstanceCount n = CountInstances();
  EXPECT_EQ(n.running, 1u << 2);
  EXPECT_EQ(n.held, 1u << 2);
  EXPECT_EQ(WaitingReason(n), "the DRA-USB that runs is held by another client; waiting for it to be free");
  EXPECT_EQ(WaitingReason(n, 2), "DRA-USB instance 2 is held by another client; waiting for it to be free");
  EXPECT_EQ(WaitingReason(n, 3), "DRA-USB instance 3 is not running yet; waiting");
  AddInstance(3, b.GetHandle());
  words_[kInUseWord] = (1u << 2) | (1u << 3);
  n = CountInstances();
  EXPECT_EQ(n.Running(), 2);
  EXPECT_EQ(n.Free(), 0);
  EXPECT_EQ(WaitingReason(n), "no DRA-USB is free yet (each is held by another client); waiting");
  // The message matches what Open finds: nothing free, then the freed one.
  TDrausbControl c;
  EXPECT_EQ(c.Open(), -1);
  dra::ipc::ReleaseBit(words_[kInUseWord], 3);
  EXPECT_EQ(CountInstances().Free(), 1);
  EXPECT_EQ(c.Open(), 0);
  EXPECT_EQ(c.Slot(), 3);
  c.Close();
}

// DRA-USB drops a client that did not answer a frame notice in time and frees its InUse bit
// while the instance runs on: the client sees its claim gone, and its next Open takes the same
// instance back and subscribes again.
TEST_F(ControlTest, AClientTheServerDroppedSeesItAndTakesTheSameInstanceBack) {
  FakeServer a, b;
  AddInstance(1, a.GetHandle());
  AddInstance(2, b.GetHandle());
  TDrausbControl c;
  ASSERT_EQ(c.Open(), 0);
  ASSERT_EQ(c.Slot(), 1);
  EXPECT_TRUE(c.ClaimHeld());
  a.client = 0;  // the drop: no subscriber, the bit freed
  dra::ipc::ReleaseBit(words_[kInUseWord], 1);
  EXPECT_TRUE(c.ServerAlive()) << "the instance runs on";
  EXPECT_FALSE(c.ClaimHeld());
  ASSERT_EQ(c.Open(), 0);
  EXPECT_EQ(c.Slot(), 1) << "the same instance, not the lowest free one";
  EXPECT_EQ(a.client, c.GetHandle()) << "subscribed again";
  EXPECT_TRUE(c.ClaimHeld());
  EXPECT_EQ(InUse(), 1u << 1);
  c.Close();
  EXPECT_FALSE(c.ClaimHeld());
}

TEST_F(ControlTest, CloseLeavesAClaimItNoLongerOwns) {
  FakeServer a, b;
  AddInstance(1, a.GetHandle());
  TDrausbControl c;
  ASSERT_EQ(c.Open(), 0);
  // The instance ended and a new one took slot 1 (clearing InUse); another client claimed it.
  AddInstance(1, b.GetHandle());
  words_[kInUseWord] = 1u << 1;
  c.Close();
  EXPECT_EQ(InUse(), 1u << 1) << "the other client's claim stays";
}

TEST_F(ControlTest, AppInfoListsTheRunningInstances) {
  TDrausbControl c;
  dra::Variant v = dra::Variant::Array(dra::VarType::Double, {{0, 1}});
  const dra::Variant before = v;
  c.GetAppInfo(&v);  // a table with no instance leaves the caller's value alone
  EXPECT_EQ(v, before);

  FakeServer a;
  AddInstance(1, a.GetHandle(), 230, 11);
  AddInstance(3, a.GetHandle(), 70, 33);
  words_[kInUseWord] = 1u << 3;
  c.GetAppInfo(&v);
  ASSERT_EQ(v.Type(), dra::VarType::Int32);
  ASSERT_EQ(v.Bounds(), (std::vector<dra::SafeBound>{{0, 32}, {0, 3}}));
  auto at = [&](int n, int f) { return v.Ints()[static_cast<std::size_t>(n + 32 * f)]; };  // first index fastest
  EXPECT_EQ(at(0, 0), 10);
  EXPECT_EQ(at(0, 1), 8);
  EXPECT_EQ(at(0, 2), 0);
  EXPECT_EQ(at(1, 0), 31);
  EXPECT_EQ(at(1, 1), 230);
  EXPECT_EQ(at(1, 2), 11);
  EXPECT_EQ(at(3, 1), 70);
  EXPECT_EQ(at(3, 2), 33);
  for (int f = 0; f < 3; ++f) EXPECT_EQ(at(2, f), 0);
}

TEST(ControlTable, AbsentOrShortTableGivesMinusOne) {
  TDrausbControl c;
  EXPECT_EQ(c.Open(), -1) << "no table and no window of the server's class";
  EXPECT_EQ(c.OpenIndex(1), -1);
  bool existed = false;
  dra::ipc::SharedMemory shortTable = dra::ipc::SharedMemory::CreateOrOpen(kInstanceTableName, 16, &existed);
  ASSERT_TRUE(shortTable.valid());
  EXPECT_EQ(c.Open(), -1) << "a table that cannot be mapped whole";
  EXPECT_EQ(c.OpenIndex(1), -1);
  EXPECT_EQ(c.Slot(), 0);
}

// ---- The frame record -----------------------------------------------------------------------------

Record SampleRecord() {
  Record r;
  r.pixels = {-4, 8, 12, 400, -32768, 32767};  // rows {-4, 8, 12}, {400, -32768, 32767}
  r.results.FrameNumber = 17;
  r.results.Quant.FrameTotal = 999;
  r.results.Quant.ApertureTotal = 1234.5;
  r.results.Quant.Centroid = {320.25, 240.75};
  r.results.Quant.PeakLoc = {300, 200};
  r.results.Gauss.Minor.Correlation = 0.97;
  r.results.Divergence = {1.5, 2.5};
  r.statistics.NumberFrames = 5;
  r.statistics.Quant.ApertureTotal.Mean = 11;
  r.statistics.Quant.ApertureTotal.Max = 14;
  r.statistics.Quant.Centroid.y.Min = 77;
  r.statistics.Ellip.Roundness.Dev = 0.5;
  r.statistics.Divergence.y.Max = 99;
  r.flags.PassFail = -1;
  r.flags.Quant.pfFrameTotal = 5;  // read by nothing
  r.flags.Quant.pfApertureTotal = 1;
  r.flags.pfDivergenceY = -1;
  return r;
}

double Stat(const dra::Variant& s, int column, int row) { return s.Doubles()[static_cast<std::size_t>(column + 52 * row)]; }

TEST_F(ControlTest, FrameRecordBecomesPropertiesAndArrays) {
  FakeServer server;
  AddInstance(1, server.GetHandle());
  TDrausbControl c;
  dra::Variant v;
  // Before the first frame: placeholders of zeros.
  c.GetResults(&v);
  EXPECT_EQ(v.Bounds(), (std::vector<dra::SafeBound>{{0, 52}}));
  c.GetStatistics(&v);
  EXPECT_EQ(v.Bounds(), (std::vector<dra::SafeBound>{{0, 52}})) << "one-dimensional before the first frame";
  c.GetFrameData(&v);
  EXPECT_EQ(v.Bounds(), (std::vector<dra::SafeBound>{{0, 1}, {0, 1}}));

  int events = 0;
  bool inside = false;
  c.OnNewFrame = [&](TDrausbControl&) { ++events, inside = server.sending; };
  ASSERT_EQ(c.Open(), 0);
  const Record r = SampleRecord();
  Publish(1, r.Bytes(), 1 << 16);
  server.Notify(NOTIFY_FRAME_READY);
  ASSERT_EQ(events, 1) << "raised inside the server's send";
  EXPECT_TRUE(inside);

  EXPECT_EQ(c.FrameWidth(), 3);
  EXPECT_EQ(c.FrameHeight(), 2);
  EXPECT_EQ(c.PixelHScale(), 4.65);
  EXPECT_EQ(c.PixelVScale(), 5.5);
  EXPECT_EQ(c.FrameNumber(), 17);
  EXPECT_EQ(c.FrameTime().Year, 2024);
  EXPECT_EQ(c.FrameTime().Month, 2);
  EXPECT_EQ(c.FrameTime().Day, 29);
  EXPECT_EQ(c.FrameTime().DayOfWeek, 4) << "a Thursday";
  EXPECT_EQ(c.FrameTime().Hour, 13);
  EXPECT_EQ(c.FrameTime().Milliseconds, 890);
  EXPECT_EQ(c.CrosshairZ(), 6);
  EXPECT_EQ(c.CursorDelta(), 7);
  EXPECT_EQ(c.QuantFrameTotal(), 1234.5) << "the record's aperture total";
  EXPECT_EQ(c.QuantCentroidY(), 240.75);
  EXPECT_EQ(c.QuantPeakLocX(), 300);
  EXPECT_EQ(c.PassFailFlag(), -1);
  EXPECT_FALSE(c.NewFrame) << "wParam 0 never sets NewFrame";

  // FrameData [0..1, 0..2]: pixel / 2^2, rows fastest.
  c.GetFrameData(&v);
  ASSERT_EQ(v.Bounds(), (std::vector<dra::SafeBound>{{0, 2}, {0, 3}}));
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 3; ++col)
      EXPECT_EQ(v.Doubles()[static_cast<std::size_t>(v.Position({row, col}))], r.pixels[row * 3 + col] / 4.0);

  // Bitmap: the 1064 + 8 DIB bytes, four to an element.
  c.GetFrameBitmap(&v);
  ASSERT_EQ(v.Type(), dra::VarType::Int32);
  ASSERT_EQ(v.Bounds(), (std::vector<dra::SafeBound>{{0, 268}}));
  const std::vector<std::uint8_t> bytes = r.Bytes();
  EXPECT_EQ(std::memcmp(v.Ints().data(), bytes.data() + 100 + 12, 1072), 0);

  // Results: 51 values by name; the frame total is skipped.
  c.GetResults(&v);
  ASSERT_EQ(v.Bounds(), (std::vector<dra::SafeBound>{{0, 51}}));
  const struct {
    const char* name;
    double value;
  } named[] = {{"QuantFrameTotal", 1234.5}, {"QuantCentroidX", 320.25}, {"QuantCentroidY", 240.75},
               {"GaussMinorCorrelation", 0.97}, {"DivergenceX", 1.5}, {"DivergenceY", 2.5}};
  for (const auto& n : named) {
    const int k = dra::clients::ResultIndex(n.name);
    ASSERT_GE(k, 0) << n.name;
    EXPECT_EQ(v.Doubles()[static_cast<std::size_t>(k)], n.value) << n.name;
    EXPECT_EQ(c.Result(k), n.value) << n.name;
  }

  // Statistics [0..51, 0..3]: rows Mean, Dev, Min, Max; column k + 1 for result k.
  c.GetStatistics(&v);
  ASSERT_EQ(v.Bounds(), (std::vector<dra::SafeBound>{{0, 52}, {0, 4}}));
  for (int row = 0; row < 4; ++row) EXPECT_EQ(Stat(v, 0, row), 5) << row;
  EXPECT_EQ(Stat(v, 1, 0), 11);
  EXPECT_EQ(Stat(v, 1, 3), 14);
  EXPECT_EQ(Stat(v, 1 + dra::clients::ResultIndex("QuantCentroidY"), 2), 77);
  EXPECT_EQ(Stat(v, 1 + dra::clients::ResultIndex("EllipRoundness"), 1), 0.5);
  EXPECT_EQ(Stat(v, 51, 3), 99);

  c.GetPassFail(&v);
  ASSERT_EQ(v.Bounds(), (std::vector<dra::SafeBound>{{0, 51}}));
  EXPECT_EQ(v.Ints()[0], 1) << "the aperture total's flag";
  EXPECT_EQ(v.Ints()[50], -1);
}

// The arrays keep their storage between frames: a frame smaller than the last, with a DIB whose
// length is no multiple of four, shows only its own values, none of the larger frame's; and
// reading a frame no larger than the last allocates nothing.
TEST_F(ControlTest, SmallerFrameLeavesNothingOfTheLastOne) {
  FakeServer server;
  AddInstance(1, server.GetHandle());
  TDrausbControl c;
  ASSERT_EQ(c.Open(), 0);
  Record big;
  big.w = 5, big.h = 4, big.fraction = 0;
  big.pixels.assign(20, 999);
  big.bw = 8, big.bh = -3;
  Publish(1, big.Bytes(), 1 << 16);
  server.Notify(NOTIFY_FRAME_READY);
  dra::Variant v;
  c.GetFrameData(&v);
  ASSERT_EQ(v.Elements(), 20u);

  Record small;
  small.w = 3, small.h = 2, small.fraction = 1;
  small.pixels = {2, 4, 6, 8, 10, 12};
  small.bw = 3, small.bh = -1;  // 1064 + 3 DIB bytes
  Publish(1, small.Bytes(), 1 << 16);
  server.Notify(NOTIFY_FRAME_READY);
  c.GetFrameData(&v);
  ASSERT_EQ(v.Bounds(), (std::vector<dra::SafeBound>{{0, 2}, {0, 3}}));
  ASSERT_EQ(v.Elements(), 6u);
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 3; ++col)
      EXPECT_EQ(v.Doubles()[static_cast<std::size_t>(v.Position({row, col}))], (row * 3 + col + 1)) << row << col;

  c.GetFrameBitmap(&v);
  ASSERT_EQ(v.Bounds(), (std::vector<dra::SafeBound>{{0, 267}}));
  const std::vector<std::uint8_t> bytes = small.Bytes();
  const std::size_t dib = 100 + 2 * small.pixels.size();
  EXPECT_EQ(std::memcmp(v.Ints().data(), bytes.data() + dib, 1067), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(v.Ints().back()) >> 24, 0u) << "the last element's unused byte is 0";

  // The same frame again, read straight by the component's window: no allocation.
  int events = 0;
  c.OnNewFrame = [&events](TDrausbControl&) { ++events; };
  const dra::Msg notice{c.GetHandle(), server.message, NOTIFY_FRAME_READY, 0};
  gAllocs = 0;
  gAllocCounting = true;
  c.WindowProc(notice);
  gAllocCounting = false;
  EXPECT_EQ(events, 1);
  EXPECT_EQ(gAllocs, 0) << "allocations while a frame was read";
}

// The one-pass conversion against the plain definition: every pixel of row r, column c
// divided by 2^fraction lands at r + h * c, for sizes with and without a partial tile of rows.
TEST(ControlPixels, ConversionGivesEveryPixelDividedByItsScaleColumnByColumn) {
  struct Case {
    int w, h, fraction;
  } cases[] = {{1, 1, 0}, {3, 7, 2}, {5, 8, 4}, {17, 19, 31}, {9, 16, 12}, {0, 5, 3}};
  for (const Case& k : cases) {
    std::vector<std::int16_t> px(static_cast<std::size_t>(k.w * k.h));
    for (std::size_t i = 0; i < px.size(); ++i)
      px[i] = static_cast<std::int16_t>(i == 0 ? -32768 : i == 1 ? 32767 : static_cast<int>(i * 2654435761u) % 65536 - 32768);
    std::vector<std::uint8_t> bytes(2 * px.size());
    if (!bytes.empty()) std::memcpy(bytes.data(), px.data(), bytes.size());
    std::vector<double> out(px.size() + 1, -1.0);
    dra::clients::ConvertPixels(bytes.data(), k.w, k.h, k.fraction, out.data());
    double divisor = 1;
    for (int i = 0; i < k.fraction; ++i) divisor *= 2;
    for (int r = 0; r < k.h; ++r)
      for (int c = 0; c < k.w; ++c)
        ASSERT_EQ(out[static_cast<std::size_t>(r + k.h * c)], px[static_cast<std::size_t>(r * k.w + c)] / divisor)
            << k.w << " x " << k.h << " at " << r << ", " << c;
    EXPECT_EQ(out.back(), -1.0) << "nothing written past the frame";
  }
}

TEST_F(ControlTest, DamagedRecordIsReportedAndChangesNothing) {
  FakeServer server;
  AddInstance(1, server.GetHandle());
  TDrausbControl c;
  std::vector<std::string> problems;
  c.OnProblem = [&](const std::string& p) { problems.push_back(p); };
  int events = 0;
  c.OnNewFrame = [&](TDrausbControl&) { ++events; };
  ASSERT_EQ(c.Open(), 0);
  Record good = SampleRecord();
  Publish(1, good.Bytes(), 1 << 16);
  server.Notify(NOTIFY_FRAME_READY);
  ASSERT_EQ(events, 1);

  // Headers that would lead the reader past the mapping or into nonsense.
  struct Case {
    const char* what;
    std::int32_t width, height, pixelBytes, fraction;
    std::uint32_t sizeImage;
  } cases[] = {
      {"width past the mapping", 30000, 30000, 1800000000, 0, 8},
      {"PixelBytes unlike the size", 3, 2, 6, 0, 8},
      {"negative height", 3, -2, -12, 0, 8},
      {"fraction bits", 3, 2, 12, 40, 8},
      {"bitmap past the end", 3, 2, 12, 0, 0xFFFFFFF0u},
  };
  for (const Case& k : cases) {
    std::vector<std::uint8_t> bytes = SampleRecord().Bytes();
    std::memcpy(bytes.data() + 0, &k.width, 4);
    std::memcpy(bytes.data() + 4, &k.height, 4);
    std::memcpy(bytes.data() + 8, &k.pixelBytes, 4);
    std::memcpy(bytes.data() + 16, &k.fraction, 4);
    std::memcpy(bytes.data() + 100 + 12 + 20, &k.sizeImage, 4);
    std::memcpy(recordView_.data(), bytes.data(), bytes.size());
    problems.clear();
    server.Notify(NOTIFY_FRAME_READY);
    EXPECT_EQ(events, 1) << k.what;
    ASSERT_EQ(problems.size(), 1u) << k.what;
    EXPECT_NE(problems[0].find("damaged frame record"), std::string::npos) << problems[0];
    EXPECT_EQ(c.FrameWidth(), 3) << k.what;
    EXPECT_EQ(c.QuantFrameTotal(), 1234.5) << k.what;
  }
  // The next good record is read again.
  good.results.Quant.ApertureTotal = 42;
  const std::vector<std::uint8_t> bytes = good.Bytes();
  std::memcpy(recordView_.data(), bytes.data(), bytes.size());
  server.Notify(NOTIFY_FRAME_READY);
  EXPECT_EQ(events, 2);
  EXPECT_EQ(c.QuantFrameTotal(), 42);
}

TEST_F(ControlTest, HoldNewFrameSkipsHeldNotices) {
  FakeServer server;
  AddInstance(1, server.GetHandle());
  TDrausbControl c;
  int events = 0;
  c.OnNewFrame = [&](TDrausbControl&) { ++events; };
  ASSERT_EQ(c.Open(), 0);
  Publish(1, SampleRecord().Bytes());
  c.HoldNewFrame = true;
  server.Notify(NOTIFY_FRAME_HOLD);
  EXPECT_TRUE(c.NewFrame);
  server.Notify(NOTIFY_FRAME_HOLD);
  EXPECT_EQ(events, 1) << "held until the owner clears NewFrame";
  server.Notify(NOTIFY_FRAME_READY);
  EXPECT_EQ(events, 2) << "wParam 0 is never held";
  c.NewFrame = false;
  server.Notify(NOTIFY_FRAME_HOLD);
  EXPECT_EQ(events, 3);
}

// ---- Commands -------------------------------------------------------------------------------------

TEST_F(ControlTest, CommandsWithoutAServer) {
  dra::ScriptedServices services([](const std::string& why) { ADD_FAILURE() << why; });
  services.ExpectMessageBox("DRA-PC not available", dra::IDOK);
  TDrausbControl c;
  EXPECT_EQ(c.Start(), -1);
  EXPECT_EQ(c.Veltrim(), -1);
  EXPECT_EQ(c.AutoExposure(), -1);
  EXPECT_EQ(c.LoadConfig("a.usb-cfg"), -1);
  EXPECT_EQ(c.GetEnergyOfBeam(), 0.0);
  c.ResetStatistics();
  c.SetEnergyOfBeam(3);
  EXPECT_EQ(c.Stop(), dra::IDOK);
  ASSERT_EQ(services.CallsOf(dra::ScriptedServices::Kind::MessageBox).size(), 1u);
  EXPECT_EQ(services.CallsOf(dra::ScriptedServices::Kind::MessageBox)[0].caption, "Stop");
}

TEST_F(ControlTest, CommandTableAndRepliesDuringTheSend) {
  FakeServer server;
  AddInstance(1, server.GetHandle());
  TDrausbControl c;
  ASSERT_EQ(c.Open(), 0);
  struct Case {
    const char* what;
    int reply;
    int (TDrausbControl::*op)();
    std::uint32_t command;
    int errorBits;
  } cases[] = {
      {"start accepted", 0, &TDrausbControl::Start, CC_CLIENT_START, 0},
      {"start refused", 1, &TDrausbControl::Start, CC_CLIENT_START, 1},
      {"stop", 1, &TDrausbControl::Stop, CC_CLIENT_STOP, 0},
      {"veltrim refused", 1, &TDrausbControl::Veltrim, CC_CLIENT_VELTRIM, 2},
      {"veltrim ran", 0, &TDrausbControl::Veltrim, CC_CLIENT_VELTRIM, 0},
      {"auto exposure refused", 3, &TDrausbControl::AutoExposure, CC_CLIENT_AUTOEXPOSURE, 2},
  };
  for (const Case& k : cases) {
    c.OperationError = 0;
    server.commands.clear();
    server.commandReply = k.reply;
    EXPECT_EQ((c.*k.op)(), k.reply) << k.what;
    EXPECT_EQ(server.commands, std::vector<std::uint32_t>{k.command}) << k.what;
    EXPECT_EQ(c.OperationError, k.errorBits) << k.what;
  }
  server.commandReply = 0;
  c.OperationError = 0;

  // The energy comes back as WM_COPYDATA during the command's send; a short block changes nothing.
  server.energy = 0.125;
  EXPECT_EQ(c.GetEnergyOfBeam(), 0.125);
  server.energy = 9;
  server.energyBytes = 4;
  EXPECT_EQ(c.GetEnergyOfBeam(), 0.125);
  c.SetEnergyOfBeam(7.5);
  EXPECT_EQ(server.energies, std::vector<double>{7.5});
  EXPECT_EQ(c.OperationError, 0);
  // Refused (DRA-USB answers 0 while a Veltrim or gain run is on): the owner can tell.
  server.energyTaken = false;
  c.SetEnergyOfBeam(9);
  EXPECT_EQ(server.energies, std::vector<double>{7.5});
  EXPECT_EQ(c.OperationError, dra::clients::kErrorEnergy);
  server.energyTaken = true;
  c.OperationError = 0;

  // The load result arrives as a notice during the WM_COPYDATA.
  EXPECT_EQ(c.LoadConfig("/tmp/a.usb-cfg"), 0);
  EXPECT_EQ(server.loads, std::vector<std::string>{std::string("/tmp/a.usb-cfg", 15)}) << "sent with its zero";
  EXPECT_EQ(c.OperationError, 0);
  for (int refusal : {1, 2, 3}) {
    server.loadRefusal = refusal;
    EXPECT_EQ(c.LoadConfig("/tmp/b.usb-cfg"), refusal);
    EXPECT_EQ(c.OperationError, 4);
  }
  // A name that does not fit the 260-byte buffer is refused here, not cut short and sent.
  server.loads.clear();
  server.loadRefusal = 0;
  c.OperationError = 0;
  EXPECT_EQ(c.LoadConfig(std::string(259, 'a')), 0);
  EXPECT_EQ(c.LoadConfig(std::string(260, 'a')), kLoadRefusedTooLong);
  EXPECT_EQ(server.loads.size(), 1u);
  EXPECT_EQ(c.OperationError, 4);

  server.Notify(NOTIFY_RUN_STATE, 1);
  EXPECT_TRUE(c.Running());
  server.Notify(NOTIFY_RUN_STATE, 0);
  EXPECT_FALSE(c.Running());
}

// ---- Deferred events ------------------------------------------------------------------------------

TEST_F(ControlTest, LabVIEWModeCoalescesEventsOnTheTimers) {
  dra::FakeClock clock;
  dra::SetClock(&clock);
  FakeServer server;
  AddInstance(1, server.GetHandle());
  {
    TDrausbControl c;
    c.isLabVIEW = true;
    std::vector<int> frames, completions;
    c.OnNewFrame = [&](TDrausbControl& self) { frames.push_back(self.FrameNumber()); };
    c.OnOperationComplete = [&](int flag) { completions.push_back(flag); };
    ASSERT_EQ(c.Open(), 0);
    Record r = SampleRecord();
    Publish(1, r.Bytes());
    server.Notify(NOTIFY_FRAME_READY);
    // A second frame before the timer ran is dropped unread.
    r.results.FrameNumber = 18;
    const std::vector<std::uint8_t> bytes = r.Bytes();
    std::memcpy(recordView_.data(), bytes.data(), bytes.size());
    server.Notify(NOTIFY_FRAME_READY);
    server.Notify(NOTIFY_OPERATION_COMPLETE, 0);
    server.Notify(NOTIFY_OPERATION_COMPLETE, 1);
    EXPECT_TRUE(frames.empty()) << "nothing inside the server's send";
    EXPECT_TRUE(completions.empty());
    EXPECT_EQ(c.FrameNumber(), 17);

    clock.Advance(1);
    dra::MessageQueue::Current().PumpWaitingMessages();
    EXPECT_EQ(frames, std::vector<int>{17});
    EXPECT_EQ(completions, std::vector<int>{1});
    EXPECT_EQ(c.OperationComplete, 1) << "kept until the owner writes it";

    // The timers were one-shot; the next frame is read again.
    server.Notify(NOTIFY_FRAME_READY);
    clock.Advance(5);
    dra::MessageQueue::Current().PumpWaitingMessages();
    EXPECT_EQ(frames, (std::vector<int>{17, 18}));
    EXPECT_EQ(completions, std::vector<int>{1});
  }
  dra::SetClock(nullptr);
}

}  // namespace
