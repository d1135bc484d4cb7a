// The status bar window (TBottomStatusBar): presents the status bar's state (TStatusBarModel,
// statbar.h) as a bar of gadgets along the bottom of the main frame, with the control
// library's edits and spins:
//   message area (30000, takes the free width) | video 12100 | U~ 12101 | R-- 12102 | G= 12103 |
//   X [12104 + spin 12105] Y [12106 + spin 12107] Z [12108] Delta: [12109] |
//   Frame [12110 + spin 12111] | Rate [12113] | Interval [12112, or the count-down 12115]
// The cursor edits are where the cursor lives in the user's units (origin and pixel scale of
// the settings): the beam view reads its cursor from them (TBeamStatusLink::GetCursorXY) after
// a typed or spun change, and UpdateControlsXYVD brings them, the value at the cursor and the
// cursor-to-crosshair distance in line with the view at every frame shown and cursor move.
// The fields are hidden with cursors off, in Live Video or without frame data; the distance
// also with the crosshair off; the message area then takes their room. When the bar is narrower
// than its gadgets, the message area goes first and then the gadgets move left a whole read-out
// at a time (a read-out is wholly in the bar or wholly out of it), so the fields on the right
// stay visible.
#pragma once

#include "platform/base/dblgeom.h"
#include "app/shell/halvickgadget.h"
#include "app/shell/statbar.h"
#include "app/views/beam.h"

class TBottomStatusBar : public dra::ui::GadgetWindow, public TStatusPresenter, public dra::views::TBeamStatusLink {
 public:
  TBottomStatusBar(dra::ui::Window& frame, TStatusBarModel& model);
  ~TBottomStatusBar() override;

  // The active beam view (null: none); the bar reads its visible part, cursor and crosshair.
  void SetBeam(dra::views::TBeam* beam) { Beam = beam; }

  // TBeamStatusLink: the cursor edits in frame pixels; the read-outs brought up to date.
  dra::views::Point GetCursorXY() override;
  void UpdateControlsXYVD() override;
  // A cursor in the user's units: taken (and given to the view) only inside both edits' bounds;
  // false when it was not taken.
  bool SetCursorPosition(TDblPoint p);
  // The numbers shown in the x, y, value and distance edits.
  void GetCursorPosition(TDblPoint& cursor, double& value, double& delta) const;
  dra::ui::Static* GetDeltaLabel() const;
  TDblEdit* GetDeltaValue() const;

  // TStatusPresenter
  void ShowField(uint32_t id, const std::string& text) override;
  void ShowFieldColour(uint32_t id, uint32_t background, bool enabled) override;
  void SwapLastField(uint32_t nowId) override;
  void ShowMessage(const std::string& text) override;
  void ShowFrameNumber(int n) override;
  void ShowFrameMaximum(int m) override;
  void Refresh() override { UpdateControlsXYVD(); }
  bool CursorFramePixel(DRAPoint& cursor) override;
  bool CursorShown(double& x, double& y, double& value, double& delta) override;
  bool DeltaShown(std::string& label, std::string& value) override;

  int64_t WindowProc(const dra::Msg& m) override;

 protected:
  // The gadgets' own layout, the room of the read-outs hidden now given to the message area, then
  // everything moved left past the read-outs that do not fit.
  void LayoutGadgets() override;

 private:
  void AddLabel(const char* text, int width, int height);
  void EvReturn(int id);
  void EvSpin(int id);
  bool CursorInBounds() const;
  TStatusBarModel& Model;
  dra::views::TBeam* Beam = nullptr;
  // What UpdateControlsXYVD showed last.
  double LastValue = 0.0;
  double LastDelta = 0.0;  // -1: no distance shown
  bool DeltaVisible = false;  // the "Delta:" label and the distance are shown
  int LastShow = -1;
  // What the layout gave room to: the cursor read-outs (X, Y, Z) and the distance.
  bool ReadOutsShown = true;
  bool LaidOutDelta = true;
  bool HiddenReadOut(int id) const;
  bool WantTooltip = true;
  int IdleId = 0;
};
