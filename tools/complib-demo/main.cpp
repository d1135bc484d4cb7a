// complib-demo: shows the component library's display on a frame file or a synthetic beam, so
// a person can see the views and their overlays.
//
//   complib-demo [FILE [N]] [options] [--screenshot OUT.png [--after-frames K]]
//
// Without FILE a synthetic elliptical beam (640 x 480, 12 bits) is shown. The frame goes through
// the results engine first (centroid, automatic aperture, azimuth). Options:
//   --crosshair --aperture --cursor --region --rotate   overlays of the 2D view
//   --3d [--solid] [--tilt DEG] [--turn DEG]            the 3D view (wire frame or lit solid)
//   --zoom N                                            zoom level (0 whole frame)
//   --size W H                                          client size (default 800 x 600)
// The palettes are the standard files of the Palette folder beside the program.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "complib/analysis/display/beam2d.h"
#include "complib/analysis/display/beam3d.h"
#include "complib/analysis/display/palettemap.h"
#include "complib/analysis/results.h"
#include "complib/analysis/ui/surfacewindow.h"
#include "complib/capture/framefile.h"
#include "complib/capture/framesave.h"
#include "platform/base/paths.h"
#include "platform/ui/application.h"

namespace {

using namespace complib;
using namespace complib::display;
namespace gdi = dra::gdi;

struct Options {
  std::string file;
  int frameNumber = 1;
  bool crosshair = false, aperture = false, cursor = false, region = false, rotate = false;
  int zoom = 0;
  int width = 800, height = 600;
  bool view3d = false, solid = false;
  int tilt = 30, turn = 45;
};

int Usage() {
  std::fprintf(stderr,
               "usage: complib-demo [FILE [N]] [--crosshair] [--aperture] [--cursor] [--region] [--rotate]\n"
               "                    [--3d [--solid] [--tilt DEG] [--turn DEG]]\n"
               "                    [--zoom N] [--size W H] [--screenshot OUT.png [--after-frames K]]\n");
  return 2;
}

bool ParseInt(const std::string& s, int lo, int hi, int& out) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

std::unique_ptr<capture::TVCLFrame<int>> SyntheticFrame() {
  const int w = 640, h = 480;
  auto f = std::make_unique<capture::TVCLFrame<int>>(h, w);
  capture::VCLHeader* hd = f->GetHeader();
  hd->PixelBits = 12;
  hd->PixelHScale = hd->PixelVScale = 6.45;
  hd->Flags = capture::kFlagHasData;
  const double a = 0.35, cx = 360, cy = 220;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = (x - cx) * std::cos(a) - (y - cy) * std::sin(a);
      const double v = (x - cx) * std::sin(a) + (y - cy) * std::cos(a);
      const double noise = (x * 7919 + y * 104729) % 3;
      f->GetRow(y)[x] = static_cast<int>((3800 * std::exp(-2 * (u * u / 8100.0 + v * v / 2500.0)) + noise) * 128);
    }
  return f;
}

std::unique_ptr<capture::TVCLFrame<int>> FileFrame(const std::string& path, int n) {
  const int type = capture::DetectFrameFileType(path);
  capture::VCLHeader first;
  if (type == 0 || !capture::ReadFirstHeader(path, type, first) || !capture::FrameGeometryValid(first.Height, first.Width))
    throw std::runtime_error(path + " is not a frame data file with frames");
  auto f = std::make_unique<capture::TVCLFrame<int>>(first.Height, first.Width);
  if (!f->GetHeader()) throw std::runtime_error("out of memory");
  capture::LoadFrame(f.get(), path, n);
  return f;
}

// The display of the demo: one view (2D or 3D) on a client-size surface bitmap.
class DemoSurface : public ui::SurfaceHost {
 public:
  DemoSurface(const std::string& paletteFolder, capture::TVCLFrame<int>* frame, const Options& o) : frame_(frame) {
    if (o.view3d) {
      auto v = std::make_unique<TBeam3D>();
      v->SetTilt(o.tilt);
      v->SetRotate(o.turn);
      view_ = std::move(v);
    } else {
      view_ = std::make_unique<TBeam2D>();
    }
    TBeam& view = *view_;
    const std::string file = !o.view3d ? "Color 2D.pal" : o.solid ? "Grayscale 3D Solid.pal" : "Color 3D.pal";
    map_.LoadPalette(paletteFolder + file);
    map_.SetDark2DBackground(!o.view3d);
    map_.SetDark3DBackground(o.view3d);
    palette_ = map_.GetAPalette();
    view.FShowBeam = true;
    view.FShowCrosshair = o.crosshair;
    view.FShowAperture = o.aperture;
    view.FShowCursor = o.cursor;
    view.FShowRegion = o.region;
    view.FCursorRotate = o.rotate;
    view.FCursorTo = o.cursor ? 1 : 0;
    view.FBackgroundColor = map_.GetColor(o.view3d ? kBackground3D : kBackground2D);
    view.FApertureColor = map_.GetColor(kAperture2D);
    view.FTextColor = map_.GetColor(o.view3d ? kTextColor3D : kTextColor2D);
    view.FFillColor = map_.GetColor(kFill3D);
    solid_ = o.solid;
    zoom_ = o.zoom;
  }
  void Resize(int width, int height) override {
    bitmap_ = gdi::Bitmap8(width, height);
    gdi::RgbQuad table[256];
    palette_->ToColourTable(table);
    bitmap_.SetColours(table);
    dc_ = std::make_unique<gdi::DC>(bitmap_);
    view_->SetCanvas(dc_.get(), &bitmap_);
    view_->SetPalette(palette_);
    if (!framed_) {
      framed_ = true;
      view_->SetSolid3D(solid_);
      view_->SetFrame(frame_);
      view_->Resize();
      view_->SetZoom(std::min(zoom_, view_->FMaxZoom));
    }
    view_->Resize();
    Draw();
  }
  gdi::Bitmap8& Picture() override { return bitmap_; }
  void MouseDown(TMouseButton b, unsigned k, int x, int y) override { view_->MouseDown(b, k, x, y), Draw(); }
  void MouseMove(unsigned k, int x, int y) override {
    view_->MouseMove(k, x, y);
    if (view_->FDragging) Draw();
  }
  void MouseUp(TMouseButton b, unsigned k, int x, int y) override { view_->MouseUp(b, k, x, y), Draw(); }
  void DblClick(TMouseButton b) override {
    view_->FMouseButton = b;
    view_->DblClick();
    Draw();
  }
  TCursor Cursor() const override { return view_->FMouseCursor; }
  bool Dragging() const override { return view_->FDragging; }

 private:
  void Draw() {
    if (!dc_) return;
    dc_->FillRect(bitmap_.Bounds(), ToGdi(view_->FBackgroundColor));
    view_->Paint();
  }
  capture::TVCLFrame<int>* frame_;
  TPaletteMap map_;
  PaletteHandle palette_ = nullptr;
  std::unique_ptr<TBeam> view_;
  gdi::Bitmap8 bitmap_;
  std::unique_ptr<gdi::DC> dc_;
  bool framed_ = false, solid_ = false;
  int zoom_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  dra::ui::Application app(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto shot = dra::ui::TakeScreenshotArgs(args, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "complib-demo: %s\n", error.c_str());
    return 2;
  }
  Options o;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--crosshair") o.crosshair = true;
    else if (a == "--aperture") o.aperture = true;
    else if (a == "--cursor") o.cursor = true;
    else if (a == "--region") o.region = true;
    else if (a == "--rotate") o.rotate = true;
    else if (a == "--3d") o.view3d = true;
    else if (a == "--solid") o.solid = true;
    else if (a == "--tilt" && i + 1 < args.size()) {
      if (!ParseInt(args[++i], 0, 90, o.tilt)) return Usage();
    } else if (a == "--turn" && i + 1 < args.size()) {
      if (!ParseInt(args[++i], -359, 359, o.turn)) return Usage();
    }
    else if (a == "--zoom" && i + 1 < args.size()) {
      if (!ParseInt(args[++i], 0, 16, o.zoom)) return Usage();
    } else if (a == "--size" && i + 2 < args.size()) {
      if (!ParseInt(args[i + 1], 64, 4096, o.width) || !ParseInt(args[i + 2], 64, 4096, o.height)) return Usage();
      i += 2;
    } else if (a.rfind("--", 0) == 0) {
      return Usage();
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() > 2) return Usage();
  if (!rest.empty()) o.file = rest[0];
  if (rest.size() == 2 && !ParseInt(rest[1], 1, 1000000, o.frameNumber)) return Usage();

  std::unique_ptr<capture::TVCLFrame<int>> frame;
  try {
    frame = o.file.empty() ? SyntheticFrame() : FileFrame(o.file, o.frameNumber);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "complib-demo: %s\n", e.what());
    return 1;
  }
  analysis::TResults engine;
  engine.SetPixelUnits(0);
  engine.ApertureMode = 1;  // the aperture and the cursor follow the azimuth
  engine.SetFrame(frame.get());

  DemoSurface surface(dra::ProgramFolder() + "Palette/", frame.get(), o);
  ui::TSurfaceWindow window(surface, nullptr, "Component library display");
  window.Create();
  window.Move(40, 40, o.width, o.height);
  app.SetMainWindow(&window);
  window.Show();
  if (shot) app.RequestScreenshot(*shot);
  return app.Run();
}
