#include "platform/remote/host.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "platform/base/ipc_seam.h"
#include "platform/base/queue.h"
#include "platform/ipc/runtime.h"
#include "platform/ipc/unnamed.h"
#include "platform/remote/remote_api.h"

namespace dra::remote {

namespace {

Handle ClientOf(void* context) { return static_cast<Handle>(reinterpret_cast<uintptr_t>(context)); }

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
  DraRemoteHost host{};
  host.version = DRA_REMOTE_API_VERSION;
  host.client = client;
  host.context = reinterpret_cast<void*>(static_cast<uintptr_t>(client));
  host.Send = &HostSend;
  host.Post = &HostPost;
  host.CreateMapping = &HostCreateMapping;
  host.CloseMapping = &HostCloseMapping;
  host.socketFolder = folder_.c_str();
  host.tcpPort = tcpPort;
  host.Log = &HostLog;
  if (init(&host) != 0) {
    dlclose(module);
    return false;
  }
  module_ = module;
  client_ = client;
  return true;
}

void RemoteLibrary::Unload() {
  if (module_ == nullptr) return;
  const int done = Symbol<DraStopRemoteFn>(module_, "StopRemote")();
  // The dispatcher may be waiting for this thread to handle its command: serve it.
  while (done >= 0 && dra::WaitReadable(done, 1000) != dra::WaitResult::Readable) {
  }
  Symbol<DraFinishRemoteFn>(module_, "FinishRemote")();
  dlclose(module_);
  module_ = nullptr;
}

std::string RemoteLibrary::SocketPath() const {
  if (module_ == nullptr) return "";
  using PathFn = const char* (*)();
  const auto fn = Symbol<PathFn>(module_, "RemoteSocketPath");
  return fn ? fn() : "";
}

}  // namespace dra::remote
