// Messages between programs: the wire checks and real second processes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/base/endsignals.h"
#include "platform/ipc/handles.h"
#include "platform/ipc/local_host.h"
#include "platform/ipc/runtime.h"
#include "platform/ipc/tests/peer_process.h"
#include "platform/ipc/tests/peer_protocol.h"
#include "platform/ipc/wire.h"
#include "platform/testing/testenv.h"

using namespace dra;
using namespace dra::ipc;
using ipctest::PeerProcess;

namespace {

int64_t Ptr(const void* p) { return static_cast<int64_t>(reinterpret_cast<std::intptr_t>(p)); }

WireHeader Header(WireKind kind, uint32_t hwnd, uint32_t message) {
  WireHeader h{};
  h.kind = static_cast<uint16_t>(kind);
  h.hwnd = hwnd;
  h.message = message;
  return h;
}

bool Decodes(const std::string& bytes, std::string* why = nullptr) {
  WireMessage w;
  return DecodeWire(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w, why);
}

}  // namespace

TEST(Wire, AcceptsWellFormedMessages) {
  std::string post = EncodeWire(Header(WireKind::Post, 0x1001, 0x1402));
  EXPECT_TRUE(Decodes(post));
  const char block[] = "C:/cfg/a.usb-cfg";
  std::string cd = EncodeWire(Header(WireKind::Send, 0x1001, kWmCopyData), 9, block, sizeof block);
  WireMessage w;
  ASSERT_TRUE(DecodeWire(reinterpret_cast<const uint8_t*>(cd.data()), cd.size(), &w, nullptr));
  EXPECT_EQ(w.dwData, 9u);
  ASSERT_EQ(w.cbData, sizeof block);
  EXPECT_EQ(std::memcmp(w.data, block, sizeof block), 0);
  std::string empty = EncodeWire(Header(WireKind::Send, 0x1001, kWmCopyData), 0, nullptr, 0);
  ASSERT_TRUE(DecodeWire(reinterpret_cast<const uint8_t*>(empty.data()), empty.size(), &w, nullptr));
  EXPECT_EQ(w.cbData, 0u);
  EXPECT_EQ(w.data, nullptr);
}

// Seeded damage to every field of well-formed datagrams: a datagram that still decodes is
// consistent with its own size, and its copy-data block lies inside the datagram.
TEST(Wire, DamagedDatagramsDecodeConsistently) {
  const std::string seeds[] = {EncodeWire(Header(WireKind::Post, 0x1001, 0x1402)),
                               EncodeWire(Header(WireKind::Send, 0x1001, kWmCopyData), 7, "C:/a.usb-cfg", 12),
                               EncodeWire(Header(WireKind::Reply, 0, 0))};
  uint32_t state = 0x3C6EF372u;
  auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  for (int round = 0; round < 6000; ++round) {
    std::string b = seeds[round % 3];
    const int n = 1 + static_cast<int>(next() % 3);
    for (int k = 0; k < n; ++k) {
      switch (next() % 4) {
        case 0: b[next() % b.size()] = static_cast<char>(next() >> 24); break;
        case 1: b.resize(next() % (b.size() + 1)); break;
        case 2: b += std::string(next() % 16, 'x'); break;
        default: {  // a whole 32-bit field, often the payload size
          const uint32_t v = next() % 2 ? static_cast<uint32_t>(b.size() - 40 + next() % 3 - 1) : next();
          if (b.size() >= 24) std::memcpy(b.data() + (next() % 2 ? 20 : 4 * (next() % 6)), &v, 4);
        }
      }
      if (b.empty()) b = "x";
    }
    WireMessage w;
    if (!DecodeWire(reinterpret_cast<const uint8_t*>(b.data()), b.size(), &w, nullptr)) continue;
    ASSERT_EQ(w.header.payload + sizeof(WireHeader), b.size());
    if (w.cbData > 0) {
      const auto* begin = reinterpret_cast<const uint8_t*>(b.data());
      ASSERT_TRUE(w.data >= begin + sizeof(WireHeader) + 8 && w.data + w.cbData == begin + b.size());
    }
  }
}

TEST(Wire, RejectsMalformedMessages) {
  std::string good = EncodeWire(Header(WireKind::Send, 0x1001, 0x14B1));
  auto patched = [&](std::size_t offset, uint32_t value, std::size_t width = 4) {
    std::string b = good;
    std::memcpy(b.data() + offset, &value, width);
    return b;
  };
  std::string copyData = EncodeWire(Header(WireKind::Send, 0x1001, kWmCopyData), 0, "abcd", 4);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"short header", good.substr(0, 39)},
      {"bad magic", patched(0, 0x12345678)},
      {"kind 0", patched(4, 0, 2)},
      {"kind 4", patched(4, 4, 2)},
      {"no target", patched(12, 0)},
      {"payload larger than datagram", patched(20, 8)},
      {"trailing bytes", good + "x"},
      {"payload on a plain message", [&] { std::string b = patched(20, 1); return b + "x"; }()},
      {"copy-data cut short", copyData.substr(0, copyData.size() - 1)},
      {"copy-data without dwData", [&] {
         std::string b = EncodeWire(Header(WireKind::Send, 0x1001, 0x14B1));
         uint32_t msg = kWmCopyData, four = 4;
         std::memcpy(b.data() + 16, &msg, 4);
         std::memcpy(b.data() + 20, &four, 4);
         return b + "abcd";
       }()},
      {"posted copy-data", [&] {
         std::string b = EncodeWire(Header(WireKind::Post, 0x1001, 0x14B1));
         uint32_t msg = kWmCopyData;
         std::memcpy(b.data() + 16, &msg, 4);
         return b;
       }()},
      {"reply with payload", [&] {
         std::string b = EncodeWire(Header(WireKind::Reply, 0, 0));
         uint32_t one = 1;
         std::memcpy(b.data() + 20, &one, 4);
         return b + "x";
       }()},
      {"oversized", std::string(kMaxDatagram + 1, '\0')},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(Decodes(c.bytes, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST(Wire, PeerOfAnotherUserIsRecognised) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  EXPECT_TRUE(PeerIsSameUser(pair[0]));
  if (::getuid() != 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    GTEST_SKIP() << "needs root to act as another user";
  }
  // A child turns into another user, makes a connected pair and hands us one end.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int theirs[2];
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 ||
        ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, theirs) != 0)
      ::_exit(1);
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctl;
    msg.msg_controllen = sizeof ctl;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &theirs[0], sizeof(int));
    ::_exit(::sendmsg(pair[1], &msg, 0) == 1 ? 0 : 1);
  }
  ::close(pair[1]);  // so that a child failing early gives end-of-file here, not a hang
  pair[1] = -1;
  char byte;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = ctl;
  msg.msg_controllen = sizeof ctl;
  ASSERT_EQ(::recvmsg(pair[0], &msg, MSG_CMSG_CLOEXEC), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  ASSERT_NE(c, nullptr);
  int foreign;
  std::memcpy(&foreign, CMSG_DATA(c), sizeof(int));
  EXPECT_FALSE(PeerIsSameUser(foreign));
  ::close(foreign);
  ::close(pair[0]);
}

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    ipctest::ArmWatchdog();
    std::string why;
    endpoint_ = Endpoint::Start(host_, &why);
    ASSERT_NE(endpoint_, nullptr) << why;
  }
  void TearDown() override {
    endpoint_.reset();
    ipctest::DisarmWatchdog();
  }

  // Starts a serving peer and returns its window handle.
  Handle StartPeer(PeerProcess& p) {
    std::string line = p.ReadLine();
    if (line.rfind("ready ", 0) != 0) {
      ADD_FAILURE() << "peer said: " << line;
      return 0;
    }
    return static_cast<Handle>(std::stoul(line.substr(6)));
  }

  int64_t Send(Handle h, uint32_t msg, uint64_t w = 0, int64_t l = 0, bool* delivered = nullptr) {
    return RemoteSend(host_, Msg{h, msg, w, l}, -1, delivered);
  }

  LocalHost host_;
  std::unique_ptr<Endpoint> endpoint_;
};

TEST_F(Transport, SendReturnsResultWhileServingCopyDataSentBack) {
  PeerProcess p({"serve", "DRA-USB", "server"});
  Handle server = StartPeer(p);
  ASSERT_NE(server, 0u);
  EXPECT_EQ(Send(server, peer::kEcho, 40, 2), 42);

  struct {
    bool seen = false;
    uint64_t wParam = 0, dwData = 0;
    uint32_t cbData = 0;
    double energy = 0;
  } got;
  Handle me = host_.AddWindow([&](const Msg& m) -> int64_t {
    if (m.message != WM_COPYDATA) return 0;
    const auto* cd = reinterpret_cast<const CopyData*>(static_cast<std::intptr_t>(m.lParam));
    got.seen = true;
    got.wParam = m.wParam;
    got.dwData = cd->dwData;
    got.cbData = cd->cbData;
    if (cd->cbData == sizeof(double)) std::memcpy(&got.energy, cd->lpData, sizeof(double));
    return 77;
  });
  // The server answers by sending WM_COPYDATA back to us during our call.
  EXPECT_EQ(Send(server, peer::kCopyDataBack, 0, me), 1077);
  EXPECT_TRUE(got.seen) << "handled before the send returned";
  EXPECT_EQ(got.wParam, 5u);
  EXPECT_EQ(got.dwData, peer::kDwData);
  EXPECT_EQ(got.cbData, sizeof(double));
  EXPECT_EQ(got.energy, peer::kEnergy);
  EXPECT_EQ(Send(server, peer::kQuit), 1);
  EXPECT_EQ(p.Wait(), 0);
}

// A raw connection to the endpoint of the program that owns `h`, as a program that skips the
// sender's checks would make (invalid when the path does not fit a socket address).
Fd ConnectRaw(Handle h) {
  const std::string path = RuntimeSubdir("ep") + "/" + std::to_string(HandleBlock(h)) + ".sock";
  Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (!fd.valid() || path.size() >= sizeof a.sun_path) return Fd();
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
  return fd;
}

TEST_F(Transport, SystemMessagesCrossOnlyWithPlainValues) {
  PeerProcess p({"serve", "DRA-USB", "server"});
  Handle server = StartPeer(p);
  ASSERT_NE(server, 0u);
  // WM_SETTEXT / WM_GETTEXT / WM_CREATE carry pointers: from another program they would point
  // anywhere. The sender refuses them: a post fails, a send gives 0 and is not delivered.
  const uint32_t pointerMessages[] = {0x000Cu, 0x000Du, 0x0001u, 0x03FFu};
  for (uint32_t msg : pointerMessages) {
    bool delivered = true;
    EXPECT_EQ(RemoteSend(host_, Msg{server, msg, 64, 0x7fff0000}, -1, &delivered), 0) << msg;
    EXPECT_FALSE(delivered) << msg;
    EXPECT_FALSE(RemotePost(Msg{server, msg, 64, 0x7fff0000})) << msg;
  }
  // The receiver checks again: datagrams written past the sender's checks reach no handler.
  Fd raw = ConnectRaw(server);
  if (raw.valid()) {
    uint32_t seq = 0;
    for (uint32_t msg : pointerMessages) {
      WireHeader h = Header(WireKind::Send, server, msg);
      h.seq = ++seq;
      h.lParam = 0x7fff0000;
      const std::string bytes = EncodeWire(h);
      ASSERT_EQ(::send(raw.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
      uint8_t reply[64];
      const ssize_t n = ::recv(raw.get(), reply, sizeof reply, 0);
      WireMessage w;
      ASSERT_TRUE(DecodeWire(reply, n > 0 ? static_cast<std::size_t>(n) : 0, &w, nullptr)) << msg;
      EXPECT_EQ(w.header.seq, seq);
      EXPECT_EQ(w.header.flags & kReplyDelivered, 0) << msg;
    }
  }
  // Closing, commands and the null message carry plain values and reach the handler.
  for (uint32_t msg : {WM_NULL, WM_CLOSE, WM_COMMAND}) {
    bool delivered = false;
    Send(server, msg, 10402, 0, &delivered);
    EXPECT_TRUE(delivered) << msg;
    EXPECT_TRUE(RemotePost(Msg{server, msg, 10402, 0})) << msg;
  }
  // The programs' own numbers still reach the handler, and the peer is unharmed.
  EXPECT_EQ(Send(server, peer::kEcho, 40, 2), 42);
  EXPECT_EQ(Send(server, peer::kQuit), 1);
  EXPECT_EQ(p.Wait(), 0);
}

TEST_F(Transport, CopyDataBlockArrivesWhole) {
  PeerProcess p({"serve", "C", "t"});
  Handle server = StartPeer(p);
  ASSERT_NE(server, 0u);
  for (uint32_t size : {0u, 1u, 8u, 260u, 261u, static_cast<uint32_t>(kMaxCopyData)}) {
    std::vector<uint8_t> bytes(size);
    int64_t sum = 0;
    for (uint32_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<uint8_t>(i * 7 + 3);
      sum += bytes[i];
    }
    CopyData cd{0, size, size ? bytes.data() : nullptr};
    bool delivered = false;
    EXPECT_EQ(Send(server, WM_COPYDATA, 0, Ptr(&cd), &delivered), (int64_t{size} << 32) + sum) << size;
    EXPECT_TRUE(delivered);
  }
  // Blocks that cannot be carried are refused at the sender.
  std::vector<uint8_t> big(kMaxCopyData + 1);
  CopyData tooBig{0, static_cast<uint32_t>(big.size()), big.data()};
  CopyData noData{0, 4, nullptr};
  bool delivered = true;
  EXPECT_EQ(Send(server, WM_COPYDATA, 0, Ptr(&tooBig), &delivered), 0);
  EXPECT_FALSE(delivered);
  EXPECT_EQ(Send(server, WM_COPYDATA, 0, Ptr(&noData)), 0);
  EXPECT_EQ(Send(server, WM_COPYDATA, 0, 0), 0);
  EXPECT_FALSE(RemotePost(Msg{server, WM_COPYDATA, 0, Ptr(&noData)})) << "copy-data is never posted";
  EXPECT_EQ(Send(server, peer::kEcho, 1, 1), 2) << "the connection survived the refusals";
}

TEST_F(Transport, NestedSendsInBothDirections) {
  PeerProcess p({"serve", "C", "t"});
  Handle server = StartPeer(p);
  ASSERT_NE(server, 0u);
  // server -> us (kEcho) -> server (kEcho again, while both outer sends wait).
  Handle me = host_.AddWindow([&](const Msg& m) -> int64_t {
    if (m.message != peer::kEcho) return 0;
    return static_cast<int64_t>(m.wParam) * 10 + Send(server, peer::kEcho, 100, 1);
  });
  EXPECT_EQ(Send(server, peer::kSendTo, 3, me), 3 * 10 + 101);
}

TEST_F(Transport, CrossingSendsDoNotDeadlock) {
  PeerProcess p1({"serve", "C", "one"});
  PeerProcess p2({"serve", "C", "two"});
  Handle a = StartPeer(p1), b = StartPeer(p2);
  ASSERT_TRUE(a && b);
  // Both programs send to each other at once.
  ASSERT_TRUE(RemotePost(Msg{a, peer::kStartCrossing, 5, b}));
  ASSERT_TRUE(RemotePost(Msg{b, peer::kStartCrossing, 6, a}));
  EXPECT_TRUE(host_.PumpUntil([&] { return Send(a, peer::kCrossResult) >= 0 && Send(b, peer::kCrossResult) >= 0; }, 10000));
  EXPECT_EQ(Send(a, peer::kCrossResult), 5);
  EXPECT_EQ(Send(b, peer::kCrossResult), 6);

  // We and a program send to each other at once.
  Handle me = host_.AddWindow([](const Msg& m) -> int64_t {
    return m.message == peer::kEcho ? static_cast<int64_t>(m.wParam) + m.lParam + 1000 : 0;
  });
  ASSERT_TRUE(RemotePost(Msg{a, peer::kStartCrossing, 7, me}));
  EXPECT_EQ(Send(a, peer::kEcho, 20, 1), 21);
  EXPECT_TRUE(host_.PumpUntil([&] { return Send(a, peer::kCrossResult) == 1007; }, 10000));
}

TEST_F(Transport, PostsKeepOrderAndWaitOutSends) {
  PeerProcess p({"serve", "C", "t"});
  Handle server = StartPeer(p);
  ASSERT_NE(server, 0u);
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(RemotePost(Msg{server, peer::kOrdered, static_cast<uint64_t>(i), 0}));
  EXPECT_TRUE(host_.PumpUntil([&] {
    int64_t r = Send(server, peer::kReport);
    return r < 0 || r >= 200;
  }, 10000));
  EXPECT_EQ(Send(server, peer::kReport), 200);

  // The server posts to us and then sends: the send is handled during our wait, the post
  // only afterwards by our loop.
  bool marked = false;
  Handle me = host_.AddWindow([&](const Msg& m) -> int64_t {
    if (m.message == peer::kMarked) marked = true;
    if (m.message == peer::kProbe) return marked ? 1 : 2;
    return 0;
  });
  EXPECT_EQ(Send(server, peer::kPostThenSend, 0, me), 2);
  EXPECT_FALSE(marked);
  EXPECT_EQ(host_.QueuedPosts(), 1u);
  host_.Pump(0);
  EXPECT_TRUE(marked);
}

TEST_F(Transport, DeadReceiverGivesZeroPromptly) {
  using Clock = std::chrono::steady_clock;
  PeerProcess p({"serve", "C", "t"});
  Handle server = StartPeer(p);
  ASSERT_NE(server, 0u);
  ASSERT_EQ(Send(server, peer::kEcho, 1, 1), 2);  // a connection is open when it dies
  p.Kill();
  auto t0 = Clock::now();
  bool delivered = true;
  EXPECT_EQ(Send(server, peer::kEcho, 1, 1, &delivered), 0);
  EXPECT_FALSE(delivered);
  EXPECT_FALSE(RemotePost(Msg{server, peer::kOrdered, 0, 0}));
  EXPECT_EQ(Send(server, peer::kEcho, 1, 1), 0);
  // Generous bound: the point is that nothing waits for a timeout.
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));

  // A receiver that dies during the call.
  PeerProcess q({"serve", "C", "t"});
  Handle other = StartPeer(q);
  ASSERT_NE(other, 0u);
  t0 = Clock::now();
  EXPECT_EQ(Send(other, peer::kDie), 0);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
}

// A program asked to end (an end signal noted) does not wait on for a receiver that does not
// answer: the send gives up within moments, undelivered, and its loop can end the program. (In a
// child process: the noted signal stays for the rest of the process.)
TEST_F(Transport, SendOfAProgramAskedToEndGivesUp) {
  PeerProcess p({"serve", "C", "t"});
  Handle server = StartPeer(p);
  ASSERT_NE(server, 0u);
  ::kill(p.pid(), SIGSTOP);  // it answers nothing from now on
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(20);
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::kill(::getpid(), SIGTERM);
    }).detach();
    CatchEndSignals(EndSignalMode::Noted);
    bool delivered = true;
    const int64_t r = RemoteSend(host_, Msg{server, peer::kEcho, 1, 1}, -1, &delivered);
    ::_exit(r == 0 && !delivered ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::kill(p.pid(), SIGCONT);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Transport, HandlesWithoutReceiver) {
  PeerProcess p({"serve", "C", "t"});
  Handle server = StartPeer(p);
  ASSERT_NE(server, 0u);
  bool delivered = true;
  // A live program that has no window of that handle.
  EXPECT_EQ(Send(server + 1, peer::kEcho, 1, 1, &delivered), 0);
  EXPECT_FALSE(delivered);
  // A block nobody holds, handle 0, and our own handles (base delivers those itself).
  EXPECT_EQ(Send(0xFFFFF000u | 5, peer::kEcho, 1, 1, &delivered), 0);
  EXPECT_FALSE(delivered);
  EXPECT_EQ(Send(0, peer::kEcho, 1, 1), 0);
  EXPECT_FALSE(RemotePost(Msg{0, peer::kEcho, 0, 0}));
  EXPECT_EQ(Send(AllocateHandle(), peer::kEcho, 1, 1), 0);
}

TEST_F(Transport, ThreadsSendAtOnce) {
  PeerProcess p({"serve", "C", "t"});
  Handle server = StartPeer(p);
  ASSERT_NE(server, 0u);
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      LocalHost own;  // each thread waits on its own connections
      for (int i = 0; i < 200; ++i) {
        int64_t r = RemoteSend(own, Msg{server, peer::kEcho, static_cast<uint64_t>(i), t * 1000});
        if (r != i + t * 1000) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST_F(Transport, WorksInARuntimeFolderWithALongPath) {
  // Socket addresses hold 107 bytes; longer paths go through the folder's descriptor.
  std::string dir = dra::testing::MakeTempDir("long") + "/" + std::string(100, 'd');
  std::vector<std::string> env = {"HALVICK_RUNTIME_DIR=" + dir};
  PeerProcess server({"serve", "C", "t"}, env);
  Handle h = StartPeer(server);
  ASSERT_NE(h, 0u);
  PeerProcess client({"send", std::to_string(h), "40", "2"}, env);
  EXPECT_EQ(client.ReadLine(), "42");
}

TEST_F(Transport, OnlyOneEndpointPerProcess) {
  LocalHost other;
  std::string why;
  EXPECT_EQ(Endpoint::Start(other, &why), nullptr);
  EXPECT_FALSE(why.empty());
}
