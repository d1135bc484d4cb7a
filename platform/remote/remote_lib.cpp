// The remote-control library: listens for outside controllers on a socket in the per-user
// runtime folder (and, when asked, on a TCP port of 127.0.0.1), turns their command lines into
// the program's numbered messages and writes the statuses and replies back (protocol.h).
//
// Two threads: the I/O thread accepts connections, reads lines and writes what is queued for
// each connection without ever blocking on one; the dispatcher hands one command at a time to
// the program and waits until the program has handled it and the work it posted. A command
// whose work the program holds back for later (work waiting for a handler further up the
// program's stack) stays open, and so does its controller (its next line waits), but the
// dispatcher goes on with the other controllers' lines: a controller waits only for its own.
// The program's callbacks run on its GUI thread and only queue bytes. A connection whose queue passes maxQueued (a
// controller that does not read) is dropped; one that goes away mid-reply loses its queue.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/remote/protocol.h"
#include "platform/remote/remote_api.h"

namespace {

using namespace dra::remote;

constexpr std::size_t kMaxQueued = std::size_t{256} << 20;  // default of the bytes waiting for one controller
constexpr int kMaxPendingLines = 32;                          // commands waiting per connection
constexpr int kMaxConnections = 16;

struct Conn {
  int fd = -1;
  uint64_t id = 0;
  std::string in;
  bool discarding = false;  // the current line is over the limit: skip to its end
  bool readClosed = false;
  std::deque<std::string> out;  // guarded by the library's lock
  std::size_t outFront = 0;     // bytes of out.front() already written
  std::size_t queued = 0;
  int pending = 0;  // lines given to the dispatcher and not done
  bool busy = false;  // a command of this connection is under way: its next line waits
  bool dead = false;
  bool statuses = false;  // ERR: statuses outside its own commands
  bool pushes = false;    // ERQ: data pushed during logging
};

struct Job {
  std::shared_ptr<Conn> conn;
  std::string line;
};

struct Lib {
  DraRemoteHost host{};
  std::string folder;
  std::mutex lock;
  std::condition_variable jobsCv;
  std::deque<Job> jobs;
  std::map<uint64_t, std::shared_ptr<Conn>> conns;
  std::shared_ptr<Conn> sending;  // the connection whose command the program is handling
  std::shared_ptr<Conn> current;  // ... or whose command's posted work it is finishing
  // Commands waiting for their work (by settle token): finished when the program says so.
  std::map<uint64_t, std::shared_ptr<Conn>> settling;
  uint64_t nextToken = 1;
  uint64_t route = DRA_REMOTE_ROUTE_DEFAULT;  // as the program set it (RemoteSetRoute)
  std::vector<uint64_t> routes;                // ... or several (RemoteSetRoutes; empty: none)
  uint64_t nextId = 1;
  int wake = -1;      // eventfd: the I/O thread has something to write or must stop
  int finished = -1;  // eventfd: both threads have ended
  int unixFd = -1, tcpFd = -1, lockFd = -1;
  std::string socketPath;
  std::atomic<bool> stop{false};
  std::atomic<int> ended{0};
  std::size_t maxQueued = kMaxQueued;
  bool registered = false;
  bool remoteMode = false;  // as the last REM the program took set it (it starts with it off)
  std::thread io, dispatcher;
};

Lib* g = nullptr;

void Log(const std::string& text) {
  if (g && g->host.Log) {
    g->host.Log(g->host.context, text.c_str());
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

void Wake() {
  const uint64_t one = 1;
  if (g->wake >= 0) {
    [[maybe_unused]] ssize_t n = write(g->wake, &one, sizeof one);
  }
}

// Queues bytes for a connection (lock held). A controller that does not read loses its link.
void QueueLocked(Conn& c, std::string bytes) {
  if (c.dead) return;
  if (c.queued + bytes.size() > g->maxQueued) {
    c.dead = true;
    c.out.clear();
    c.queued = 0;
    Log("remote: a controller did not read its replies and was disconnected");
    return;
  }
  c.queued += bytes.size();
  c.out.push_back(std::move(bytes));
}

void QueueData(Conn& c, char kind, const char* data, int length, long flags) {
  const std::size_t n = length > 0 && data ? static_cast<std::size_t>(length) : 0;
  std::string frame = DataHead(kind, n, flags);
  frame.append(data ? data : "", n);
  QueueLocked(c, std::move(frame));
}

bool IsEvent(long code) { return code == kEventData || code == kEventResults || code == kEventPassFail; }

// ---- Callbacks (the program's GUI thread) ---------------------------------------------------

// Where a status goes (lock held): where the program routes it; else the controller whose
// command the program handles, or whose command's posted work runs; else the subscribers
// (nullptr).
Conn* StatusTarget() {
  if (g->route == DRA_REMOTE_ROUTE_SUBSCRIBERS) return nullptr;
  if (g->route != DRA_REMOTE_ROUTE_DEFAULT) {
    const auto it = g->conns.find(g->route);
    return it != g->conns.end() && !it->second->dead ? it->second.get() : nullptr;
  }
  return g->sending ? g->sending.get() : g->current.get();
}

// The connections a status goes to (lock held), each once: an event to the subscribers; a
// status where StatusTarget says, or, with several routes set, to each of their controllers and
// to the subscribers in place of any that has gone.
std::vector<Conn*> StatusTargets(long code) {
  std::vector<Conn*> to;
  const auto add = [&to](Conn* c) {
    if (std::find(to.begin(), to.end(), c) == to.end()) to.push_back(c);
  };
  bool subscribers = false;
  if (IsEvent(code)) {
    subscribers = true;
  } else if (!g->routes.empty()) {
    for (const uint64_t route : g->routes) {
      const auto it = g->conns.find(route);
      if (it != g->conns.end() && !it->second->dead) add(it->second.get());
      else subscribers = true;
    }
  } else if (Conn* target = StatusTarget()) {
    add(target);
  } else {
    subscribers = true;
  }
  if (subscribers)
    for (auto& [id, c] : g->conns)
      if (c->statuses) add(c.get());
  return to;
}

void StatusCallback(long code, const char* text) {
  if (!g) return;
  {
    std::lock_guard<std::mutex> l(g->lock);
    const std::string line = StatusLine(code, text);
    for (Conn* c : StatusTargets(code)) QueueLocked(*c, line);
  }
  Wake();
}

void ReplyCallback(const char* data, int length, long flags, int) {
  if (!g) return;
  {
    std::lock_guard<std::mutex> l(g->lock);
    if (Conn* c = g->sending ? g->sending.get() : g->current.get()) QueueData(*c, 'R', data, length, flags);
  }
  Wake();
}

void PushCallback(const char* data, int length, long flags, int) {
  if (!g) return;
  {
    std::lock_guard<std::mutex> l(g->lock);
    for (auto& [id, c] : g->conns)
      if (c->pushes) QueueData(*c, 'P', data, length, flags);
  }
  Wake();
}

// ---- Dispatcher ------------------------------------------------------------------------------

// The command of `c` is done (lock held): its D, and its next line may go to the program.
void FinishLocked(Conn& c, const char* error) {
  if (error) QueueLocked(c, StatusLine(kError, error));
  QueueLocked(c, "D\n");
  --c.pending;
  c.busy = false;
  g->jobsCv.notify_one();
}

void Finish(Conn& c, const char* error) {
  {
    std::lock_guard<std::mutex> l(g->lock);
    FinishLocked(c, error);
  }
  Wake();
}

// On the program's GUI thread, before any later message: stage 1, the program holds part of the
// command's work back (statuses from here on are no longer the command's unless the program
// routes them to it); stage 2, its work is all done: the command is done.
void SettleDone(void* token, int stage) {
  if (!g) return;
  {
    std::lock_guard<std::mutex> l(g->lock);
    const auto it = g->settling.find(reinterpret_cast<uintptr_t>(token));
    if (it == g->settling.end()) return;
    if (g->current == it->second) g->current.reset();
    if (stage != 2) return;
    const std::shared_ptr<Conn> c = it->second;
    g->settling.erase(it);
    FinishLocked(*c, nullptr);
  }
  Wake();
}

struct Sent {
  int64_t result = 0;
  bool settling = false;  // the command is finished when its work is done (SettleDone)
};

// A command's statuses and replies go to its connection while the program handles it and
// while the work it posted for later runs (a print without a printer, the question of a run
// toggle during Veltrim); the command is done, and its controller's next line starts, only
// after that, and after the work the program held back for it.
Sent SendToProgram(const std::shared_ptr<Conn>& conn, uint32_t message, uint64_t wParam, int64_t lParam) {
  {
    std::lock_guard<std::mutex> l(g->lock);
    g->sending = conn;
  }
  Sent sent;
  sent.result = g->host.Send(g->host.context, message, wParam, lParam);
  uintptr_t token = 0;
  {
    std::lock_guard<std::mutex> l(g->lock);
    g->sending.reset();
    if (!conn || !g->host.Settle) return sent;
    token = static_cast<uintptr_t>(g->nextToken++);
    g->settling[token] = conn;
    g->current = conn;
  }
  if (g->host.Settle(g->host.context, conn->id, &SettleDone, reinterpret_cast<void*>(token)) != 0) {
    sent.settling = true;
    return sent;
  }
  // Stopping: the program will not say.
  std::lock_guard<std::mutex> l(g->lock);
  g->settling.erase(token);
  if (g->current == conn) g->current.reset();
  return sent;
}

void RunJob(Job& job) {
  const ParsedLine p = ParseLine(job.line);
  Conn& c = *job.conn;
  if (p.empty) return Finish(c, nullptr);
  if (!p.error.empty()) return Finish(c, p.error.c_str());
  if (!g->registered) {
    g->registered = true;
    SendToProgram(nullptr, 0x2606, 0, reinterpret_cast<int64_t>(&StatusCallback));
    SendToProgram(nullptr, 0x2605, 0, reinterpret_cast<int64_t>(&PushCallback));
  }
  const bool off = p.args == "0";
  switch (p.command->kind) {
    case Kind::kErr: {
      std::lock_guard<std::mutex> l(g->lock);
      c.statuses = !off;
      break;
    }
    case Kind::kErq: {
      std::lock_guard<std::mutex> l(g->lock);
      c.pushes = !off;
      break;
    }
    case Kind::kRem:
      if (p.query) {
        // The mode as it stands, answered as the program answers a query; it stays as it is.
        if (!p.args.empty()) return Finish(c, "REM? - a query takes no arguments");
        const std::string reply = std::string("REM Remote=") + (g->remoteMode ? "1" : "0");
        const std::string bytes = reply + std::string(2, '\0');
        {
          std::lock_guard<std::mutex> l(g->lock);
          QueueData(c, 'R', bytes.data(), static_cast<int>(bytes.size()), 0);
        }
        break;
      }
      if (!p.args.empty() && p.args != "0" && p.args != "1") return Finish(c, "REM - expected 0 or 1");
      {
        // The mode is the program's: a REM it refused (a box open on its screen), or did not take,
        // leaves the one in force, which REM? goes on answering.
        const Sent sent = SendToProgram(job.conn, p.command->message, 0, off ? 0 : 1);
        if (sent.result == DRA_REMOTE_TAKEN) g->remoteMode = !off;
        if (sent.settling) return;
      }
      break;
    case Kind::kSync: {
      char* end = nullptr;
      const long bits = std::strtol(p.args.c_str(), &end, 0);
      if (p.args.empty() || *end != '\0' || bits < 0 || bits > 0xFFFF) return Finish(c, "SYNC - expected a number");
      g->host.Post(g->host.context, kRemoteSync, kRemoteSync, bits);
      break;
    }
    case Kind::kCommand:
    case Kind::kAlways: {
      uint64_t mapping = 0;
      if (!p.args.empty()) {
        mapping = g->host.CreateMapping(g->host.context, p.args.c_str(), p.args.size() + 1);
        if (mapping == 0) return Finish(c, "cannot pass the arguments");
      }
      const bool answers = p.query || p.command->kind == Kind::kAlways;
      const int64_t lParam = answers ? reinterpret_cast<int64_t>(&ReplyCallback) : 0;
      const Sent sent = SendToProgram(job.conn, p.command->message, mapping, lParam);
      if (sent.result == 0 && mapping != 0) g->host.CloseMapping(g->host.context, mapping);
      if (sent.settling) return;
      break;
    }
  }
  Finish(c, nullptr);
}

// The first line of a controller whose previous command is done (lock held).
std::deque<Job>::iterator NextJob() {
  return std::find_if(g->jobs.begin(), g->jobs.end(), [](const Job& j) { return !j.conn->busy; });
}

void DispatcherMain() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> l(g->lock);
      g->jobsCv.wait(l, [] { return g->stop.load() || NextJob() != g->jobs.end(); });
      if (g->stop) break;
      const auto it = NextJob();
      job = std::move(*it);
      g->jobs.erase(it);
      job.conn->busy = true;
    }
    RunJob(job);
  }
}

// ---- I/O thread ------------------------------------------------------------------------------

bool PeerIsUs(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

// A TCP peer on 127.0.0.1 is a socket of this machine: its entry in /proc/net/tcp (local
// address = the peer's, remote = ours) names its owner.
bool TcpPeerIsUs(int fd) {
  sockaddr_in peer{}, self{};
  socklen_t n = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0 || peer.sin_family != AF_INET) return false;
  n = sizeof self;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &n) != 0) return false;
  if (peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return false;
  FILE* f = std::fopen("/proc/net/tcp", "re");
  if (f == nullptr) return false;
  char line[512];
  bool us = false;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned la = 0, lp = 0, ra = 0, rp = 0, st = 0, uid = 0;
    if (std::sscanf(line, " %*u: %x:%x %x:%x %x %*x:%*x %*x:%*x %*x %u", &la, &lp, &ra, &rp, &st, &uid) != 6) continue;
    if (la == peer.sin_addr.s_addr && lp == ntohs(peer.sin_port) && ra == self.sin_addr.s_addr &&
        rp == ntohs(self.sin_port)) {
      us = uid == getuid();
      break;
    }
  }
  std::fclose(f);
  return us;
}

void Accept(int listenFd, bool unixSocket) {
  const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  const bool us = unixSocket ? PeerIsUs(fd) : TcpPeerIsUs(fd);
  std::lock_guard<std::mutex> l(g->lock);
  if (!us || static_cast<int>(g->conns.size()) >= kMaxConnections) {
    close(fd);
    return;
  }
  auto c = std::make_shared<Conn>();
  c->fd = fd;
  c->id = g->nextId++;
  g->conns[c->id] = c;
}

// Takes the complete lines out of a connection's input (lock held).
void TakeLines(const std::shared_ptr<Conn>& c) {
  for (;;) {
    const std::size_t nl = c->in.find('\n');
    if (nl == std::string::npos) {
      if (c->in.size() > kMaxLine) {
        if (!c->discarding) {
          QueueLocked(*c, StatusLine(kError, "line too long"));
          QueueLocked(*c, "D\n");
        }
        c->discarding = true;
        c->in.clear();
      }
      return;
    }
    std::string line = c->in.substr(0, nl);
    c->in.erase(0, nl + 1);
    if (c->discarding) {
      c->discarding = false;
      continue;
    }
    if (line.size() > kMaxLine) {
      QueueLocked(*c, StatusLine(kError, "line too long"));
      QueueLocked(*c, "D\n");
      continue;
    }
    ++c->pending;
    g->jobs.push_back(Job{c, std::move(line)});
    g->jobsCv.notify_one();
  }
}

void ReadFrom(const std::shared_ptr<Conn>& c) {
  char buf[8192];
  const ssize_t n = recv(c->fd, buf, sizeof buf, 0);
  std::lock_guard<std::mutex> l(g->lock);
  if (n > 0) {
    c->in.append(buf, static_cast<std::size_t>(n));
    TakeLines(c);
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    c->readClosed = true;
  }
}

void WriteTo(const std::shared_ptr<Conn>& c) {
  std::lock_guard<std::mutex> l(g->lock);
  while (!c->out.empty()) {
    const std::string& front = c->out.front();
    const ssize_t n = send(c->fd, front.data() + c->outFront, front.size() - c->outFront, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) c->dead = true;
      return;
    }
    c->outFront += static_cast<std::size_t>(n);
    c->queued -= static_cast<std::size_t>(n);
    if (c->outFront < front.size()) return;
    c->out.pop_front();
    c->outFront = 0;
  }
}

void IoMain() {
  // Kept from pass to pass (cleared, never given back): a pass for each reply written or
  // command read, and no allocation in it once they have reached the number of connections.
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Conn>> order;
  fds.reserve(3 + kMaxConnections);
  order.reserve(kMaxConnections);
  while (!g->stop) {
    fds.clear();
    order.clear();
    fds.push_back({g->wake, POLLIN, 0});
    if (g->unixFd >= 0) fds.push_back({g->unixFd, POLLIN, 0});
    if (g->tcpFd >= 0) fds.push_back({g->tcpFd, POLLIN, 0});
    const std::size_t first = fds.size();
    {
      std::lock_guard<std::mutex> l(g->lock);
      for (auto it = g->conns.begin(); it != g->conns.end();) {
        Conn& c = *it->second;
        // Gone: dead, or closed by the controller with nothing left to do or to write.
        if (c.dead || (c.readClosed && c.pending == 0 && c.out.empty())) {
          close(c.fd);
          c.dead = true;
          it = g->conns.erase(it);
          continue;
        }
        short events = 0;
        if (!c.readClosed && c.pending < kMaxPendingLines) events |= POLLIN;
        if (!c.out.empty()) events |= POLLOUT;
        fds.push_back({c.fd, events, 0});
        order.push_back(it->second);
        ++it;
      }
    }
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] ssize_t n = read(g->wake, &v, sizeof v);
    }
    for (std::size_t i = 1; i < first; ++i)
      if (fds[i].revents & POLLIN) Accept(fds[i].fd, fds[i].fd == g->unixFd);
    for (std::size_t i = first; i < fds.size(); ++i) {
      const auto& c = order[i - first];
      if (fds[i].revents & POLLOUT) WriteTo(c);
      if (fds[i].revents & POLLIN) {
        ReadFrom(c);
      } else if (fds[i].revents & (POLLHUP | POLLERR)) {
        std::lock_guard<std::mutex> l(g->lock);
        if (fds[i].revents & POLLERR) c->dead = true;
        c->readClosed = true;
      }
    }
  }
}

void ThreadEnded() {
  if (g->ended.fetch_add(1) + 1 == 2) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(g->finished, &one, sizeof one);
  }
}

// ---- Listening sockets ------------------------------------------------------------------------

bool ListenUnix() {
  // One socket per running program: the first free name of dra-usb.sock, dra-usb-2.sock, ...,
  // each held by a lock file while its program lives.
  for (int i = 1; i <= 9; ++i) {
    std::string name = kSocketName;
    if (i > 1) name = "dra-usb-" + std::to_string(i) + ".sock";
    const std::string path = g->folder + "/" + name;
    const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) continue;
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
      close(lock);
      continue;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
      close(lock);
      Log("remote: the socket path is too long: " + path);
      return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());  // left by a program that ended without removing it
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const mode_t old = umask(0177);
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    umask(old);
    if (!bound || listen(fd, 8) != 0) {
      Log("remote: cannot listen on " + path + ": " + std::strerror(errno));
      if (fd >= 0) close(fd);
      close(lock);
      return false;
    }
    g->unixFd = fd;
    g->lockFd = lock;
    g->socketPath = path;
    return true;
  }
  Log("remote: no free socket name in " + g->folder);
  return false;
}

void ListenTcp(int port) {
  if (port <= 0 || port > 65535) return;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    Log("remote: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
    close(fd);
    return;
  }
  g->tcpFd = fd;
}

void CloseAll() {
  for (auto& [id, c] : g->conns) close(c->fd);
  g->conns.clear();
  for (int* fd : {&g->unixFd, &g->tcpFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (!g->socketPath.empty()) unlink(g->socketPath.c_str());
  if (g->lockFd >= 0) close(g->lockFd);
  g->lockFd = -1;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int InitRemote(const DraRemoteHost* host) {
  if (g != nullptr || host == nullptr || host->version != DRA_REMOTE_API_VERSION || host->Send == nullptr ||
      host->Post == nullptr || host->CreateMapping == nullptr || host->CloseMapping == nullptr ||
      host->socketFolder == nullptr)
    return -1;
  g = new Lib;
  g->host = *host;
  g->folder = host->socketFolder;
  if (host->maxQueuedBytes > 0) g->maxQueued = host->maxQueuedBytes;
  g->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  g->finished = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  const bool unixOk = ListenUnix();
  ListenTcp(host->tcpPort);
  if (g->wake < 0 || g->finished < 0 || (!unixOk && g->tcpFd < 0)) {
    CloseAll();
    for (int fd : {g->wake, g->finished})
      if (fd >= 0) close(fd);
    delete g;
    g = nullptr;
    return -1;
  }
  g->io = std::thread([] {
    IoMain();
    ThreadEnded();
  });
  g->dispatcher = std::thread([] {
    DispatcherMain();
    ThreadEnded();
  });
  return 0;
}

__attribute__((visibility("default"))) int StopRemote(void) {
  if (g == nullptr) return -1;
  {
    std::lock_guard<std::mutex> l(g->lock);
    g->stop = true;
  }
  g->jobsCv.notify_all();
  Wake();
  return g->finished;
}

__attribute__((visibility("default"))) void FinishRemote(void) {
  if (g == nullptr) return;
  if (g->io.joinable()) g->io.join();
  if (g->dispatcher.joinable()) g->dispatcher.join();
  CloseAll();
  close(g->wake);
  close(g->finished);
  delete g;
  g = nullptr;
}

__attribute__((visibility("default"))) uint64_t RemoteCurrentController(void) {
  if (g == nullptr) return 0;
  std::lock_guard<std::mutex> l(g->lock);
  return g->sending ? g->sending->id : 0;
}

__attribute__((visibility("default"))) uint64_t RemoteSetRoute(uint64_t route) {
  if (g == nullptr) return DRA_REMOTE_ROUTE_DEFAULT;
  std::lock_guard<std::mutex> l(g->lock);
  g->routes.clear();
  return std::exchange(g->route, route);
}

__attribute__((visibility("default"))) uint64_t RemoteSetRoutes(const uint64_t* routes, size_t count) {
  if (g == nullptr) return DRA_REMOTE_ROUTE_DEFAULT;
  std::lock_guard<std::mutex> l(g->lock);
  g->routes.assign(routes, routes + (routes ? count : 0));
  return g->route;
}

// The socket the library listens on ("" when none); for the program's log and the tests.
__attribute__((visibility("default"))) const char* RemoteSocketPath(void) {
  return g ? g->socketPath.c_str() : "";
}

}  // extern "C"
