// Veltrim: the baseline calibration of the capture component. With the beam blocked it finds
// the black level that puts the darkest pixel just above zero, averages 64 captures into frame
// -3, and puts back every setting it changed.
#include <algorithm>
#include <cstdlib>

#include "complib/analysis/results.h"
#include "complib/capture/capture.h"
#include "platform/base/pixeldepth.h"
#include "platform/base/screencursor.h"
#include "platform/base/services.h"

namespace complib::capture {

namespace {

constexpr int kHasData = 0x10;

}  // namespace

void TCapture::DisableAutoCal() {
  if (TVCLFrame<int>* f = Slot(-3).get(); f && f->GetHeader()) f->GetHeader()->Flags &= ~kHasData;
}

void TCapture::VeltrimThermivo() {
  if (TThermivo3Subscriber* link = ThermivoLink()) {
    link->Calibrate();
    return;
  }
  throw ECaptureError(
      "TCapture::VeltrimThermivo():  Cannot Veltrim Thermivo III because the Thermivo III has not been selected.");
}

void TCapture::Veltrim(complib::analysis::TResults* results, bool, int index) {
  CaptureStruct local = Capture;
  local.Average = false;
  local.Summing = false;
  local.DriverByte = 0;
  TVCLFrame<int>* frame = GetFrame(index);
  if (!frame || !frame->GetHeader() || !results) return;
  dra::SetScreenCursor(dra::ScreenCursor::Wait);  // the callers put their own back
  const int32_t levels = dra::PixelLevels(frame->GetHeader()->PixelBits);
  const bool board7xx = GetFrameGrabberModel() / 100 == 7;
  // One capture into frame `index`, measured; the frame's Valley afterwards.
  auto step = [&]() -> double {
    SetCapture(local);
    RunStop(true);
    WaitCapture();
    results->SetFrame(frame);
    if (Surface) Surface->SetCurrentFrame(index);
    return frame->GetHeader()->Results.Quant.Valley.Pixel;
  };

  if (Camera.SyncSource == 0) {
    const int input = std::clamp(local.CameraInput, 0, 3);
    int& black = local.CameraBlackLevel[input];
    // The black levels the board family takes as its own: values outside are re-mapped by
    // SetCapture as the other family's, so the search stays inside.
    const int lowest = board7xx ? 512 : 0;
    const int highest = board7xx ? 16383 : 511;
    black = board7xx ? GetCameraBlack() : 256;
    int stride = black / 2;
    const int dir = board7xx ? -1 : 1;
    black = std::clamp(black, lowest, highest);
    while (stride > 1) {
      black = std::clamp(step() > 0 ? black - dir * stride : black + dir * stride, lowest, highest);
      stride /= 2;
    }
    stride = board7xx ? 10 : 1;
    // Push down until the darkest pixel is at zero, then back up until it is 1/128 of full
    // scale; each stops at the edge of the range.
    for (;;) {
      const int next = std::clamp(black - dir * stride, lowest, highest);
      if (next == black) break;
      black = next;
      if (step() <= 0) break;
    }
    for (;;) {
      const int next = std::clamp(black + dir * stride, lowest, highest);
      if (next == black) break;
      black = next;
      if (step() >= static_cast<double>(levels)) break;
    }
  }
  local.Average = true;
  local.AverageFrames = 4;
  const double valley = step();
  if (!ThermivoIII && valley < 1.0 && !VeltrimAcceptLow) {
    const int answer = dra::MessageBox(
        0,
        "Minimum pixel value is less than 1.  Veltrim may not be as accurate as normal.\n    Adjust your camera and "
        "Press Retry.\n    Press Abort to abort the run.\n    Press OK to use this Veltrim.",
        "", dra::MB_ABORTRETRYIGNORE | dra::MB_ICONERROR);
    if (answer == dra::IDIGNORE) VeltrimAcceptLow = true;
    if (answer == dra::IDABORT) throw EAbortRun();
    if (answer == dra::IDRETRY) throw ERetryLocation();
  }
  local.Average = true;
  local.AverageFrames = 64;
  step();
  SetFrame(-3, frame);
}

void TCapture::VeltrimCheck(bool force) {
  if (!Surface) {
    dra::MessageBox(0, "You must assign a value to the Surface property of TCapture.\n(and the Results property of TSurface)",
                    "", dra::MB_OK);
    return;
  }
  complib::analysis::TResults* results = Surface->Results();
  if (!results) {
    dra::MessageBox(0, "You must assign a value to the Results property of TSurface.", "", dra::MB_OK);
    return;
  }
  if (ThermivoIII) {
    VeltrimThermivo();
    return;
  }
  VeltrimRun(true, force);
}

// The calibration with every setting saved, switched and put back; `checkBeam`: first make sure
// the beam is blocked and decide whether a calibration is needed.
bool TCapture::VeltrimRun(bool checkBeam, bool force) {
  complib::analysis::TResults* results = Surface ? Surface->Results() : nullptr;
  if (!results) return false;
  bool aborted = false;
  auto plainMethod = [](int method) { return method == 2 ? 1 : method == 3 ? 0 : method; };
  // Save and switch: the screen cursor, the frame event, the frame captured into, what the
  // surface shows (result groups 1 to 3, no aperture drawing) and its frame, the results
  // settings, the capture and camera records.
  const dra::ScreenCursor savedCursor = dra::SetScreenCursor(dra::ScreenCursor::AppStart);
  auto savedNewFrame = std::move(OnNewFrame);
  OnNewFrame = nullptr;
  const int savedCurrent = CurrentFrame;
  CurrentFrame = -6;
  const ResultGroups savedGroups = Surface->GetShowWhichBeamResults();
  Surface->SetShowWhichBeamResults(ResultGroups{0b1110});
  const bool savedShowAperture = Surface->GetShow(8);
  Surface->SetShow(8, false);
  const int savedSurfaceFrame = Surface->GetCurrentFrame();
  const bool savedAutoAperture = results->AutoAperture;
  const uint8_t savedApertureMode = results->ApertureMode;
  const uint8_t savedWidthMethod = results->WidthMethod;
  const bool savedTophat = results->TophatOn;
  const bool savedGauss = results->GaussOn;
  results->AutoAperture = false;
  results->ApertureMode = 0;
  results->WidthMethod = 0;
  results->TophatOn = false;
  results->GaussOn = false;
  CaptureStruct savedCapture = Capture;
  const CameraStruct savedCamera = Camera;

  auto restore = [&] {
    CurrentFrame = savedCurrent;
    SetCamera(savedCamera);
    SetCapture(savedCapture);
    Surface->SetShow(8, savedShowAperture);
    results->AutoAperture = savedAutoAperture;
    results->ApertureMode = savedApertureMode;
    results->WidthMethod = savedWidthMethod;
    results->TophatOn = savedTophat;
    results->GaussOn = savedGauss;
    Surface->SetShowWhichBeamResults(savedGroups);
    if (TVCLFrame<int>* f = Slot(CurrentFrame).get(); f && f->GetHeader()) results->SetFrame(f);
    Surface->SetCurrentFrame(savedSurfaceFrame);
    OnNewFrame = std::move(savedNewFrame);
    dra::SetScreenCursor(savedCursor);
  };

  try {
    CaptureStruct check = Capture;
    check.Average = true;
    check.AverageFrames = VeltrimCheckFrames;
    check.CaptureMethod = plainMethod(check.CaptureMethod);
    SetCapture(check);
    CameraStruct camera = Camera;
    camera.Gamma = 1.0;
    SetCamera(camera);
    try {
      auto calibrate = [&] {
        DisableAutoCal();
        for (;;) {
          try {
            Veltrim(results, false, -6);
            return;
          } catch (const ERetryLocation&) {
          }
        }
      };
      for (;;) {
        if (!checkBeam) {
          // Completing the console's calibration: no beam test, no further capture after it.
          calibrate();
          break;
        } else {
          RunStop(true);
          WaitCapture();
          TVCLFrame<int>* work = GetFrame(-6);
          results->SetFrame(work);
          Surface->SetCurrentFrame(-6);
          const VCLHeader& h = *work->GetHeader();
          const int64_t limit = int64_t{32} << std::max(dra::PixelDepth(h.PixelBits, 31) - 1, 0);
          if (h.Results.Quant.Peak.Pixel - h.Results.Quant.Valley.Pixel > static_cast<double>(limit)) {
            const int answer = dra::MessageBox(0,
                                               "Please block the beam.\n    Block the beam and press Retry.\n    Press "
                                               "Abort to abort this Veltrim.\n    Press OK to continue.",
                                               "", dra::MB_ABORTRETRYIGNORE | dra::MB_ICONERROR);
            if (answer == dra::IDRETRY) continue;
            if (answer == dra::IDABORT) throw EAbortRun();
          }
          bool needed = false;
          if (!force && HasData(-3)) {
            const double m = h.Mean;
            const double d = GetFrame(-3)->GetHeader()->Deviation;
            needed = d / VeltrimTolerancePlus < m || -d / VeltrimToleranceMinus > m;
          }
          if (force || !HasData(-3) || needed) calibrate();
        }
        // The calibrated black level survives the restore.
        const int input = std::clamp(Capture.CameraInput, 0, 3);
        savedCapture.CameraBlackLevel[input] = Capture.CameraBlackLevel[input];
        CurrentFrame = savedCurrent;
        SetCamera(savedCamera);
        CaptureStruct back = savedCapture;
        back.CaptureMethod = plainMethod(back.CaptureMethod);
        SetCapture(back);
        RunStop(true);
        WaitCapture();
        break;
      }
    } catch (const EAbortRun&) {
      RunStop(false);
      aborted = true;
    }
  } catch (...) {
    RunStop(false);
    restore();
    throw;
  }
  restore();
  return !aborted;
}

}  // namespace complib::capture
