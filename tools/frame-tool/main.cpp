// frame-tool: the type, frame count and first header of a frame data file of any version, and
// a demonstration "f3.00" file to look at.
//
//   frame-tool info FILE              type, version, frame count, first frame's header
//   frame-tool demo FILE N H W        writes N frames of H x W (a Gaussian spot) as "f3.00"
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "complib/capture/framefile.h"
#include "complib/capture/framesave.h"
#include "complib/capture/textvalue.h"
#include "platform/profile/profile.h"

namespace {

using namespace complib::capture;

int Usage() {
  std::fprintf(stderr,
               "usage: frame-tool info FILE\n"
               "       frame-tool demo FILE N H W\n");
  return 2;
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
  TFrameStream file(path);
  if (LayoutOfType(type).firstFrame >= file.Size()) return 0;
  file.Seek(LayoutOfType(type).firstFrame);
  VCLHeader h;
  ReadFrameHeader(file, static_cast<uint8_t>(type), &h);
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
  // The setup block is the host's; ours says only what wrote the file.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    return 1;
  }
  std::fputs("[Setup]\r\nWrittenBy=frame-tool\r\n", f);
  std::fclose(f);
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
    SaveFrame(&frame, path, i > 1);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  try {
    if (cmd == "info" && argc == 3) return Info(argv[2]);
    if (cmd == "demo" && argc == 6)
      return Demo(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  } catch (const EFrameError& e) {
    std::fprintf(stderr, "frame-tool: frame error %d %s\n", e.code(), e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "frame-tool: %s\n", e.what());
    return 1;
  }
  return Usage();
}
