#include "platform/ipc/base_link.h"

#include "platform/base/ipc_seam.h"
#include "platform/ipc/handles.h"

namespace dra::ipc {

namespace {

class QueueHost final : public Host {
 public:
  int64_t SendLocal(const Msg& m, bool* delivered) override { return dra::SendLocal(m, delivered); }
  bool PostLocal(const Msg& m) override { return dra::PostLocal(m); }
  int AddWaitSource(int fd, std::function<void()> onReadable) override {
    return dra::AddWaitSource(fd, std::move(onReadable));
  }
  void RemoveWaitSource(int id) override { dra::RemoveWaitSource(id); }
  WaitStatus WaitReadable(int fd, int timeoutMs) override {
    switch (dra::WaitReadable(fd, timeoutMs)) {
      case dra::WaitResult::Readable:
        return WaitStatus::Readable;
      case dra::WaitResult::Timeout:
        return WaitStatus::Timeout;
      default:
        return WaitStatus::Error;
    }
  }
};

class SharedAllocator final : public HandleAllocator {
 public:
  Handle Allocate() override { return AllocateHandle(); }
  void Release(Handle) override {}  // handles are never reused within a session
};

class Router final : public RemoteRouter {
 public:
  bool Post(const Msg& m) override { return RemotePost(m); }
  int64_t Send(const Msg& m) override { return RemoteSend(BaseHost(), m); }
};

// base keeps using an installed allocator or router after another thread has read it, even
// when the program detaches meanwhile: both live until the process ends (they hold no
// state, so a late call just does its work without the endpoint).
SharedAllocator& TheAllocator() {
  static SharedAllocator* allocator = new SharedAllocator;
  return *allocator;
}

Router& TheRouter() {
  static Router* router = new Router;
  return *router;
}

}  // namespace

Host& BaseHost() {
  static QueueHost* host = new QueueHost;  // used by late sends too (see above)
  return *host;
}

struct Attachment::State {
  std::unique_ptr<Endpoint> endpoint;
};

Attachment::~Attachment() {
  SetRemoteRouter(nullptr);
  SetHandleAllocator(nullptr);
  state_.reset();
}

std::unique_ptr<Attachment> Attach(std::string* why) {
  if (AllocateHandle() == 0) {
    if (why) *why = "the runtime folder cannot be used";
    return nullptr;
  }
  auto state = std::make_unique<Attachment::State>();
  state->endpoint = Endpoint::Start(BaseHost(), why);
  if (!state->endpoint) return nullptr;
  SetHandleAllocator(&TheAllocator());
  SetRemoteRouter(&TheRouter());
  std::unique_ptr<Attachment> a(new Attachment);
  a->state_ = std::move(state);
  return a;
}

}  // namespace dra::ipc
