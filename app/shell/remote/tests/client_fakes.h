// Doubles of what the client-protocol server asks of DRA-USB, with one frame that the record
// tests know byte for byte.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/engine/frames/framehost.h"
#include "app/shell/remote/clientlinks.h"

namespace clienttest {

using namespace dra::client;

class FakeHub : public TClientHub {
 public:
  bool running = false;
  bool runHolds = false;  // a Veltrim or gain run holds the user's settings
  bool restoreOk = true;
  std::vector<std::string> restored;
  DRAComputationsStruct comps{};
  int computationsSet = 0;
  DRACameraStruct camera{};
  DRAResultsStruct results{};
  DRAStatisticsStruct statistics{};
  DRAPassFailFlagStruct flags{};
  int resets = 0;

  bool IsRunning() override { return running; }
  bool RestoreConfig(const char* path) override {
    restored.emplace_back(path);
    return restoreOk;
  }
  DRAComputationsStruct GetComputations() override { return comps; }
  bool RunHoldsSettings() override { return runHolds; }
  void SetComputations(const DRAComputationsStruct& c) override {
    comps = c;
    ++computationsSet;
  }
  DRACameraStruct GetCamera() override { return camera; }
  // Origin 10 pixels left of the frame and 20 below its top, y upwards.
  TDblPoint FrameToOrigin(TDblPoint p) override { return TDblPoint(p.x + 10, 20 - p.y); }
  DRAResultsStruct GetResults() override { return results; }
  DRAStatisticsStruct GetStatistics() override { return statistics; }
  DRAPassFailFlagStruct GetPassFailFlag() override { return flags; }
  void ResetStatistics() override { ++resets; }
};

class FakeFrames : public TClientFrames {
 public:
  TFrameHostBase host;
  std::unique_ptr<TFrame<short>> frame;
  int number = 3;
  bool valid = true;

  FakeFrames(int rows, int cols) : frame(std::make_unique<TFrame<short>>(rows, cols, &host)) {}
  int GetCurrentFrame() override { return number; }
  bool ValidFrame(int n) override { return valid && n == number; }
  TFrame<short>* GetFramePtr(int n) override { return n == number ? frame.get() : nullptr; }
};

class FakeViews : public TClientViews {
 public:
  DRAResultsStruct latest{};
  bool haveView = true;
  TClientBitmap bitmap;
  DRAPoint cross{0, 0};
  TClientCursor cursor;

  DRAResultsStruct LatestResults() override { return latest; }
  bool ActiveBitmap(TClientBitmap* b) override {
    *b = bitmap;
    return haveView;
  }
  DRAPoint CrossHair() override { return cross; }
  TClientCursor CursorPosition() override { return cursor; }
};

class FakeCommands : public TClientCommands {
 public:
  std::vector<std::string> calls;
  std::int64_t startResult = 0;
  std::int64_t Start() override {
    calls.push_back("start");
    return startResult;
  }
  std::int64_t Stop() override {
    calls.push_back("stop");
    return 0;
  }
  std::int64_t Veltrim() override {
    calls.push_back("veltrim");
    return 0;
  }
};

// The known frame: 6 x 4 pixels of (y * 6 + x) * 8 - 50 with 3 fraction bits, 12-bit camera,
// pixel scales 2.5 x 5 in the frame header and binning 2 (r = 1); taken 2024-02-29
// 13:45:07.89. The settings' camera has scales 2 x 4; the results window's latest results name
// frame 3 with rotation 0. The view shows an 8 x 2 top-down bitmap.
struct KnownFrame {
  static constexpr int kW = 6, kH = 4;
  FakeHub hub;
  FakeFrames frames{kH, 8};
  FakeViews views;
  FakeCommands commands;
  FrameRgbQuad colors[256];
  std::uint8_t bits[16];

  KnownFrame() {
    DRAHeader& h = *frames.frame->header;
    h.Capture.CaptureSize = DRAPoint{kW, kH};
    h.Capture.CaptureResolution = 1;
    h.Camera.PixelBits = 12;
    h.PixelBitsFraction = 3;
    h.Camera.PixelHScale = 2.5;
    h.Camera.PixelVScale = 5.0;
    h.Date = FrameDate{2024, 29, 2};
    h.Time = FrameTime{45, 13, 89, 7};
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) frames.frame->p[y][x] = static_cast<short>((y * kW + x) * 8 - 50);
    hub.camera.PixelHScale = 2.0;
    hub.camera.PixelVScale = 4.0;
    hub.comps.EnergyConv = 3.0;
    hub.comps.DensityConv = 7.0;
    views.latest.FrameNumber = 3;
    for (int i = 0; i < 256; ++i)
      colors[i] = FrameRgbQuad{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                               static_cast<std::uint8_t>(i / 2), 0};
    for (int i = 0; i < 16; ++i) bits[i] = static_cast<std::uint8_t>(i * 3);
    views.bitmap = TClientBitmap{8, -2, colors, bits};
    views.cross = DRAPoint{2, 1};
    views.cursor = TClientCursor{1.5, 2.5, 3.5, 4.5};

    DRAResultsStruct& r = hub.results;
    r.FrameNumber = 3;
    r.Quant.FrameTotal = 1000;
    r.Quant.ApertureTotal = 500;
    r.Quant.Peak = 40;
    r.Quant.Centroid = tagDBLPOINT{3, 2};
    r.Quant.BeamWidth = tagDBLPOINT{10, 6};
    r.Quant.Diameter = 10;
    r.Quant.Radius = 1.25;
    DRAStatisticsStruct& s = hub.statistics;
    s.NumberFrames = 7;
    s.Quant.Peak = DRAStatStruct{280, 11200, 40, 2, 30, 50};
    s.Quant.Centroid = DRAPointStatStruct{DRAStatStruct{21, 63, 3, 0.5, 1, 5}, DRAStatStruct{14, 28, 2, 0.25, 1, 3}};
    hub.flags.PassFail = 1;
    hub.flags.Quant.pfFrameTotal = -1;
    hub.flags.Quant.pfApertureTotal = 1;
  }
  TClientServer::Links Links() { return TClientServer::Links{&hub, &frames, &views, &commands}; }
};

}  // namespace clienttest
