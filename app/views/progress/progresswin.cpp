/*
 * Implements the gauge control and the MDI progress window. TGauge keeps a clamped value and a
 * client-size bitmap that it redraws with DrawGauge at each paint. TStatusOp creates the gauge at
 * its layout position, resizes its frame until the client area matches the layout, and forwards
 * SetValue to the child found by id. MakeStatusOpFactory yields a callable that builds, creates
 * and shows one window per title.
 */
#include "app/views/progress/progresswin.h"

#include <algorithm>

#include "app/views/viewbits.h"

namespace dra::views {

// Routes WM_SIZE to EvSize, so FitClient runs again after each resize.
DRA_RESPONSE_TABLE(TStatusOp, ui::MdiChild, dra::OnMessage<&TStatusOp::EvSize>(dra::WM_SIZE))

TGauge::TGauge(ui::Window& parent, int id) : ui::Window(&parent, "%d%%", id) {}

void TGauge::SetValue(int value) {
  Value = std::clamp(value, kGaugeMin, kGaugeMax);
  Invalidate();
}

void TGauge::Paint(ui::Painter& p, const ui::Rect&) {
  const ui::Rect c = p.Client();
  // The bitmap is rebuilt only when the client size changes.
  if (Big.Width() != c.Width() || Big.Height() != c.Height()) Big = gdi::Bitmap8(c.Width(), c.Height());
  DrawGauge(Big, Value);
  p.DrawIndexed(ViewOf(Big), 0, 0);
}

TStatusOp::TStatusOp(ui::MdiClient& area, std::string_view title, TStatusLayout layout)
    : ui::MdiChild(area, title), GaugeCtl(*this, kStatusOpGaugeId), Layout(layout) {}

TStatusOp::~TStatusOp() = default;

void TStatusOp::SetupWindow() {
  GaugeCtl.Create();
  GaugeCtl.Move(DialogUnitsX(Layout.gaugeX), DialogUnitsY(Layout.gaugeY), DialogUnitsX(Layout.gaugeW),
                DialogUnitsY(Layout.gaugeH), false);
  GaugeCtl.Show(ui::SW_SHOW);
  FitClient();
}

void TStatusOp::FitClient() {
  // The client area takes the template's size; the frame keeps its own. The frame's size is
  // known only once the window is laid out, so this runs again at each WM_SIZE until it fits.
  const ui::Rect outer = WindowRect(), client = ClientRect();
  // The size still missing from the client is added to the outer size, keeping the frame's own
  // thickness; for example, a wanted width of 242 with a client of 230 adds 12.
  const int dw = DialogUnitsX(Layout.clientW) - client.Width(), dh = DialogUnitsY(Layout.clientH) - client.Height();
  // fitting_ caps the attempts at four; a minimised or maximised window is left alone.
  if ((dw == 0 && dh == 0) || fitting_ >= 4 || IsIconic() || IsZoomed()) return;
  ++fitting_;
  Move(outer.left, outer.top, outer.Width() + dw, outer.Height() + dh, false);
}

int64_t TStatusOp::EvSize(uint64_t, int64_t) {
  FitClient();
  return 0;
}

void TStatusOp::Paint(ui::Painter& p, const ui::Rect&) {
  p.FillRect(p.Client(), 0x00C0C0C0u);  // the dialog's grey
}

void TStatusOp::SetValue(int percent) {
  // If no child has the gauge's id, or that child is not a TGauge, the value is dropped.
  if (auto* gauge = dynamic_cast<TGauge*>(ChildWithId(kStatusOpGaugeId))) gauge->SetValue(percent);
}

TConfig::StatusOpFactoryFn MakeStatusOpFactory(ui::MdiClient& area) {
  // Captures the area by reference, so the area must outlive every call to the factory.
  return [&area](const std::string& title) -> std::unique_ptr<IStatusOp> {
    auto w = std::make_unique<TStatusOp>(area, title);
    w->Create();
    w->Show(ui::SW_SHOWNORMAL);
    return w;
  };
}

}  // namespace dra::views
