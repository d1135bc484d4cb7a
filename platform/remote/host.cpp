#include "platform/remote/host.h"

#include <dlfcn.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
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
// marker arrives that work has run, and `done` runs before any later message. Work the program
// held back for a handler further up the stack is waited for through the settle gate.
class RemoteLibrary::HostState final : public dra::EventHandler,
                                       public std::enable_shared_from_this<RemoteLibrary::HostState> {
 public:
  static constexpr uint32_t kMarker = 0x27F0;  // private to this object's handle

  HostState(Handle clientWindow, std::shared_ptr<SettleGate> gate)
      : client(clientWindow), gate_(std::move(gate)), marker_(CreateHandle()) {}

  int Settle(void (*done)(void*), void* arg) {
    uint64_t seq = 0;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (aborted_) return 0;
      seq = ++posted_;
      pending_ = seq;
      done_ = done;
      arg_ = arg;
    }
    std::unique_lock<std::mutex> l(mu_);
    if (!dra::PostMessage(marker_, kMarker, seq, 0)) {
      pending_ = 0;
      return 0;
    }
    cv_.wait(l, [&] { return handled_ >= seq || aborted_; });
    if (handled_ >= seq) return 1;
    pending_ = 0;
    return 0;
  }

  // The library is being stopped: no Settle waits any longer, and no `done` runs after it.
  void Abort() {
    std::lock_guard<std::mutex> l(mu_);
    aborted_ = true;
    pending_ = 0;
    cv_.notify_all();
  }

  int64_t WindowProc(const dra::Msg& m) override {
    if (m.message != kMarker) return EventHandler::WindowProc(m);
    const uint64_t seq = m.wParam;
    if (gate_ && *gate_) {
      // The state may be gone (the library stopped) before the gate runs the completion.
      (*gate_)([self = weak_from_this(), seq] {
        if (const std::shared_ptr<HostState> s = self.lock()) s->Complete(seq);
      });
    } else {
      Complete(seq);
    }
    return 0;
  }

  const Handle client;

 private:
  void Complete(uint64_t seq) {
    std::lock_guard<std::mutex> l(mu_);
    if (!aborted_ && pending_ != 0 && seq == pending_) {
      pending_ = 0;
      if (done_) done_(arg_);
      handled_ = seq;
      cv_.notify_all();
    }
  }

  const std::shared_ptr<SettleGate> gate_;
  const Handle marker_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t posted_ = 0, handled_ = 0, pending_ = 0;
  bool aborted_ = false;
  void (*done_)(void*) = nullptr;
  void* arg_ = nullptr;
};

namespace {

Handle ClientOf(void* context) { return static_cast<RemoteLibrary::HostState*>(context)->client; }

int HostSettle(void* context, void (*done)(void*), void* arg) {
  return static_cast<RemoteLibrary::HostState*>(context)->Settle(done, arg);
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
  state_.reset();
}

void RemoteLibrary::SetSettleGate(SettleGate gate) { *gate_ = std::move(gate); }

std::string RemoteLibrary::SocketPath() const {
  if (module_ == nullptr) return "";
  using PathFn = const char* (*)();
  const auto fn = Symbol<PathFn>(module_, "RemoteSocketPath");
  return fn ? fn() : "";
}

}  // namespace dra::remote
