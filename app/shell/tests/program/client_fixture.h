// A running DRA-USB on the simulated camera and the stand-in client program (another process)
// that claims it, subscribes and reports what the instance tells its clients: the frames as
// they are shown ("frame ..."), the run state ("notice 3 0" stopped, "notice 3 1" running).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/remote/clientrecord.h"
#include "app/shell/tests/program/program_env.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/bits.h"
#include "platform/ipc/named.h"
#include "platform/ipc/tests/peer_process.h"
#include "platform/registry/registry.h"

namespace shelltest {

using namespace dra::client;
using ipctest::PeerProcess;

constexpr uint32_t kClientStart = 0x14B1, kClientStop = 0x14B2;

// The instance table as a test reads it: Available and InUse masks, entries by slot.
struct Table {
  uint32_t available = 0, inUse = 0;
  DRAAppEntry entry[32] = {};  // entry 0 holds the masks
};

inline bool ReadTable(Table* t) {
  dra::ipc::SharedMemory m = dra::ipc::SharedMemory::Open(kInstanceTableName, dra::ipc::Access::ReadOnly);
  dra::ipc::MappedView v = m.Map();
  if (!v.valid() || v.size() < kInstanceTableSize) return false;
  auto* words = static_cast<uint32_t*>(v.data());
  t->available = dra::ipc::LoadWord(words[0]);
  t->inUse = dra::ipc::LoadWord(words[1]);
  std::memcpy(t->entry, v.data(), sizeof t->entry);
  return true;
}

inline Table TableNow() {
  Table t;
  ReadTable(&t);
  return t;
}

class ClientOfProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ipctest::ArmWatchdog(150);
    std::string why;
    link_ = dra::ipc::Attach(&why);
    ASSERT_NE(link_, nullptr) << why;
    dir_ = dra::testing::MakeTempDir("client");
    dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir_, kW, kH, 12));
  }
  void TearDown() override { ipctest::DisarmWatchdog(); }

  // A simulated camera per serial: a Gaussian beam centred at (kCx, kCy) with 1/e^2 radii 60 x 40.
  std::vector<std::string> Env(const std::vector<int>& serials) {
    std::string text;
    for (int serial : serials)
      text += "[camera]\nserial = " + std::to_string(serial) + "\nmodel = 384\nsensor = 640 x 480\nbits = 12\n"
              "beam = gauss\ncenter = 400, 200\nradius = 60, 40\nrate = 200\nread_noise = 0.5\nshot_noise = 0\n";
    return ProgramEnv(dra::testing::WriteFile(dir_ + "/sim.txt", text));
  }

  // Lines of the client until one starts with `prefix` (others are kept in `skipped`); "" after
  // `ms` milliseconds (by default as long as only a hang takes).
  std::string Expect(PeerProcess& p, const std::string& prefix, int ms = ipctest::kEndLimitMs,
                     std::vector<std::string>* skipped = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      std::string line = p.ReadLine(100);
      if (line.rfind(prefix, 0) == 0) return line;
      if (!line.empty() && skipped) skipped->push_back(line);
    }
    return "";
  }
  std::string Ask(PeerProcess& p, const std::string& line, const std::string& prefix,
                  std::vector<std::string>* skipped = nullptr) {
    EXPECT_TRUE(p.WriteLine(line)) << line;
    return Expect(p, prefix, ipctest::kEndLimitMs, skipped);
  }
  // Reads lines until none has come for `quietMs`.
  void Drain(PeerProcess& p, int quietMs = 800) {
    while (!p.ReadLine(quietMs).empty()) {
    }
  }
  // Claims an instance and subscribes, retrying while no instance has published its slot yet.
  // Returns the slot (0 on failure) and the subscription's answer in *running.
  int Open(PeerProcess& p, int* running = nullptr) {
    for (int i = 0; i < 200; ++i) {
      std::istringstream in(Ask(p, "open", "open "));
      std::string word;
      int slot = -1, r = -1;
      in >> word >> slot >> r;
      if (slot > 0) {
        if (running) *running = r;
        return slot;
      }
      std::this_thread::sleep_for(50ms);
    }
    return 0;
  }
  PeerProcess& StartClient(std::unique_ptr<PeerProcess>& p, const std::string& dump) {
    p = std::make_unique<PeerProcess>(std::vector<std::string>{"client", dump});
    EXPECT_EQ(Expect(*p, "ready ").substr(0, 6), "ready ");
    return *p;
  }
  // Closes the instance's main window as another program would (with no run on: a running
  // instance asks first).
  void Close(Program& program, dra::Handle frame) {
    EXPECT_TRUE(dra::PostMessage(frame, dra::WM_CLOSE, 0, 0));
    EXPECT_EQ(program.WaitForEnd(), 0);
  }

  static constexpr int kW = 640, kH = 480;
  static constexpr double kCx = 400, kCy = 200;
  std::unique_ptr<dra::ipc::Attachment> link_;
  std::string dir_;
};

}  // namespace shelltest
