// The server over the real configuration hub and frame store (the shell's wiring).
#include <gtest/gtest.h>

#include <cstring>

#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/tests/hub_fakes.h"
#include "app/shell/remote/clienthub.h"
#include "app/shell/remote/clientrecord.h"
#include "app/shell/remote/clientserver.h"
#include "platform/testing/testenv.h"

using namespace dra::client;

namespace {

class EnergyWindow : public dra::EventHandler {
 public:
  double energy = 0;
  uint64_t kind = 99;
  int64_t WindowProc(const dra::Msg& m) override {
    if (m.message != dra::WM_COPYDATA) return 0;
    const auto* cd = reinterpret_cast<const dra::CopyData*>(static_cast<std::intptr_t>(m.lParam));
    if (cd->cbData == sizeof energy) std::memcpy(&energy, cd->lpData, sizeof energy);
    kind = m.wParam;
    return 1;
  }
};

class ClientHub : public hubtest::HubStoreFixture {
 protected:
  void SetUp() override {
    HubStoreFixture::SetUp();
    MakeHubWithStore(4);
  }
};

TEST_F(ClientHub, EnergyFromAClientReachesTheHubAndComesBack) {
  DRA_ONE_THREAD_TEST();  // the hub and the client's records on the test's thread
  TConfigClientHub adapter(hub.get());
  TClientServer server(TClientServer::Links{&adapter, &adapter, nullptr, nullptr});
  EnergyWindow window;
  window.CreateHandle();
  server.SetupHalvickData(0, window.GetHandle());

  const double energy = 6.5;
  dra::CopyData block;
  block.cbData = sizeof energy;
  block.lpData = &energy;
  client.Call([&] { EXPECT_EQ(server.EvCopyData(COPYDATA_SET_ENERGY, &block), 1); });
  EXPECT_EQ(hubtest::Copy(hub->GetComputations().EnergyOfBeam), 6.5);
  EXPECT_EQ(client.Notices(), std::vector<uint32_t>{CC_UPDATE_COMPUTATIONS});

  EXPECT_EQ(server.CommandDrapc(CC_CLIENT_GET_ENERGY), 0);
  EXPECT_EQ(window.kind, COPYDATA_ENERGY_REPLY);
  EXPECT_EQ(window.energy, 6.5);
}

TEST_F(ClientHub, FramesAreTheStoresFrames) {
  DRA_ONE_THREAD_TEST();  // the hub and the client's records on the test's thread
  TConfigClientHub adapter(hub.get());
  store->ValidateFrame(2, true);
  bar.SetCurrentFrame(2);
  EXPECT_EQ(adapter.GetCurrentFrame(), 2);
  EXPECT_TRUE(adapter.ValidFrame(2));
  EXPECT_FALSE(adapter.ValidFrame(3));
  EXPECT_EQ(adapter.GetFramePtr(2), store->GetFramePtr(2));
  EXPECT_NE(adapter.GetFramePtr(2), nullptr);
  EXPECT_FALSE(adapter.IsRunning());
  adapter.ResetStatistics();  // no computations object: nothing to reset
}

}  // namespace
