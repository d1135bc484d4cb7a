#include "complib/analysis/display/surface.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "platform/base/message.h"
#include "platform/base/services.h"

namespace complib::display {

namespace gdi = dra::gdi;

namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
void ShowMessage(const std::string& text) { dra::MessageBox(0, text, "", dra::MB_OK); }

}  // namespace

TSurfaceII::TSurfaceII(const std::string& programFolder) {
  for (const int g : {1, 2, 3, 5, 6}) FShowWhichBeamResults.set(static_cast<std::size_t>(g));
  FPaletteFolder = programFolder;
  if (!FPaletteFolder.empty() && FPaletteFolder.back() != '/') FPaletteFolder += '/';
  if (IsFolder(FPaletteFolder + "Palette")) FPaletteFolder += "Palette/";
  SetPALFile("~Default.pal");
  FBeam2D = std::make_unique<TBeam2D>();
  FBeam3D = std::make_unique<TBeam3D>();
  FBeam2D->FShowBeam = FBeam3D->FShowBeam = false;
  FView = FBeam2D.get();
  FPlot.OnSelect = &TSurfaceII::PlotSelect;
  FPlot.OnSelectContext = this;
  FPlot.Showing = false;
}

TSurfaceII::~TSurfaceII() = default;

void TSurfaceII::PlotSelect(void* self, TPlot*, int index) { static_cast<TSurfaceII*>(self)->SetCurrentFrame(index); }

void TSurfaceII::Loaded() {
  FPaletteMap = std::make_unique<TPaletteMap>();
  loaded_ = true;
  SetSelectColor(FSelectColor);
  CreateBitmap();
  FResultsScrollBar = {};
}

// ---- show items -------------------------------------------------------------------------------

void TSurfaceII::SetShow(int item, bool v) {
  switch (item) {
    case 1: FPlot.Showing = v; break;
    case 2: FView->FShowBeam = v; break;
    case 3: FView->SetShowCrosshair(v); break;
    case 4: FShowM2Results = v; break;
    case 5: FShowBeamResults = v; break;
    case 7: FLargeFont = v; break;
    case 8: FView->FShowAperture = v; break;
    case 9: FView->FShowCursor = v; break;
    case 10: FView->SetSolid3D(v); break;
    case 12: FShowColorBar = v; break;
    case 13: FShowPassFail = v; break;
    case 14: FShowM2 = v; break;
    case 15: FShowCursorValue = v; break;
    case 16: FShowBloom = v; break;
    default: break;
  }
  PaintSurface();
}

bool TSurfaceII::GetShow(int item) const {
  switch (item) {
    case 1: return FPlot.Showing;
    case 2: return FView->FShowBeam;
    case 3: return FView->FShowCrosshair;
    case 8: return FView->FShowAperture;
    case 9: return FView->FShowCursor;
    case 10: return FView->FSolid3D;
    default: return false;
  }
}

void TSurfaceII::SetShow3D(bool b) {
  if (b && !FShow3D) {
    FShow3D = true;
    FView = FBeam3D.get();
    FBeam3D->Assign(*FBeam2D);
  } else if (!b && FShow3D) {
    FShow3D = false;
    FView = FBeam2D.get();
    FBeam2D->Assign(*FBeam3D);
  } else {
    return;
  }
  SetSelectColor(FSelectColor);
}

void TSurfaceII::SetShowWhichBeamResults(ShowWhichBeamResultsSet s) {
  FShowWhichBeamResults = s;
  PaintSurface();
}

void TSurfaceII::SetShowColor(bool b) {
  FShowColor = b;
  SetSelectColor(b ? 1 : 2);
}

// ---- palettes ---------------------------------------------------------------------------------

void TSurfaceII::SetSelectColor(TShowColor v) {
  FSelectColor = v;
  if (v >= 1 && v <= 6) {
    const bool solid = FView->FSolid3D;
    std::string name;
    switch (v) {
      case 1:
      case 5: name = FShow3D ? "Color 3D.pal" : "Color 2D.pal"; break;
      case 2:
      case 6: name = !FShow3D ? "Grayscale 2D.pal" : solid ? "Grayscale 3D Solid.pal" : "Grayscale 3D Wire.pal"; break;
      case 3: name = !FShow3D || solid ? "Yellow 3D Solid.pal" : "Yellow 3D Wire.pal"; break;
      default: name = !FShow3D || solid ? "Green 3D Solid.pal" : "Green 3D Wire.pal"; break;
    }
    const std::string candidate = FPaletteFolder + name;
    if (!IsFile(candidate)) {
      ShowMessage("Cannot find palette file '" + candidate + "'");
      return;
    }
    FPALFileName = candidate;
  }
  if (!FPaletteMap) return;
  FPaletteMap->FreePalette();
  FPaletteMap->LoadPalette(FPALFileName);
  FPaletteMap->SetDark2DBackground(FDarkBackground && !FShow3D);
  FPaletteMap->SetDark3DBackground(FDarkBackground && FShow3D);
  FPalette = FPaletteMap->GetAPalette();
  // The view that is not active keeps no stale palette.
  (FShow3D ? static_cast<TBeam*>(FBeam2D.get()) : FBeam3D.get())->FPalette = FPalette;
  CreateBitmap();
  PaintSurface();
}

void TSurfaceII::SetPALFile(const std::string& name) {
  const std::string path = name.find_first_of(":\\/") == std::string::npos ? FPaletteFolder + name : name;
  if (!IsFile(path)) {
    ShowMessage("Cannot find palette file '" + path + "'");
    return;
  }
  FPALFileName = path;
  SetSelectColor(0);
}

void TSurfaceII::SetDarkBackground(bool b) {
  FDarkBackground = b;
  SetSelectColor(FSelectColor);
}

// ---- frames -----------------------------------------------------------------------------------

void TSurfaceII::SetCurrentFrame(int n) {
  FCurrentFrame = n;
  FPlot.SetCurrentFrame(n);
  FView->SetFrame(FPlot.CurrentFrame);
  FView->SetZoom(FView->FZoom);
  if (!FView->GetFFrame() && FBitmapCanvas) FBitmapCanvas->FillRect(FBitmap.Bounds(), ToGdi(FBackgroundColor));
  PaintSurface();
}

void TSurfaceII::SetZoomRect(Rect r) {
  FView->SetZoomRect(r);
  PaintSurface();
}

void TSurfaceII::SetResults(analysis::TResults* r) {
  FResults = r;
  if (FView) FView->FResults = r;
}

void TSurfaceII::SetCalibratedEnergy(double e) {
  TVCLFrame<int>* f = GetDisplayFrame();
  if (!f) return;
  const VCLHeader& h = *f->GetHeader();
  FCalibratedTotal = h.Results.Quant.ApertureTotal.World;
  FCalibratedEnergy = e;
  FEnergyFactor = FDensityFactor = 1.0;
  if (e == 0) return;
  // A total or pixel scale of 0 gives no factor (it would divide by zero): they stay 1.0.
  const double area = h.PixelHScale * h.PixelVScale;
  if (FCalibratedTotal == 0 || !std::isfinite(e / FCalibratedTotal)) return;
  FEnergyFactor = e / FCalibratedTotal;
  if (area != 0 && std::isfinite(FEnergyFactor / area)) FDensityFactor = FEnergyFactor / area * 1e8;
}

void TSurfaceII::SetCalibratedEnergyUnits(analysis::TEnergyUnits u) {
  static const char* const kUnits[12] = {" kW", " W", " mW", " \xB5W", " nW", " pW",
                                         " kJ", " J", " mJ", " \xB5J", " nJ", " pJ"};
  FEnergyUnits = u;
  if (u < 12) FEnergyUnitText = kUnits[u];
}

TColor TSurfaceII::PassFailColor(int flag) const {
  if (!FShowPassFail) return FTextColor;
  return flag > 0 ? 0x00FF00 : flag < 0 ? 0x0000FF : FTextColor;
}

// ---- drawing ----------------------------------------------------------------------------------

void TSurfaceII::CreateBitmap() {
  if (!FBitmapCanvas) FBitmapCanvas = std::make_unique<gdi::DC>(FBitmap);
  FBitmapCanvas->SetStretchBltMode(gdi::COLORONCOLOR);
  if (FPaletteMap) {
    FBackgroundColor = FPaletteMap->MakeColor(FShow3D ? kBackground3D : kBackground2D);
    FFillColor = FPaletteMap->MakeColor(kFill3D);
    FApertureColor = FPaletteMap->MakeColor(kAperture2D);
    FTextColor = FPaletteMap->MakeColor(FShow3D ? kTextColor3D : kTextColor2D);
  }
  FView->FBackgroundColor = FBackgroundColor;
  FView->FFillColor = FFillColor;
  FView->FApertureColor = FApertureColor;
  FView->FTextColor = FTextColor;
  FView->FRegionColor = kWhite;
  if (FBitmap.Width() != width_ || FBitmap.Height() != height_) FBitmap = gdi::Bitmap8(width_, height_);
  if (FPalette && !FBitmap.Empty()) {
    gdi::RgbQuad table[256];
    FPalette->ToColourTable(table);
    FBitmap.SetColours(table);
  }
  FView->SetCanvas(FBitmapCanvas.get(), &FBitmap);
  FPlot.Canvas = FBitmapCanvas.get();
  FPlot.Bitmap = &FBitmap;
  FPlot.SurfaceHeight = height_;
  if (FPalette) FView->SetPalette(FPalette);
  FBitmapCanvas->FillRect(FBitmap.Bounds(), ToGdi(FBackgroundColor));
}

void TSurfaceII::Resize(int width, int height) {
  width_ = std::max(width, 0), height_ = std::max(height, 0);
  if (!loaded_) Loaded();
  CreateBitmap();
  FView->Resize();
  FPlot.Resize();
  PaintSurface();
}

void TSurfaceII::PaintSurface() {
  if (!FBitmapCanvas || FBitmap.Empty()) return;
  gdi::DC& dc = *FBitmapCanvas;
  const gdi::Color bg = ToGdi(FBackgroundColor);
  if (FView->FShowBeam) {
    dc.FillRect({0, 0, FView->FViewRect.left, ClientHeight()}, bg);
    dc.FillRect({0, FView->FViewRect.bottom, ClientWidth(), ClientHeight()}, bg);
  } else {
    dc.FillRect(FBitmap.Bounds(), bg);
  }
  FView->Paint();
  FPlot.Paint();
  DisplayBeamResults();
  DisplayBloom();
  DisplayCursorValue();
  DisplayM2Results();
  DisplayMonitorResults();
  DisplayRight();
  DisplayColorBar();
  if (OnPaint) OnPaint(OnPaintContext, this);
  if (OnPicture) OnPicture(OnPictureContext);
}

void TSurfaceII::ScrollTo(int position) {
  FResultsScrollBar.position = std::clamp(position, 0, std::max(FResultsScrollBar.max, 0));
  PaintSurface();
}

// ---- mouse ------------------------------------------------------------------------------------

void TSurfaceII::MouseDown(TMouseButton button, unsigned keys, int x, int y) {
  FView->MouseDown(button, keys, x, y);
  if (FView->FDragging) {
    cursor_ = FView->FMouseCursor;
    captured_ = true;
    PaintSurface();
  }
}

void TSurfaceII::MouseMove(unsigned keys, int x, int y) {
  FView->MouseMove(keys, x, y);
  if (captured_) {
    PaintSurface();
    return;
  }
  cursor_ = FView->FMouseCursor;
  if (cursor_ != crCross) {
    FPlot.MouseMove(keys, x, y);
    if (FPlot.Cursor != crDefault) cursor_ = FPlot.Cursor;
  }
}

void TSurfaceII::MouseUp(TMouseButton button, unsigned keys, int x, int y) {
  FView->MouseUp(button, keys, x, y);
  captured_ = false;
  cursor_ = crDefault;
  PaintSurface();
}

void TSurfaceII::Click() { FPlot.Click(); }

void TSurfaceII::DblClick(TMouseButton button) {
  if (!FBeamDblClick) return;
  FView->FMouseButton = button;
  FView->DblClick();
  PaintSurface();
}

}  // namespace complib::display
