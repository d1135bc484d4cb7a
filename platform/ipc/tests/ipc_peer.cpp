// A second program for the multi-process tests. Usage:
//   ipc_peer serve CLASS TITLE        serve one window; prints "ready HANDLE". With
//                                     IPC_PEER_PAUSE_AT_BIND=1 it first prints "bound TOKEN"
//                                     once its socket is bound and waits for stdin to end
//   ipc_peer send HANDLE W L          sends peer::kEcho(W, L) to HANDLE; prints the result
//   ipc_peer message post|send HANDLE MSG W L
//                                     posts (prints 1 or 0) or sends (prints the result and
//                                     whether it was delivered) message MSG to HANDLE
//   ipc_peer register NAME            prints the registered number of NAME
//   ipc_peer hold-shm NAME SIZE       creates or opens NAME, fills byte 0 and the last byte
//                                     with 0xA5; prints "ready EXISTED"; holds until stdin ends
//   ipc_peer hold-mutex NAME          likewise for a named mutex
//   ipc_peer claim NAME ID ROUNDS     races on the slot mask of table NAME (see below)
// Every mode ends itself after 30 s, so a broken test never leaves it behind.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/ipc/bits.h"
#include "platform/ipc/directory.h"
#include "platform/ipc/handles.h"
#include "platform/ipc/local_host.h"
#include "platform/ipc/messages.h"
#include "platform/ipc/named.h"
#include "platform/ipc/tests/peer_protocol.h"

using namespace dra;
using namespace dra::ipc;

namespace {

void Say(const std::string& line) {
  std::string s = line + "\n";
  if (::write(1, s.data(), s.size()) < 0) std::_Exit(4);
}

void WaitForStdinEnd() {
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

int Serve(const char* cls, const char* title) {
  LocalHost host;
  std::string why;
  if (const char* pause = std::getenv("IPC_PEER_PAUSE_AT_BIND"); pause && std::string(pause) == "1") {
    SetEndpointStartHook([] {
      Say("bound " + std::to_string(ProcessToken()));
      WaitForStdinEnd();
    });
  }
  auto ep = Endpoint::Start(host, &why);
  if (!ep) {
    Say("error " + why);
    return 2;
  }
  bool quit = false;
  int64_t expected = 0;
  bool outOfOrder = false;
  int64_t crossResult = -1;
  Handle self = 0;
  self = host.AddWindow([&](const Msg& m) -> int64_t {
    switch (m.message) {
      case peer::kEcho:
        return static_cast<int64_t>(m.wParam) + m.lParam;
      case peer::kCopyDataBack: {
        double energy = peer::kEnergy;
        CopyData cd;
        cd.dwData = peer::kDwData;
        cd.cbData = sizeof energy;
        cd.lpData = &energy;
        Msg out{static_cast<Handle>(m.lParam), WM_COPYDATA, 5,
                static_cast<int64_t>(reinterpret_cast<std::intptr_t>(&cd))};
        return RemoteSend(host, out) + 1000;
      }
      case peer::kSendTo:
        return RemoteSend(host, Msg{static_cast<Handle>(m.lParam), peer::kEcho, m.wParam, 1});
      case peer::kPostThenSend:
        RemotePost(Msg{static_cast<Handle>(m.lParam), peer::kMarked, 0, 0});
        return RemoteSend(host, Msg{static_cast<Handle>(m.lParam), peer::kProbe, 0, 0});
      case peer::kOrdered:
        if (static_cast<int64_t>(m.wParam) == expected) ++expected;
        else outOfOrder = true;
        return 0;
      case peer::kReport:
        return outOfOrder ? -1 : expected;
      case peer::kDie:
        std::_Exit(3);
      case peer::kStartCrossing:
        crossResult = RemoteSend(host, Msg{static_cast<Handle>(m.lParam), peer::kEcho, m.wParam, 0});
        return 0;
      case peer::kCrossResult:
        return crossResult;
      case peer::kQuit:
        quit = true;
        return 1;
      case WM_COPYDATA: {
        const auto* cd = reinterpret_cast<const CopyData*>(static_cast<std::intptr_t>(m.lParam));
        int64_t sum = 0;
        for (uint32_t i = 0; i < cd->cbData; ++i) sum += static_cast<const uint8_t*>(cd->lpData)[i];
        return (static_cast<int64_t>(cd->cbData) << 32) + sum;
      }
      default:
        return 0;
    }
  });
  if (!self || !RegisterWindow(self, cls, title)) {
    Say("error no window");
    return 2;
  }
  Say("ready " + std::to_string(self));
  while (!quit) host.Pump(50);
  UnregisterWindow(self);
  return 0;
}

int HoldShm(const char* name, std::size_t size) {
  bool existed = false;
  SharedMemory m = SharedMemory::CreateOrOpen(name, size, &existed);
  MappedView v = m.Map();
  if (!v.valid()) {
    Say("error");
    return 2;
  }
  auto* p = static_cast<unsigned char*>(v.data());
  p[0] = 0xA5;
  p[v.size() - 1] = 0xA5;
  Say(std::string("ready ") + (existed ? "1" : "0"));
  WaitForStdinEnd();
  return 0;
}

int HoldMutex(const char* name) {
  bool existed = false;
  NamedMutex m = NamedMutex::CreateOrOpen(name, &existed);
  if (!m.valid()) {
    Say("error");
    return 2;
  }
  Say(std::string("ready ") + (existed ? "1" : "0"));
  WaitForStdinEnd();
  return 0;
}

// The table: word 0 the slot mask, word 2 the start signal; entry n (byte 16 n) holds the
// id of the claimer while it owns slot n. Claiming a slot another claimer holds would
// show as a non-zero id found there.
int Claim(const char* name, uint32_t id, int rounds) {
  SharedMemory m = SharedMemory::Open(name, Access::ReadWrite);
  MappedView v = m.Map();
  if (!v.valid() || v.size() < 1024) {
    Say("error");
    return 2;
  }
  auto* words = static_cast<uint32_t*>(v.data());
  Say("ready");
  while (LoadWord(words[2]) == 0) {
  }
  int collisions = 0, claims = 0;
  for (int r = 0; r < rounds; ++r) {
    int slot = ClaimLowestClear(words[0], 1, 31);
    if (slot < 0) continue;
    ++claims;
    uint32_t& owner = words[4 * slot];
    if (std::atomic_ref<uint32_t>(owner).exchange(id) != 0) ++collisions;
    if (std::atomic_ref<uint32_t>(owner).exchange(0) != id) ++collisions;
    ReleaseBit(words[0], static_cast<unsigned>(slot));
  }
  Say("done " + std::to_string(collisions) + " " + std::to_string(claims));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::alarm(30);
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 4) return Serve(argv[2], argv[3]);
  if (mode == "send" && argc == 5) {
    LocalHost host;
    Msg m{static_cast<Handle>(std::strtoul(argv[2], nullptr, 10)), peer::kEcho,
          std::strtoull(argv[3], nullptr, 10), std::strtoll(argv[4], nullptr, 10)};
    Say(std::to_string(RemoteSend(host, m)));
    return 0;
  }
  if (mode == "message" && argc == 7) {
    Msg m{static_cast<Handle>(std::strtoul(argv[3], nullptr, 0)),
          static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0)), std::strtoull(argv[5], nullptr, 0),
          std::strtoll(argv[6], nullptr, 0)};
    if (std::string(argv[2]) == "post") {
      Say(RemotePost(m) ? "1" : "0");
      return 0;
    }
    LocalHost host;
    bool delivered = false;
    const int64_t r = RemoteSend(host, m, 10000, &delivered);
    Say(std::to_string(r) + (delivered ? " delivered" : " lost"));
    return 0;
  }
  if (mode == "register" && argc == 3) {
    Say(std::to_string(RegisterMessage(argv[2])));
    return 0;
  }
  if (mode == "hold-shm" && argc == 4) return HoldShm(argv[2], std::strtoul(argv[3], nullptr, 10));
  if (mode == "hold-mutex" && argc == 3) return HoldMutex(argv[2]);
  if (mode == "claim" && argc == 5)
    return Claim(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)), std::atoi(argv[4]));
  std::fprintf(stderr, "usage: ipc_peer MODE ARGS\n");
  return 1;
}
