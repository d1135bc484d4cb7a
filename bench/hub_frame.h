// Benchmarks that work on a stored frame: one 12-bit frame of w x h in a new frame store of
// `hub` (the camera's window and format set to the frame, the store handed to the hub, frame 1
// filled with a fixed pattern). The caller keeps the store and hands the hub nullptr before
// the store goes.
#pragma once

#include <memory>

#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"

namespace bench {

inline std::unique_ptr<TFrameBuffer> OneFrameStore(TConfig& hub, int w, int h) {
  DRACameraSpecialStruct special = hub.GetCameraSpecial();
  special.HorizontalStart = special.VerticalStart = 0;
  special.HorizontalSize = w;
  special.VerticalSize = h;
  hub.SetCameraSpecial(special);
  DRACameraStruct camera = hub.GetCamera();
  camera.Format.width = w;
  camera.Format.height = h;
  camera.PixelBits = 12;
  camera.NumberFrames = 1;
  camera.FramesNotSize = true;
  hub.SetCamera(camera, false, true);
  auto store = std::make_unique<TFrameBuffer>(&hub);
  hub.SetFrameBuffer(store.get());
  DRAHeader header = *store->GetInfo(1);
  header.Capture.CaptureSize = {w, h};
  store->SetFrameHeader(1, header);
  store->ValidateFrame(1, true);
  TFrame<short>* f = store->GetFramePtr(1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f->p[y][x] = static_cast<short>((x ^ y) & 0x7ff8);
  return store;
}

}  // namespace bench
