// Shared helpers of the frame tests: an in-memory host with a small frame store, and writers of
// data files built byte by byte in the test (independent of the code under test).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app/engine/frames/framebuf.h"
#include "app/engine/settings/cfgheader.h"
#include "platform/testing/testenv.h"

namespace frames_test {

// A host with a 640 x 480 sensor, 12-bit camera and `frames` numbered frames.
inline std::unique_ptr<TFrameHostBase> MakeHost(int frames = 6) {
  auto host = std::make_unique<TFrameHostBase>();
  host->camera.NumberFrames = frames;
  host->camera.PixelBits = 12;
  return host;
}

// A header for a w x h capture of the host's camera.
inline DRAHeader MakeHeader(TFrameHostBase& host, int w, int h) {
  DRAHeader hd{};
  std::memcpy(hd.HeaderVersion, "u4.00", 6);
  hd.Date = {2008, 11, 12};
  hd.Time = {30, 14, 25, 5};
  hd.Camera = host.camera;
  hd.CameraSpecial = host.cameraSpecial;
  hd.Capture = host.capture;
  hd.Capture.CaptureSize = {w, h};
  const int bits = hd.Camera.PixelBits < 0 ? -hd.Camera.PixelBits : hd.Camera.PixelBits;
  hd.PixelBitsFraction = 15 - bits;
  return hd;
}

// The header slot for a header: the built-in header text padded with spaces to 16384 bytes.
inline std::string Slot(const DRAHeader& h) {
  std::string text = TConfigHeaderCodec().WriteHeaderText(h);
  text.resize(16384, ' ');
  return text;
}

// Little-endian pixels of a w x h record, value f(x, y).
inline std::string Pixels(int w, int h, const std::function<int(int, int)>& f) {
  std::string out;
  out.reserve(static_cast<std::size_t>(w) * h * 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(f(x, y)));
      out.push_back(static_cast<char>(v & 0xff));
      out.push_back(static_cast<char>(v >> 8));
    }
  return out;
}

// One record with pixels value = base + x + 10 * y.
inline std::string Record(TFrameHostBase& host, int w, int h, int base, int flags = 0) {
  DRAHeader hd = MakeHeader(host, w, h);
  hd.Flags = flags;
  return Slot(hd) + Pixels(w, h, [base](int x, int y) { return base + x + 10 * y; });
}

inline std::string TempPath(const std::string& name) { return dra::testing::MakeTempDir() + "/" + name; }

}  // namespace frames_test
