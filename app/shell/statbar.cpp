// The status bar's state: video indicator, processing indicators, count-down, rate, messages.
#include "app/shell/statbar.h"

#include <cstdio>

#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"

// The five settings notices share CcNotice, and context help shares EvReturn with the edits'
// Enter.
DRA_RESPONSE_TABLE(TStatusBarModel, dra::EventHandler,
                   dra::OnMessage<&TStatusBarModel::CcVirtualKey>(CC_VIRTUAL_KEY),
                   dra::OnMessage<&TStatusBarModel::CcNotice>(CC_UPDATE_CAMERA),
                   dra::OnMessage<&TStatusBarModel::CcNotice>(CC_UPDATE_CAMERA_SPECIAL),
                   dra::OnMessage<&TStatusBarModel::CcNotice>(CC_UPDATE_CAPTURE),
                   dra::OnMessage<&TStatusBarModel::CcNotice>(CC_UPDATE_COMPUTATIONS),
                   dra::OnMessage<&TStatusBarModel::CcNotice>(CC_UPDATE_DISPLAY),
                   dra::OnMessage<&TStatusBarModel::EvReturn>(CC_CONTEXT_HELP),
                   dra::OnMessage<&TStatusBarModel::EvReturn>(CC_EDIT_RETURN))

std::string FormatCountDownTime(long seconds) {
  // Negative counts show as zero; 3725 s gives "001:02:05". More than 999 hours only widens the
  // hours part.
  if (seconds < 0) seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%03ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

TStatusBarModel::TStatusBarModel() { CreateHandle(); }

void TStatusBarModel::ShowFrameNumber(int n) { Presenter->ShowFrameNumber(n); }

void TStatusBarModel::UpdateVSync(int v) {
  // Bits 16 to 23 hold the input number shown after a space: 0x00020001 gives " 2", and the low
  // bits make it present.
  VSyncTextShown = std::string(" ") + static_cast<char>('0' + ((v >> 16) & 0xFF));
  FVSync = (v & 0xFFFF) != 0;
  Presenter->ShowField(kIdVSync, VSyncTextShown);
  Presenter->ShowFieldColour(kIdVSync, VSyncColour(), true);
}

namespace {

// Negative states are red, zero grey, positive green.
uint32_t SignColour(int state) { return state < 0 ? kLightRed : state == 0 ? kLightGray : kLightGreen; }

}  // namespace

uint32_t TStatusBarModel::IndicatorColour(uint32_t id) const {
  switch (id) {
    case kIdVeltrim: {
      const int flags = GetStatusFlags();
      // Any non-zero status flag overrides the AC sign; bit 0x10 alone then chooses green over
      // red.
      if (flags != 0) return (flags & 0x10) ? kLightGreen : kLightRed;
      return SignColour(GetAC());
    }
    case kIdReference: return SignColour(GetRS());
    case kIdGain: return SignColour(GetGC());
    case kIdVSync: return VSyncColour();
    default: return kLightGray;
  }
}

bool TStatusBarModel::IndicatorEnabled(uint32_t id) const {
  switch (id) {
    // An indicator whose state is zero is greyed.
    case kIdVeltrim: return GetAC() != 0;
    case kIdReference: return GetRS() != 0;
    case kIdGain: return GetGC() != 0;
    default: return true;
  }
}

void TStatusBarModel::ShowStatus() {
  for (uint32_t id : {kIdVeltrim, kIdReference, kIdGain})
    Presenter->ShowFieldColour(id, IndicatorColour(id), IndicatorEnabled(id));
  // The video indicator is never greyed.
  Presenter->ShowFieldColour(kIdVSync, VSyncColour(), true);
}

void TStatusBarModel::SetLast(const std::string& text) {
  LastText = text;
  // Goes to whichever field is last now, the interval or the time edit.
  Presenter->ShowField(LastField, text);
}

void TStatusBarModel::SetCountDown(long count, bool isTime) {
  if (count < 0) {
    isLogCount = false;
    // The swap happens only if the time edit is shown; its text is cleared so that no old count
    // lingers.
    if (LastField == kIdCountDownTime) {
      LastField = kIdInterval;
      LastText.clear();
      Presenter->SwapLastField(LastField);
    }
    return;
  }
  isLogCount = true;
  // The swap to the time edit happens once, on the first timed count, and it starts at
  // "000:00:00".
  if (isTime && LastField == kIdInterval) {
    LastField = kIdCountDownTime;
    LastText = FormatCountDownTime(0);
    Presenter->SwapLastField(LastField);
    Presenter->ShowField(LastField, LastText);
  }
  // A count of 0 leaves the field as it stands.
  if (count > 0) {
    // A frame count while the time edit is shown (possible only across a stop, which brings
    // the interval edit back) is shown as the plain number.
    SetLast(isTime && LastField == kIdCountDownTime ? FormatCountDownTime(count) : std::to_string(count));
  }
}

void TStatusBarModel::UpdateCaptureRate(int interval, double rate) {
  // Rate and interval stay frozen while counting down, without a configuration or when not
  // running.
  if (isLogCount || !Config || !Config->GetRunning()) return;
  if (LastField == kIdInterval) SetLast(std::to_string(interval));
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", rate);
  RateTextShown = text;
  Presenter->ShowField(kIdRate, RateTextShown);
}

void TStatusBarModel::UpdateDebug(const std::string& text) {
  Message = text;
  Presenter->ShowMessage(text);
}

int64_t TStatusBarModel::CcNotice(uint64_t message, int64_t) {
  // The message id is narrowed to 32 bits for the shared state's handler.
  return TStatusBarState::CcUpdateConfig(static_cast<uint32_t>(message));
}

int64_t TStatusBarModel::EvReturn(uint64_t id, int64_t) {
  // Only the frame edit's Enter acts, re-entering the current frame; other ids do nothing.
  if (id == kIdFrame) FrameEntered(GetCurrentFrame());
  return 0;
}
