// The computations' view of a frame of the frame store.
//
// Header only, so that the computations library does not depend on the frame store; whoever
// includes it (the configuration hub, tools) links the frame store.
#pragma once

#include <algorithm>
#include <cstdlib>

#include "app/engine/compute/compute_core.h"
#include "app/engine/frames/framebuf.h"

// The view of a frame that holds data, limited to its header's capture area and to the frame's
// allocation; false (view untouched) for a frame without data or without rows.
inline bool ComputeFrameView(TFrame<short>* frame, dra::compute::FrameView& view, DRAHeader& header) {
  if (!frame || !frame->HasBlock() || !frame->header || !frame->p || frame->Rows <= 0 || frame->Cols <= 0)
    return false;
  header = *frame->header;
  view.pixels = frame->p[0];
  view.stride = frame->Rows > 1 ? frame->p[1] - frame->p[0] : frame->Cols;
  // Header fields are packed: copy them before std::clamp binds references.
  view.width = std::clamp(int{header.Capture.CaptureSize.x}, 0, frame->Cols);
  view.height = std::clamp(int{header.Capture.CaptureSize.y}, 0, frame->Rows);
  view.fractionBits = std::clamp(int{header.PixelBitsFraction}, 0, 15);
  view.pixelBits = std::clamp(std::abs(int{header.Camera.PixelBits}) & 31, 1, 16);
  return true;
}

inline bool ComputeFrameView(TFrameBuffer& store, int frameNumber, dra::compute::FrameView& view,
                             DRAHeader& header) {
  return ComputeFrameView(store.GetFramePtr(frameNumber), view, header);
}
