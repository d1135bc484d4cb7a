// frame-tool: the type, frame count and first header of a frame data file of any version, a
// demonstration "f3.00" file to look at, and the results engine's texts of a frame.
//
//   frame-tool info FILE              type, version, frame count, first frame's header
//   frame-tool demo FILE N H W        writes N frames of H x W (a Gaussian spot) as "f3.00"
//   frame-tool m2 --csv FILE          M-squared fit of a table of widths against distance
//   frame-tool fit [OPTIONS] FILE [N] Gaussian fit and top-hat figures of frame N (1), as the
//                                     results engine computes them
//   frame-tool results [OPTIONS] FILE [N]
//                                     every result text of frame N (default 1) of a file
//   frame-tool results [OPTIONS] --beam W H CX CY WU WV ANGLE
//                                     the same for a Gaussian beam (1/e^2 radii WU, WV pixels,
//                                     ANGLE radians counter-clockwise, peak 4000 counts)
//   frame-tool capture --board MODEL [--average N] [--summing N] [--frames N] --out FILE
//                                     frames of a simulated frame-grabber board through the
//                                     capture component, saved as "f3.00"
//   OPTIONS: --mode M (aperture mode 0-2), --method M (width method 0-2), --units U (0 PX,
//            1 um, 2 mm, 3 m), --no-auto (no automatic aperture)
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "complib/analysis/results.h"
#include "complib/capture/framefile.h"
#include "complib/capture/framesave.h"
#include "complib/capture/textvalue.h"
#include "platform/base/errors.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/profile/profile.h"
#include "tools/frame-tool/capture_cmds.h"
#include "tools/frame-tool/fit_cmds.h"
#include "tools/frame-tool/write_error.h"

namespace {

using namespace complib::capture;

// The usage on standard error with status 2 (a wrong command line), or on standard output
// with status 0 when it was asked for.
int Usage(bool asked = false) {
  std::fprintf(asked ? stdout : stderr,
               "usage: frame-tool info FILE\n"
               "       frame-tool demo FILE N H W\n"
               "       frame-tool m2 --csv FILE [--wavelength NM] [--focal MM]\n"
               "       frame-tool fit [--mode M] [--method M] [--no-auto] FILE [N]\n"
               "       frame-tool results [--mode M] [--method M] [--units U] [--no-auto] FILE [N]\n"
               "       frame-tool results [OPTIONS] --beam W H CX CY WU WV ANGLE\n"
               "       frame-tool capture --board MODEL [--average N] [--summing N] [--frames N] [--timeout S] --out FILE\n");
  return asked ? 0 : 2;
}

int Info(const std::string& path) {
  const int type = DetectFrameFileType(path);
  std::printf("type: %d\n", type);
  if (type == 0) {
    std::printf("not a frame data file\n");
    return 1;
  }
  std::printf("version: %s\n", VersionOfType(type));
  std::printf("frames: %d\n", CountFileFrames(path));
  VCLHeader h;
  if (!ReadFirstHeader(path, type, h)) return 0;
  std::printf("first header:\n");
  // The header in its written form, one key per line.
  const dra::IniDocument text = dra::IniDocument::Parse(IniFrameHeaderText(h));
  for (const std::string& key : text.Keys("Header"))
    std::printf("  %s=%s\n", key.c_str(), text.Get("Header", key)->c_str());
  return 0;
}

int Demo(const std::string& path, int n, int height, int width) {
  if (n < 0 || n > 1000 || !FrameGeometryValid(height, width)) {
    std::fprintf(stderr, "frame-tool: bad frame count or size\n");
    return 2;
  }
  // Written through the shared replacer: a regular file is built in its temporary beside the
  // target and takes the old file's place only when complete (a kill leaves a temporary there
  // that the next write in the folder sweeps); a symbolic link keeps pointing at the file that
  // gets the new content. A FIFO or device takes the finished bytes, the file being built in
  // memory first.
  dra::FileReplacer out;
  int rc = out.Open(path);
  if (rc != 0) return frametool::CannotWrite(path, rc);
  int memory = -1;
  if (out.InPlace() && (memory = ::memfd_create("frame-tool-demo", MFD_CLOEXEC)) < 0) {
    std::perror("frame-tool: memory file");
    return 1;
  }
  struct CloseMemory {
    int fd;
    ~CloseMemory() {
      if (fd >= 0) ::close(fd);
    }
  } closeMemory{memory};
  const std::string draft = memory >= 0 ? "/proc/self/fd/" + std::to_string(memory) : out.WorkPath();
  // The setup block is the host's; ours says only what wrote the file.
  const std::string setup = "[Setup]\r\nWrittenBy=frame-tool\r\n";
  if (memory >= 0 ? ::write(memory, setup.data(), setup.size()) != static_cast<ssize_t>(setup.size())
                  : out.Write(setup) != 0) {
    std::perror(draft.c_str());
    return 1;
  }
  for (int i = 1; i <= n; ++i) {
    TVCLFrame<int> frame(height, width);
    VCLHeader* h = frame.GetHeader();
    h->DateTime = NowDateTime();
    h->PixelBits = 12;
    h->PixelHScale = h->PixelVScale = 6.45;
    h->Flags = kFlagHasData;
    h->SetNotes("demo frame " + std::to_string(i));
    const double cx = (width - 1) / 2.0 + i, cy = (height - 1) / 2.0;
    const double w = std::max(1.0, std::min(width, height) / 4.0);
    for (int y = 0; y < height; ++y) {
      int* row = frame.GetRow(y);
      for (int x = 0; x < width; ++x) {
        const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (w * w);
        row[x] = static_cast<int>(4095 * 128 * std::exp(-2 * r2));
      }
    }
    try {
      SaveFrame(&frame, draft, i > 1);
    } catch (const EStreamError& e) {
      return frametool::CannotWrite(path, e.error(), e.what());
    }
  }
  if (memory >= 0) {
    char buf[65536];
    for (off_t at = 0; rc == 0;) {
      const ssize_t got = ::pread(memory, buf, sizeof buf, at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) rc = errno;
      if (got <= 0) break;
      rc = out.Write(std::string_view(buf, static_cast<std::size_t>(got)));
      at += got;
    }
  }
  if (rc == 0) rc = out.Commit();
  if (rc != 0) return frametool::CannotWrite(path, rc);
  return 0;
}

// Reads a whole number or a real from an argument; false when it is not one.
bool Number(const char* text, double& v) {
  const auto r = ParseReal(text);
  if (!r) return false;
  v = *r;
  return true;
}

// Runs the results engine on the frame with the frame's pixel scales and binning.
void RunEngine(complib::analysis::TResults& engine, TVCLFrame<int>& frame) {
  const VCLHeader* h = frame.GetHeader();
  if (h->PixelHScale != 0) engine.SetPixelHScale(h->PixelHScale);
  if (h->PixelVScale != 0) engine.SetPixelVScale(h->PixelVScale);
  engine.Resolution = h->CaptureResolution;
  engine.SetFrame(&frame);
}

// Prints every result text of the frame the engine has run on (CP1252 shown as UTF-8).
void PrintResults(TVCLFrame<int>& frame) {
  const VCLHeader* h = frame.GetHeader();
  std::printf("frame: %d x %d, %s\n", h->Width, h->Height,
              h->Flags & kFlagHasData ? "holds data" : "no data (nothing computed)");
  complib::analysis::ForEachResult(frame.GetHeader()->Results, [](const char* name, doubleStruct& d) {
    std::printf("%-32s %s\n", name, dra::Cp1252ToUtf8(d.Text).c_str());
  });
  std::printf("%-32s %s\n", "Ellip.Round", h->Results.Ellip.Round ? "true" : "false");
  const ApertureStruct& a = h->Aperture;
  std::printf("%-32s shape %d, centre %.3f %.3f, axes %.3f %.3f, rotation %.4f\n", "Aperture", a.Shape,
              a.CenterXLoc, a.CenterYLoc, a.Major, a.Minor, a.Rotation);
}

// The engine options from argv[i] on; i is left at the first argument that is not one.
bool EngineOptions(int argc, char** argv, int& i, complib::analysis::TResults& engine) {
  for (; i + 1 < argc && std::string(argv[i]).rfind("--", 0) == 0 && std::string(argv[i]) != "--beam"; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--no-auto") {
      engine.AutoAperture = false;
      --i;
      continue;
    }
    double v = 0;
    if (!Number(argv[i + 1], v) || v < 0 || v > 3) return false;
    if (opt == "--mode" && v <= 2) engine.ApertureMode = static_cast<uint8_t>(v);
    else if (opt == "--method" && v <= 2) engine.WidthMethod = static_cast<uint8_t>(v);
    else if (opt == "--units") engine.SetPixelUnits(static_cast<uint8_t>(v));
    else return false;
  }
  return true;
}

// Frame N (default 1) of the frame file named by FILE [N]; nullptr with a message (rc 1) or on
// bad arguments (rc 2).
std::unique_ptr<TVCLFrame<int>> LoadFileFrame(const std::vector<std::string>& rest, int& rc) {
  rc = 2;
  if (rest.empty() || rest.size() > 2) return nullptr;
  double n = 1;
  if (rest.size() == 2 && (!Number(rest[1].c_str(), n) || n < 1 || n > 1e9)) return nullptr;
  rc = 1;
  const std::string& path = rest[0];
  const int type = DetectFrameFileType(path);
  if (type == 0) {
    std::fprintf(stderr, "frame-tool: %s is not a frame data file\n", path.c_str());
    return nullptr;
  }
  // The frame's geometry from the first header; LoadFrame checks the one it reads.
  VCLHeader first;
  if (!ReadFirstHeader(path, type, first)) {
    std::fprintf(stderr, "frame-tool: %s holds no frames\n", path.c_str());
    return nullptr;
  }
  if (!FrameGeometryValid(first.Height, first.Width)) {
    std::fprintf(stderr, "frame-tool: %s has no valid frame size\n", path.c_str());
    return nullptr;
  }
  auto frame = std::make_unique<TVCLFrame<int>>(first.Height, first.Width);
  if (!frame->GetHeader()) {
    std::fprintf(stderr, "frame-tool: out of memory\n");
    return nullptr;
  }
  LoadFrame(frame.get(), path, static_cast<int>(n));
  rc = 0;
  return frame;
}

int Results(int argc, char** argv) {
  complib::analysis::TResults engine;
  engine.SetPixelUnits(0);
  int i = 2;
  if (!EngineOptions(argc, argv, i, engine)) return Usage();
  const std::vector<std::string> rest(argv + i, argv + argc);
  if (!rest.empty() && rest[0] == "--beam") {
    double p[7];
    if (rest.size() != 8) return Usage();
    for (int k = 0; k < 7; ++k)
      if (!Number(rest[static_cast<size_t>(k) + 1].c_str(), p[k])) return Usage();
    // The sides are range-checked before they are converted.
    const auto side = [](double v) { return v >= 1 && v <= static_cast<double>(kMaxFramePixels); };
    if (!side(p[0]) || !side(p[1]) ||
        !FrameGeometryValid(static_cast<int64_t>(p[1]), static_cast<int64_t>(p[0])) ||
        !(p[4] > 0 && p[5] > 0)) {
      std::fprintf(stderr, "frame-tool: bad beam size or radii\n");
      return 2;
    }
    const int W = static_cast<int>(p[0]), H = static_cast<int>(p[1]);
    TVCLFrame<int> frame(H, W);
    VCLHeader* h = frame.GetHeader();
    h->PixelBits = 12;
    h->PixelHScale = h->PixelVScale = 1;
    h->Flags = kFlagHasData;
    const double ca = std::cos(p[6]), sa = std::sin(p[6]);
    for (int y = 0; y < H; ++y) {
      int* row = frame.GetRow(y);
      for (int x = 0; x < W; ++x) {
        const double dx = x - p[2], dy = y - p[3];
        const double u = dx * ca - dy * sa, v = dx * sa + dy * ca;
        row[x] = static_cast<int>(std::lround(4000 * 128 * std::exp(-2 * u * u / (p[4] * p[4]) - 2 * v * v / (p[5] * p[5]))));
      }
    }
    RunEngine(engine, frame);
    PrintResults(frame);
    return 0;
  }
  int rc = 0;
  auto frame = LoadFileFrame(rest, rc);
  if (!frame) return rc == 2 ? Usage() : rc;
  RunEngine(engine, *frame);
  PrintResults(*frame);
  return 0;
}

// The Gaussian fit and top-hat figures of a file frame, as the engine's pipeline computes them.
int Fit(int argc, char** argv) {
  complib::analysis::TResults engine;
  engine.SetPixelUnits(0);
  engine.GaussOn = engine.TophatOn = true;
  int i = 2;
  if (!EngineOptions(argc, argv, i, engine)) return Usage();
  int rc = 0;
  auto frame = LoadFileFrame(std::vector<std::string>(argv + i, argv + argc), rc);
  if (!frame) return rc == 2 ? Usage() : rc;
  RunEngine(engine, *frame);
  frametool::PrintFit(engine, *frame->GetHeader());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  dra::IgnoreFileSizeSignal();  // a write beyond ulimit -f is a full disk, not the end
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "--help" || cmd == "-h") return Usage(true);
  try {
    if (cmd == "info" && argc == 3) return Info(argv[2]);
    if (cmd == "results") return Results(argc, argv);
    if (cmd == "demo" && argc == 6)
      return Demo(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (cmd == "m2") return frametool::M2Command(std::vector<std::string>(argv + 2, argv + argc));
    if (cmd == "fit") return Fit(argc, argv);
    if (cmd == "capture") return frametool::CaptureCommand(std::vector<std::string>(argv + 2, argv + argc));
  } catch (const EFrameError& e) {
    std::fprintf(stderr, "frame-tool: frame error %d %s\n", e.code(), e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "frame-tool: %s\n", e.what());
    return 1;
  }
  return Usage();
}
