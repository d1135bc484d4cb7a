// dra-tool compute: the beam results of one frame as Name=value lines: those of the stages the
// computations settings switch on (the quantitative results always; the ellipse rotation,
// Gaussian, top-hat and divergence results only when switched on, in the form their method
// gives). A result that was not computed is not printed.
//
//   dra-tool compute [--config FILE.usb-cfg] FILE [N]
//
// FILE is a frame data file (".usb-data", record N, default 1) or a binary PGM image ("P5",
// 8 or 16 bit; the pixel depth comes from its maximum value). The computations and aperture
// settings are the program defaults, or those of the configuration file.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/engine/compute/compute.h"
#include "app/engine/compute/compute_frames.h"
#include "app/engine/compute/compute_pgm.h"
#include "app/engine/frames/datacheck.h"
#include "app/engine/settings/filecfg.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/frames/framefile.h"
#include "platform/base/files.h"
#include "tools/dra-tool/tool.h"

namespace {

using dra::compute::FrameView;

// Fills bytes[from..] from the same offset of the file.
bool ReadAll(int fd, std::string& bytes, size_t from) {
  const long long n = static_cast<long long>(bytes.size() - from);
  return ReadFully(fd, bytes.data() + from, n, static_cast<long long>(from)) == n;
}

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

// The results the computations settings asked for, one Name=value line each; the stages that
// were switched off are left out (a switched-off result is not a measured 0).
void Print(const DRAResultsStruct& r, const DRAComputationsStruct& comp) {
  auto d = [](const std::string& name, double v) { std::printf("%s=%.17g\n", name.c_str(), v); };
  auto pt = [&](const std::string& name, tagDBLPOINT p) {  // by value: record fields are packed
    d(name + ".x", p.x);
    d(name + ".y", p.y);
  };
  std::printf("FrameNumber=%d\n", r.FrameNumber);
  // Always: totals, peak, centroid and widths, and what follows from them.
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
  d("Ellip.Roundness", r.Ellip.Roundness);
  d("Tophat.EffectiveArea", r.Tophat.EffectiveArea);
  if (comp.Ellip) d("Ellip.Rotation", r.Ellip.Rotation);
  if (comp.Gauss && comp.GaussMethod == 0) {
    pt("Gauss.Whole.Centroid", r.Gauss.Whole.Centroid);
    pt("Gauss.Whole.Width", r.Gauss.Whole.Width);
    d("Gauss.Whole.Height", r.Gauss.Whole.Height);
    d("Gauss.Whole.Deviation", r.Gauss.Whole.Deviation);
    d("Gauss.Whole.Correlation", r.Gauss.Whole.Correlation);
  } else if (comp.Gauss) {
    const std::pair<const char*, const DRAGaussLineResults*> lines[] = {{"Gauss.Major", &r.Gauss.Major},
                                                                         {"Gauss.Minor", &r.Gauss.Minor}};
    for (const auto& [name, l] : lines) {
      const std::string n = name;
      d(n + ".Centroid", l->Centroid);
      d(n + ".Width", l->Width);
      d(n + ".Height", l->Height);
      d(n + ".Deviation", l->Deviation);
      d(n + ".Correlation", l->Correlation);
    }
  }
  if (comp.Tophat) {
    auto levels = [&](const std::string& n, const DRATophatLevels& l) {
      d(n + ".Mean", l.Mean);
      d(n + ".StdDev", l.StdDev);
      d(n + ".SDMean", l.SDMean);
      d(n + ".Min", l.Min);
      d(n + ".Max", l.Max);
    };
    if (comp.TophatMethod == 2) {
      levels("Tophat.Major", r.Tophat.Major);
      levels("Tophat.Minor", r.Tophat.Minor);
    } else {
      levels("Tophat.Whole", r.Tophat.Whole);
    }
    d("Tophat.Factor", r.Tophat.Factor);
    d("Tophat.EffectiveDiameter", r.Tophat.EffectiveDiameter);
  }
  if (comp.Divergence) pt("Divergence", r.Divergence);
}

int Usage() {
  std::fprintf(stderr, "usage: dra-tool compute [--config FILE.usb-cfg] FILE [N]\n");
  return 2;
}

int Run(const dra::tool::Args& args) {
  std::string config, file;
  bool haveConfig = false;
  long record = 1;
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--config") {
      if (++i >= args.size() || haveConfig) return Usage();
      config = args[i];
      haveConfig = true;
      if (config.empty()) {
        std::fprintf(stderr, "dra-tool compute: --config names no file\n");
        return 2;
      }
    } else {
      words.push_back(args[i]);
    }
  }
  if (words.empty() || words.size() > 2 || words[0].empty()) return Usage();
  file = words[0];
  if (words.size() == 2 && !dra::tool::ParseWhole(words[1], 1, 0x7fffffff, record)) {
    std::fprintf(stderr, "dra-tool compute: the frame number must be a whole number from 1, not '%s'\n",
                 words[1].c_str());
    return 2;
  }

  ToolHost host;
  if (haveConfig) {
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
  // Only a regular file: a FIFO or a device would block or never end.
  int fd = -1;
  long long size = 0;
  if (const int e = dra::OpenRegularFile(file, fd, &size); e != 0) {
    std::fprintf(stderr, "dra-tool compute: %s: %s\n", file.c_str(),
                 e == EINVAL ? "not a regular file" : std::strerror(e));
    return 1;
  }
  // The header of a PGM image (with its comments) lies in the first 64 KiB.
  std::string bytes(static_cast<size_t>(std::min<long long>(size, 65536)), '\0');
  bool readOk = ReadAll(fd, bytes, 0);
  const bool isPgm = readOk && bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == '5';
  if (isPgm) {
    if (record != 1) {
      ::close(fd);
      std::fprintf(stderr, "dra-tool compute: a PGM image holds one frame\n");
      return 2;
    }
    // Only the bytes the header announces are read, whatever follows them.
    PgmHeader header;
    std::string error;
    if (ParsePgmHeader(bytes, header, error)) {
      const size_t want = header.ImageBytes();
      if (static_cast<unsigned long long>(size) < want) {
        error = "PGM samples shorter than the header says";
      } else if (want > bytes.size()) {
        const size_t have = bytes.size();
        bytes.resize(want);
        readOk = ReadAll(fd, bytes, have);
      } else {
        bytes.resize(want);
      }
    }
    ::close(fd);
    if (!readOk) error = "cannot be read";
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
    ::close(fd);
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
    if (!haveConfig) host.camera = c.header.Camera;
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
  Print(compute.GetResults(true), host.comp);
  return 0;
}

const dra::tool::Command reg("compute", "compute [--config FILE.usb-cfg] FILE [N]", &Run);

}  // namespace
