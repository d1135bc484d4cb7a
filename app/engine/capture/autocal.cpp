// Veltrim calibration run: saving and restoring the settings, the menu, the calibration frame.
#include "app/engine/capture/autocal.h"

#include "app/engine/hub/config.h"
#include "app/engine/hub/runs.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/settings/notices.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"

DRA_RESPONSE_TABLE(TAutoCalibrate, TCapture)

TAutoCalibrate::TAutoCalibrate(dra::Handle client, TConfig* config, TVxDCall* vxd, TFrameBuffer* frameBuffer,
                               TComputations* computations, int currentFrame, bool videoInput,
                               TCaptureLinks* links, TCaptureDeviceLink* device)
    : TCapture(client, config, vxd, frameBuffer, computations, currentFrame, videoInput, links, device) {
  Config->SetAutoCal(true);
  Abort = false;
  if (Links->ResultsIconic()) Links->ShowResultsWindow(5);
}

TAutoCalibrate::~TAutoCalibrate() { Config->SetAutoCal(false); }

bool TAutoCalibrate::Calibrate() { return true; }

void TAutoCalibrate::CmRunStop(uint32_t id) {
  if (id != CM_RUN_TOGGLE || Abort || Ended) return;
  if (askingToStop) {
    // The person's question is open (a box in the calibration's pump, which waits for it). A stop
    // whose question asks nobody at the desktop (a controller's STT, any in remote mode) is
    // answered as ever, its status counting as OK, and ends the calibration now: the person's
    // question is closed as answered OK, through the box's own path. Another stop of the
    // person's (a click queued behind the first) waits for their answer.
    if (Config->BoxAsksPerson() || !openQuestion) return;
    if (Config->OwnerlessMessageBox(kStopQuestion, "", dra::MB_ICONWARNING | dra::MB_OKCANCEL) != dra::IDOK) return;
    StopCalibration();
    openQuestion->End(dra::IDOK);
    return;
  }
  askingToStop = true;
  // The hub's owner-less box: the person at the desktop is asked (their Stop!, or a controller's
  // STT out of remote mode on a calibration started at the desktop); a controller's own STT, or
  // any in remote mode, gets the text as a status and counts as OK, so no box waits then.
  dra::EndableBox question;
  openQuestion = &question;
  const int answer = Config->OwnerlessMessageBox(kStopQuestion, "", dra::MB_ICONWARNING | dra::MB_OKCANCEL);
  openQuestion = nullptr;
  askingToStop = false;
  // Stopped meanwhile (a controller's stop ended the question): nothing is left to do.
  if (answer != dra::IDOK || Abort) return;
  StopCalibration();
}

void TAutoCalibrate::StopCalibration() {
  Abort = true;
  // Stop the device as well: the capture thread must not keep running with its credits and
  // buffers once the calibration has given up.
  if (isRunning) RunStop(CM_RUN_STOP);
  isRunning = false;
}

void TAutoCalibrate::CmAutoCalibrate() {
  if (Config->GetNextAvailFrame(Config->GetCurrentFrame()) == 0) {
    Config->HalvickMessageBox("Cannot run Veltrim because all frames are write protected.", "Cannot Calibrate",
                              dra::MB_ICONSTOP);
    return;
  }
  Links->SetWaitCursor(true);
  // The calibration is one run of whoever asked for it, its nested frames' runs within it.
  const long run = Config->Runs().Start(Config->WorkOwner());
  // The user's settings, put back at the end; the hub answers them for the user until then.
  Saved = Config->SettingsInForce();
  const TConfig::THold hold(Config, kVeltrimRunName, &Saved);
  SuspendOutputs(true);

  Links->EnableMenuBar(false);
  Links->EnableMenuCommand(CM_RUN_TOGGLE, true);
  Links->SetMenuText(CM_RUN_TOGGLE, kMenuStopText);
  Links->DrawMenuBar();

  FrameBuffer->SetCalibrationFrame(-999, kCalibrationFrame1);
  // The run's pumps serve the window system too: the person's Stop! reaches the calibration.
  dra::MessageQueue::Current().PumpWaitingEvents();

  const bool ok = Calibrate();
  if (ok) {
    FrameBuffer->SetCalibrationFrame(CurrentFrame, kCalibrationFrame1);
    AutoCalCapture.Average = Saved.capture.Average;
    AutoCalCapture.AverageFrames = Saved.capture.AverageFrames;
    Config->SetCapture(AutoCalCapture);
    CcUpdateConfig(CC_UPDATE_CAPTURE, 0);
    RunStop(CM_RUN_START);
    WaitRunning();
    Saved.capture.CameraBlackLevel = AutoCalCapture.CameraBlackLevel;
  } else {
    FrameBuffer->SetCalibrationFrame(-999, kCalibrationFrame1);
  }
  // Nothing may keep running after the calibration, whatever ended it.
  if (isRunning) RunStop(CM_RUN_STOP);

  Config->SetAperture(Saved.aperture);
  Config->SetCapture(Saved.capture);
  CcUpdateConfig(CC_UPDATE_CAPTURE, 0);
  Config->SetCamera(Saved.camera);
  CcUpdateConfig(CC_UPDATE_CAMERA, 0);
  Config->SetLogging(Saved.logging);
  CcUpdateConfig(CC_UPDATE_LOGGING, 0);
  dra::MessageQueue::Current().PumpWaitingEvents();
  Config->SetComputations(Saved.computations);
  CcUpdateConfig(CC_UPDATE_COMPUTATIONS, 0);

  // The stops asked while Stop! was shown (a click waiting in the window system, a controller's
  // STT) reach the calibration before the menu says Start! again: it has ended, so they do
  // nothing, and none is left to start a run on the capture object that follows.
  Ended = true;
  dra::MessageQueue::Current().PumpWaitingEvents();

  Links->EnableMenuBar(true);
  Links->SetMenuText(CM_RUN_TOGGLE, kMenuStartText);
  Links->DrawMenuBar();
  Links->SetWaitCursor(false);
  EndRun(run, CC_VELTRIM_DONE, true);
}
