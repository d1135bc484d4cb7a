// A stand-in for the pyroelectric camera's console program, for the tests of the console link.
// It registers the console's window, provides the command block "TIIICommand" and the frame
// block "Thermi3_1" and answers as the console does:
//   1326 identify: the camera's serial number (0: no camera), factory block in the command block
//   1334 select serial: 1 and notification 1334 (serial, tab 1) when the serial is one of its
//        cameras, else 0
//   1328 start / 1329 stop: frames every 20 ms: pixel (r, c) = 124 r + c - 5000, console header
//        Status 2 and CalibrateAverage 77 (big-endian), then notification 1326 with tab 1
//   1327 calibrate: notification 1341; 1339 serial list: the list text in the command block
//   1336 setup file: prints "setup NAME"; 1330 close
// Options: --serial N (the camera), --list TEXT, --trigger N (the console header's trigger
// method, 0 by default), --garbage (blocks too small for their records),
// --exit-on-start (the console dies when asked to start). Prints "ready" once it can be found;
// ends when its input closes or after 60 s.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/base/handler.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/directory.h"
#include "platform/ipc/named.h"

using namespace dra;

namespace {

void Say(const std::string& line) {
  const std::string s = line + "\n";
  if (::write(1, s.data(), s.size()) < 0) std::_Exit(4);
}

void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Console : EventHandler {
  int serial = 1234;
  std::string list = "1234,5678";
  bool exitOnStart = false;
  uint32_t trigger = 0;  // the console header's trigger method (byte 20)
  Handle client = 0;
  ipc::MappedView commandView, framesView;
  uint8_t* cmd = nullptr;  // where the records go: the blocks, or room of our own
  uint8_t* frm = nullptr;

  void Factory() {
    uint8_t* f = cmd;
    std::memset(f, 0, 256);
    f[6] = 0x12, f[7] = 0x34;  // big-endian 0x1234
    PutLe32(f + 226, 50);
    PutLe32(f + 230, 60);
    f[238] = 1;
  }
  void Frame() {
    uint8_t* b = frm;
    for (int r = 0; r < 124; ++r)
      for (int c = 0; c < 124; ++c) {
        const int16_t v = static_cast<int16_t>(124 * r + c - 5000);
        std::memcpy(b + 2 * (124 * r + c), &v, 2);
      }
    std::memset(b + 30752, 0, 256);
    PutBe32(b + 30752 + 12, 2);
    PutBe32(b + 30752 + 20, trigger);
    PutBe32(b + 30752 + 84, 77);
    std::memcpy(b + 31008, cmd, 256);
    PostMessage(client, 1326, 0, 1);
  }
  int64_t WindowProc(const Msg& m) override {
    switch (m.message) {
      case 1326:
        if (serial) Factory();
        return serial;
      case 1334:
        if (std::to_string(m.lParam) == list.substr(0, list.find(',')) || m.lParam == serial) {
          Factory();
          PostMessage(static_cast<Handle>(m.wParam), 1334, static_cast<uint64_t>(m.lParam), 1);
          return 1;
        }
        return 0;
      case 1328:
        if (exitOnStart) std::_Exit(0);
        client = static_cast<Handle>(m.wParam);
        SetTimer(GetHandle(), 1, 20);
        return 0;
      case 1329:
      case 1330:
        KillTimer(GetHandle(), 1);
        return 0;
      case 1327:
        PostMessage(static_cast<Handle>(m.wParam), 1341, 0, 0);
        return 0;
      case 1339:
        std::snprintf(reinterpret_cast<char*>(cmd), 1024, "%s", list.c_str());
        return 0;
      case 1336:
        Say("setup " + std::string(reinterpret_cast<const char*>(cmd), strnlen(reinterpret_cast<const char*>(cmd), 1024)));
        return 0;
      case WM_TIMER:
        if (client) Frame();
        return 0;
    }
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  Console console;
  bool garbage = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--serial" && i + 1 < argc) console.serial = std::atoi(argv[++i]);
    else if (a == "--list" && i + 1 < argc) console.list = argv[++i];
    else if (a == "--garbage") garbage = true;
    else if (a == "--exit-on-start") console.exitOnStart = true;
    else if (a == "--trigger" && i + 1 < argc) console.trigger = static_cast<uint32_t>(std::atoi(argv[++i]));
  }
  std::string why;
  auto attachment = ipc::Attach(&why);
  if (!attachment) {
    Say("error " + why);
    return 2;
  }
  bool existed = false;
  ipc::SharedMemory command = ipc::SharedMemory::CreateOrOpen("TIIICommand", garbage ? 16 : 1024, &existed);
  ipc::SharedMemory frames = ipc::SharedMemory::CreateOrOpen("Thermi3_1", garbage ? 64 : 31744, &existed);
  // With --garbage the blocks handed out are too small for their records: the records are
  // written into room of our own instead.
  static uint8_t spare[2][31744];
  console.commandView = command.Map();
  console.framesView = frames.Map();
  console.cmd = garbage || !console.commandView.valid() ? spare[0] : static_cast<uint8_t*>(console.commandView.data());
  console.frm = garbage || !console.framesView.valid() ? spare[1] : static_cast<uint8_t*>(console.framesView.data());
  const Handle self = console.CreateHandle();
  if (!ipc::RegisterWindow(self, "TLogoAppForm", "Thermivo III Control Console")) {
    Say("error register");
    return 2;
  }
  Say("ready");
  // Ends when the test closes our input, or after a minute.
  std::thread([] {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    std::_Exit(0);
  }).detach();
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::_Exit(0);
  }).detach();
  MessageQueue::Current().Run();
  return 0;
}
