// complib-demo: shows the component library's display on a frame file or a synthetic beam, so
// a person can see the views and their overlays.
//
//   complib-demo [FILE [N]] [options] [--screenshot OUT.png [--after-frames K]]
//
// Without FILE a synthetic elliptical beam (640 x 480, 12 bits) is shown. The frame goes through
// the results engine first (centroid, automatic aperture, azimuth). Options:
//   --crosshair --aperture --cursor --region --rotate   overlays of the 2D view
//   --3d [--solid] [--tilt DEG] [--turn DEG]            the 3D view (wire frame or lit solid)
//   --panels --colorbar                                 the beam-results panel, the level numbers
//   --readout                                           the cursor read-out, shown as the
//                                                       surface's tooltip (in the screenshot too)
//   --m2                                                a synthetic M-squared series (the frame of
//                                                       its focal plane shown, the M-squared panel)
//   --plot                                              the series' width-versus-distance plot
//   --zoom N                                            zoom level (0 whole frame)
//   --size W H                                          client size (default 800 x 600)
//   --periphery [--whatsthis]                           instead: the version labels, a time spin
//                                                       edit and the what's-this button (pressed,
//                                                       then the spin edit clicked: its pop-up)
// The palettes are the standard files of the Palette folder beside the program.
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "complib/analysis/display/beam2d.h"
#include "complib/analysis/display/beam3d.h"
#include "complib/analysis/display/palettemap.h"
#include "complib/analysis/display/surface.h"
#include "complib/analysis/results.h"
#include "complib/analysis/ui/surfacewindow.h"
#include "complib/capture/framefile.h"
#include "complib/capture/framesave.h"
#include "platform/base/errors.h"
#include "platform/base/paths.h"
#include "platform/base/queue.h"
#include "platform/base/text.h"
#include "platform/ui/application.h"
#include "tools/complib-demo/periphery.h"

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
  bool panels = false, colorbar = false, series = false, plot = false, readout = false;
  int tilt = 30, turn = 45;
};

// The usage on standard error with status 2 (a wrong command line), or on standard output
// with status 0 when it was asked for.
int Usage(bool asked = false) {
  std::fprintf(asked ? stdout : stderr,
               "usage: complib-demo [FILE [N]] [--crosshair] [--aperture] [--cursor] [--region] [--rotate]\n"
               "                    [--3d [--solid] [--tilt DEG] [--turn DEG]] [--panels] [--colorbar] [--readout] [--m2] [--plot]\n"
               "                    [--zoom N] [--size W H] [--screenshot OUT.png [--after-frames K]]\n"
               "       complib-demo --periphery [--whatsthis] [--screenshot OUT.png]\n");
  return asked ? 0 : 2;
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

// The host program's labels of the beam-results panel (string resources 9999, 20000..20066).
const dra::StringTableEntries kPanelLabels{
    {9999, ""},
    {20000, "Total"},           {20001, "Peak"},           {20002, "Valley"},
    {20003, "Peak X"},          {20004, "Peak Y"},         {20005, "Centroid X"},
    {20006, "Centroid Y"},      {20007, "Width X"},        {20008, "Width Y"},
    {20009, "Diameter"},        {20020, "Z Location"},     {20021, "Filter"},
    {20030, "Azimuth"},         {20031, "Ellipticity"},    {20032, "Eccentricity"},
    {20040, "Eff Power"},       {20041, "Frac Power"},     {20042, "Cross Area"},
    {20043, "Eff Irr Area"},    {20044, "Eff Avg Power"},  {20045, "Flatness"},
    {20046, "Beam Unif"},       {20047, "Plateau Unif"},   {20048, "Edge Steep"},
    {20050, "Max"},             {20064, "Gauss Height"},   {20065, "Gauss Dev"},
    {20066, "Gauss Corr"},
};

// An M-squared series: frames along the beam axis around a focus (Z in millimetres).
std::vector<std::unique_ptr<capture::TVCLFrame<int>>> SyntheticSeries() {
  std::vector<std::unique_ptr<capture::TVCLFrame<int>>> out;
  const double w0 = 0.1, z0 = 230, zr = 38;  // waist radius (mm), its place, Rayleigh range
  for (int i = 0; i <= 10; ++i) {
    const double z = 100 + 25 * i;
    const double r = w0 * std::sqrt(1 + (z - z0) * (z - z0) / (zr * zr)) / 0.00645;  // pixels
    auto f = std::make_unique<capture::TVCLFrame<int>>(240, 320);
    capture::VCLHeader* h = f->GetHeader();
    h->PixelBits = 12;
    h->PixelHScale = h->PixelVScale = 6.45;
    h->Flags = capture::kFlagHasData | (i == 5 ? capture::kFlagFocalPlane : 0);
    h->Results.M2.ZLocation.Pixel = z * 50;
    const double peak = 3800 * std::min(1.0, 900 / (r * r));
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const double dx = (x - 160) / r, dy = (y - 120) / (1.15 * r);
        f->GetRow(y)[x] = static_cast<int>(peak * std::exp(-2 * (dx * dx + dy * dy)) * 128);
      }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  dra::IgnoreFileSizeSignal();  // a write beyond ulimit -f is a full disk, not the end
  // Help needs no display.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") return Usage(true);
  std::vector<std::string> args(argv + 1, argv + argc);
  // Without a display only a picture can be made (offscreen); anything else says so and ends.
  if (!dra::ui::ChooseWindowPlatform("complib-demo", args)) return 1;
  dra::ui::Application app(argc, argv);
  std::string error;
  const auto shot = dra::ui::TakeScreenshotArgs(args, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "complib-demo: %s\n", error.c_str());
    return 2;
  }
  if (!args.empty() && args[0] == "--periphery") {
    const bool press = args.size() > 1 && args[1] == "--whatsthis";
    if (args.size() > (press ? 2u : 1u)) return Usage();
    return RunPeriphery(app, press, shot ? shot->path : std::string());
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
    else if (a == "--panels") o.panels = true;
    else if (a == "--colorbar") o.colorbar = true;
    else if (a == "--readout") o.readout = true;
    else if (a == "--m2") o.series = true;
    else if (a == "--plot") o.plot = o.series = true;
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
  engine.SetPixelUnits(o.series ? 2 : 0);
  engine.ApertureMode = 1;  // the aperture and the cursor follow the azimuth
  engine.WidthMethod = 1;
  std::vector<std::unique_ptr<capture::TVCLFrame<int>>> series;
  std::vector<capture::TVCLFrame<int>*> frames{nullptr};
  if (o.series) {
    series = SyntheticSeries();
    for (auto& f : series) {
      engine.SetPixelHScale(f->GetHeader()->PixelHScale);
      engine.SetPixelVScale(f->GetHeader()->PixelVScale);
      engine.SetFrame(f.get());
      frames.push_back(f.get());
    }
  } else {
    engine.SetFrame(frame.get());
    frames.push_back(frame.get());
  }
  frames.push_back(nullptr);
  engine.SetFrameArray(frames.data());

  display::TSurfaceII surface(dra::ProgramFolder());
  surface.SetResults(&engine);
  surface.FPlot.M2Results = engine.M2Results;
  surface.FPlot.SetFrameArray(frames.data());
  surface.Loaded();
  ui::TSurfaceWindow window(surface, nullptr, "Component library display");
  window.Create();
  window.Move(40, 40, o.width, o.height);
  surface.Resize(o.width, o.height);
  surface.SetShow3D(o.view3d);
  surface.SetShow(10, o.solid);
  surface.FBeam3D->SetTilt(o.tilt);
  surface.FBeam3D->SetRotate(o.turn);
  surface.SetSelectColor(o.view3d && o.solid ? 2 : 1);
  surface.SetShow(2, !o.plot);
  surface.SetShow(1, o.plot);
  surface.SetShow(3, o.crosshair);
  surface.SetShow(8, o.aperture);
  surface.SetShow(9, o.cursor);
  surface.FBeam2D->FShowRegion = o.region;
  surface.FBeam2D->FCursorRotate = o.rotate;
  surface.FBeam2D->FCursorTo = o.cursor ? 1 : 0;
  surface.SetShow(5, o.panels);
  surface.SetShow(4, o.series && !o.plot);
  surface.SetShow(12, o.colorbar);
  surface.SetShow(15, o.readout);
  surface.SetCurrentFrame(o.series ? 6 : 1);
  surface.FView->SetZoom(std::min(o.zoom, surface.FView->FMaxZoom));
  surface.PaintSurface();
  app.SetMainWindow(&window);
  window.Show();
  if (o.readout) {
    // The read-out is the surface's tooltip: shown over the beam as the mouse resting there
    // shows it, and drawn into the picture (the tooltip is a window of its own).
    QTimer::singleShot(200, [&window, &app, shot] {
      QWidget* client = window.ClientWidget();
      const QPoint at = client->mapToGlobal(client->rect().center());
      QToolTip::showText(at, client->toolTip(), client);
      if (!shot) return;
      QTimer::singleShot(300, [&window, &app, client, path = shot->path] {
        QPixmap picture = window.Widget()->grab();
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (!w->inherits("QTipLabel") || !w->isVisible()) continue;
          QPainter p(&picture);
          p.drawPixmap(window.Widget()->mapFromGlobal(w->pos()), w->grab());
        }
        const bool ok = picture.save(QString::fromStdString(path), "PNG");
        (void)client;
        dra::PostQuitMessage(ok ? 0 : 1);
        (void)app;
      });
    });
    return app.Run();
  }
  if (shot) app.RequestScreenshot(*shot);
  return app.Run();
}
