// Lifetimes across threads and programs: connections to programs that have ended, handle
// blocks taken while the endpoint starts, and named objects opened and closed at once.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/directory.h"
#include "platform/ipc/handles.h"
#include "platform/ipc/local_host.h"
#include "platform/ipc/named.h"
#include "platform/ipc/runtime.h"
#include "platform/ipc/tests/peer_process.h"
#include "platform/ipc/tests/peer_protocol.h"

using namespace dra;
using namespace dra::ipc;
using ipctest::PeerProcess;

namespace {

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n - 1;  // the directory stream's own
}

Handle StartPeer(PeerProcess& p) {
  std::string line = p.ReadLine();
  if (line.rfind("ready ", 0) != 0) {
    ADD_FAILURE() << "peer said: " << line;
    return 0;
  }
  return static_cast<Handle>(std::stoul(line.substr(6)));
}

bool IsSocket(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class Lifetime : public ::testing::Test {
 protected:
  void SetUp() override { ipctest::ArmWatchdog(); }
  void TearDown() override { ipctest::DisarmWatchdog(); }
};

}  // namespace

// A thread that talked to programs which have since ended keeps no connection to them.
TEST_F(Lifetime, ConnectionsToEndedProgramsAreClosed) {
  LocalHost host;
  ASSERT_NE(AllocateHandle(), 0u);
  // Connections to programs that earlier tests of this process talked to go first, so that the
  // count below is this test's own.
  EXPECT_FALSE(RemotePost(Msg{0xFFFFF000u | 1, peer::kOrdered, 0, 0}));
  const int before = OpenDescriptors();
  for (int i = 0; i < 4; ++i) {
    PeerProcess p({"serve", "C", "t"});
    Handle server = StartPeer(p);
    ASSERT_NE(server, 0u);
    EXPECT_TRUE(RemotePost(Msg{server, peer::kOrdered, 0, 0}));
    EXPECT_EQ(RemoteSend(host, Msg{server, peer::kEcho, 40, 2}), 42);
    p.Kill();
  }
  // The next remote call, to anyone, finds them gone.
  EXPECT_FALSE(RemotePost(Msg{0xFFFFF000u | 1, peer::kOrdered, 0, 0}));
  EXPECT_EQ(OpenDescriptors(), before);
}

// Handle blocks taken by another thread while the endpoint starts are published too: a
// message to a handle of any block this process holds must find its way here.
TEST_F(Lifetime, BlocksTakenWhileTheEndpointStartsAreReachable) {
  std::string ep = ProcessRuntimeDir() + "/ep/";
  ASSERT_NE(ProcessRuntimeDir(), "");
  // Each round the other thread takes the handles of two blocks and more, starting together
  // with the endpoint: the same work per round however slow the machine.
  constexpr std::uint32_t kHandlesPerRound = 2 * (1u << kHandleBlockBits) + 100;
  for (int round = 0; round < 150; ++round) {
    std::latch go(2);
    std::thread allocator([&] {
      go.arrive_and_wait();
      for (std::uint32_t i = 0; i < kHandlesPerRound; ++i) AllocateHandle();
    });
    LocalHost host;
    std::string why;
    go.arrive_and_wait();
    auto endpoint = Endpoint::Start(host, &why);
    allocator.join();
    ASSERT_NE(endpoint, nullptr) << why;
    for (uint32_t block : OwnBlocks()) {
      ASSERT_TRUE(IsSocket(ep + std::to_string(block) + ".sock"))
          << "block " << block << " is not published (round " << round << ")";
    }
  }
}

// Holders coming and going at once on one name: while one holder stays, every other
// opener finds the live object (the last-closer check never removes it from under a
// holder); once all are gone nothing is left behind.
TEST_F(Lifetime, NamedObjectOpenedAndClosedAtOnceByManyThreads) {
  const int before = OpenDescriptors();
  constexpr std::size_t kSize = 4096;
  bool existed = true;
  SharedMemory anchor = SharedMemory::CreateOrOpen("churn", kSize, &existed);
  ASSERT_TRUE(anchor.valid());
  ASSERT_FALSE(existed);
  MappedView anchorView = anchor.Map();
  ASSERT_TRUE(anchorView.valid());
  std::memset(anchorView.data(), 0x5A, kSize);

  std::atomic<int> wrong{0};
  auto churn = [&](bool anchored, int rounds) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, anchored, rounds] {
        for (int i = 0; i < rounds; ++i) {
          bool ex = false;
          SharedMemory m = SharedMemory::CreateOrOpen("churn", kSize, &ex);
          if (!m.valid()) {
            wrong.fetch_add(1);
            continue;
          }
          MappedView v = m.Map();
          if (!v.valid() || v.size() != kSize) {
            wrong.fetch_add(1);
            continue;
          }
          const auto* b = static_cast<const unsigned char*>(v.data());
          if (anchored && (!ex || b[0] != 0x5A || b[kSize - 1] != 0x5A)) wrong.fetch_add(1);
          if (i % 3 == 0 && !SharedMemory::Exists("churn")) wrong.fetch_add(1);
        }
      });
    }
    for (auto& th : threads) th.join();
  };
  churn(true, 150);
  EXPECT_EQ(wrong.load(), 0);
  anchorView.Unmap();
  anchor.Close();
  churn(false, 150);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(SharedMemory::Exists("churn"));
  // Only the lock file of the name stays in the folder (beside what other tests of this
  // process left there under their own names).
  std::vector<std::string> left;
  if (DIR* d = opendir(RuntimeSubdir("shm").c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, "churn", 5) == 0) left.push_back(e->d_name);
    }
    closedir(d);
  }
  EXPECT_EQ(left, std::vector<std::string>{"churn.lock"});
  EXPECT_EQ(OpenDescriptors(), before);
}

// A title set on another thread while the window is unregistered never brings the entry
// of the gone window back.
TEST_F(Lifetime, TitleSetWhileTheWindowIsUnregisteredDoesNotReviveIt) {
  for (int round = 0; round < 300; ++round) {
    const uint32_t h = AllocateHandle();
    ASSERT_TRUE(RegisterWindow(h, "Churn", "first"));
    std::atomic<bool> stop{false};
    std::thread titler([&] {
      for (int i = 0; !stop; ++i) SetWindowTitle(h, "title " + std::to_string(i));
    });
    std::this_thread::sleep_for(std::chrono::microseconds(50 + round % 200));
    UnregisterWindow(h);
    stop = true;
    titler.join();
    ASSERT_EQ(FindWindow("Churn", std::nullopt), 0u) << "round " << round;
  }
}

namespace {

std::vector<std::string> AliveFiles() {
  std::vector<std::string> names;
  if (DIR* d = opendir((ProcessRuntimeDir() + "/procs").c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 6 && n.compare(n.size() - 6, 6, ".alive") == 0) names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

}  // namespace

// A program's alive file goes when it ends; one left by a killed program goes when the next
// program starts; a FIFO under such a name blocks nobody and is left alone.
TEST_F(Lifetime, AliveFilesGoWithTheirProgramsAndFifosNeverBlock) {
  ASSERT_NE(ProcessToken(), 0u);
  LocalHost host;
  {
    // Programs that earlier tests of this process killed left their files: the start of the
    // next program takes them away.
    PeerProcess first({"serve", "C", "s"});
    const Handle h = StartPeer(first);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(RemoteSend(host, Msg{h, peer::kQuit, 0, 0}), 1);
    EXPECT_EQ(first.Wait(), 0);
  }
  ASSERT_EQ(AliveFiles().size(), 1u);  // this program's
  const std::string fifo = ProcessRuntimeDir() + "/procs/4242.alive";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ProcessAlive(4242));  // returns at once: no writer is waited for
  const size_t own = AliveFiles().size();  // this program's and the FIFO

  {
    PeerProcess ends({"serve", "C", "a"});
    const Handle h = StartPeer(ends);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(AliveFiles().size(), own + 1);
    EXPECT_EQ(RemoteSend(host, Msg{h, peer::kQuit, 0, 0}), 1);
    EXPECT_EQ(ends.Wait(), 0);
    EXPECT_EQ(AliveFiles().size(), own) << "removed by its program at the end";
  }
  {
    PeerProcess killed({"serve", "C", "b"});
    ASSERT_NE(StartPeer(killed), 0u);
    killed.Kill();
    EXPECT_EQ(AliveFiles().size(), own + 1) << "a killed program cannot remove it";
  }
  PeerProcess next({"serve", "C", "c"});
  const Handle c = StartPeer(next);
  ASSERT_NE(c, 0u);
  EXPECT_EQ(AliveFiles().size(), own + 1) << "the killed program's file went, the new one's came";
  struct stat st {};
  EXPECT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(RemoteSend(host, Msg{c, peer::kQuit, 0, 0}), 1);
  EXPECT_EQ(next.Wait(), 0);
  ::unlink(fifo.c_str());
}
