// The status bar's state without its window: the frame number and processing indicators of
// TStatusBarState, plus the video indicator, the count-down or capture interval, the capture
// rate and the message area.
//
// TStatusBarModel is what the MDI client passes notices to (first of all receivers) and what
// the capture object and the camera report to. The status bar window presents it: it derives
// from TStatusPresenter and is told, through the Show* hooks, which field changed.
#pragma once

#include <cstdint>
#include <string>

#include "app/engine/hub/statframe.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/records.h"
#include "platform/base/handler.h"

// Colours as 0x00BBGGRR: the window framework's light green, light red and light grey.
inline constexpr uint32_t kLightGreen = 0x0000FF00u;
inline constexpr uint32_t kLightRed = 0x000000FFu;
inline constexpr uint32_t kLightGray = 0x00C0C0C0u;

// Ids of the status bar's fields.
inline constexpr uint32_t kIdVSync = 12100;
inline constexpr uint32_t kIdVeltrim = 12101;
inline constexpr uint32_t kIdReference = 12102;
inline constexpr uint32_t kIdGain = 12103;
inline constexpr uint32_t kIdFrame = 12110;
inline constexpr uint32_t kIdInterval = 12112;
inline constexpr uint32_t kIdRate = 12113;
inline constexpr uint32_t kIdCountDownTime = 12115;


// What the window shows; every hook is told the field's new state.
class TStatusPresenter {
 public:
  virtual ~TStatusPresenter() = default;
  virtual void ShowField(uint32_t id, const std::string& text) {}
  virtual void ShowFieldColour(uint32_t id, uint32_t background, bool enabled) {}
  // The last field became the time edit (12115) or the interval edit (12112).
  virtual void SwapLastField(uint32_t nowId) {}
  virtual void ShowMessage(const std::string& text) {}
  virtual void ShowFrameNumber(int n) {}
  // The frame edit's (and its spin's) maximum.
  virtual void ShowFrameMaximum(int m) {}
  // The cursor read-outs need bringing up to date (UpdateControlsXYVD).
  virtual void Refresh() {}
  // The cursor fields, where the window keeps them: the cursor in frame pixels, and the numbers
  // shown (x, y in the user's units, the value there, the distance to the crosshair). False
  // without such fields (the active view's cursor then stands in).
  virtual bool CursorFramePixel(DRAPoint& cursor) { return false; }
  virtual bool CursorShown(double& x, double& y, double& value, double& delta) { return false; }
  // The "Delta:" label and the distance as shown, while they are shown (the printout adds them
  // below the results); false while hidden or without such fields.
  virtual bool DeltaShown(std::string& label, std::string& value) { return false; }
};

class TStatusBarModel : public TStatusBarState, public dra::EventHandler {
 public:
  DRA_RESPONSE_TABLE_DECL;

  TStatusBarModel();
  // null: nothing is shown.
  void SetPresenter(TStatusPresenter* presenter) { Presenter = presenter ? presenter : &DefaultPresenter; }
  TStatusPresenter& GetPresenter() const { return *Presenter; }

  // Video state: (input number << 16) | present.
  void UpdateVSync(int v);
  const std::string& VSyncText() const { return VSyncTextShown; }
  bool VSyncPresent() const { return FVSync; }
  uint32_t VSyncColour() const { return FVSync ? kLightGreen : kLightRed; }

  // Background of a processing indicator (12101, 12102, 12103) after UpdateStatus, and
  // whether it is enabled (not greyed).
  uint32_t IndicatorColour(uint32_t id) const;
  bool IndicatorEnabled(uint32_t id) const;

  // Count-down: count < 0 ends it (the interval edit comes back); with count >= 0 the rate
  // updates no longer write the interval; isTime shows seconds in the time edit.
  void SetCountDown(long count, bool isTime);
  bool IsLogCount() const { return isLogCount; }
  // The last field's id (12112 interval edit, 12115 time edit) and its text.
  uint32_t LastFieldId() const { return LastField; }
  const std::string& LastFieldText() const { return LastText; }
  // Interval and rate while running and not counting down.
  void UpdateCaptureRate(int interval, double rate);
  const std::string& RateText() const { return RateTextShown; }
  // The message area (hint texts, capture error codes).
  void UpdateDebug(const std::string& text);
  void ShowMessage(const std::string& text) override { UpdateDebug(text); }
  const std::string& MessageText() const { return Message; }

  // Settings notices: camera and capture change the buffer size.
  int64_t CcNotice(uint64_t message, int64_t lParam);
  int64_t CcVirtualKey(uint64_t, int64_t) { return 0; }
  // Enter in the frame edit (the window reads the typed number first with FrameEntered).
  int64_t EvReturn(uint64_t id, int64_t);

 protected:
  void ShowFrameNumber(int n) override;
  void ShowFrameMaximum(int m) override { Presenter->ShowFrameMaximum(m); }
  void ShowStatus() override;
  void UpdateControlsXYVD() override { Presenter->Refresh(); }

 private:
  void SetLast(const std::string& text);

  TStatusPresenter DefaultPresenter;
  TStatusPresenter* Presenter = &DefaultPresenter;
  bool FVSync = false;
  std::string VSyncTextShown = " V";
  bool isLogCount = false;
  uint32_t LastField = kIdInterval;
  std::string LastText;
  std::string RateTextShown;
  std::string Message;
};

// "hhh:mm:ss" of a number of seconds, as the time edit shows it.
std::string FormatCountDownTime(long seconds);
