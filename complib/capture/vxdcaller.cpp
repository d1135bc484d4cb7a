#include "complib/capture/vxdcaller.h"

#include <cstdio>

namespace complib::capture {

namespace fg = dra::devices::fg;

std::string TVxDCaller::FriendlyName(int model, int serial) {
  char text[64];
  std::snprintf(text, sizeof text, "DRA-%3dPC   #%.4d", model, serial);
  return text;
}

TVxDCaller::TVxDCaller(const Source& source)
    // With simulated boards there is no device folder to look through.
    : Core(false, source.simulated.empty() ? source.devDir : std::string(), source.family),
      Simulated(source.simulated) {
  const fg::SystemFamily& f = Core.Family();
  bWin95 = f.bWin95;
  bWin98 = f.bWin98;
  bWinME = f.bWinME;
  bWinNT = f.bWinNT;
  bWin2000 = f.bWin2000;
  bWDM = f.bWDM;
  if (!bWDM) return;
  if (Simulated.empty()) {
    for (const fg::BoardInfo& b : Core.Boards()) {
      FrameGrabberDeviceName.push_back(b.path);
      FrameGrabberFriendlyName.push_back(FriendlyName(b.model, b.serial));
    }
    return;
  }
  // Simulated boards are asked who they are as a device would be.
  for (std::size_t i = 0; i < Simulated.size(); ++i) {
    fg::SimulatedBoard board(Simulated[i]);
    fg::IdentifyRecord in{}, out{};
    if (!board.Control(fg::kIoIdentify, &in, sizeof in, &out, sizeof out)) continue;
    FrameGrabberDeviceName.push_back("simulated:" + std::to_string(i + 1));
    FrameGrabberFriendlyName.push_back(FriendlyName(out.model, out.serial));
  }
}

TVxDCaller::~TVxDCaller() = default;

bool TVxDCaller::SelectFrameGrabber(int board) {
  if (SIMULATION) return true;
  if (Simulated.empty()) return Core.Select(board);
  if (Core.IsOpen()) {
    const uint8_t one = 1;
    Core.Call(fg::kIoShutDown, &one, 1, nullptr, 0);
    Core.Close();
  }
  if (board < 1 || board > static_cast<int>(Simulated.size())) return false;
  Core.Attach(std::make_unique<fg::SimulatedBoard>(Simulated[static_cast<std::size_t>(board - 1)]));
  return true;
}

bool TVxDCaller::VxDAPIInit(bool simulation) {
  SIMULATION = simulation;
  return Core.Init(simulation);
}

bool TVxDCaller::VxDAPICall(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize) {
  return Core.Call(code, in, inSize, out, outSize);
}

}  // namespace complib::capture
