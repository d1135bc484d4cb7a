// The progress window: a small MDI child with a percentage gauge, shown while the engine loads
// or saves a frame data file ("File | Load Status", "File | Save Status") and while it
// generates a gain frame ("Generate Gain Frame Status"). The caller makes it, feeds it
// percentages (SetValue, 0..100; values outside are clamped) and deletes it at the end.
//
// Install it in the hub with TConfig::SetStatusOpFactory(MakeStatusOpFactory(area)); the gain
// generation's progress (TCaptureLinks::OpenGainStatus / SetGainStatus / CloseGainStatus) uses
// the same factory.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/engine/hub/config.h"
#include "app/views/progress/progressdraw.h"
#include "platform/gdi/bitmap8.h"
#include "platform/ui/mdi.h"

namespace dra::views {

inline constexpr int kStatusOpPlaceholderId = 25001;
inline constexpr int kStatusOpGaugeId = 25002;

// The gauge control: a child window that draws progressdraw's gauge.
class TGauge : public ui::Window {
 public:
  TGauge(ui::Window& parent, int id);
  void SetValue(int value);
  int GetValue() const { return Value; }
  const gdi::Bitmap8& Picture() const { return Big; }

 protected:
  void Paint(ui::Painter& p, const ui::Rect& invalid) override;

 private:
  int Value = kGaugeMin;
  gdi::Bitmap8 Big;
};

// Where a progress window's client and gauge are, in dialog units.
struct TStatusLayout {
  int clientW = 161, clientH = 49;
  int gaugeX = 32, gaugeY = 16, gaugeW = 96, gaugeH = 16;
};

class TStatusOp : public ui::MdiChild, public IStatusOp {
 public:
  DRA_RESPONSE_TABLE_DECL;
  TStatusOp(ui::MdiClient& area, std::string_view title, TStatusLayout layout = {});
  ~TStatusOp() override;

  // Sets the gauge (child 25002) when there is one; else nothing.
  void SetValue(int percent) override;
  // Kept for the callers; the window shows no text besides the gauge's.
  void SetText(std::string_view) {}

  TGauge& Gauge() { return GaugeCtl; }

 protected:
  void SetupWindow() override;
  void Paint(ui::Painter& p, const ui::Rect& invalid) override;

 private:
  void FitClient();
  int64_t EvSize(uint64_t, int64_t);
  TGauge GaugeCtl;
  TStatusLayout Layout;
  int fitting_ = 0;
};

// Makes, creates and shows a progress window in `area` for each title asked for.
TConfig::StatusOpFactoryFn MakeStatusOpFactory(ui::MdiClient& area);

}  // namespace dra::views
