// The client protocol between programs: a stand-in client (another process) claims this
// process's instance, subscribes, commands it, sends copy-data blocks and reads the frame
// record; clients that die or hang are dropped without holding up the frames.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>
#include <thread>
#include <chrono>

#include "app/shell/remote/clientrecord.h"
#include "app/shell/remote/clientserver.h"
#include "app/shell/remote/tests/client_fakes.h"
#include "app/shell/remote/tests/record_check.h"
#include "platform/base/handler.h"
#include "platform/base/paths.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/bits.h"
#include "platform/ipc/named.h"
#include "platform/ipc/tests/peer_process.h"

using namespace dra;
using namespace dra::client;
using ipctest::PeerProcess;

namespace {

// The main frame window: the protocol's messages go to the server, others nowhere.
class FrameWindow : public EventHandler {
 public:
  TClientServer* server = nullptr;
  int64_t WindowProc(const Msg& m) override {
    int64_t result = 0;
    return server && server->Dispatch(m, &result) ? result : 0;
  }
};

std::string TempFile(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/" + name;
}

class ClientProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    ipctest::ArmWatchdog(100);
    std::string why;
    attachment_ = ipc::Attach(&why);
    ASSERT_NE(attachment_, nullptr) << why;
    server_ = std::make_unique<TClientServer>(k.Links());
    frame.server = server_.get();
    frame.CreateHandle();
    server_->SetInstanceCamera(130, 4242);
    ASSERT_TRUE(server_->ClaimSlot(frame.GetHandle()));
  }
  void TearDown() override {
    server_.reset();
    attachment_.reset();
    ipctest::DisarmWatchdog();
  }

  // The client's next line, serving this program's messages while waiting.
  std::string Await(PeerProcess& p) {
    for (int i = 0; i < 1000; ++i) {
      MessageQueue::Current().PumpWaitingMessages();
      std::string line = p.ReadLine(20);
      if (!line.empty()) return line;
    }
    return "";
  }
  std::string Ask(PeerProcess& p, const std::string& line) {
    EXPECT_TRUE(p.WriteLine(line)) << line;
    return Await(p);
  }
  Handle StartClient(PeerProcess& p) {
    std::string line = Await(p);
    if (line.rfind("ready ", 0) != 0) {
      ADD_FAILURE() << "client said: " << line;
      return 0;
    }
    return static_cast<Handle>(std::stoul(line.substr(6)));
  }
  std::string Open(PeerProcess& p) { return Ask(p, "open"); }
  std::string Opened() const { return "open " + std::to_string(server_->Slot()) + " 0"; }
  uint32_t InUse() {
    ipc::SharedMemory t = ipc::SharedMemory::Open(kInstanceTableName, ipc::Access::ReadOnly);
    ipc::MappedView v = t.Map();
    return v.valid() ? ipc::LoadWord(static_cast<uint32_t*>(v.data())[1]) : 0;
  }
  uint32_t SlotBit() const { return 1u << server_->Slot(); }

  clienttest::KnownFrame k;
  FrameWindow frame;
  std::unique_ptr<ipc::Attachment> attachment_;
  std::unique_ptr<TClientServer> server_;
  const std::string dump_ = TempFile("record.bin");
};

TEST_F(ClientProtocol, ClientClaimsSubscribesCommandsAndReadsTheRecord) {
  PeerProcess client({"client", dump_});
  const Handle window = StartClient(client);
  ASSERT_NE(window, 0u);
  ASSERT_EQ(Open(client), Opened());
  EXPECT_EQ(server_->Subscriber(), window);
  const std::string slotWords = std::to_string(SlotBit()) + " " + std::to_string(SlotBit());
  EXPECT_EQ(Ask(client, "table"), "table " + slotWords + " " + std::to_string(frame.GetHandle()) + " 31 130 4242");
  k.hub.running = true;
  EXPECT_EQ(Ask(client, "subscribe"), "subscribe 1");

  // Commands: auto exposure has no handler; Veltrim is refused while running.
  EXPECT_EQ(Ask(client, "cmd 5296"), "cmd 0");
  EXPECT_EQ(Ask(client, "cmd 5299"), "cmd 1");
  k.commands.startResult = 1;
  EXPECT_EQ(Ask(client, "cmd 5297"), "cmd 1");
  EXPECT_EQ(Ask(client, "cmd 5298"), "cmd 0");
  EXPECT_EQ(Ask(client, "cmd 5301"), "cmd 0") << "0x14B5 means nothing";
  k.hub.running = false;
  EXPECT_EQ(Ask(client, "cmd 5299"), "cmd 0");
  EXPECT_EQ(Ask(client, "cmd 5300"), "cmd 0");
  EXPECT_EQ(k.commands.calls, (std::vector<std::string>{"start", "stop", "veltrim"}));
  EXPECT_EQ(k.hub.resets, 1);

  // Configuration loads: each refusal comes back as notice 4 during the call.
  const std::string longest(259, 'p');
  struct Load {
    bool running;
    bool restoreOk;
    std::string line;
    std::vector<std::string> answers;
  } loads[] = {
      {true, true, "load /cfg/a.cfg", {"notice 4 1", "copy 0 1"}},
      {false, true, "loadraw 261", {"notice 4 2", "copy 0 2"}},
      {false, true, "loadraw 260", {"notice 4 3", "copy 0 3"}},  // no terminating zero
      {false, true, "loadraw 0", {"notice 4 3", "copy 0 3"}},
      {false, false, "load /cfg/missing.cfg", {"notice 4 3", "copy 0 3"}},
      {false, true, "load " + longest, {"copy 1 0"}},  // 260 bytes with the zero
  };
  for (const Load& l : loads) {
    k.hub.running = l.running;
    k.hub.restoreOk = l.restoreOk;
    std::vector<std::string> got{Ask(client, l.line)};
    while (got.size() < l.answers.size()) got.push_back(Await(client));
    EXPECT_EQ(got, l.answers) << l.line.substr(0, 20);
  }
  EXPECT_EQ(k.hub.restored, (std::vector<std::string>{"/cfg/missing.cfg", longest}));

  // Beam energy: fewer than 8 bytes and other kinds change nothing.
  EXPECT_EQ(Ask(client, "energyraw 7"), "copy 0 0");
  EXPECT_EQ(Ask(client, "kind 2"), "copy 0 0");
  EXPECT_EQ(k.hub.computationsSet, 0);
  EXPECT_EQ(Ask(client, "energy 2.5"), "copy 1 0");
  EXPECT_EQ(+k.hub.comps.EnergyOfBeam, 2.5);
  EXPECT_EQ(Ask(client, "cmd 5302"), "energy 2.5 8 5");
  EXPECT_EQ(Await(client), "cmd 0");

  // Notices.
  server_->NotifyRunState(true);
  EXPECT_EQ(Await(client), "notice 3 1");
  EXPECT_TRUE(server_->OperationComplete(0x3419));
  EXPECT_EQ(Await(client), "notice 2 1");
  EXPECT_TRUE(server_->OperationComplete(0x3417));
  EXPECT_EQ(Await(client), "notice 2 0");
  EXPECT_TRUE(server_->OperationComplete(0x341A));
  EXPECT_EQ(Await(client), "notice 2 2");
  EXPECT_FALSE(server_->OperationComplete(0x3414));

  // The frame record: the client copies it while the server waits.
  server_->ArmFrameRecord();
  EXPECT_TRUE(server_->DisplayDone());
  EXPECT_EQ(Await(client), "frame 4368");
  std::ifstream in(dump_, std::ios::binary);
  std::vector<uint8_t> rec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  clienttest::CheckKnownRecord(rec, true);

  EXPECT_EQ(Ask(client, "close"), "close");
  EXPECT_EQ(InUse() & SlotBit(), 0u);
  EXPECT_EQ(Ask(client, "quit"), "quit");
  EXPECT_EQ(client.Wait(), 0);
}

TEST_F(ClientProtocol, LaterSubscriptionRedirectsTheNotices) {
  PeerProcess first({"client", dump_}), second({"client", TempFile("second.bin")});
  StartClient(first);
  const Handle w2 = StartClient(second);
  ASSERT_EQ(Open(first), Opened());
  EXPECT_EQ(Ask(second, "open"), "open -1") << "the only instance is taken";
  EXPECT_EQ(Ask(first, "close"), "close");
  ASSERT_EQ(Ask(second, "open"), Opened());
  EXPECT_EQ(server_->Subscriber(), w2);
  server_->OperationComplete(0x3411);
  EXPECT_EQ(Await(second), "notice 2 0");
  EXPECT_EQ(first.ReadLine(200), "");
}

TEST_F(ClientProtocol, TwoInstancesStartedTogetherGetDistinctSlots) {
  std::vector<std::unique_ptr<PeerProcess>> instances;
  for (int i = 0; i < 4; ++i) {
    instances.push_back(std::make_unique<PeerProcess>(std::vector<std::string>{"server"}));
    ASSERT_NE(StartClient(*instances.back()), 0u);
  }
  for (auto& p : instances) ASSERT_TRUE(p->WriteLine("go"));
  std::set<std::string> slots{"slot " + std::to_string(server_->Slot())};
  for (auto& p : instances) slots.insert(Await(*p));
  EXPECT_EQ(slots.size(), 5u);
  EXPECT_EQ(slots.count("slot 0"), 0u);
}

TEST_F(ClientProtocol, KilledClientIsDroppedAndItsInstanceFreed) {
  PeerProcess client({"client", dump_});
  StartClient(client);
  ASSERT_EQ(Open(client), Opened());
  EXPECT_NE(InUse() & SlotBit(), 0u);
  client.Kill();
  server_->ArmFrameRecord();
  EXPECT_FALSE(server_->DisplayDone());
  EXPECT_EQ(server_->Subscriber(), 0u);
  EXPECT_EQ(InUse() & SlotBit(), 0u);

  // A run-state notice finds the dead client too.
  PeerProcess again({"client", dump_});
  StartClient(again);
  ASSERT_EQ(Open(again), Opened());
  again.Kill();
  server_->NotifyRunState(false);
  EXPECT_EQ(server_->Subscriber(), 0u);
  EXPECT_EQ(InUse() & SlotBit(), 0u);
}

// A client that gave its claim back and ended is found gone only at the next frame; a new
// client may have claimed the instance in between. Dropping the old one must not take the new
// one's claim: its subscription, handled after the drop, holds the claim.
TEST_F(ClientProtocol, DroppingAnEndedClientKeepsTheClaimOfTheNextOne) {
  PeerProcess first({"client", dump_});
  StartClient(first);
  ASSERT_EQ(Open(first), Opened());
  EXPECT_EQ(Ask(first, "close"), "close");
  EXPECT_EQ(InUse() & SlotBit(), 0u);
  first.Kill();

  PeerProcess next({"client", dump_});
  StartClient(next);
  ASSERT_TRUE(next.WriteLine("open"));
  // Its claim is made; its subscription waits in this program's queue.
  for (int i = 0; i < 500 && !(InUse() & SlotBit()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(InUse() & SlotBit(), 0u);
  server_->ArmFrameRecord();
  EXPECT_FALSE(server_->DisplayDone()) << "the ended client is dropped";
  EXPECT_EQ(Await(next), Opened());
  EXPECT_NE(InUse() & SlotBit(), 0u) << "the new client keeps its claim";
  server_->ArmFrameRecord();
  EXPECT_TRUE(server_->DisplayDone());
}

TEST_F(ClientProtocol, HangingClientDoesNotStopTheFrames) {
  server_->SetSendTimeout(300);
  PeerProcess client({"client", dump_});
  StartClient(client);
  ASSERT_EQ(Open(client), Opened());
  EXPECT_EQ(Ask(client, "hang 1000"), "hang");
  server_->ArmFrameRecord();
  EXPECT_FALSE(server_->DisplayDone()) << "the send gave up";
  EXPECT_EQ(server_->Subscriber(), 0u);
  EXPECT_EQ(InUse() & SlotBit(), 0u);
  for (int i = 0; i < 3; ++i) {  // the following frames go on without it
    server_->ArmFrameRecord();
    EXPECT_FALSE(server_->DisplayDone());
  }
  EXPECT_EQ(Await(client), "woke");
  // Once it answers again it can subscribe and read frames.
  EXPECT_EQ(Ask(client, "subscribe"), "subscribe 0");
  server_->ArmFrameRecord();
  EXPECT_TRUE(server_->DisplayDone());
  EXPECT_EQ(Await(client), "frame 4368");
}

}  // namespace
