// dra-tool compute: the beam results of one frame, every field of the results record as a
// Name=value line.
//
//   dra-tool compute [--config FILE.usb-cfg] FILE [N]
//
// FILE is a frame data file (".usb-data", record N, default 1) or a binary PGM image ("P5",
// 8 or 16 bit; the pixel depth comes from its maximum value). The computations and aperture
// settings are the program defaults, or those of the configuration file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/engine/compute/compute.h"
#include "app/engine/compute/compute_frames.h"
#include "app/engine/compute/compute_pgm.h"
#include "app/engine/frames/datacheck.h"
#include "app/engine/settings/filecfg.h"
#include "app/engine/frames/framebuf.h"
#include "tools/dra-tool/tool.h"

namespace {

using dra::compute::FrameView;

class ToolHost : public TComputationsHost {
 public:
  DRAComputationsStruct comp = DefaultComputations();
  DRAApertureStruct aperture = DefaultAperture();
  DRACameraStruct camera = DefaultCamera();
  FrameView view;
  DRAHeader header{};

  DRAComputationsStruct GetComputations() override { return comp; }
  DRAApertureStruct GetAperture() override { return aperture; }
  DRACameraStruct GetCamera() override { return camera; }
  bool GetRunning() override { return false; }
  bool GetAutoCal() override { return false; }
  bool IsClosing() override { return false; }
  bool GetComputeFrame(int, FrameView& v, DRAHeader& h) override {
    v = view;
    h = header;
    return view.pixels != nullptr;
  }
  void PassFailProc(long) override {}
  void PostToClient(unsigned, long) override {}
  int HalvickMessageBox(const std::string& text, const std::string& caption, unsigned) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return 1;
  }
  int OwnerlessMessageBox(const std::string& text, const std::string& caption, unsigned f) override {
    return HalvickMessageBox(text, caption, f);
  }
  void PumpWaitingMessages() override {}
};

void Print(const DRAResultsStruct& r) {
  auto d = [](const char* name, double v) { std::printf("%s=%.17g\n", name, v); };
  auto pt = [&](const std::string& name, tagDBLPOINT p) {  // by value: record fields are packed
    d((name + ".x").c_str(), p.x);
    d((name + ".y").c_str(), p.y);
  };
  std::printf("FrameNumber=%d\n", r.FrameNumber);
  const DRAQuantResults& Q = r.Quant;
  d("Quant.FrameTotal", Q.FrameTotal);
  d("Quant.ApertureTotal", Q.ApertureTotal);
  d("Quant.ApertureFrac", Q.ApertureFrac);
  d("Quant.Peak", Q.Peak);
  d("Quant.Valley", Q.Valley);
  pt("Quant.PeakLoc", Q.PeakLoc);
  pt("Quant.Centroid", Q.Centroid);
  d("Quant.Radius", Q.Radius);
  pt("Quant.BeamWidth", Q.BeamWidth);
  d("Quant.Diameter", Q.Diameter);
  d("Ellip.Rotation", r.Ellip.Rotation);
  d("Ellip.Roundness", r.Ellip.Roundness);
  pt("Gauss.Whole.Centroid", r.Gauss.Whole.Centroid);
  pt("Gauss.Whole.Width", r.Gauss.Whole.Width);
  d("Gauss.Whole.Height", r.Gauss.Whole.Height);
  d("Gauss.Whole.Deviation", r.Gauss.Whole.Deviation);
  d("Gauss.Whole.Correlation", r.Gauss.Whole.Correlation);
  const std::pair<const char*, const DRAGaussLineResults*> lines[] = {{"Gauss.Major", &r.Gauss.Major},
                                                                       {"Gauss.Minor", &r.Gauss.Minor}};
  for (const auto& [name, l] : lines) {
    const std::string n = name;
    d((n + ".Centroid").c_str(), l->Centroid);
    d((n + ".Width").c_str(), l->Width);
    d((n + ".Height").c_str(), l->Height);
    d((n + ".Deviation").c_str(), l->Deviation);
    d((n + ".Correlation").c_str(), l->Correlation);
  }
  const std::pair<const char*, const DRATophatLevels*> levels[] = {
      {"Tophat.Whole", &r.Tophat.Whole}, {"Tophat.Major", &r.Tophat.Major}, {"Tophat.Minor", &r.Tophat.Minor}};
  for (const auto& [name, l] : levels) {
    const std::string n = name;
    d((n + ".Mean").c_str(), l->Mean);
    d((n + ".StdDev").c_str(), l->StdDev);
    d((n + ".SDMean").c_str(), l->SDMean);
    d((n + ".Min").c_str(), l->Min);
    d((n + ".Max").c_str(), l->Max);
  }
  d("Tophat.Factor", r.Tophat.Factor);
  d("Tophat.EffectiveArea", r.Tophat.EffectiveArea);
  d("Tophat.EffectiveDiameter", r.Tophat.EffectiveDiameter);
  pt("Divergence", r.Divergence);
}

int Usage() {
  std::fprintf(stderr, "usage: dra-tool compute [--config FILE.usb-cfg] FILE [N]\n");
  return 2;
}

int Run(const dra::tool::Args& args) {
  std::string config, file, recordText;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--config") {
      if (++i >= args.size()) return Usage();
      config = args[i];
    } else if (file.empty()) {
      file = args[i];
    } else if (recordText.empty()) {
      recordText = args[i];
    } else {
      return Usage();
    }
  }
  if (file.empty()) return Usage();
  long record = 1;
  if (!recordText.empty()) {
    char* end = nullptr;
    record = std::strtol(recordText.c_str(), &end, 10);
    if (!end || *end || record < 1 || record > 0x7fffffff) {
      std::fprintf(stderr, "dra-tool compute: bad frame number '%s'\n", recordText.c_str());
      return 2;
    }
  }

  ToolHost host;
  if (!config.empty()) {
    TSettingsStore settings;
    settings.Computations = host.comp;
    settings.Aperture = host.aperture;
    settings.Camera = host.camera;
    if (!settings.RestoreConfig(config.c_str(), settings.Computations) ||
        !settings.RestoreConfig(config.c_str(), settings.Aperture) ||
        !settings.RestoreConfig(config.c_str(), settings.Camera)) {
      std::fprintf(stderr, "dra-tool compute: cannot read the configuration %s\n", config.c_str());
      for (const auto& b : settings.boxes) std::fprintf(stderr, "%s: %s\n", b.caption.c_str(), b.text.c_str());
      return 1;
    }
    host.comp = settings.Computations;
    host.aperture = settings.Aperture;
    host.camera = settings.Camera;
  }

  // A PGM image, or a record of a data file.
  PgmImage pgm;
  std::unique_ptr<TFrameHostBase> frameHost;
  std::unique_ptr<TFrameBuffer> store;
  char magic[2] = {0, 0};
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    if (std::fread(magic, 1, 2, f) != 2) magic[0] = 0;
    std::fclose(f);
  } else {
    std::fprintf(stderr, "dra-tool compute: %s: %s\n", file.c_str(), std::strerror(errno));
    return 1;
  }
  if (magic[0] == 'P' && magic[1] == '5') {
    if (record != 1) {
      std::fprintf(stderr, "dra-tool compute: a PGM image holds one frame\n");
      return 2;
    }
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    if (!in.good() && !in.eof()) error = "cannot be read";
    if (!error.empty() || !ParsePgm(bytes, pgm, error)) {
      std::fprintf(stderr, "dra-tool compute: %s: %s\n", file.c_str(), error.c_str());
      return 1;
    }
    host.view = pgm.View();
    host.camera.PixelBits = pgm.bits;
    host.header.Camera = host.camera;
    host.header.PixelBitsFraction = 15 - pgm.bits;
    host.header.Capture.CaptureSize = {pgm.width, pgm.height};
  } else {
    frameHost = std::make_unique<TFrameHostBase>();
    DataCheckContext ctx{frameHost->camera, frameHost->cameraSpecial, frameHost->computations,
                         &frameHost->HeaderCodec()};
    const DataFileCheck c = CheckDataFile(file.c_str(), ctx);
    if (!c.exists || !c.valid || !c.iniFormat) {
      std::fprintf(stderr, "dra-tool compute: %s: not a data file of this version or a PGM image\n", file.c_str());
      return 1;
    }
    // The file's camera becomes the current one, as when the user accepts it.
    frameHost->camera = c.header.Camera;
    frameHost->camera.NumberFrames = 1;
    frameHost->cameraSpecial = c.header.CameraSpecial;
    frameHost->capture = c.header.Capture;
    frameHost->demo = (c.header.Flags & kHeaderFlagDemo) != 0;
    if (config.empty()) host.camera = c.header.Camera;
    store = std::make_unique<TFrameBuffer>(frameHost.get());
    DRALoadSaveStruct ls = DefaultLoadSave();
    std::snprintf(ls.FileName, sizeof ls.FileName, "%s", file.c_str());
    ls.StartFrame = 1;
    ls.StartRecord = static_cast<int>(record);
    ls.NumberRecords = 1;
    const int code = store->Load(ls);
    if (code != 0 || !ComputeFrameView(*store, 1, host.view, host.header)) {
      std::fprintf(stderr, "dra-tool compute: %s record %ld cannot be loaded (%d)\n", file.c_str(), record, code);
      return 1;
    }
  }

  TComputations compute(&host);
  compute.Compute(static_cast<int>(record), false);
  Print(compute.GetResults(true));
  return 0;
}

const dra::tool::Command reg("compute", "compute [--config FILE.usb-cfg] FILE [N]", &Run);

}  // namespace
