// The status bar window: gadgets, cursor read-outs, frame edit and spin, count-down.
#include "app/shell/statbarwin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/dialogs/lib/editrules.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "platform/base/queue.h"

namespace {

using dra::ui::Rect;

enum : int {
  kXEdit = 12104, kXSpin = 12105, kYEdit = 12106, kYSpin = 12107, kValue = 12108, kDelta = 12109,
  kFrameEdit = 12110, kFrameSpin = 12111,
  // The labels the read-outs show and hide (ids of their own so that they can be found).
  kXLabel = 12120, kYLabel = 12121, kZLabel = 12122, kDeltaLabel = 12123,
};
constexpr int kLiveVideo = 3;
constexpr uint32_t kBlack = dra::ui::RGB(0, 0, 0);
constexpr uint32_t kGrey = dra::ui::RGB(128, 128, 128);

// The window framework's colours as RGB: light green, light red, light grey.
uint32_t ToRgb(uint32_t bgr) { return dra::ui::RGB(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

}  // namespace

TBottomStatusBar::TBottomStatusBar(dra::ui::Window& frame, TStatusBarModel& model)
    : GadgetWindow(frame), Model(model) {
  auto text = [this](int id, const std::string& t, int w, int h) {
    auto& s = Insert(std::make_unique<dra::ui::Static>(this, id, t, Rect{0, 0, w, h}, dra::ui::SS_CENTER), w, h);
    s.SetFontBold(true);
    SetHint(id, ToolbarHint(id));
    return &s;
  };
  auto& message = Insert(std::make_unique<dra::ui::Static>(this, 30000, "", Rect{0, 0, 100, 20},
                                                           dra::ui::SS_LEFT | dra::ui::SS_SUNKEN | dra::ui::SS_PATHELLIPSIS),
                         0, 20, true);
  (void)message;
  text(kIdVSync, model.VSyncText(), 24, 18);
  text(0, "   ", 18, 18);
  text(kIdVeltrim, "U~", 18, 18);
  text(kIdReference, "R--", 18, 18);
  text(kIdGain, "G=", 18, 18);
  // Cursor x and y in the user's units, the value at the cursor and the distance to the crosshair.
  text(kXLabel, "X", 40, 16);
  auto& x = Insert(std::make_unique<TDblEdit>(this, "", kXEdit, kXSpin, 0, 0, kDblWidth, kDblHeight, 17, 0, true, true),
                   kDblWidth, kDblHeight);
  x.SetValidator(new TDoubleValidator(0.0, 1.0));
  Insert(std::make_unique<TDblSpin>(this, kXSpin, 1.0, 1.0, 4.0, &x, false), kSpinWidth, kDblHeight);
  text(kYLabel, "Y", 16, 16);
  auto& y = Insert(std::make_unique<TDblEdit>(this, "", kYEdit, kYSpin, 0, 0, kDblWidth, kDblHeight, 17, 0, true, true),
                   kDblWidth, kDblHeight);
  y.SetValidator(new TDoubleValidator(0.0, 1.0));
  Insert(std::make_unique<TDblSpin>(this, kYSpin, 1.0, 1.0, 4.0, &y, false), kSpinWidth, kDblHeight);
  text(kZLabel, "Z", 16, 16);
  Insert(std::make_unique<TDblEdit>(this, "", kValue, 0, 0, 0, kDblWidth * 7 / 8, kDblHeight, 17, 0, true, false),
         kDblWidth * 7 / 8, kDblHeight);
  text(kDeltaLabel, "Delta:", 48, 16);
  // As wide as the value edit: "-4.444e+444" must fit in this face.
  Insert(std::make_unique<TDblEdit>(this, "", kDelta, 0, 0, 0, kDblWidth * 7 / 8, kDblHeight, 12, 0, true, false),
         kDblWidth * 7 / 8, kDblHeight);
  // The current frame: the validator keeps a typed number within the frames that exist.
  text(0, "Frame", 48, 16);
  auto& f = Insert(std::make_unique<TIntEdit>(this, "", kFrameEdit, kFrameSpin, 0, 0, kIntWidth * 3 / 4, kIntHeight, 9,
                                              true, true),
                   kIntWidth * 3 / 4, kIntHeight);
  const int frames = std::max(1, model.GetFrameMaximum());
  f.SetValidator(new TIntValidator(1, frames));
  Insert(std::make_unique<TIntSpin>(this, kFrameSpin, 1, 1, frames, &f, true), kSpinWidth, kIntHeight);
  text(0, "Rate", 40, 16);
  Insert(std::make_unique<TDblEdit>(this, "", kIdRate, 0, 0, 0, kDblWidth * 3 / 4, kDblHeight, 9, 2, true, false),
         kDblWidth * 3 / 4, kDblHeight);
  text(0, "Interval", 60, 16);
  Insert(std::make_unique<TIntEdit>(this, "", kIdInterval, 0, 0, 0, kIntWidth, kIntHeight, 9, true, false), kIntWidth,
         kIntHeight);
  for (int id : {+kXEdit, +kYEdit, +kValue, +kDelta, +kFrameEdit, static_cast<int>(kIdRate), static_cast<int>(kIdInterval)}) {
    SetHint(id, ToolbarHint(id));
    // Read-outs brought up to date at every frame shown.
    if (auto* e = GadgetWithId<dra::ui::Edit>(id)) e->SetLiveField(true);
  }

  f.SetValue(model.GetCurrentFrame());
  Model.SetPresenter(this);
  IdleId = dra::MessageQueue::Current().AddIdleHandler([this](long count) {
    // Tool tips and the edits' focus come back at the first idle pass after context help.
    if (count == 0 && !WantTooltip && (!Model.GetConfig() || !Model.GetConfig()->GetContextHelp())) {
      WantTooltip = true;
      EnableTooltips(true);
      for (int id : GadgetIds())
        if (auto* e = GadgetWithId<TTEdit>(id); e && (id == kXEdit || id == kYEdit || id == kFrameEdit)) e->SetFocus(true);
    }
    return false;
  });
}

TBottomStatusBar::~TBottomStatusBar() {
  dra::MessageQueue::Current().RemoveIdleHandler(IdleId);
  Model.SetPresenter(nullptr);
  RemoveAll();
}

bool TBottomStatusBar::HiddenReadOut(int id) const {
  switch (id) {
    case kXLabel: case kXEdit: case kXSpin: case kYLabel: case kYEdit: case kYSpin: case kZLabel: case kValue:
      return !ReadOutsShown;
    case kDeltaLabel: case kDelta: return !DeltaVisible;
    default: return false;
  }
}

void TBottomStatusBar::LayoutGadgets() {
  GadgetWindow::LayoutGadgets();
  // The read-outs hidden now give their room to the message area (the first gadget, the one that
  // takes the free width): the gadgets after it close up, and those at the right stay there.
  const std::vector<int> ids = GadgetIds();
  int freed = 0;
  for (size_t i = 1; i < ids.size(); ++i)
    if (HiddenReadOut(ids[i])) freed += GadgetRectAt(i).Width();
  if (freed > 0 && !ids.empty()) {
    const int over = GadgetsRight() - ClientRect().Width();
    // Where the bar is too narrow for all, the room first makes up for what is missing.
    const int grow = std::max(0, freed - std::max(0, over));
    int x = GadgetRectAt(0).left;
    for (size_t i = 0; i < ids.size(); ++i) {
      const Rect r = GadgetRectAt(i);
      const int w = i == 0 ? r.Width() + grow : HiddenReadOut(ids[i]) ? 0 : r.Width();
      PlaceGadgetAt(i, Rect{x, r.top, x + w, r.bottom});
      x += w;
    }
  }
  const int over = GadgetsRight() - ClientRect().Width();
  if (over <= 0) return;
  // Too narrow for every read-out: the fields on the right stay and the left part goes, a
  // whole read-out at a time, so that no number shows in part (the "e+03" of an X cut by the
  // left edge). Every read-out and indicator begins with its static text, so the bar is cut
  // at the first static at or beyond the width missing. The places alone decide the cut, never
  // whether a window is visible at the moment (the bar is laid out when it gets its size, which
  // may be before the main window is first shown): the read-outs' room is what UpdateControlsXYVD
  // last laid out for, and it lays the bar out again whenever it shows or hides them.
  int shift = over;
  for (size_t i = 0; i < GadgetCount(); ++i) {
    const Rect r = GadgetRectAt(i);
    if (r.left >= over && dynamic_cast<const dra::ui::Static*>(GadgetWindowAt(i))) {
      shift = r.left;
      break;
    }
  }
  MoveGadgets(-shift);
}

// ---- Presenter ------------------------------------------------------------------------------

void TBottomStatusBar::ShowField(uint32_t id, const std::string& text) {
  if (auto* w = GadgetWithId<dra::ui::Control>(static_cast<int>(id))) w->SetText(text);
}

void TBottomStatusBar::ShowFieldColour(uint32_t id, uint32_t background, bool enabled) {
  if (auto* c = GadgetWithId<dra::ui::Control>(static_cast<int>(id))) {
    c->SetColours(enabled ? kBlack : kGrey, ToRgb(background));
    c->Enable(enabled);
  }
}

void TBottomStatusBar::SwapLastField(uint32_t nowId) {
  RemoveGadget(nowId == kIdCountDownTime ? kIdInterval : kIdCountDownTime);
  if (nowId == kIdCountDownTime) {
    auto& t = Insert(std::make_unique<TTimeEdit>(this, "000:00:00", kIdCountDownTime, 0, 0, 0, kIntWidth, kIntHeight, 10,
                                                 true, true),
                     kIntWidth, kIntHeight);
    t.SetText("000:00:00");
  } else {
    Insert(std::make_unique<TIntEdit>(this, "", kIdInterval, 0, 0, 0, kIntWidth, kIntHeight, 9, true, false), kIntWidth,
           kIntHeight);
  }
  SetHint(static_cast<int>(nowId), ToolbarHint(static_cast<int>(nowId)));
  if (auto* e = GadgetWithId<dra::ui::Edit>(static_cast<int>(nowId))) e->SetLiveField(true);
  LayoutSession();
}

void TBottomStatusBar::ShowMessage(const std::string& text) { ShowField(30000, text); }

void TBottomStatusBar::ShowFrameNumber(int n) {
  if (auto* e = GadgetWithId<TIntEdit>(kFrameEdit)) {
    if (TConfig* cfg = Model.GetConfig()) e->SetMax(std::max(1, cfg->GetMaxNumberFrames()));
    e->SetValue(n);
    e->UpdateWindow();
  }
}

void TBottomStatusBar::ShowFrameMaximum(int m) {
  if (auto* e = GadgetWithId<TIntEdit>(kFrameEdit)) e->SetMax(m);
}

// ---- Cursor read-outs -----------------------------------------------------------------------

dra::views::Point TBottomStatusBar::GetCursorXY() {
  TConfig* cfg = Model.GetConfig();
  auto* xe = GadgetWithId<TDblEdit>(kXEdit);
  auto* ye = GadgetWithId<TDblEdit>(kYEdit);
  if (!cfg || !xe || !ye) return {};
  const DRACameraStruct cam = cfg->GetCamera();
  double x = cam.PixelHScale != 0 ? xe->GetValue() / cam.PixelHScale : 0;
  double y = cam.PixelVScale != 0 ? ye->GetValue() / cam.PixelVScale : 0;
  cfg->OriginXYtoPhysicalXY(x, y, cfg->GetDisplay().Origin);
  cfg->PhysicalXYtoFrameXY(x, y);
  return {static_cast<int>(x + 0.5), static_cast<int>(y + 0.5)};
}

bool TBottomStatusBar::CursorInBounds() const {
  auto* xe = GadgetWithId<TDblEdit>(kXEdit);
  auto* ye = GadgetWithId<TDblEdit>(kYEdit);
  if (!xe || !ye) return false;
  const double x = xe->GetValue(), y = ye->GetValue();
  return x >= xe->GetMin() && x <= xe->GetMax() && y >= ye->GetMin() && y <= ye->GetMax();
}

bool TBottomStatusBar::SetCursorPosition(TDblPoint p) {
  auto* xe = GadgetWithId<TDblEdit>(kXEdit);
  auto* ye = GadgetWithId<TDblEdit>(kYEdit);
  if (!xe || !ye) return false;
  if (p.x < xe->GetMin() || p.x > xe->GetMax() || p.y < ye->GetMin() || p.y > ye->GetMax()) return false;
  xe->SetValue(p.x);
  ye->SetValue(p.y);
  if (Beam) Beam->UpdateXYValue();
  return true;
}

void TBottomStatusBar::GetCursorPosition(TDblPoint& cursor, double& value, double& delta) const {
  auto read = [this](int id) {
    auto* e = GadgetWithId<TDblEdit>(id);
    return e ? e->GetValue() : 0.0;
  };
  cursor = TDblPoint(read(kXEdit), read(kYEdit));
  value = read(kValue);
  delta = read(kDelta);
}

bool TBottomStatusBar::CursorFramePixel(DRAPoint& cursor) {
  if (!Beam || !Model.GetConfig()) return false;
  const dra::views::Point p = GetCursorXY();
  cursor = DRAPoint{p.x, p.y};
  return true;
}

bool TBottomStatusBar::CursorShown(double& x, double& y, double& value, double& delta) {
  if (!Beam || !Model.GetConfig()) return false;
  TDblPoint p;
  GetCursorPosition(p, value, delta);
  x = p.x;
  y = p.y;
  return true;
}

bool TBottomStatusBar::DeltaShown(std::string& label, std::string& value) {
  const dra::ui::Static* l = GetDeltaLabel();
  const TDblEdit* v = GetDeltaValue();
  if (!DeltaVisible || !l || !v) return false;
  label = l->GetText();
  value = v->GetText();
  return true;
}

dra::ui::Static* TBottomStatusBar::GetDeltaLabel() const { return GadgetWithId<dra::ui::Static>(kDeltaLabel); }
TDblEdit* TBottomStatusBar::GetDeltaValue() const { return GadgetWithId<TDblEdit>(kDelta); }

void TBottomStatusBar::UpdateControlsXYVD() {
  TConfig* cfg = Model.GetConfig();
  TFrameBuffer* store = cfg ? cfg->GetFrameBuffer() : nullptr;
  const int n = Model.GetCurrentFrame();
  bool viewOk = Beam != nullptr && cfg != nullptr;
  bool frameOk = viewOk && store && store->ValidFrame(n);
  const DRADisplayStruct display = cfg ? cfg->GetDisplay() : DRADisplayStruct{};
  const bool show = frameOk && display.Cursors != 0 && cfg->GetCapture().CaptureMethod != kLiveVideo;
  const DRAHeader* hdr = store ? store->GetInfo(n) : nullptr;
  if (!store) viewOk = frameOk = false;
  for (int id : {kXLabel, kXEdit, kXSpin, kYLabel, kYEdit, kYSpin, kZLabel, kValue})
    if (auto* w = GadgetWindowWithId(id)) w->Show(show ? dra::ui::SW_SHOW : dra::ui::SW_HIDE);

  auto* xe = GadgetWithId<TDblEdit>(kXEdit);
  auto* ye = GadgetWithId<TDblEdit>(kYEdit);
  auto* ve = GadgetWithId<TDblEdit>(kValue);
  auto* de = GadgetWithId<TDblEdit>(kDelta);
  auto showDelta = [this](bool on) {
    DeltaVisible = on;
    for (int id : {kDeltaLabel, kDelta})
      if (auto* w = GadgetWindowWithId(id)) w->Show(on ? dra::ui::SW_SHOW : dra::ui::SW_HIDE);
  };
  if (viewOk && xe && ye && ve && de) {
    const DRACameraStruct cam = cfg->GetCamera();
    const double sx = cam.PixelHScale, sy = cam.PixelVScale;
    const int res = hdr ? std::clamp(+hdr->Capture.CaptureResolution, 0, 16) : 0;
    const double r = static_cast<double>(1 << res);
    // The visible part of the frame, its corners in the user's coordinates.
    const dra::views::Rect R = Beam->GetSPZRect();
    int xa = R.left, xb = R.right - 1, ya, yb;
    if (display.Origin == 1 || display.Origin == 3) {
      ya = R.top;
      yb = R.bottom - 1;
    } else {
      ya = R.bottom - 1;
      yb = R.top;
    }
    cfg->FrameXYtoPhysicalXY(xa, ya);
    cfg->PhysicalXYtoOriginXY(xa, ya, display.Origin);
    cfg->FrameXYtoPhysicalXY(xb, yb);
    cfg->PhysicalXYtoOriginXY(xb, yb, display.Origin);
    auto bound = [](TDblEdit* e, int spinId, TBottomStatusBar* bar, double a, double b, double step) {
      e->SetMin(std::min(a, b));
      e->SetMax(std::max(a, b));
      if (auto* s = bar->GadgetWithId<TDblSpin>(spinId)) {
        s->SetMin(std::min(a, b));
        s->SetMax(std::max(a, b));
        s->SetDelta(step);
      }
    };
    bound(xe, kXSpin, this, xa * sx, xb * sx, r * sx);
    bound(ye, kYSpin, this, ya * sy, yb * sy, r * sy);

    const dra::views::BeamDataStruct data = Beam->GetBeamData();
    const dra::views::Point c = data.CursorPosition, h = data.CrossHairPosition;
    double cx = c.x, cy = c.y;
    cfg->FrameXYtoPhysicalXY(cx, cy);
    cfg->PhysicalXYtoOriginXY(cx, cy, display.Origin);
    auto write = [](TDblEdit* e, double v) {
      if (e->GetText() == dra::edits::DoubleText(v, 0)) return;
      e->SetValue(v);
      e->UpdateWindow();
    };
    write(xe, cx * sx);
    write(ye, cy * sy);

    double value = 0;
    if (frameOk && hdr) {
      TFrame<short>* f = cfg->GetFramePtr(n);
      // The cursor may lie outside a frame of another size: no pixel is read there.
      if (f && f->p && c.x >= 0 && c.y >= 0 && c.x < f->Cols && c.y < f->Rows) {
        const int fraction = std::clamp(+hdr->PixelBitsFraction, 0, 30);
        value = f->p[c.y][c.x] / std::ldexp(1.0, fraction);
      }
      const DRAComputationsStruct comp = cfg->GetComputations();
      if (comp.EnergyOfBeam != 0) value *= comp.DensityConv;
    }
    if (value != LastValue || ve->GetText().empty()) {
      ve->SetValue(value);
      ve->UpdateWindow();
    }
    if (show && display.Crosshair != 0) {
      showDelta(true);
      double d;
      if (display.Crosshair == 4)
        d = std::sqrt((cx * sx) * (cx * sx) + (cy * sy) * (cy * sy));
      else
        d = std::sqrt(std::pow((c.x - h.x) * sx * r, 2) + std::pow((c.y - h.y) * sy * r, 2));
      if (d != LastDelta) {
        de->SetValue(d);
        de->UpdateWindow();
      }
      LastDelta = d;
    } else {
      if (LastDelta != -1) de->SetValue(-1);
      LastDelta = -1;
      showDelta(false);
    }
    LastValue = value;
  } else {
    if (xe) xe->SetValue(0);
    if (ye) ye->SetValue(0);
    if (ve) ve->SetValue(0);
    if (de) de->SetValue(-1);
    LastDelta = -1;
    showDelta(false);
  }
  if (show != ReadOutsShown || DeltaVisible != LaidOutDelta) {
    // The message area takes the room of the read-outs hidden now (or gives it back).
    ReadOutsShown = show;
    LaidOutDelta = DeltaVisible;
    LayoutGadgets();
    Invalidate();
  }
  if (static_cast<int>(show) != LastShow) UpdateWindow();
  LastShow = show;
}

// ---- Messages -------------------------------------------------------------------------------

void TBottomStatusBar::EvReturn(int id) {
  TConfig* cfg = Model.GetConfig();
  if (id == kXEdit || id == kYEdit) {
    if (Beam) Beam->UpdateXYValue();
  } else if (id == kFrameEdit) {
    if (auto* e = GadgetWithId<TIntEdit>(kFrameEdit)) Model.FrameEntered(e->GetValue());
  }
  if (cfg) dra::ui::MoveFocusFrom(*this, Parent());
}

void TBottomStatusBar::EvSpin(int id) {
  TConfig* cfg = Model.GetConfig();
  if (id == kFrameSpin) {
    auto* e = GadgetWithId<TIntEdit>(kFrameEdit);
    if (!e) return;
    if (e->GetValue() < 1) e->SetValue(1);
    if (cfg && e->GetValue() > cfg->GetMaxNumberFrames()) e->SetValue(cfg->GetMaxNumberFrames());
    return;
  }
  if ((id == kXSpin || id == kYSpin) && cfg && Beam) {
    if ((cfg->GetDisplay().Cursors == 1 || !cfg->GetRunning()) && CursorInBounds()) Beam->UpdateXYValue();
  }
}

int64_t TBottomStatusBar::WindowProc(const dra::Msg& m) {
  TConfig* cfg = Model.GetConfig();
  switch (m.message) {
    case CC_EDIT_RETURN: EvReturn(static_cast<int>(m.wParam)); return 0;
    case dra::ui::WM_NOTIFY: {
      const auto* nm = reinterpret_cast<const dra::ui::NmUpDown*>(m.lParam);
      if (nm && nm->code == dra::ui::UDN_DELTAPOS) EvSpin(nm->id);
      return 0;  // the step goes ahead
    }
    case dra::WM_LBUTTONDOWN:
    case dra::ui::WM_PARENTNOTIFY: {
      if (!cfg || !cfg->GetContextHelp()) return 0;
      if (m.message == dra::ui::WM_PARENTNOTIFY && dra::LoWord(m.wParam) != dra::WM_LBUTTONDOWN) return 0;
      WantTooltip = false;
      EnableTooltips(false);
      for (int id : {kXEdit, kYEdit, kFrameEdit})
        if (auto* e = GadgetWithId<TTEdit>(id)) e->SetFocus(false);
      const int id = GadgetIdAt(dra::ui::PointFromLParam(m.lParam));
      dra::PostMessage(cfg->GetClient(), dra::WM_COMMAND, static_cast<uint64_t>(id > 0 ? id : 32040), 0);
      return 0;
    }
    default: break;
  }
  return GadgetWindow::WindowProc(m);
}
