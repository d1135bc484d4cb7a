// A client program of DRA-USB for the protocol tests, and a second instance. Usage:
//   client_standin client DUMPFILE   a client driven by lines on stdin (below); every frame
//                                    record it is told of is copied to DUMPFILE
//   client_standin server            an instance: claims a slot once stdin says "go", prints
//                                    "slot N", holds it until stdin ends
// Client lines: "open", "table", "subscribe", "cmd N", "load TEXT", "loadraw N", "energy V",
// "energyraw N", "kind K", "hang MS", "close", "quit". Each prints one answer line. Notices
// print "frame BYTES", "notice W L" and "energy V CB" as they arrive. Ends itself after 150 s.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/shell/remote/clientrecord.h"
#include "app/shell/remote/clientserver.h"
#include "platform/base/handler.h"
#include "platform/base/ipc_seam.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/bits.h"
#include "platform/ipc/directory.h"
#include "platform/ipc/messages.h"
#include "platform/ipc/named.h"

using namespace dra;
using namespace dra::client;

namespace {

void Say(const std::string& line) {
  std::string s = line + "\n";
  if (::write(1, s.data(), s.size()) < 0) std::_Exit(4);
}

class Window : public EventHandler {
 public:
  std::function<int64_t(const Msg&)> onMessage;
  int64_t WindowProc(const Msg& m) override { return onMessage ? onMessage(m) : 0; }
};

// Reads lines from stdin through the queue's wait sources and hands each to `onLine`.
class StdinLines {
 public:
  explicit StdinLines(std::function<void(const std::string&)> onLine) : onLine_(std::move(onLine)) {
    id_ = AddWaitSource(0, [this] { Read(); });
  }
  ~StdinLines() { RemoveWaitSource(id_); }

 private:
  void Read() {
    char buf[512];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) {
      RemoveWaitSource(id_);
      PostQuitMessage(0);
      return;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      onLine_(line);
    }
  }
  std::function<void(const std::string&)> onLine_;
  std::string pending_;
  int id_ = 0;
};

struct Client {
  std::string dumpFile;
  uint32_t msg = 0;
  Handle server = 0;
  Handle self = 0;
  int slot = 0;
  std::string recordName;
  int loadReply = 0;
  int hangMs = 0;

  uint32_t* Table(ipc::MappedView& view) {
    ipc::SharedMemory t = ipc::SharedMemory::Open(kInstanceTableName, ipc::Access::ReadWrite);
    view = t.Map();
    return view.valid() && view.size() >= kInstanceTableSize ? static_cast<uint32_t*>(view.data()) : nullptr;
  }

  std::string Open() {
    msg = ipc::RegisterMessage(kClientMessageName);
    if (!msg) return "open 1";
    ipc::MappedView view;
    uint32_t* words = Table(view);
    if (!words) return "open -1";
    const uint32_t free = ipc::LoadWord(words[0]) & ~ipc::LoadWord(words[1]);
    int n = 1;
    while (n < 32 && !(free & (1u << n))) ++n;
    if (n == 32 || !ipc::ClaimBit(words[1], static_cast<unsigned>(n))) return "open -1";
    slot = n;
    server = ipc::LoadWord(words[4 * n]);
    recordName = FrameRecordName(n);
    return "open " + std::to_string(n) + " " + std::to_string(Subscribe());
  }

  int64_t Subscribe() { return SendMessage(server, msg, 0, self); }

  std::string TableLine() {
    ipc::MappedView view;
    uint32_t* w = Table(view);
    if (!w) return "table none";
    std::ostringstream o;
    o << "table " << ipc::LoadWord(w[0]) << " " << ipc::LoadWord(w[1]);
    for (int k = 0; k < 4; ++k) o << " " << ipc::LoadWord(w[4 * slot + k]);
    return o.str();
  }

  std::string Copy(uint64_t kind, const void* data, uint32_t size, const char* what) {
    loadReply = 0;
    CopyData cd;
    cd.cbData = size;
    cd.lpData = data;
    int64_t r = SendMessage(server, WM_COPYDATA, kind, static_cast<int64_t>(reinterpret_cast<std::intptr_t>(&cd)));
    return std::string(what) + " " + std::to_string(r) + " " + std::to_string(loadReply);
  }

  std::string Line(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "open") return Open();
    if (verb == "table") return TableLine();
    if (verb == "subscribe") return "subscribe " + std::to_string(Subscribe());
    if (verb == "cmd") {
      unsigned n = 0;
      in >> n;
      return "cmd " + std::to_string(SendMessage(server, n, n, 0));
    }
    if (verb == "load") {
      std::string text;
      std::getline(in >> std::ws, text);
      return Copy(COPYDATA_LOAD_CONFIG, text.c_str(), static_cast<uint32_t>(text.size() + 1), "copy");
    }
    if (verb == "loadraw" || verb == "energyraw") {
      std::size_t n = 0;
      in >> n;
      std::vector<char> bytes(n, 'x');
      return Copy(verb == "loadraw" ? COPYDATA_LOAD_CONFIG : COPYDATA_SET_ENERGY, bytes.data(),
                  static_cast<uint32_t>(n), "copy");
    }
    if (verb == "energy" || verb == "kind") {
      double v = 0;
      uint64_t kind = COPYDATA_SET_ENERGY;
      if (verb == "kind") in >> kind;
      else in >> v;
      return Copy(kind, &v, sizeof v, "copy");
    }
    if (verb == "hang") {
      in >> hangMs;
      return "hang";
    }
    if (verb == "close") {
      ipc::MappedView view;
      if (uint32_t* w = Table(view); w && slot) ipc::ReleaseBit(w[1], static_cast<unsigned>(slot));
      return "close";
    }
    if (verb == "quit") {
      PostQuitMessage(0);
      return "quit";
    }
    return "unknown";
  }

  // Copies the record the server announced, checking every size against the mapping.
  std::string ReadFrame() {
    ipc::SharedMemory m = ipc::SharedMemory::Open(recordName, ipc::Access::ReadOnly);
    ipc::MappedView v = m.Map();
    if (!v.valid() || v.size() < kRecordHeaderBytes) return "frame none";
    const auto* bytes = static_cast<const uint8_t*>(v.data());
    DRAFrameRecordHeader head;
    std::memcpy(&head, bytes, sizeof head);
    const uint64_t dib = kRecordHeaderBytes + static_cast<uint64_t>(static_cast<uint32_t>(head.PixelBytes));
    if (head.PixelBytes < 0 || dib + kBitmapInfoBytes > v.size()) return "frame bad";
    FrameBitmapInfoHeader info;
    std::memcpy(&info, bytes + dib, sizeof info);
    const uint64_t end = dib + kBitmapInfoBytes + kColorTableBytes + info.biSizeImage + kRecordTailBytes;
    if (end > v.size()) return "frame bad";
    FILE* f = std::fopen(dumpFile.c_str(), "wb");
    if (!f) return "frame nofile";
    const bool ok = std::fwrite(bytes, 1, end, f) == end;
    std::fclose(f);
    return ok ? "frame " + std::to_string(end) : "frame nofile";
  }

  int64_t OnMessage(const Msg& m) {
    if (msg && m.message == msg) {
      if (m.wParam == NOTIFY_FRAME_READY || m.wParam == NOTIFY_FRAME_HOLD) {
        if (hangMs) {
          std::this_thread::sleep_for(std::chrono::milliseconds(hangMs));
          hangMs = 0;
          Say("woke");
          return 0;
        }
        Say(ReadFrame());
        return 0;
      }
      if (m.wParam == NOTIFY_LOAD_CONFIG_RESULT) loadReply = static_cast<int>(m.lParam);
      Say("notice " + std::to_string(m.wParam) + " " + std::to_string(m.lParam));
      return 0;
    }
    if (m.message == WM_COPYDATA) {
      const auto* cd = reinterpret_cast<const CopyData*>(static_cast<std::intptr_t>(m.lParam));
      double v = 0;
      if (cd->cbData >= sizeof v) std::memcpy(&v, cd->lpData, sizeof v);
      std::ostringstream o;
      o << "energy " << v << " " << cd->cbData << " " << m.wParam;
      Say(o.str());
      return 1;
    }
    return 0;
  }
};

// Joins the user's programs; says why not when that fails.
std::unique_ptr<ipc::Attachment> Attach() {
  std::string why;
  auto attachment = ipc::Attach(&why);
  if (!attachment) Say("error " + why);
  return attachment;
}

int RunClient(const char* dumpFile) {
  auto attachment = Attach();
  if (!attachment) return 2;
  Client c;
  c.dumpFile = dumpFile;
  Window w;
  w.onMessage = [&](const Msg& m) { return c.OnMessage(m); };
  c.self = w.CreateHandle();
  StdinLines lines([&](const std::string& line) { Say(c.Line(line)); });
  Say("ready " + std::to_string(c.self));
  MessageQueue::Current().Run();
  return 0;
}

int RunServer() {
  auto attachment = Attach();
  if (!attachment) return 2;
  Window frame;
  Handle self = frame.CreateHandle();
  TClientServer server(TClientServer::Links{});
  Say("ready " + std::to_string(self));
  StdinLines lines([&](const std::string& line) {
    if (line == "go") Say(server.ClaimSlot(self) ? "slot " + std::to_string(server.Slot()) : "slot 0");
  });
  MessageQueue::Current().Run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::alarm(150);  // as long as the tests' own watchdog
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "client" && argc == 3) return RunClient(argv[2]);
  if (mode == "server" && argc == 2) return RunServer();
  std::fprintf(stderr, "usage: client_standin client DUMPFILE | server\n");
  return 1;
}
