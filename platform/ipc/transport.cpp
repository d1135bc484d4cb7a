#include "platform/ipc/transport.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <unordered_set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/base/endsignals.h"
#include "platform/ipc/handles.h"
#include "platform/ipc/runtime.h"
#include "platform/ipc/wire.h"

namespace dra::ipc {

namespace {

// How often a send that waits for its reply looks whether the program was asked to end.
constexpr int kEndCheckMs = 200;

std::string EndpointFolder() {
  if (ProcessRuntimeDir().empty()) return {};
  return RuntimeSubdir("ep");
}

std::string SocketName(std::uint32_t block) { return std::to_string(block) + ".sock"; }

// The block of a name "<block>.sock"; 0 for anything else.
std::uint32_t BlockOfName(std::string_view name) {
  constexpr std::string_view kSuffix = ".sock";
  if (name.size() <= kSuffix.size() || name.size() > kSuffix.size() + 7 ||
      name.substr(name.size() - kSuffix.size()) != kSuffix)
    return 0;
  std::uint32_t block = 0;
  for (char c : name.substr(0, name.size() - kSuffix.size())) {
    if (c < '0' || c > '9') return 0;
    block = block * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return block;
}

// The token of the program that published `name`: the socket itself is named by its
// owner's token, every further block name is a symbolic link to that name. 0 when unknown.
std::uint32_t NameOwner(const std::string& dir, const std::string& name) {
  char target[32];
  ssize_t n = ::readlink((dir + "/" + name).c_str(), target, sizeof target);
  if (n < 0) return errno == EINVAL ? BlockOfName(name) : 0;
  if (static_cast<std::size_t>(n) >= sizeof target) return 0;
  return BlockOfName(std::string_view(target, static_cast<std::size_t>(n)));
}

// Removes `name` (and its owner's socket name) when its owner has ended. A refused
// connection alone proves nothing: the owner may be starting its endpoint again, and only
// its liveness lock tells.
void ForgetIfOwnerEnded(const std::string& dir, const std::string& name) {
  std::uint32_t owner = NameOwner(dir, name);
  if (owner == 0 || ProcessAlive(owner)) return;
  ::unlink((dir + "/" + name).c_str());
  ::unlink((dir + "/" + SocketName(owner)).c_str());
  ::unlink((dir + "/" + SocketName(owner) + ".new").c_str());  // one that died while starting
}

std::function<void()>& StartHook() {
  static std::function<void()> hook;
  return hook;
}

// Fills a socket address for dir/name. A path too long for sun_path goes through
// /proc/self/fd of an open descriptor of the folder, held in *hold until the call is done.
bool MakeAddress(const std::string& dir, const std::string& name, sockaddr_un* addr,
                 socklen_t* len, Fd* hold) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::string path = dir + "/" + name;
  if (path.size() >= sizeof addr->sun_path) {
    hold->reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!hold->valid()) return false;
    path = "/proc/self/fd/" + std::to_string(hold->get()) + "/" + name;
    if (path.size() >= sizeof addr->sun_path) return false;
  }
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

// Receives one datagram into a buffer of its own size; 0 at end of stream, -1 with errno
// (EAGAIN when nothing waits, EMSGSIZE when it is larger than any valid message).
ssize_t ReceiveDatagram(int fd, std::vector<std::uint8_t>* out) {
  ssize_t n = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  if (n <= 0) return n;
  if (static_cast<std::size_t>(n) > kMaxDatagram) {
    char sink;
    ::recv(fd, &sink, 1, MSG_DONTWAIT);  // drop it
    errno = EMSGSIZE;
    return -1;
  }
  out->resize(static_cast<std::size_t>(n));
  return ::recv(fd, out->data(), out->size(), MSG_DONTWAIT);
}

std::atomic<bool> g_endpointRunning{false};

}  // namespace

// ---------------------------------------------------------------- receiving side

struct Endpoint::Impl {
  struct Conn {
    Fd fd;  // closed when the last user lets go, so a late reply never hits a reused number
    int source = -1;
    bool closed = false;
  };

  Host* host = nullptr;
  std::string dir;
  Fd listen;
  int listenSource = -1;
  std::mutex namesMu;
  std::vector<std::string> names;         // the socket's name first, then one link per block
  std::unordered_set<std::uint32_t> published;  // the blocks named in `names`
  std::map<int, std::shared_ptr<Conn>> conns;

  bool AddName(std::uint32_t block) {
    std::lock_guard lock(namesMu);
    if (names.empty()) return false;
    if (published.contains(block)) return true;
    std::string name = SocketName(block);
    // Made under a temporary name and moved into place, so the name is never missing
    // or half made for a sender.
    std::string path = dir + "/" + name;
    std::string temp = path + ".new";
    ::unlink(temp.c_str());
    if (::symlink(names.front().c_str(), temp.c_str()) != 0 ||
        ::rename(temp.c_str(), path.c_str()) != 0) {
      ::unlink(temp.c_str());
      return false;
    }
    names.push_back(name);
    published.insert(block);
    return true;
  }

  void Close(const std::shared_ptr<Conn>& c) {
    if (c->closed) return;
    c->closed = true;
    host->RemoveWaitSource(c->source);
    conns.erase(c->fd.get());
  }

  void OnAccept() {
    for (;;) {
      int fd = ::accept4(listen.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN: nothing more waits
      }
      auto c = std::make_shared<Conn>();
      c->fd.reset(fd);
      if (!PeerIsSameUser(fd)) continue;  // another user's program: refused
      std::weak_ptr<Conn> weak = c;
      c->source = host->AddWaitSource(fd, [this, weak] {
        if (auto conn = weak.lock()) OnReadable(conn);
      });
      conns.emplace(fd, std::move(c));
    }
  }

  // One message per call; a nested wait of the handler may call again for the next one.
  void OnReadable(std::shared_ptr<Conn> c) {
    if (c->closed) return;
    std::vector<std::uint8_t> buf;
    ssize_t n = ReceiveDatagram(c->fd.get(), &buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    WireMessage w;
    if (n <= 0 || !DecodeWire(buf.data(), static_cast<std::size_t>(n), &w, nullptr) ||
        static_cast<WireKind>(w.header.kind) == WireKind::Reply) {
      Close(c);  // the peer ended, or spoke out of turn
      return;
    }
    Msg m;
    m.hwnd = w.header.hwnd;
    m.message = w.header.message;
    m.wParam = w.header.wParam;
    m.lParam = w.header.lParam;
    const bool accepted = TakenFromPeer(m.message);
    if (static_cast<WireKind>(w.header.kind) == WireKind::Post) {
      if (accepted) host->PostLocal(m);
      return;
    }
    CopyData cd;
    if (m.message == kWmCopyData) {
      cd.dwData = w.dwData;
      cd.cbData = w.cbData;
      cd.lpData = w.data;  // valid while `buf` lives: for the handler's duration
      m.lParam = static_cast<int64_t>(reinterpret_cast<std::intptr_t>(&cd));
    }
    bool delivered = false;
    int64_t result = accepted ? host->SendLocal(m, &delivered) : 0;
    WireHeader r{};
    r.kind = static_cast<std::uint16_t>(WireKind::Reply);
    r.flags = delivered ? kReplyDelivered : 0;
    r.seq = w.header.seq;
    r.lParam = delivered ? result : 0;
    std::string bytes = EncodeWire(r);
    if (!c->closed) ::send(c->fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  ~Impl() {
    SetNewBlockListener(nullptr);
    for (auto& [fd, c] : std::map<int, std::shared_ptr<Conn>>(conns)) Close(c);
    if (listenSource >= 0) host->RemoveWaitSource(listenSource);
    std::lock_guard lock(namesMu);
    for (const std::string& n : names) ::unlink((dir + "/" + n).c_str());
  }
};

Endpoint::Endpoint(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Endpoint::~Endpoint() {
  impl_.reset();
  g_endpointRunning = false;
}

std::unique_ptr<Endpoint> Endpoint::Start(Host& host, std::string* why) {
  auto fail = [&](const std::string& reason) -> std::unique_ptr<Endpoint> {
    if (why) *why = reason;
    return nullptr;
  };
  std::vector<std::uint32_t> blocks = OwnBlocks();
  std::string dir = EndpointFolder();
  if (blocks.empty() || dir.empty()) return fail("the runtime folder cannot be used");
  if (g_endpointRunning.exchange(true)) return fail("an endpoint already runs in this process");

  auto impl = std::make_unique<Impl>();
  impl->host = &host;
  impl->dir = dir;
  auto undo = [&](const std::string& reason) {
    g_endpointRunning = false;
    return fail(reason + ": " + std::strerror(errno));
  };
  impl->listen.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!impl->listen.valid()) return undo("socket");
  // The socket is bound under a temporary name and moved to its real name only once it
  // listens: a sender never finds a name that refuses connections while we start.
  std::string first = SocketName(blocks.front());
  std::string temp = first + ".new";
  sockaddr_un addr;
  socklen_t len = 0;
  Fd hold;
  if (!MakeAddress(dir, temp, &addr, &len, &hold)) return undo("address");
  ::unlink((dir + "/" + temp).c_str());  // left by an earlier start of ours that failed
  if (::bind(impl->listen.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return undo("bind");
  if (StartHook()) StartHook()();
  const char* step = nullptr;
  if (::listen(impl->listen.get(), 128) != 0) step = "listen";
  else if (::rename((dir + "/" + temp).c_str(), (dir + "/" + first).c_str()) != 0) step = "rename";
  if (step) {
    int err = errno;
    ::unlink((dir + "/" + temp).c_str());
    errno = err;
    return undo(step);
  }
  impl->names.push_back(first);
  impl->published.insert(blocks.front());
  Impl* raw = impl.get();
  SetNewBlockListener([raw](std::uint32_t block) { raw->AddName(block); });
  // Blocks another thread took since `blocks` was read got no listener call: publish every
  // block held now (names already there are kept).
  for (std::uint32_t block : OwnBlocks()) raw->AddName(block);
  raw->listenSource = host.AddWaitSource(raw->listen.get(), [raw] { raw->OnAccept(); });
  return std::unique_ptr<Endpoint>(new Endpoint(std::move(impl)));
}

// ---------------------------------------------------------------- sending side

namespace {

struct OutConn {
  Fd fd;
  std::uint32_t seq = 0;
  bool busy = false;  // a send on it waits for its reply
};

// Connections of this thread to one peer: posts always take `primary` (so they stay in
// order); a send takes any connection without a send outstanding.
struct Peer {
  std::shared_ptr<OutConn> primary;
  std::vector<std::shared_ptr<OutConn>> spares;

  void Drop(const std::shared_ptr<OutConn>& c) {
    if (primary == c) primary.reset();
    std::erase(spares, c);
  }
};

// Shared, so that a send waiting on a peer keeps it while a nested call forgets it.
thread_local std::map<std::pair<dev_t, ino_t>, std::shared_ptr<Peer>> t_peers;

// Closes this thread's idle connections to programs that have ended (an idle connection
// has nothing to read, so any event on it is the peer's hang-up) and forgets peers left
// without connections. Without this, every program this thread ever talked to would keep
// a descriptor here until the thread ends.
void ForgetEndedPeers() {
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<OutConn>> conns;
  for (auto& [key, p] : t_peers) {
    if (p->primary && !p->primary->busy) conns.push_back(p->primary);
    for (auto& s : p->spares)
      if (!s->busy) conns.push_back(s);
  }
  if (conns.empty()) return;
  for (auto& c : conns) fds.push_back({c->fd.get(), POLLIN, 0});
  if (::poll(fds.data(), fds.size(), 0) <= 0) return;
  for (std::size_t i = 0; i < conns.size(); ++i) {
    if (fds[i].revents == 0) continue;
    for (auto& [key, p] : t_peers) p->Drop(conns[i]);
  }
  std::erase_if(t_peers, [](const auto& e) { return !e.second->primary && e.second->spares.empty(); });
}

// The peer owning `hwnd`, or nullptr when no program has published that block.
std::shared_ptr<Peer> FindPeer(std::uint32_t hwnd, std::string* dir, std::string* name) {
  ForgetEndedPeers();
  if (hwnd == 0 || IsOwnHandle(hwnd)) return nullptr;
  *dir = EndpointFolder();
  if (dir->empty()) return nullptr;
  *name = SocketName(HandleBlock(hwnd));
  struct stat st {};
  if (::stat((*dir + "/" + *name).c_str(), &st) != 0) {
    if (errno == ENOENT) ForgetIfOwnerEnded(*dir, *name);  // a link left by an ended program
    return nullptr;
  }
  if (!S_ISSOCK(st.st_mode)) return nullptr;
  std::shared_ptr<Peer>& p = t_peers[{st.st_dev, st.st_ino}];
  if (!p) p = std::make_shared<Peer>();
  return p;
}

std::shared_ptr<OutConn> Connect(const std::string& dir, const std::string& name) {
  auto c = std::make_shared<OutConn>();
  c->fd.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!c->fd.valid()) return nullptr;
  sockaddr_un addr;
  socklen_t len = 0;
  Fd hold;
  if (!MakeAddress(dir, name, &addr, &len, &hold)) return nullptr;
  int rc;
  do {
    rc = ::connect(c->fd.get(), reinterpret_cast<sockaddr*>(&addr), len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Nobody listens: the program that held this block may have ended (blocks are never
    // handed out twice), or may be starting its endpoint again.
    if (errno == ECONNREFUSED) ForgetIfOwnerEnded(dir, name);
    return nullptr;
  }
  if (!PeerIsSameUser(c->fd.get())) return nullptr;
  // Room for about 10,000 unread posts where the system allows a buffer this large
  // (net.core.wmem_max); a post to a receiver that has fallen that far behind fails.
  int bytes = 4 << 20;
  ::setsockopt(c->fd.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  return c;
}

// Writes one datagram; a full socket (a receiver that does not read) is waited out in
// short steps, serving this thread meanwhile.
bool Write(Host* waiter, OutConn& c, const std::string& bytes) {
  for (;;) {
    ssize_t n = ::send(c.fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(bytes.size())) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && waiter) {
      if (waiter->WaitReadable(c.fd.get(), 10) == WaitStatus::Error) return false;
      continue;
    }
    return false;
  }
}

}  // namespace

namespace {
std::atomic<PeerMessageFilter> g_peerFilter{nullptr};
}  // namespace

void SetPeerMessageFilter(PeerMessageFilter filter) { g_peerFilter.store(filter); }

bool TakenFromPeer(std::uint32_t message) {
  if (!AcceptedFromPeer(message)) return false;
  const PeerMessageFilter filter = g_peerFilter.load();
  return filter == nullptr || filter(message);
}

void SetEndpointStartHook(std::function<void()> hook) { StartHook() = std::move(hook); }

bool RemotePost(const Msg& m) {
  if (m.message == kWmCopyData || !AcceptedFromPeer(m.message)) return false;
  std::string dir, name;
  std::shared_ptr<Peer> peer = FindPeer(m.hwnd, &dir, &name);
  if (!peer) return false;
  WireHeader h{};
  h.kind = static_cast<std::uint16_t>(WireKind::Post);
  h.hwnd = m.hwnd;
  h.message = m.message;
  h.wParam = m.wParam;
  h.lParam = m.lParam;
  std::string bytes = EncodeWire(h);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!peer->primary) peer->primary = Connect(dir, name);
    if (!peer->primary) return false;
    std::shared_ptr<OutConn> c = peer->primary;
    ssize_t n = ::send(c->fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(bytes.size())) return true;
    if (n < 0 && errno == EAGAIN) return false;  // the receiver's queue is full
    peer->Drop(c);  // a broken connection: try once with a fresh one
  }
  return false;
}

int64_t RemoteSend(Host& waiter, const Msg& m, int timeoutMs, bool* delivered) {
  if (delivered) *delivered = false;
  if (!AcceptedFromPeer(m.message)) return 0;
  std::uint64_t dwData = 0;
  const void* block = nullptr;
  std::uint32_t cbData = 0;
  if (m.message == kWmCopyData) {
    const auto* cd = reinterpret_cast<const CopyData*>(static_cast<std::intptr_t>(m.lParam));
    if (!cd || cd->cbData > kMaxCopyData || (cd->cbData && !cd->lpData)) return 0;
    dwData = cd->dwData;
    block = cd->lpData;
    cbData = cd->cbData;
  }
  std::string dir, name;
  std::shared_ptr<Peer> peer = FindPeer(m.hwnd, &dir, &name);
  if (!peer) return 0;

  std::shared_ptr<OutConn> c;
  if (peer->primary && !peer->primary->busy) {
    c = peer->primary;
  } else {
    for (auto& s : peer->spares)
      if (!s->busy) c = s;
  }
  if (!c) {
    c = Connect(dir, name);
    if (!c) return 0;
    if (!peer->primary) peer->primary = c;
    else peer->spares.push_back(c);
  }

  WireHeader h{};
  h.kind = static_cast<std::uint16_t>(WireKind::Send);
  h.seq = ++c->seq;
  h.hwnd = m.hwnd;
  h.message = m.message;
  h.wParam = m.wParam;
  h.lParam = m.message == kWmCopyData ? 0 : m.lParam;
  std::string bytes = EncodeWire(h, dwData, block, cbData);

  struct Busy {
    OutConn& c;
    explicit Busy(OutConn& conn) : c(conn) { c.busy = true; }
    ~Busy() { c.busy = false; }
  } busy(*c);
  if (!Write(&waiter, *c, bytes)) {
    peer->Drop(c);
    return 0;
  }

  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int left = -1;
    if (timeoutMs >= 0) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      left = ms < 0 ? 0 : static_cast<int>(ms);
    }
    // A program asked to end (an end signal came, dra::EndSignal) waits for nobody: it looks
    // again at least every kEndCheckMs, and its send is then not delivered. Its loop, which ends
    // it as a close does, cannot run while the send waits.
    const bool sliced = left < 0 || left > kEndCheckMs;
    WaitStatus s = waiter.WaitReadable(c->fd.get(), sliced ? kEndCheckMs : left);
    if (s == WaitStatus::Timeout && sliced && dra::EndSignal() == 0) continue;
    if (s != WaitStatus::Readable) {
      peer->Drop(c);  // its late reply must not meet a later send
      return 0;
    }
    std::vector<std::uint8_t> buf;
    ssize_t n = ReceiveDatagram(c->fd.get(), &buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    WireMessage w;
    if (n <= 0 || !DecodeWire(buf.data(), static_cast<std::size_t>(n), &w, nullptr) ||
        static_cast<WireKind>(w.header.kind) != WireKind::Reply || w.header.seq != h.seq) {
      peer->Drop(c);  // the receiver died during the call, or answered nonsense
      return 0;
    }
    if (delivered) *delivered = (w.header.flags & kReplyDelivered) != 0;
    return w.header.lParam;
  }
}

}  // namespace dra::ipc
