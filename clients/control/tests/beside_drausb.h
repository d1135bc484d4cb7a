// Test support for the client programs beside DRA-USB: a test joined to the user's programs
// under a watchdog, with its own folder, a 640 x 480 12-bit configuration and a simulated
// camera (a Gaussian beam at column 400, row 200 of the sensor, 1/e^2 radii 60 x 40).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/tests/program/program_env.h"
#include "clients/protocol/clientproto.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/bits.h"
#include "platform/ipc/named.h"
#include "platform/ipc/tests/peer_process.h"
#include "platform/registry/registry.h"

namespace clienttest {

// A word of the instance table (0 when there is none).
inline std::uint32_t TableWord(std::size_t word) {
  using namespace dra::client;
  dra::ipc::SharedMemory m = dra::ipc::SharedMemory::Open(kInstanceTableName, dra::ipc::Access::ReadOnly);
  dra::ipc::MappedView v = m.Map();
  if (!v.valid() || v.size() < kInstanceTableSize) return 0;
  return dra::ipc::LoadWord(static_cast<std::uint32_t*>(v.data())[word]);
}
// Its InUse word: a bit for each instance a client has claimed.
inline std::uint32_t InUse() { return TableWord(dra::client::kInUseWord); }
// Its Available word: a bit for each instance that has published its slot.
inline std::uint32_t Available() { return TableWord(dra::client::kAvailableWord); }

class BesideDraUsb : public ::testing::Test {
 protected:
  // `camera`: further lines of the simulated camera (rate, noise, jitter).
  void Prepare(const char* name, const std::string& camera) {
    ipctest::ArmWatchdog(250);
    std::string why;
    link_ = dra::ipc::Attach(&why);
    ASSERT_NE(link_, nullptr) << why;
    dir_ = dra::testing::MakeTempDir(name);
    dra::UserRegistry().SetString(shelltest::kProductKey, "Config", shelltest::WriteConfig(dir_, 640, 480, 12));
    env_ = shelltest::ProgramEnv(dra::testing::WriteFile(
        dir_ + "/sim.txt",
        "[camera]\nserial = 401\nmodel = 384\nsensor = 640 x 480\nbits = 12\nbeam = gauss\ncenter = 400, 200\n"
        "radius = 60, 40\n" + camera));
  }
  void TearDown() override { ipctest::DisarmWatchdog(); }
  // Whether `count` instances serve clients. An instance takes clients once its slot is in the
  // instance table, which it writes at the end of its start, a little after its window shows
  // (seconds after, for a sanitized DRA-USB on a loaded runner): a client that opens between the
  // two finds no instance.
  bool Serving(std::size_t count) {
    return shelltest::FrameWindows(count).size() == count &&
           shelltest::WaitFor([&] { return static_cast<std::size_t>(__builtin_popcount(Available())) == count; });
  }
  // Stops the run of the one instance and closes it (a running instance would ask first).
  void StopAndClose(shelltest::Program& program) {
    const dra::Handle frame = shelltest::FrameWindows(1).at(0);
    dra::SendMessage(frame, dra::client::CC_CLIENT_STOP, dra::client::CC_CLIENT_STOP, 0);
    EXPECT_TRUE(dra::PostMessage(frame, dra::WM_CLOSE, 0, 0));
    EXPECT_EQ(program.WaitForEnd(), 0);
  }

  std::unique_ptr<dra::ipc::Attachment> link_;
  std::string dir_;
  std::vector<std::string> env_;
};

}  // namespace clienttest
