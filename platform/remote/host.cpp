#include "platform/remote/host.h"

#include <dlfcn.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/handler.h"
#include "platform/base/ipc_seam.h"
#include "platform/base/queue.h"
#include "platform/ipc/runtime.h"
#include "platform/ipc/unnamed.h"
#include "platform/remote/remote_api.h"

namespace dra::remote {

// Lives on the thread that loaded the library (the MDI client's). A command's Settle posts a
// marker to it behind whatever the command posted; the queue dispatches in order, so when the
// marker arrives that work has run. The settle gate then says whether work the command caused
// still waits (for a handler further up the stack): the command is done at once, or once the
// gate runs its completion; the library's dispatcher goes on either way.
class RemoteLibrary::HostState final : public dra::EventHandler,
                                       public std::enable_shared_from_this<RemoteLibrary::HostState> {
 public:
  static constexpr uint32_t kMarker = 0x27F0;  // private to this object's handle
  using Done = void (*)(void*, int);

  HostState(Handle clientWindow, std::shared_ptr<SettleGate> gate)
      : client(clientWindow), gate_(std::move(gate)), marker_(CreateHandle()) {}

  int Settle(uint64_t cause, Done done, void* arg) {
    std::unique_lock<std::mutex> l(mu_);
    if (aborted_) return 0;
    const uint64_t seq = ++posted_;
    open_[seq] = Record{cause, done, arg};
    if (!dra::PostMessage(marker_, kMarker, seq, 0)) {
      open_.erase(seq);
      return 0;
    }
    cv_.wait(l, [&] { return marked_ >= seq || aborted_; });
    return marked_ >= seq ? 1 : 0;
  }

  // The library is being stopped: no Settle waits any longer, and no `done` runs after it.
  void Abort() {
    std::lock_guard<std::mutex> l(mu_);
    aborted_ = true;
    open_.clear();
    cv_.notify_all();
  }

  int64_t WindowProc(const dra::Msg& m) override {
    if (m.message != kMarker) return EventHandler::WindowProc(m);
    const uint64_t seq = m.wParam;
    Record r;
    {
      std::lock_guard<std::mutex> l(mu_);
      const auto it = open_.find(seq);
      if (it == open_.end()) return 0;
      r = it->second;
    }
    // The state may be gone (the library stopped) before the gate runs the completion.
    auto complete = [self = weak_from_this(), seq] {
      if (const std::shared_ptr<HostState> s = self.lock()) s->Complete(seq);
    };
    if (gate_ && *gate_) {
      (*gate_)(r.cause, complete);
    } else {
      complete();
    }
    bool held = false;
    {
      std::lock_guard<std::mutex> l(mu_);
      held = !aborted_ && open_.count(seq) != 0;
    }
    if (held && r.done) r.done(r.arg, 1);
    {
      std::lock_guard<std::mutex> l(mu_);
      marked_ = seq;
      cv_.notify_all();
    }
    return 0;
  }

  const Handle client;

 private:
  struct Record {
    uint64_t cause = 0;
    Done done = nullptr;
    void* arg = nullptr;
  };

  void Complete(uint64_t seq) {
    Record r;
    {
      std::lock_guard<std::mutex> l(mu_);
      const auto it = open_.find(seq);
      if (aborted_ || it == open_.end()) return;
      r = it->second;
      open_.erase(it);
    }
    if (r.done) r.done(r.arg, 2);
  }

  const std::shared_ptr<SettleGate> gate_;
  const Handle marker_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t posted_ = 0, marked_ = 0;
  std::map<uint64_t, Record> open_;  // commands whose work is not done yet
  bool aborted_ = false;
};

namespace {

Handle ClientOf(void* context) { return static_cast<RemoteLibrary::HostState*>(context)->client; }

int HostSettle(void* context, uint64_t cause, void (*done)(void*, int), void* arg) {
  return static_cast<RemoteLibrary::HostState*>(context)->Settle(cause, done, arg);
}

int64_t HostSend(void* context, uint32_t message, uint64_t wParam, int64_t lParam) {
  return dra::SendMessage(ClientOf(context), message, wParam, lParam);
}

int HostPost(void* context, uint32_t message, uint64_t wParam, int64_t lParam) {
  return dra::PostMessage(ClientOf(context), message, wParam, lParam) ? 1 : 0;
}

uint64_t HostCreateMapping(void*, const void* data, size_t size) {
  const uint32_t h = ipc::CreateUnnamedMapping(size);
  if (h == 0) return 0;
  const ipc::UnnamedView view = ipc::MapUnnamed(h);
  if (!view.valid() || view.size() < size) {
    ipc::CloseUnnamed(h);
    return 0;
  }
  std::memcpy(view.data(), data, size);
  return h;
}

void HostCloseMapping(void*, uint64_t handle) { ipc::CloseUnnamed(static_cast<uint32_t>(handle)); }

void HostLog(void*, const char* text) { std::fprintf(stderr, "DRA-USB: %s\n", text); }

template <class F>
F Symbol(void* module, const char* name) {
  return reinterpret_cast<F>(dlsym(module, name));
}

}  // namespace

RemoteLibrary::RemoteLibrary() = default;
RemoteLibrary::~RemoteLibrary() { Unload(); }

bool RemoteLibrary::Load(const std::string& folder, Handle client, int tcpPort) {
  Unload();
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += kLibraryName;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return false;
  const auto init = Symbol<DraInitRemoteFn>(module, "InitRemote");
  if (init == nullptr || Symbol<DraStopRemoteFn>(module, "StopRemote") == nullptr ||
      Symbol<DraFinishRemoteFn>(module, "FinishRemote") == nullptr) {
    dlclose(module);
    return false;
  }
  std::string why;
  folder_ = ipc::RuntimeSubdir("remote", &why);
  if (folder_.empty()) {
    std::fprintf(stderr, "DRA-USB: no remote control: %s\n", why.c_str());
    dlclose(module);
    return false;
  }
  auto state = std::make_shared<HostState>(client, gate_);
  DraRemoteHost host{};
  host.version = DRA_REMOTE_API_VERSION;
  host.client = client;
  host.context = state.get();
  host.Send = &HostSend;
  host.Post = &HostPost;
  host.CreateMapping = &HostCreateMapping;
  host.CloseMapping = &HostCloseMapping;
  host.socketFolder = folder_.c_str();
  host.tcpPort = tcpPort;
  host.Log = &HostLog;
  host.Settle = &HostSettle;
  if (init(&host) != 0) {
    dlclose(module);
    return false;
  }
  state_ = std::move(state);
  module_ = module;
  currentFn_ = reinterpret_cast<void*>(Symbol<DraRemoteCurrentControllerFn>(module, "RemoteCurrentController"));
  routeFn_ = reinterpret_cast<void*>(Symbol<DraRemoteSetRouteFn>(module, "RemoteSetRoute"));
  routesFn_ = reinterpret_cast<void*>(Symbol<DraRemoteSetRoutesFn>(module, "RemoteSetRoutes"));
  client_ = client;
  return true;
}

void RemoteLibrary::Unload() {
  if (module_ == nullptr) return;
  // This thread serves no posted message until the library has stopped: a command waiting for
  // the work it posted is let go first.
  state_->Abort();
  const int done = Symbol<DraStopRemoteFn>(module_, "StopRemote")();
  // The dispatcher may be waiting for this thread to handle its command: serve it.
  while (done >= 0 && dra::WaitReadable(done, 1000) != dra::WaitResult::Readable) {
  }
  Symbol<DraFinishRemoteFn>(module_, "FinishRemote")();
  dlclose(module_);
  module_ = nullptr;
  currentFn_ = routeFn_ = routesFn_ = nullptr;
  state_.reset();
}

void RemoteLibrary::SetSettleGate(SettleGate gate) { *gate_ = std::move(gate); }

uint64_t RemoteLibrary::CurrentController() const {
  if (module_ == nullptr) return 0;
  return currentFn_ ? reinterpret_cast<DraRemoteCurrentControllerFn>(currentFn_)() : 0;
}

uint64_t RemoteLibrary::SetRoute(uint64_t route) {
  if (module_ == nullptr) return kRouteDefault;
  return routeFn_ ? reinterpret_cast<DraRemoteSetRouteFn>(routeFn_)(route) : kRouteDefault;
}

bool RemoteLibrary::SetRoutes(const std::vector<uint64_t>& controllers) {
  if (module_ == nullptr || routesFn_ == nullptr) return false;
  reinterpret_cast<DraRemoteSetRoutesFn>(routesFn_)(controllers.data(), controllers.size());
  return true;
}

std::string RemoteLibrary::SocketPath() const {
  if (module_ == nullptr) return "";
  using PathFn = const char* (*)();
  const auto fn = Symbol<PathFn>(module_, "RemoteSocketPath");
  return fn ? fn() : "";
}

}  // namespace dra::remote
