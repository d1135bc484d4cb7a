// A program starting its endpoint while others already send to it, and the names left
// behind by programs that have ended.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/ipc/handles.h"
#include "platform/ipc/local_host.h"
#include "platform/ipc/runtime.h"
#include "platform/ipc/tests/peer_process.h"
#include "platform/ipc/tests/peer_protocol.h"

using namespace dra;
using namespace dra::ipc;
using ipctest::PeerProcess;

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Leaves a socket file at `path` that refuses every connection (bound, never listening).
bool PlaceRefusingSocket(const std::string& path) {
  Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (!fd.valid() || path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// The number after `word` on a line such as "ready 4097"; 0 when the line is otherwise.
std::uint32_t After(const std::string& line, const std::string& word) {
  if (line.rfind(word + " ", 0) != 0) {
    ADD_FAILURE() << "peer said: " << line;
    return 0;
  }
  return static_cast<std::uint32_t>(std::stoul(line.substr(word.size() + 1)));
}

class EndpointNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ipctest::ArmWatchdog();
    ep_ = RuntimeSubdir("ep");
    ASSERT_NE(ep_, "");
    ep_ += "/";
    if (ep_.size() + 16 >= sizeof(sockaddr_un{}.sun_path)) GTEST_SKIP() << "runtime path too long";
  }
  void TearDown() override { ipctest::DisarmWatchdog(); }

  std::string Name(std::uint32_t block) const { return ep_ + std::to_string(block) + ".sock"; }
  int64_t Echo(Handle h) { return RemoteSend(host_, Msg{h, peer::kEcho, 40, 2}, 5000); }

  std::string ep_;
  LocalHost host_;
};

}  // namespace

// Senders reaching a program whose socket is bound but not yet listening find nothing to
// talk to, and take nothing for dead: once it listens, its first block is reachable.
TEST_F(EndpointNames, SendersDuringStartLeaveTheNewNameInPlace) {
  PeerProcess p({"serve", "C", "t"}, {"IPC_PEER_PAUSE_AT_BIND=1"});
  const std::uint32_t token = After(p.ReadLine(), "bound");
  ASSERT_NE(token, 0u);
  const Handle inFirstBlock = (token << kHandleBlockBits) | 4095;
  EXPECT_EQ(Echo(inFirstBlock), 0);

  // A name that refuses while its owner lives (as one restarting its endpoint may) stays.
  ASSERT_TRUE(PlaceRefusingSocket(Name(token)));
  EXPECT_EQ(Echo(inFirstBlock), 0);
  EXPECT_TRUE(Exists(Name(token)));

  p.CloseInput();
  const Handle server = After(p.ReadLine(), "ready");
  ASSERT_EQ(HandleBlock(server), token);
  EXPECT_EQ(Echo(server), 42);
}

// Once a program has ended, a refused connection removes its names: the one reached (a
// further block's link, or the socket's own name) and the socket's name with it; a link
// whose socket name is already gone goes when it is next looked up.
TEST_F(EndpointNames, NamesOfEndedProgramsAreRemoved) {
  PeerProcess p({"serve", "C", "t"});
  const Handle server = After(p.ReadLine(), "ready");
  const std::uint32_t token = HandleBlock(server);
  ASSERT_NE(token, 0u);
  ASSERT_EQ(Echo(server), 42);
  // Stand-ins for two further blocks of the peer (nobody else holds them).
  const std::uint32_t linked = 0xFFFF0, dangling = 0xFFFF1;
  const std::string target = std::to_string(token) + ".sock";
  ASSERT_EQ(::symlink(target.c_str(), Name(linked).c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), Name(dangling).c_str()), 0);
  bool delivered = true;
  EXPECT_EQ(RemoteSend(host_, Msg{linked << kHandleBlockBits, peer::kEcho, 1, 1}, 5000, &delivered), 0);
  EXPECT_FALSE(delivered) << "the link leads to the live peer, which has no such window";
  EXPECT_TRUE(Exists(Name(linked)));

  p.Kill();
  EXPECT_EQ(Echo(linked << kHandleBlockBits), 0);
  EXPECT_FALSE(Exists(Name(linked)));
  EXPECT_FALSE(Exists(Name(token)));
  EXPECT_TRUE(Exists(Name(dangling)));
  EXPECT_EQ(Echo(dangling << kHandleBlockBits), 0);
  EXPECT_FALSE(Exists(Name(dangling)));
}
