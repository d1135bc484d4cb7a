// The server inside one process: the instance table's slots and the frame record's writer
// (with a subscribed window of this process).
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "app/shell/remote/clientrecord.h"
#include "app/shell/remote/clientserver.h"
#include "app/shell/remote/tests/client_fakes.h"
#include "app/shell/remote/tests/record_check.h"
#include "platform/base/handler.h"
#include "platform/ipc/bits.h"
#include "platform/ipc/named.h"
#include "platform/testing/testenv.h"

using namespace dra;
using namespace dra::client;
using clienttest::KnownFrame;

namespace {

// The instance table as another program sees it.
class TableView {
 public:
  // Opens the named table, or creates it at kInstanceTableSize, and maps it as a separate program
  // would. Whether it already existed is ignored.
  TableView() {
    bool existed = false;
    mem_ = ipc::SharedMemory::CreateOrOpen(kInstanceTableName, kInstanceTableSize, &existed);
    view_ = mem_.Map();
  }
  // The table is read as 32-bit words. Word 0 is the mask of taken slots and word 1 the mask of
  // instances in use by clients. Entry n fills words 4n to 4n + 3, so entry 0 lies over the two
  // masks.
  uint32_t& Word(int index) { return static_cast<uint32_t*>(view_.data())[index]; }
  uint32_t& Available() { return Word(0); }
  uint32_t& InUse() { return Word(1); }
  std::vector<uint32_t> Entry(int n) { return {Word(4 * n), Word(4 * n + 1), Word(4 * n + 2), Word(4 * n + 3)}; }

 private:
  ipc::SharedMemory mem_;
  ipc::MappedView view_;
};

TEST(ClientSlots, ClaimTakesTheLowestFreeSlotAndFillsItsEntry) {
  TableView t;
  // Bit 0 is clear here, yet the claim gives 3, so slot 0 is never handed out. The junk written
  // into entry 3 shows the claim overwrites its four words.
  t.Available() = 0b110;             // slots 1 and 2 taken
  t.InUse() = (1u << 3) | (1u << 5);  // stale client marks
  for (int k = 0; k < 4; ++k) t.Word(12 + k) = 0x12345678;

  TClientServer first(TClientServer::Links{});
  first.SetInstanceCamera(230, 777);  // the camera is chosen before the MDI client starts
  ASSERT_TRUE(first.ClaimSlot(0x4001));
  EXPECT_EQ(first.Slot(), 3);
  EXPECT_EQ(t.Available(), 0b1110u);
  // Claiming slot 3 sets its bit in Available and clears its stale bit in InUse; bit 5 is left
  // alone.
  EXPECT_EQ(t.InUse(), 1u << 5);
  EXPECT_EQ(t.Entry(3), (std::vector<uint32_t>{0x4001, 31, 230, 777}));

  // A later camera change: model 0 leaves the model, the serial is replaced.
  first.SetInstanceCamera(0, 999);
  // A model of 0 keeps the model stored before; the serial is always replaced.
  EXPECT_EQ(t.Entry(3), (std::vector<uint32_t>{0x4001, 31, 230, 999}));

  TClientServer second(TClientServer::Links{});
  ASSERT_TRUE(second.ClaimSlot(0x5001));
  EXPECT_EQ(second.Slot(), 4);
  // Without a camera chosen, model and serial are both 0xFFFFFFFF.
  EXPECT_EQ(t.Entry(4), (std::vector<uint32_t>{0x5001, 31, 0xFFFFFFFF, 0xFFFFFFFF}));

  t.InUse() |= 1u << 3;  // a client took instance 3
  first.ReleaseSlot();
  EXPECT_EQ(first.Slot(), 0);
  EXPECT_EQ(t.Entry(3), (std::vector<uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(t.Available(), 0b10110u);
  // Release zeroes the entry and clears only the Available bit. It leaves InUse as the client set
  // it, and Slot() returns to 0.
  EXPECT_EQ(t.InUse(), (1u << 3) | (1u << 5));
  first.ReleaseSlot();  // twice is harmless
  EXPECT_EQ(t.Available(), 0b10110u);
  second.ReleaseSlot();
  // The shared table outlives each test in this process, so it is cleared for the tests that
  // follow.
  t.Available() = 0;
  t.InUse() = 0;
}

TEST(ClientSlots, FullTableGivesNoSlotAndNothingToRelease) {
  TableView t;
  // Bits 1 to 31 are all taken, and bit 0 never counts, so no slot is left.
  t.Available() = 0xFFFFFFFEu;
  t.InUse() = 0;
  t.Word(4 * 7) = 0xABCD;
  {
    TClientServer s(TClientServer::Links{});
    EXPECT_FALSE(s.ClaimSlot(0x4001));
    EXPECT_EQ(s.Slot(), 0);
  }  // destruction releases nothing
  EXPECT_EQ(t.Available(), 0xFFFFFFFEu);
  // The marker in entry 7 is unchanged, which shows the destructor releases only a slot that was
  // claimed.
  EXPECT_EQ(t.Word(4 * 7), 0xABCDu);
  t.Available() = 0;
  t.Word(4 * 7) = 0;
}

TEST(ClientSlots, InstancesClaimingAtOnceGetDistinctSlots) {
  TableView t;
  t.Available() = 0;
  constexpr int kThreads = 12;
  std::vector<std::unique_ptr<TClientServer>> servers;
  for (int i = 0; i < kThreads; ++i) servers.push_back(std::make_unique<TClientServer>(TClientServer::Links{}));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Every thread spins until go is set, so the twelve claims overlap as closely as the
      // scheduler allows.
      while (!go.load()) {
      }
      servers[i]->ClaimSlot(static_cast<Handle>(0x7000 + i));
    });
  go = true;
  for (auto& th : threads) th.join();
  std::set<int> slots;
  for (int i = 0; i < kThreads; ++i) {
    slots.insert(servers[i]->Slot());
    EXPECT_EQ(t.Word(4 * servers[i]->Slot()), static_cast<uint32_t>(0x7000 + i));
  }
  EXPECT_EQ(slots.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(slots.count(0), 0u);
  // Destroying the servers releases every slot, bringing Available back to 0.
  servers.clear();
  EXPECT_EQ(t.Available(), 0u);
}

// A subscribed window of this process.
class Subscriber : public EventHandler {
 public:
  std::vector<Msg> got;
  int64_t WindowProc(const Msg& m) override {
    got.push_back(m);
    return 0;
  }
};

class ClientRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server.MessageNumber(), 0u);
    window.CreateHandle();
    // SetupHalvickData(0, handle) subscribes the window; FrameNotices then counts what the server
    // posts to it.
    EXPECT_EQ(server.SetupHalvickData(0, window.GetHandle()), 0);
  }
  std::vector<uint8_t> Record() {
    ipc::SharedMemory m = ipc::SharedMemory::Open(FrameRecordName(server.Slot()), ipc::Access::ReadOnly);
    ipc::MappedView v = m.Map();
    if (!v.valid()) return {};
    const auto* p = static_cast<const uint8_t*>(v.data());
    // A fixed 4368 bytes are copied. The result is empty when the slot's record cannot be mapped.
    return std::vector<uint8_t>(p, p + 4368);
  }
  size_t FrameNotices() const {
    size_t n = 0;
    for (const Msg& m : window.got) n += m.message == server.MessageNumber() && m.wParam == NOTIFY_FRAME_READY;
    return n;
  }
  // k must be declared before server, because server is built from k.Links() and members are
  // constructed in declaration order.
  KnownFrame k;
  TClientServer server{k.Links()};
  Subscriber window;
};

TEST_F(ClientRecord, ArmedDisplayDoneWritesTheRecordOnce) {
  DRA_ONE_THREAD_TEST();  // records written and read on the test's thread
  EXPECT_FALSE(server.DisplayDone()) << "not armed";
  EXPECT_EQ(FrameNotices(), 0u);
  server.ArmFrameRecord();
  // Arming twice counts once: a single write, a single notice, and the second DisplayDone finds
  // nothing armed.
  server.ArmFrameRecord();
  EXPECT_TRUE(server.DisplayDone());
  EXPECT_EQ(FrameNotices(), 1u);
  clienttest::CheckKnownRecord(Record(), false);
  EXPECT_FALSE(server.DisplayDone()) << "each arming serves once";
  EXPECT_EQ(FrameNotices(), 1u);
}

TEST_F(ClientRecord, NothingIsWrittenOrAnnouncedThatDoesNotFit) {
  struct Case {
    const char* what;
    std::function<void(KnownFrame&)> change;
  } cases[] = {
      {"bitmap beyond the mapping", [](KnownFrame& f) { f.views.bitmap.Width = 8192, f.views.bitmap.Height = -8192; }},
      {"capture size beyond the frame", [](KnownFrame& f) { f.frames.frame->header->Capture.CaptureSize = DRAPoint{9, 4}; }},
      {"negative capture size", [](KnownFrame& f) { f.frames.frame->header->Capture.CaptureSize = DRAPoint{-6, 4}; }},
      {"latest frame without data", [](KnownFrame& f) { f.frames.valid = false; }},
      {"latest results name another frame", [](KnownFrame& f) { f.views.latest.FrameNumber = 2; }},
  };
  for (const Case& c : cases) {
    c.change(k);
    server.ArmFrameRecord();
    EXPECT_FALSE(server.DisplayDone()) << c.what;
    EXPECT_FALSE(server.Armed()) << c.what;
    EXPECT_EQ(FrameNotices(), 0u) << c.what;
    // The known frame's values are restored after each case, so every case changes exactly one
    // input.
    k.views.bitmap = TClientBitmap{8, -2, k.colors, k.bits};
    k.views.latest.FrameNumber = 3;
    k.frames.valid = true;
    k.frames.frame->header->Capture.CaptureSize = DRAPoint{KnownFrame::kW, KnownFrame::kH};
  }
  // The refusals left nothing behind: the next frame is written.
  server.ArmFrameRecord();
  EXPECT_TRUE(server.DisplayDone());
  EXPECT_EQ(FrameNotices(), 1u);
}

TEST_F(ClientRecord, NoActiveViewGivesAnEmptyBitmapAndAnOutsideCrosshairNoValue) {
  DRA_ONE_THREAD_TEST();  // records written and read on the test's thread
  k.views.haveView = false;
  k.views.cross = DRAPoint{6, 0};
  server.ArmFrameRecord();
  ASSERT_TRUE(server.DisplayDone());
  ipc::SharedMemory m = ipc::SharedMemory::Open(FrameRecordName(server.Slot()), ipc::Access::ReadOnly);
  ipc::MappedView v = m.Map();
  const auto* p = static_cast<const uint8_t*>(v.data());
  std::vector<uint8_t> rec(p, p + 200);
  // Only the first 200 bytes are read. The crosshair's value sits at offset 84 and the bitmap
  // fields from offset 148.
  EXPECT_EQ(clienttest::At<double>(rec, 84), 0.0);
  EXPECT_EQ(clienttest::At<int32_t>(rec, 148 + 4), 0);   // width
  EXPECT_EQ(clienttest::At<int32_t>(rec, 148 + 8), 0);   // height
  EXPECT_EQ(clienttest::At<uint32_t>(rec, 148 + 20), 0u);  // image size
}

}  // namespace
