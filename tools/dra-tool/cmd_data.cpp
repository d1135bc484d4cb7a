// dra-tool data: inspect frame data files and render a record as a grey 8-bit BMP.
//
//   dra-tool data info FILE            whole records, format and the first record's header (and
//                                      what follows the last whole record: a record cut short,
//                                      zeros or a damaged record, and what an append does there)
//   dra-tool data render FILE N OUT    record N through the display look-up table (automatic
//                                      scale, grey palette) as an 8-bit bottom-up BMP
//   dra-tool data export FILE N FORMAT OUT
//                                      record N in an export format: bmp (as render), frg (with
//                                      the default FROG header), cma, spc, cur (profiles through
//                                      the frame's centre), sum
//
// Like the program when the user accepts a file's camera, the tool takes the camera settings
// of the file's first header before it loads, so files of any camera can be inspected.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/engine/frames/datacheck.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/logging/logging.h"
#include "app/engine/settings/cfgheader.h"
#include "platform/base/errors.h"
#include "platform/profile/profile.h"
#include "platform/gdi/bmpfile.h"
#include "tools/dra-tool/tool.h"

namespace {

const char* LoadText(int code) {
  switch (code) {
    case kLoadNotDemo: return "not a demo file";
    case kLoadBeyondEnd: return "the record lies beyond the end of the file";
    case kLoadNotDataFile: return "not a data file of this version";
    case kLoadSensorDiffers: return "the sensor size differs";
    case kLoadBadHeader: return "a record header cannot be read or does not fit";
    case kLoadCannotOpen: return "the file cannot be opened or read";
    default: return "load failed";
  }
}

DataFileCheck Inspect(TFrameHostBase& host, const std::string& path) {
  DataCheckContext ctx{host.camera, host.cameraSpecial, host.computations, &host.HeaderCodec()};
  return CheckDataFile(path.c_str(), ctx);
}

int Info(const std::string& path) {
  TFrameHostBase host;
  const DataFileCheck c = Inspect(host, path);
  if (!c.exists) {
    std::fprintf(stderr, "dra-tool data: %s: %s\n", path.c_str(), std::strerror(c.error));
    return 1;
  }
  const char* format = !c.iniFormat ? "legacy data file" : c.currentVersion ? "data file u4.00" : "not a data file";
  std::printf("file: %s\nformat: %s\nvalid: %s\ndemo: %s\nrecords: %d\n", path.c_str(), format, c.valid ? "yes" : "no",
              c.demo ? "yes" : "no", c.records < 0 ? 0 : c.records);
  // Bytes behind the last whole record are no record and are not counted: a record cut short
  // (its writer was stopped) or zeros, which the next append cuts off, or a damaged record,
  // which refuses appends.
  if (c.tailBytes > 0) {
    std::printf("not counted: %lld bytes after the last whole record (%s)\n", c.tailBytes, c.tail.c_str());
    std::printf("append: %s\n", c.tailCutByAppend ? "cuts them off and goes on after the last whole record"
                                                  : "refused; the file is left as it is");
  }
  if (c.valid) std::printf("%s", host.HeaderCodec().WriteHeaderText(c.header).c_str());
  return c.valid ? 0 : 1;
}

// Loads record `recordText` of the file into frame 1 of `store`; 0, or the exit code.
int LoadRecord(TFrameHostBase& host, std::unique_ptr<TFrameBuffer>& store, const std::string& path,
               const std::string& recordText, long& record) {
  if (!dra::tool::ParseWhole(recordText, 1, 0x7fffffff, record)) {
    std::fprintf(stderr, "dra-tool data: bad record number '%s'\n", recordText.c_str());
    return 2;
  }
  const DataFileCheck c = Inspect(host, path);
  if (!c.exists || !c.valid || !c.iniFormat) {
    std::fprintf(stderr, "dra-tool data: %s: %s\n", path.c_str(),
                 !c.exists ? std::strerror(c.error) : "not a data file of this version");
    return 1;
  }
  // The file's camera becomes the current one; one numbered frame is enough.
  host.camera = c.header.Camera;
  host.camera.NumberFrames = 1;
  host.cameraSpecial = c.header.CameraSpecial;
  host.capture = c.header.Capture;
  host.demo = (c.header.Flags & kHeaderFlagDemo) != 0;
  host.display.ScaleType = 5;
  host.display.Scale = 0;
  store = std::make_unique<TFrameBuffer>(&host);
  FrameRgbQuad grey[256] = {};
  for (int i = 0; i < 128; ++i) {
    const uint8_t g = static_cast<uint8_t>(i * 2);
    grey[i] = {g, g, g, 0};
  }
  grey[128] = {255, 255, 255, 0};  // above the range
  grey[129] = {0, 0, 0, 0};        // below the range
  grey[130] = {255, 255, 255, 0};  // saturated
  store->SetColorTable(grey);

  DRALoadSaveStruct ls = DefaultLoadSave();
  std::snprintf(ls.FileName, sizeof ls.FileName, "%s", path.c_str());
  ls.StartFrame = 1;
  ls.StartRecord = static_cast<int>(record);
  ls.NumberRecords = 1;
  const int code = store->Load(ls);
  if (code != 0) {
    std::fprintf(stderr, "dra-tool data: %s record %ld: %s (%d)\n", path.c_str(), record, LoadText(code), code);
    return 1;
  }
  return 0;
}

// The input file is never the output: writing over it would destroy what is being read.
bool OutputIsInput(const std::string& path, const std::string& out) {
  if (!dra::SameFile(path, out)) return false;
  std::fprintf(stderr, "dra-tool data: %s is the input file; choose another output\n", out.c_str());
  return true;
}

int Render(const std::string& path, const std::string& recordText, const std::string& out) {
  if (OutputIsInput(path, out)) return 1;
  TFrameHostBase host;
  std::unique_ptr<TFrameBuffer> owner;
  long record = 0;
  if (const int rc = LoadRecord(host, owner, path, recordText, record); rc != 0) return rc;
  TFrameBuffer& store = *owner;
  const uint8_t* bits = store.LoadBitmapBuffer(1);
  const DRAHeader* h = store.GetInfo(1);
  const int w = std::min(int{h->Capture.CaptureSize.x}, store.BitmapWidth());
  const int ht = std::min(int{h->Capture.CaptureSize.y}, store.BitmapHeight());
  if (!bits || w <= 0 || ht <= 0) {
    std::fprintf(stderr, "dra-tool data: record %ld has no picture to render\n", record);
    return 1;
  }
  // The frame's part of the store's display bitmap, written straight from the store's bits.
  dra::gdi::Bitmap8 whole = store.GetBitmap();
  const dra::gdi::Bitmap8 picture = dra::gdi::Bitmap8::View(whole.Bits(), w, ht, whole.Stride(), whole.Colours());
  if (const int rc = dra::gdi::WriteBmpFile(out, picture); rc != 0) {
    std::fprintf(stderr, "dra-tool data: cannot write %s: %s\n", out.c_str(),
                 dra::ErrorText(dra::WinErrorForPath(rc, out)).c_str());
    return 1;
  }
  std::printf("%s: record %ld, %d x %d, scale x%d\n", out.c_str(), record, w, ht, 1 << host.display.Scale);
  return 0;
}

int Export(const std::string& path, const std::string& recordText, const std::string& format,
           const std::string& out) {
  static const struct {
    const char* name;
    int type;
  } kFormats[] = {{"frg", kExportFROG}, {"cma", kExportCMA}, {"spc", kExportSPC}, {"cur", kExportCUR},
                  {"sum", kExportSUM}};
  if (format == "bmp") return Render(path, recordText, out);
  int type = 0;
  for (const auto& f : kFormats)
    if (format == f.name) type = f.type;
  if (type == 0) {
    std::fprintf(stderr, "dra-tool data: unknown export format '%s' (bmp, frg, cma, spc, cur, sum)\n",
                 format.c_str());
    return 2;
  }
  if (OutputIsInput(path, out)) return 1;
  TFrameHostBase host;
  std::unique_ptr<TFrameBuffer> store;
  long record = 0;
  if (const int rc = LoadRecord(host, store, path, recordText, record); rc != 0) return rc;
  const TFrame<short>* frame = store->GetFramePtr(1);
  if (!frame) {
    std::fprintf(stderr, "dra-tool data: record %ld holds no frame\n", record);
    return 1;
  }
  TExportInputs in;
  in.Frog = DefaultFROG();
  in.Frog.UseHeaderInfo = true;
  in.Cursor = {frame->header->Capture.CaptureSize.x / 2, frame->header->Capture.CaptureSize.y / 2};
  const std::string text = ExportText(type, *frame, in);
  if (text.empty()) {
    const DRAPoint size = frame->header->Capture.CaptureSize;
    std::fprintf(stderr, "dra-tool data: record %ld has no pixels to export (%d x %d)\n", record, size.x, size.y);
    return 1;
  }
  if (const int rc = dra::ReplaceFileAtomically(out, text); rc != 0) {
    std::fprintf(stderr, "dra-tool data: cannot write %s: %s\n", out.c_str(),
                 dra::ErrorText(dra::WinErrorForPath(rc, out)).c_str());
    return 1;
  }
  std::printf("%s: record %ld as %s, %zu bytes\n", out.c_str(), record, format.c_str(), text.size());
  return 0;
}

int Run(const dra::tool::Args& args) {
  if (args.size() == 2 && args[0] == "info") return Info(args[1]);
  if (args.size() == 4 && args[0] == "render") return Render(args[1], args[2], args[3]);
  if (args.size() == 5 && args[0] == "export") return Export(args[1], args[2], args[3], args[4]);
  std::fprintf(stderr, "usage: dra-tool data info FILE | data render FILE N OUT.bmp | data export FILE N FORMAT OUT\n");
  return 2;
}

const dra::tool::Command reg(
    "data", "data info FILE | data render FILE N OUT.bmp | data export FILE N bmp|frg|cma|spc|cur|sum OUT", &Run);

}  // namespace
