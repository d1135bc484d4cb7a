// The remote-control library on its own, with a stand-in program behind its host table: the
// line protocol, bad input, controllers that go away or never read, statuses outside commands,
// and the program's side (RemoteLibrary) serving the command it is stopped in.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/handler.h"
#include "platform/base/queue.h"
#include "platform/ipc/runtime.h"
#include "platform/ipc/unnamed.h"
#include "platform/remote/host.h"
#include "platform/remote/protocol.h"
#include "platform/remote/remote_api.h"

namespace {

using namespace std::chrono_literals;

// ---- A stand-in program ------------------------------------------------------------------------

struct Seen {
  uint32_t message;
  std::string args;
  int64_t lParam;
};

struct Program {
  std::mutex lock;
  std::map<uint64_t, std::string> mappings;
  uint64_t next = 1;
  std::vector<Seen> seen;
  std::vector<std::pair<uint32_t, int64_t>> posted;
  std::vector<std::string> logs;
  DraRemoteStatusFn status = nullptr;
  DraRemoteReplyFn push = nullptr;
  // The library's RemoteCurrentController, and what it said while the last command was sent.
  DraRemoteCurrentControllerFn current = nullptr;
  uint64_t lastSender = 0;
  std::size_t bigReply = 1 << 20;  // bytes of the RDD reply
  // What the program answers to REM: DRA_REMOTE_TAKEN, or DRA_REMOTE_REFUSED with a status (a
  // box open on its screen), or DRA_REMOTE_NOT_TAKEN (it is stopping).
  std::atomic<int64_t> remAnswer{DRA_REMOTE_TAKEN};
};
Program* program = nullptr;

int64_t Send(void*, uint32_t message, uint64_t wParam, int64_t lParam) {
  std::string args;
  // Asked before the stand-in's lock is taken: the library holds its own lock while it logs.
  const uint64_t sender = program->current ? program->current() : 0;
  {
    std::lock_guard<std::mutex> l(program->lock);
    if (wParam) {
      args = program->mappings[wParam];
      program->mappings.erase(wParam);
    }
    program->seen.push_back({message, args, lParam});
    program->lastSender = sender;
  }
  const auto reply = reinterpret_cast<DraRemoteReplyFn>(lParam);
  switch (message) {
    case 0x2606: program->status = reinterpret_cast<DraRemoteStatusFn>(lParam); break;
    case 0x2605: program->push = reinterpret_cast<DraRemoteReplyFn>(lParam); break;
    case 0x2511:  // APT: a reply for the query, an error for an unknown key
      if (reply) reply("APT x", 6, 0, 1);
      if (args.find("Foo") != std::string::npos) program->status(0x20000020, "APT - invalid key 'Foo'");
      break;
    case 0x2612: {  // RDD: a large binary reply
      const std::string big(program->bigReply, '\x7f');
      if (reply) reply(big.data(), static_cast<int>(big.size()), 2, 1);
      break;
    }
    case 0x2614:  // REM
      if (program->remAnswer == DRA_REMOTE_REFUSED && program->status)
        program->status(0x20000010, "REM - cannot be done while a box is open");
      return program->remAnswer;
    default: break;
  }
  return DRA_REMOTE_TAKEN;
}
int Post(void*, uint32_t message, uint64_t, int64_t lParam) {
  std::lock_guard<std::mutex> l(program->lock);
  program->posted.emplace_back(message, lParam);
  return 1;
}
uint64_t CreateMapping(void*, const void* data, size_t size) {
  std::lock_guard<std::mutex> l(program->lock);
  program->mappings[program->next] = std::string(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), size));
  return program->next++;
}
void CloseMapping(void*, uint64_t h) {
  std::lock_guard<std::mutex> l(program->lock);
  program->mappings.erase(h);
}
void Log(void*, const char* text) {
  std::lock_guard<std::mutex> l(program->lock);
  program->logs.push_back(text);
}

// A controller's connection.
class Controller {
 public:
  // Over TCP to 127.0.0.1.
  explicit Controller(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  explicit Controller(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    connected = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Controller() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }
  // Every frame up to and including the next "D\n" (or what came before the link ended).
  std::string UntilDone() {
    for (;;) {
      const std::size_t end = DoneEnd();
      if (end != std::string::npos) {
        std::string out = pending_.substr(0, end);
        pending_.erase(0, end);
        return out;
      }
      if (!ReadSome(pending_)) return std::exchange(pending_, std::string());
    }
  }
  // What arrives within `ms`.
  std::string Within(int ms) {
    std::string out = std::exchange(pending_, std::string());
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && !ReadSome(out)) break;
    }
    return out;
  }
  bool ReadSome(std::string& out) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return false;
    char buf[65536];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  bool connected = false;

 private:
  // The end of the first "D" frame in what is pending; npos when it is not complete.
  std::size_t DoneEnd() const {
    std::size_t at = 0;
    while (at < pending_.size()) {
      const std::size_t nl = pending_.find('\n', at);
      if (nl == std::string::npos) return std::string::npos;
      const char kind = pending_[at];
      if (kind == 'D') return nl + 1;
      std::size_t next = nl + 1;
      if (kind == 'R' || kind == 'P') next += std::strtoull(pending_.c_str() + at + 2, nullptr, 10);
      if (next > pending_.size()) return std::string::npos;
      at = next;
    }
    return std::string::npos;
  }
  std::string pending_;
  int fd_ = -1;
};

class RemoteChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    program = &prog;
    module = dlopen(REMOTE_LIB_DIR "/libdraremote.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    init = reinterpret_cast<DraInitRemoteFn>(dlsym(module, "InitRemote"));
    stop = reinterpret_cast<DraStopRemoteFn>(dlsym(module, "StopRemote"));
    finish = reinterpret_cast<DraFinishRemoteFn>(dlsym(module, "FinishRemote"));
    socketPath = reinterpret_cast<const char* (*)()>(dlsym(module, "RemoteSocketPath"));
    prog.current = reinterpret_cast<DraRemoteCurrentControllerFn>(dlsym(module, "RemoteCurrentController"));
    folder = dra::ipc::RuntimeSubdir("remote");
    DraRemoteHost host{};
    host.version = DRA_REMOTE_API_VERSION;
    host.Send = &Send;
    host.Post = &Post;
    host.CreateMapping = &CreateMapping;
    host.CloseMapping = &CloseMapping;
    host.socketFolder = folder.c_str();
    host.Log = &Log;
    host.maxQueuedBytes = 4 << 20;
    host.tcpPort = tcpPort = FreePort();
    ASSERT_EQ(init(&host), 0);
    path = socketPath();
  }
  void TearDown() override {
    const int done = stop();
    pollfd p{done, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 10000), 1);
    finish();
    dlclose(module);
    program = nullptr;
  }
  std::vector<Seen> SeenCommands() {
    std::lock_guard<std::mutex> l(prog.lock);
    std::vector<Seen> v;
    for (const Seen& s : prog.seen)
      if (s.message != 0x2605 && s.message != 0x2606) v.push_back(s);
    return v;
  }

  Program prog;
  void* module = nullptr;
  DraInitRemoteFn init = nullptr;
  DraStopRemoteFn stop = nullptr;
  DraFinishRemoteFn finish = nullptr;
  const char* (*socketPath)() = nullptr;
  std::string folder, path;
  int tcpPort = 0;

  static int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
  }
};

TEST_F(RemoteChannel, LinesBecomeMessagesAndEveryLineIsAnswered) {
  EXPECT_EQ(path, folder + "/dra-usb.sock");
  Controller c(path);
  ASSERT_TRUE(c.connected);
  struct Case {
    std::string line;
    std::string output;
    int64_t message;  // -1: no message
    std::string args;
    bool lParam;  // the message's lParam is not 0 (a reply callback; for REM, the mode on)
  };
  const std::string tooLong(dra::remote::kMaxLine + 10, 'A');
  const std::vector<Case> cases = {
      {"APT? ", std::string("R 6 0\nAPT x\0D\n", 14), 0x2511, "", true},
      {"apt Major=2;Foo=1", "S 20000020 APT - invalid key 'Foo'\nD\n", 0x2511, "Major=2;Foo=1", false},
      {"PAL", "D\n", 0x260C, "", true},  // always answers: the reply callback goes along
      {"PFQ Total=1,0", "D\n", 0x2522, "Total=1,0", false},
      {"REM?", std::string("R 14 0\nREM Remote=0\0\0D\n", 23), -1, "", false},  // answered, not passed on
      {"REM", "D\n", 0x2614, "", true},
      {"rem?", std::string("R 14 0\nREM Remote=1\0\0D\n", 23), -1, "", false},
      {"REM? 0", "S 20000010 REM? - a query takes no arguments\nD\n", -1, "", false},
      {"", "D\n", -1, "", false},
      {"XYZ 1", "S 20000010 unknown command 'XYZ'\nD\n", -1, "", false},
      {"APT\x01", "S 20000010 malformed line: control character\nD\n", -1, "", false},
      {"REM 2", "S 20000010 REM - expected 0 or 1\nD\n", -1, "", false},
      {"REM?", std::string("R 14 0\nREM Remote=1\0\0D\n", 23), -1, "", false},  // neither changed it
      {"REM 0", "D\n", 0x2614, "", false},
      {"REM?", std::string("R 14 0\nREM Remote=0\0\0D\n", 23), -1, "", false},
      {"SYNC x", "S 20000010 SYNC - expected a number\nD\n", -1, "", false},
      {tooLong, "S 20000010 line too long\nD\n", -1, "", false},
      {"ERR", "D\n", -1, "", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line.substr(0, 20));
    const std::size_t before = SeenCommands().size();
    c.Write(k.line + "\r\n");
    EXPECT_EQ(c.UntilDone(), k.output);
    const std::vector<Seen> seen = SeenCommands();
    if (k.message < 0) {
      EXPECT_EQ(seen.size(), before);
    } else {
      ASSERT_EQ(seen.size(), before + 1);
      EXPECT_EQ(seen.back().message, static_cast<uint32_t>(k.message));
      EXPECT_EQ(seen.back().args, k.args);
      EXPECT_EQ(seen.back().lParam != 0, k.lParam);
    }
  }
  c.Write("SYNC 10\n");
  EXPECT_EQ(c.UntilDone(), "D\n");
  std::lock_guard<std::mutex> l(prog.lock);
  EXPECT_EQ(prog.posted, (std::vector<std::pair<uint32_t, int64_t>>{{0x2700, 10}}));
  EXPECT_TRUE(prog.mappings.empty()) << "every mapping was taken";
}

// REM? answers the mode in force: a REM the program refused (or did not take) leaves it as it
// was, both ways round, for every controller, until a REM the program takes.
TEST_F(RemoteChannel, ARefusedRemChangesNothingRemQueryAnswers) {
  Controller c(path), other(path);
  c.Write("ERR\n");
  EXPECT_EQ(c.UntilDone(), "D\n");
  const auto mode = [](Controller& who) {
    who.Write("REM?\n");
    return who.UntilDone();
  };
  const std::string on = std::string("R 14 0\nREM Remote=1\0\0D\n", 23);
  const std::string off = std::string("R 14 0\nREM Remote=0\0\0D\n", 23);
  const std::string refused = "S 20000010 REM - cannot be done while a box is open\nD\n";
  struct Step {
    const char* line;
    int64_t answer;  // the program's
    std::string output;
    const std::string& after;  // REM? then
  };
  const Step steps[] = {
      {"REM 1", DRA_REMOTE_REFUSED, refused, off},   {"REM", DRA_REMOTE_REFUSED, refused, off},
      {"REM 1", DRA_REMOTE_NOT_TAKEN, "D\n", off},   {"REM 1", DRA_REMOTE_TAKEN, "D\n", on},
      {"REM 0", DRA_REMOTE_REFUSED, refused, on},    {"REM 0", DRA_REMOTE_NOT_TAKEN, "D\n", on},
      {"REM 0", DRA_REMOTE_TAKEN, "D\n", off},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.line) + " answered " + std::to_string(step.answer));
    prog.remAnswer = step.answer;
    c.Write(std::string(step.line) + "\n");
    EXPECT_EQ(c.UntilDone(), step.output);
    prog.remAnswer = DRA_REMOTE_TAKEN;
    EXPECT_EQ(mode(c), step.after);
    EXPECT_EQ(mode(other), step.after);
  }
}

TEST_F(RemoteChannel, StatusesAndPushesOutsideCommandsGoToSubscribers) {
  Controller subscribed(path), other(path);
  subscribed.Write("ERR\nERQ\n");
  EXPECT_EQ(subscribed.UntilDone(), "D\n");
  EXPECT_EQ(subscribed.UntilDone(), "D\n");
  other.Write("APT?\n");
  other.UntilDone();
  // An event of the program's own, outside any command.
  prog.status(0x80000004, nullptr);
  prog.push("RDD x", 5, 2, 1);
  EXPECT_EQ(subscribed.Within(300), "S 80000004\nP 5 2\nRDD x");
  EXPECT_EQ(other.Within(100), "");
}

// One text that the work of several controllers raised reaches each of them once: a controller
// among them that has gone is replaced by the subscribers (ERR), and a subscriber that is among
// them too hears it once all the same; a controller named twice hears it once; others nothing.
TEST_F(RemoteChannel, AStatusRoutedToSeveralControllersReachesEachOnce) {
  const auto setRoute = reinterpret_cast<DraRemoteSetRouteFn>(dlsym(module, "RemoteSetRoute"));
  const auto setRoutes = reinterpret_cast<DraRemoteSetRoutesFn>(dlsym(module, "RemoteSetRoutes"));
  ASSERT_NE(setRoute, nullptr);
  ASSERT_NE(setRoutes, nullptr);
  Controller gone(path), watcher(path), other(path), bystander(path);
  // A line the library passes on names its controller; ERR (it keeps that itself) subscribes.
  const auto line = [](Controller& c, const char* text) {
    c.Write(std::string(text) + "\n");
    EXPECT_EQ(c.UntilDone(), "D\n");
  };
  const auto idOf = [&](Controller& c) {
    line(c, "PAL");
    std::lock_guard<std::mutex> l(prog.lock);
    return prog.lastSender;
  };
  const uint64_t goneId = idOf(gone), otherId = idOf(other);
  line(watcher, "ERR");
  line(bystander, "PAL");
  ASSERT_NE(goneId, 0u);
  ASSERT_NE(otherId, goneId);
  gone.Close();
  // Once the library has seen the link end, a status routed to it reaches the subscribers.
  bool seen = false;
  for (int i = 0; i < 500 && !seen; ++i) {
    setRoute(goneId);
    prog.status(0x20000010, "probe");
    seen = watcher.Within(20).find("probe") != std::string::npos;
  }
  ASSERT_TRUE(seen);
  setRoute(DRA_REMOTE_ROUTE_DEFAULT);
  // Subscribed from here on: it heard none of the probes.
  Controller subscriber(path);
  const uint64_t subscriberId = idOf(subscriber);
  line(subscriber, "ERR");
  const uint64_t three[] = {goneId, subscriberId, otherId};
  setRoutes(three, 3);
  prog.status(0x20000010, "Disk full.");
  const uint64_t twice[] = {otherId, otherId};
  setRoutes(twice, 2);
  prog.status(0x20000001, "news");
  setRoute(DRA_REMOTE_ROUTE_DEFAULT);
  prog.status(0x80000004, nullptr);  // an event: the subscribers
  EXPECT_EQ(subscriber.Within(300), "S 20000010 Disk full.\nS 80000004\n");
  EXPECT_EQ(other.Within(100), "S 20000010 Disk full.\nS 20000001 news\n");
  EXPECT_EQ(bystander.Within(100), "");
}

TEST_F(RemoteChannel, ControllersThatLeaveOrDoNotReadAreDroppedAndTheProgramGoesOn) {
  {
    // Leaves in the middle of a 1 MiB reply.
    Controller leaving(path);
    leaving.Write("RDD?\n");
    std::string some;
    leaving.ReadSome(some);
    EXPECT_EQ(some.rfind("R 1048576 2\n", 0), 0u);
  }
  {
    // Asks for 8 MiB and never reads: dropped once 4 MiB wait for it.
    Controller deaf(path);
    deaf.Write("RDD?\nRDD?\nRDD?\nRDD?\nRDD?\nRDD?\nRDD?\nRDD?\n");
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> l(prog.lock);
        if (!prog.logs.empty()) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard<std::mutex> l(prog.lock);
    ASSERT_EQ(prog.logs.size(), 1u);
    EXPECT_EQ(prog.logs[0], "remote: a controller did not read its replies and was disconnected");
  }
  // Another controller is served as before.
  Controller next(path);
  next.Write("APT?\n");
  EXPECT_EQ(next.UntilDone(), std::string("R 6 0\nAPT x\0D\n", 14));
}

TEST_F(RemoteChannel, TcpOnTheLoopbackServesThisUserOnly) {
  Controller c(tcpPort);
  ASSERT_TRUE(c.connected);
  c.Write("APT?\n");
  EXPECT_EQ(c.UntilDone(), std::string("R 6 0\nAPT x\0D\n", 14));
  if (geteuid() != 0) GTEST_SKIP() << "another user's connection needs root to make";
  // Another user's program is cut off before it is read.
  const pid_t child = fork();
  if (child == 0) {  // plain system calls only in the child of a threaded process
    if (setuid(65534) != 0) _exit(2);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(tcpPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(3);
    [[maybe_unused]] const ssize_t sent = send(fd, "APT?\n", 5, MSG_NOSIGNAL);
    char buf[16];
    _exit(recv(fd, buf, sizeof buf, 0) > 0 ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2/3: could not try";
  int apt = 0;
  for (const Seen& s : SeenCommands()) apt += s.message == 0x2511;
  EXPECT_EQ(apt, 1) << "only this user's command reached the program";
}

// ---- The program's side -----------------------------------------------------------------------

// The MDI client of the program's side: answers APT? on the test's thread.
class Client : public dra::EventHandler {
 public:
  Client() { CreateHandle(); }
  int64_t WindowProc(const dra::Msg& m) override {
    if (m.message == 0x2511) {
      const dra::ipc::UnnamedView v = dra::ipc::MapUnnamed(static_cast<uint32_t>(m.wParam));
      args = v.valid() ? std::string(reinterpret_cast<const char*>(v.data())) : "";
      dra::ipc::CloseUnnamed(static_cast<uint32_t>(m.wParam));
      if (m.lParam) reinterpret_cast<DraRemoteReplyFn>(m.lParam)("APT y", 6, 0, 1);
      ++commands;
    }
    return 1;
  }
  std::string args;
  std::atomic<int> commands{0};
};

TEST(RemoteLibraryHost, LoadsServesAndStopsWhileACommandWaits) {
  Client client;
  dra::remote::RemoteLibrary library;
  EXPECT_FALSE(library.Load("/nonexistent", client.GetHandle(), 0)) << "no library: no remote control";
  ASSERT_TRUE(library.Load(REMOTE_LIB_DIR, client.GetHandle(), 0));
  std::string out;
  std::atomic<bool> first{false};
  std::thread controller([&] {
    Controller c(library.SocketPath());
    c.Write("APT? Major=3\n");
    out = c.UntilDone();
    first = true;
    c.Write("APT? Major=4\n");  // waits for the program, which is stopping the library
  });
  // Serve the first command (it is done once what it posted has run too); then stop while
  // the second may be waiting.
  while (!first) {
    dra::MessageQueue::Current().PumpWaitingMessages();
    std::this_thread::sleep_for(5ms);
  }
  controller.join();
  library.Unload();
  EXPECT_EQ(out, std::string("R 6 0\nAPT y\0D\n", 14));
  EXPECT_EQ(client.args.rfind("Major=", 0), 0u);
  EXPECT_FALSE(library.Loaded());
}

// A program whose print command is posted by PRN and finds no printer only when it runs, as
// DRA-USB's does in remote mode; APT? answers at once. The status is raised on this thread.
class PrintingClient : public dra::EventHandler {
 public:
  static constexpr uint32_t kPrint = 0x4001;
  PrintingClient() { CreateHandle(); }
  int64_t WindowProc(const dra::Msg& m) override {
    switch (m.message) {
      case 0x2606: status = reinterpret_cast<DraRemoteStatusFn>(m.lParam); break;
      case 0x2509:  // PRN
        dra::PostMessage(GetHandle(), kPrint, 0, 0);
        ++prints;
        break;
      case kPrint:
        if (status) status(0x20000010, "No default printer is defined.");
        break;
      case 0x2511:  // APT?
        if (m.lParam) reinterpret_cast<DraRemoteReplyFn>(m.lParam)("APT y", 6, 0, 1);
        break;
      default: break;
    }
    return 1;
  }
  DraRemoteStatusFn status = nullptr;
  std::atomic<int> prints{0};
};

// Stopping the library while a command waits for the work it posted (which this thread will
// not run while it stops the library) lets the command go instead of waiting for ever.
TEST(RemoteLibraryHost, StoppingLetsACommandThatWaitsForItsPostedWorkGo) {
  PrintingClient client;
  dra::remote::RemoteLibrary library;
  ASSERT_TRUE(library.Load(REMOTE_LIB_DIR, client.GetHandle(), 0));
  Controller c(library.SocketPath());
  c.Write("PRN\n");
  // Serve PRN itself; the print it posted (and the marker behind it) wait for the next pass.
  while (client.prints == 0) {
    dra::MessageQueue::Current().PumpWaitingMessages();
    std::this_thread::sleep_for(1ms);
  }
  library.Unload();
  EXPECT_FALSE(library.Loaded());
  client.status = nullptr;  // lived in the library
  dra::MessageQueue::Current().PumpWaitingMessages();  // the marker finds no handler: nothing runs
}

// A command whose posted work meets work the program holds back for it (for a handler further
// up the stack) is done only once the gate runs its completion: its controller hears nothing
// before, and its next line is not taken; another controller is served meanwhile.
TEST(RemoteLibraryHost, ACommandIsDoneOnlyOnceTheProgramsGateRunsItsCompletion) {
  PrintingClient client;
  dra::remote::RemoteLibrary library;
  std::vector<std::pair<uint64_t, std::function<void()>>> held;
  library.SetSettleGate([&](uint64_t cause, std::function<void()> complete) { held.emplace_back(cause, std::move(complete)); });
  ASSERT_TRUE(library.Load(REMOTE_LIB_DIR, client.GetHandle(), 0));
  Controller a(library.SocketPath());
  a.Write("PRN\nAPT?\n");
  for (int i = 0; i < 10000 && held.empty(); ++i) {
    dra::MessageQueue::Current().PumpWaitingMessages();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(held.size(), 1u) << "the marker behind PRN's work reached the gate";
  EXPECT_NE(held.front().first, 0u) << "the gate is told whose command it is";
  // Another controller's lines are served while PRN is held; each is its own cause.
  Controller b(library.SocketPath());
  std::string other;
  b.Write("APT?\n");
  for (int i = 0; i < 5000 && other.size() < 14; ++i) {
    dra::MessageQueue::Current().PumpWaitingMessages();
    for (std::size_t k = 1; k < held.size(); ++k) {
      EXPECT_NE(held[k].first, held.front().first);
      std::exchange(held[k].second, {})();
    }
    if (held.size() > 1) held.resize(1);
    other += b.Within(1);
  }
  EXPECT_EQ(other, std::string("R 6 0\nAPT y\0D\n", 14));
  // The print ran (its status is the command's), but the command is not done yet: the status
  // line is all its controller hears, however long it waits.
  std::string heard;
  for (int i = 0; i < 20; ++i) {
    dra::MessageQueue::Current().PumpWaitingMessages();
    heard += a.Within(10);
  }
  EXPECT_EQ(heard, "S 20000010 No default printer is defined.\n");
  EXPECT_EQ(held.size(), 1u) << "APT? of the held controller is not taken before PRN is done";
  std::exchange(held, {}).front().second();
  std::string rest;
  for (int i = 0; i < 2000 && rest.size() < 16; ++i) {
    dra::MessageQueue::Current().PumpWaitingMessages();
    for (auto& h : std::exchange(held, {})) h.second();
    rest += a.Within(1);
  }
  EXPECT_EQ(rest, std::string("D\nR 6 0\nAPT y\0D\n", 16));
  library.Unload();
  client.status = nullptr;
}

// The status of work a command posted for later reaches the controller that sent the command,
// before its command is done, and no other: one controller prints again and again while
// another (subscribed to statuses outside commands, too) asks APT? meanwhile.
TEST(RemoteLibraryHost, StatusOfPostedWorkGoesToTheControllerWhoseCommandPostedIt) {
  PrintingClient client;
  dra::remote::RemoteLibrary library;
  ASSERT_TRUE(library.Load(REMOTE_LIB_DIR, client.GetHandle(), 0));
  const std::string path = library.SocketPath();
  constexpr int kPrints = 40;
  std::atomic<int> running{2};
  std::atomic<bool> printing{true};
  std::vector<std::string> printer, asker;
  std::thread first([&] {
    Controller c(path);
    for (int i = 0; i < kPrints; ++i) {
      c.Write("PRN\n");
      printer.push_back(c.UntilDone());
    }
    printing = false;
    --running;
  });
  std::thread second([&] {
    Controller c(path);
    c.Write("ERR\n");
    asker.push_back(c.UntilDone());
    while (printing) {
      c.Write("APT?\n");
      asker.push_back(c.UntilDone());
    }
    asker.push_back(c.Within(100));  // nothing arrives outside its commands either
    --running;
  });
  while (running > 0) {  // each wait of a controller ends by itself (10 s without data)
    dra::MessageQueue::Current().PumpWaitingMessages();
    std::this_thread::sleep_for(1ms);
  }
  first.join();
  second.join();
  library.Unload();
  ASSERT_EQ(printer.size(), static_cast<std::size_t>(kPrints));
  for (const std::string& out : printer) EXPECT_EQ(out, "S 20000010 No default printer is defined.\nD\n");
  ASSERT_GE(asker.size(), 2u);
  EXPECT_EQ(asker.front(), "D\n");
  EXPECT_EQ(asker.back(), "");
  for (std::size_t i = 1; i + 1 < asker.size(); ++i) EXPECT_EQ(asker[i], std::string("R 6 0\nAPT y\0D\n", 14)) << i;
}

}  // namespace
