// The display tool bar.
#include "app/shell/disptool.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/dialogs/lib/scalelist.h"
#include "app/engine/hub/config.h"
#include "platform/base/queue.h"
#include "app/engine/settings/notices.h"
#include "platform/base/errors.h"
#include "platform/base/services.h"
#include "platform/gdi/bmpfile.h"
#include "platform/ui/clipboard.h"

namespace {

using Type = dra::ui::ToolButton::Type;

// The command ids of the bar's items. Build, SetValues, Apply, HandlesButton and Enabled all
// switch on these values, so each value must stay distinct from the others.
enum : int {
  k2D = 16009, k3D = 16010, kCursors = 16025, kColors = 16003, kPalette = 16017, kScale = 16012,
  kBeamDisplay = 18000, kRefSource = 16027, kColorBar = 16016, kCursorAxis = 16024, kCrosshair = 16018,
  kGrid = 16019, kWireFrame = 16022, kCrossHatch = 16020, kContour = 16021, kSurface = 16023, kSlice = 16013,
  kClipboard = 16030, kWallpaper = 16002,
};
// Compared with the user's CaptureMethod in Enabled: while the two are equal, the 2D and 3D
// buttons are disabled.
constexpr int kLiveVideo = 3;
constexpr uint32_t kDisplayDone = 0x1402;  // CC_DISPLAY_DONE: a frame was shown
// The BeamColors index of "User Palette", the fourth entry of the colour combo built in Build. The
// Pal button is enabled only at this index.
constexpr int kUserPalette = 3;

// The user's capture settings, also while a Veltrim or gain run has its own in force: the
// display's choices are the user's and outlast the run, so they are judged against the user's.
DRACaptureStruct UserCapture(TConfig* config) {
  // The view is a named object so it stays alive across GetCapture. An unnamed temporary would be
  // destroyed at the end of its own statement, before the read.
  const TConfig::TUserView user(config);
  return config->GetCapture();
}

}  // namespace

std::vector<std::string> SliceList(int w, int h) {
  std::vector<std::string> list;
  // Both sides are halved by shifts until the width drops below 16. For example, 100 x 60 gives
  // "100 X 60", "50 X 30" and "25 X 15", then stops at 12. A width under 16 gives an empty list.
  while (w >= 16) {
    char text[32];
    std::snprintf(text, sizeof text, "%d X %d", w, h);
    list.emplace_back(text);
    w >>= 1;
    h >>= 1;
  }
  return list;
}

int WallpaperFactor(int viewWidth, int viewHeight, int screenWidth, int screenHeight) {
  // A zero or negative view size returns 1 rather than dividing by zero.
  if (viewWidth <= 0 || viewHeight <= 0) return 1;
  // Integer division keeps the factor whole. A 640 x 480 view on a 1920 x 1080 screen gives min(3,
  // 2) = 2. A screen smaller than the view gives 0, which is raised to 1.
  return std::max(1, std::min(screenWidth / viewWidth, screenHeight / viewHeight));
}

std::string TDisplayToolbar::WallpaperPath() {
  std::string base;
  // XDG_DATA_HOME counts only when it is an absolute path. An empty or relative value falls
  // through to HOME, and with no HOME either the file goes under /tmp.
  if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d == '/') {
    base = d;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.local/share";
  } else {
    base = "/tmp";
  }
  // With HOME=/home/u and no XDG_DATA_HOME, this gives /home/u/.local/share/Halvick/dra300pc.bmp.
  return base + "/Halvick/dra300pc.bmp";
}

bool SetDesktopWallpaper(const std::string& path) {
  // GNOME and its relatives keep the background in their own settings; elsewhere there is no
  // setting this program knows.
  const std::string uri = "file://" + path;
  // A non-zero exit from the "writable" probe is taken to mean there is no such setting, and
  // nothing is set.
  if (dra::RunAndWait("gsettings", {"writable", "org.gnome.desktop.background", "picture-uri"}) != 0) return false;
  const int a = dra::RunAndWait("gsettings", {"set", "org.gnome.desktop.background", "picture-uri", uri});
  // The dark-theme key is set too, but its exit status does not affect the result; only
  // picture-uri's status does.
  dra::RunAndWait("gsettings", {"set", "org.gnome.desktop.background", "picture-uri-dark", uri});
  return a == 0;
}

TDisplayToolbar::TDisplayToolbar(TConfig* config, dra::ui::Window& frame) : TToolbarBase(config, frame, 17000) {
  // The bar works from these cached copies of the display and tool-bar records. Notice compares
  // fresh records against them to decide between reselecting and remaking.
  Display = Config->GetDisplay();
  Toolbar = Config->GetDisplayToolbar();
  // The screen is looked up at each call, not once at construction. If there is no primary screen,
  // 1280 x 1024 is assumed.
  ScreenSize = [] {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? dra::gdi::Size{s->size().width(), s->size().height()} : dra::gdi::Size{1280, 1024};
  };
  // This is the default setter; SetWallpaperSetter replaces it.
  SetWallpaper = SetDesktopWallpaper;
}

void TDisplayToolbar::Build() {
  // Each item is added only when its flag in the Toolbar record is set, so any id may be missing
  // from the bar.
  if (Toolbar.BeamView) AddButton(k3D, "3D", Type::NonExclusive);
  if (Toolbar.Cursors) AddCombo(kCursors, 96, 96, {"Off", "Manual", "Centroid", "Peak"});
  if (Toolbar.BeamColors) {
    std::vector<std::string> colours = {"Color Bands", "Color Continuous", "Gray Scale", "User Palette"};
    // Green and Yellow are offered only when the view is not 2D. Because the list depends on
    // BeamView2D, Notice remakes the bar when that flag changes.
    if (!Display.BeamView2D) {
      colours.emplace_back("Green");
      colours.emplace_back("Yellow");
    }
    AddCombo(kColors, 160, 112, colours);
    AddButton(kPalette, "Pal", Type::Command);
  }
  // The scale list depends on the pixel bits. SetValues and Apply convert between list position
  // and ScaleType using the same bits.
  if (Toolbar.ScaleType) AddCombo(kScale, 64, 144, dra::scale::ListTexts(Config->GetPixelBits()));
  if (Toolbar.BeamDisplay)
    AddCombo(kBeamDisplay, 256, 160,
             {"Current Alone", "Current and Reference", "Current and Current - Reference",
              "Current and Current + Reference", "Reference Alone", "Current - Reference", "Current + Reference",
              "Current and Column/Row Sum"});
  if (Toolbar.ReferenceSource) AddCombo(kRefSource, 128, 80, {"Current Frame", "Last Gauss", "Auto Gauss"});
  if (Toolbar.ColorBar) AddButton(kColorBar, "Bar", Type::NonExclusive);
  if (Toolbar.CursorAxis) AddCombo(kCursorAxis, 112, 64, {"X/Y", "Major/Minor"});
  if (Toolbar.Crosshair) AddCombo(kCrosshair, 96, 112, {"Off", "Manual", "Centroid", "Peak", "Origin"});
  if (Toolbar.Grid) AddButton(kGrid, "Grid", Type::NonExclusive);
  if (Toolbar.WireFrame) AddButton(kWireFrame, "Wire", Type::NonExclusive);
  if (Toolbar.CrossHatch) AddButton(kCrossHatch, "Hatch", Type::NonExclusive);
  if (Toolbar.Contour) AddButton(kContour, "Cont", Type::NonExclusive);
  if (Toolbar.Surface) AddButton(kSurface, "Solid", Type::NonExclusive);
  if (Toolbar.Slice) {
    // The combo is created empty; FillSlices fills it from the current frame's capture size.
    AddCombo(kSlice, 96, 144, std::vector<std::string>{});
    FillSlices();
  }
  if (Toolbar.ClipBoard) AddButton(kClipboard, "Copy", Type::Command);
  if (Toolbar.WallPaper) AddButton(kWallpaper, "Wall", Type::Command);
}

void TDisplayToolbar::FillSlices() {
  dra::ui::ComboBox* c = Combo(kSlice);
  if (!c) return;
  // The list is cleared first, so if the current frame has no header the combo is left empty
  // rather than stale.
  c->ClearList();
  const DRAHeader* h = Config->GetInfo(Config->GetCurrentFrame());
  if (!h) return;
  for (const std::string& s : SliceList(h->Capture.CaptureSize.x, h->Capture.CaptureSize.y)) c->AddString(s);
}

void TDisplayToolbar::SetValues() {
  // While a drop-down list is open nothing is reselected, so the list does not change under the
  // user.
  if (FDropDown) return;
  SetButton(k2D, Display.BeamView2D);
  SetButton(k3D, !Display.BeamView2D);
  SelectIndex(kCursors, Display.Cursors);
  SelectIndex(kColors, Display.BeamColors);
  // The stored ScaleType is mapped to its position in the list for the current pixel bits.
  SelectIndex(kScale, dra::scale::PositionOf(Display.ScaleType, Config->GetPixelBits()));
  SelectIndex(kBeamDisplay, Display.BeamDisplay);
  SelectIndex(kRefSource, Display.ReferenceSource);
  SelectIndex(kCursorAxis, Display.CursorAxis);
  SelectIndex(kCrosshair, Display.Crosshair);
  SelectIndex(kSlice, Display.Slice);
  SetButton(kColorBar, Display.ColorBar);
  SetButton(kGrid, Display.Grid);
  SetButton(kCrossHatch, Display.CrossHatch);
  SetButton(kContour, Display.Contour);
  SetButton(kWireFrame, Display.WireFrame);
  SetButton(kSurface, Display.Surface);
}

bool TDisplayToolbar::HandlesButton(int id) const {
  switch (id) {
    case k2D: case k3D: case kPalette: case kColorBar: case kGrid: case kCrossHatch: case kWireFrame:
    case kContour: case kSurface: case kClipboard: case kWallpaper:
      return true;
    default:
      return false;
  }
}

// The dialog opens in the Palette folder under the program's path, with the current file's base
// name filled in. Only the chosen file's base name is stored, and snprintf truncates it to the
// field's size. A cancelled dialog returns false, so Apply records no change.
bool TDisplayToolbar::ChoosePalette(DRADisplayStruct& d) {
  dra::FileDialogRequest req;
  req.owner = GetHandle();
  req.title = "Load Palette File";
  req.filter = "Palette (*.pal)|*.pal|All Files (*.*)|*.*|";
  req.flags = 0x1006;
  req.initialFolder = std::string(Config->GetEXEPath()) + "Palette/";
  const std::string old = d.PaletteFileName;
  const size_t s = old.find_last_of("/\\");
  req.fileName = s == std::string::npos ? old : old.substr(s + 1);
  const dra::FileDialogResult res = dra::FileDialog(req);
  if (!res.ok) return false;
  const size_t slash = res.path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? res.path : res.path.substr(slash + 1);
  std::snprintf(d.PaletteFileName, sizeof d.PaletteFileName, "%s", name.c_str());
  return true;
}

void TDisplayToolbar::Apply(int id) {
  // Apply edits a copy and sends it to SetDisplay only if something changed. The cached Display is
  // refreshed later, when the CC_UPDATE_DISPLAY notice arrives.
  DRADisplayStruct d = Display;
  bool changed = false;
  // combo gives -1 when that combo was not built, and down gives false for a missing button.
  auto combo = [&](int cid) { return Combo(cid) ? Combo(cid)->GetSelIndex() : -1; };
  auto down = [&](int bid) { return Button(bid) && Button(bid)->IsDown(); };
  auto setBool = [&](bool& field, bool v) {
    if (field != v) {
      field = v;
      changed = true;
    }
  };
  switch (id) {
    // The unary + passes a copy of the packed field's value rather than binding a reference to it.
    case kColors: d.BeamColors = ChangedField(d.BeamColors, NonNegative(combo(kColors), +d.BeamColors), changed); break;
    case k2D: setBool(d.BeamView2D, down(k2D)); break;
    // 2D and 3D both write BeamView2D; the 3D button being down means the 2D flag is off.
    case k3D: setBool(d.BeamView2D, !down(k3D)); break;
    case kScale: {
      // The packed record's fields are copied out and back: no reference to a misaligned field.
      int32_t type = d.ScaleType, scale = d.Scale;
      dra::scale::Choose(combo(kScale), Config->GetPixelBits(), type, scale);
      // changed is computed from both fields before they are written back.
      changed = d.ScaleType != type || d.Scale != scale;
      d.ScaleType = type;
      d.Scale = scale;
      break;
    }
    case kSlice: d.Slice = ChangedField(d.Slice, NonNegative(combo(kSlice), +d.Slice), changed); break;
    case kColorBar: setBool(d.ColorBar, down(kColorBar)); break;
    // changed becomes true only if a file was chosen.
    case kPalette: changed = ChoosePalette(d); break;
    case kCrosshair: d.Crosshair = ChangedField(d.Crosshair, NonNegative(combo(kCrosshair), +d.Crosshair), changed); break;
    case kGrid: setBool(d.Grid, down(kGrid)); break;
    case kCrossHatch: setBool(d.CrossHatch, down(kCrossHatch)); break;
    // Contour and wire frame are never both off: the hub turns the wire frame back on, and its
    // notice puts the button back.
    case kContour: setBool(d.Contour, down(kContour)); break;
    case kWireFrame: setBool(d.WireFrame, down(kWireFrame)); break;
    case kSurface: setBool(d.Surface, down(kSurface)); break;
    case kCursorAxis: d.CursorAxis = ChangedField(d.CursorAxis, NonNegative(combo(kCursorAxis), +d.CursorAxis), changed); break;
    case kCursors: d.Cursors = ChangedField(d.Cursors, NonNegative(combo(kCursors), +d.Cursors), changed); break;
    case kRefSource:
      // Auto Gauss (index 2) while the user's Reference Subtract is on: a warning is shown and the
      // selection moves to Last Gauss (index 1). The combo is read again below, so index 1 is what
      // gets stored.
      if (UserCapture(Config).ReferenceSubtract && combo(kRefSource) == 2) {
        Config->ShowBox(0, "Auto Gauss is not allowed when Reference Subtract is enabled.", "Not Allowed",
                        dra::MB_ICONWARNING | dra::MB_OK);
        SelectIndex(kRefSource, 1);
      }
      d.ReferenceSource = ChangedField(d.ReferenceSource, NonNegative(combo(kRefSource), +d.ReferenceSource), changed);
      break;
    case kBeamDisplay: d.BeamDisplay = ChangedField(d.BeamDisplay, NonNegative(combo(kBeamDisplay), +d.BeamDisplay), changed); break;
    // The two command buttons change no display field, so changed stays false and SetDisplay is
    // not called.
    case kClipboard: CopyClipboard(); break;
    case kWallpaper: ExportBMP(); break;
    default: break;
  }
  if (changed) Config->SetDisplay(d);
}

void TDisplayToolbar::CopyClipboard() {
  if (!Config->ValidFrame(Config->GetCurrentFrame())) return;
  const dra::gdi::Bitmap8* b = ViewBitmap ? ViewBitmap() : nullptr;
  if (!b || b->Empty()) return;
  dra::ui::IndexedView v;
  // The view is handed over as the bitmap's bits, size, stride and palette.
  v.bits = b->Bits();
  v.width = b->Width();
  v.height = b->Height();
  v.stride = b->Stride();
  v.colours = reinterpret_cast<const uint8_t*>(b->Colours());
  dra::ui::SetClipboardImage(v);
}

int TDisplayToolbar::ExportBMP() {
  if (!Config->ValidFrame(Config->GetCurrentFrame())) return 0;
  const dra::gdi::Bitmap8* b = ViewBitmap ? ViewBitmap() : nullptr;
  if (!b || b->Empty()) return 0;
  // Without a screen-size source, the bitmap's own size is used, which makes the factor 1.
  const dra::gdi::Size screen = ScreenSize ? ScreenSize() : dra::gdi::Size{b->Width(), b->Height()};
  const int c = WallpaperFactor(b->Width(), b->Height(), screen.cx, screen.cy);
  const std::string path = WallpaperPath();
  std::error_code ec;
  // The parent directory is made first; failures land in ec instead of throwing. substr up to the
  // last '/' drops "/dra300pc.bmp".
  std::filesystem::create_directories(path.substr(0, path.rfind('/')), ec);
  // A directory error takes precedence; otherwise the result is WriteBmpFile's, with the picture
  // enlarged by the factor c.
  int error = ec ? ec.value() : dra::gdi::WriteBmpFile(path, *b, c, dra::FileReplacer::Special::kRefuse);
  if (error != 0) {
    // The wallpaper is set only from a file that was written whole.
    const std::string text =
        "The wallpaper could not be written to " + path + ": " + dra::ErrorText(dra::WinErrorForPath(error, path));
    Config->ShowBox(0, text, "Wallpaper", dra::MB_ICONERROR | dra::MB_OK);
    return error;
  }
  // The file was written, but there is no setter or the setter failed. The user is told where the
  // picture is, and the result is still 0.
  if (!SetWallpaper || !SetWallpaper(path)) {
    const std::string text = "This desktop offers no wallpaper setting; the picture was written to " + path + ".";
    Config->ShowBox(0, text, "Wallpaper", dra::MB_ICONINFORMATION | dra::MB_OK);
  }
  return 0;
}

bool TDisplayToolbar::Enabled(int id) {
  switch (id) {
    // 2D and 3D read the user's capture settings, not those of a run in force.
    case k2D: case k3D: return UserCapture(Config).CaptureMethod != kLiveVideo;
    case kPalette: return Display.BeamColors == kUserPalette;
    default: return true;
  }
}

void TDisplayToolbar::UpdateSlices() {
  dra::ui::ComboBox* c = Combo(kSlice);
  if (FDropDown || !c) return;
  const DRADisplayStruct now = Config->GetDisplay();
  // k is taken from the old list, before FillSlices rebuilds it. For example, a 4-entry list with
  // Slice 1 gives k = 3; a new 5-entry list then selects index 2. If the new list is shorter than
  // k, the index is clamped to 0.
  const int k = c->GetCount() - now.Slice;  // the distance from the end of the list
  FillSlices();
  const int index = std::max(c->GetCount() - k, 0);
  // The display record is written only when the refitted index differs from the cached Slice.
  if (index != Display.Slice) {
    DRADisplayStruct d = now;
    d.Slice = index;
    Config->SetDisplay(d);
  }
  c->SetSelIndex(index);
}

void TDisplayToolbar::Notice(uint32_t message, int64_t) {
  switch (message) {
    case kDisplayDone:
      // After each frame is shown, the slice list is refitted to that frame's capture size.
      UpdateSlices();
      break;
    case CC_UPDATE_DISPLAY: {
      const DRADisplayStruct d = Config->GetDisplay();
      const bool remake = d.BeamView2D != Display.BeamView2D;
      Display = d;
      if (remake)
        Remake();
      else
        SetValues();
      break;
    }
    case CC_UPDATE_DISPLAY_TOOLBAR: {
      const DRADisplayToolbarStruct t = Config->GetDisplayToolbar();
      // Byte-wise comparison: an identical record causes no rebuild.
      if (std::memcmp(&t, &Toolbar, sizeof t) != 0) {
        Toolbar = t;
        Remake();
      }
      break;
    }
    default:
      break;
  }
}

void TDisplayToolbar::LeftDoubleClick(uint64_t keys) {
  // Holding Shift or Control cancels the left double click; the right double click ignores these
  // keys.
  if (Config->GetMisc().ConfigLockOut != 0 || (keys & (dra::ui::MK_SHIFT | dra::ui::MK_CONTROL))) return;
  dra::PostMessage(Config->GetClient(), dra::WM_COMMAND, 10107, 0);
}

void TDisplayToolbar::RightDoubleClick(uint64_t) {
  if (Config->GetMisc().ConfigLockOut != 0) return;
  dra::PostMessage(Config->GetClient(), dra::WM_COMMAND, 10106, 0);
}
