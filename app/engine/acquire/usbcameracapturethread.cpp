// The capture thread of a run.
#include "app/engine/acquire/usbcameracapturethread.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "app/engine/settings/acqbuffers.h"
#include "app/engine/acquire/usbcamera.h"
#include "platform/base/clock.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"

namespace cam = dra::devices::cam;

namespace {

constexpr uint32_t kPassSleepMs = 10;
constexpr uint32_t kCancelledCode = 80;

const char* ThreadErrorText(uint32_t code) {
  switch (code) {
    case 1: return "LucamNoSuchIndex";
    case 4: return "LucamSubsamplingZero";
    case 5: return "LucamBusy";
    case 9: return "LucamInvalidFrameFormat";
    case 11:
      return "There is not enough available memory to start running.\nReduce the size of the frame buffer or close "
             "other programs then try again.";
    case 14: return "LucamNotRunning";
    case 19: return "LucamTimeout";
    case 22: return "LucamPropertyAccessFailed";
    // A camera unplugged, switched off or gone from the network in the middle of a run.
    case 23: return "The camera was disconnected.";
    default: return "";
  }
}

// The format of a record as the library takes it: the sensor area, not the delivered size.
cam::FrameFormat SensorFormat(const LUCAM_FRAME_FORMAT& f) {
  cam::FrameFormat r;
  std::memcpy(&r, &f, sizeof r);
  r.width *= r.subSampleX;
  r.height *= r.subSampleY;
  return r;
}

}  // namespace

double TCaptureRateRing::Add(uint32_t interval, double previous) {
  FTickSum -= FTicks[FTickIndex];
  FTicks[FTickIndex] = interval;
  FTickSum += interval;
  if (FNumTicks < 10) ++FNumTicks;
  FTickIndex = (FTickIndex + 1) % 10;
  if (FTickSum == 0) return previous;
  return 1000.0 / (static_cast<double>(FTickSum) / FNumTicks);
}

TUSBCameraCaptureThread::TUSBCameraCaptureThread(cam::CameraHandle camera, uint8_t* const* buffers,
                                                 tagCaptureInfo* const* headers, TCameraHost* config,
                                                 dra::Handle client, dra::Clock& clock)
    : FhCamera(camera), FConfig(config), Client(client), Clock(clock) {
  for (int i = 0; i < 4; ++i) {
    FVxDCapture[i] = buffers[i];
    FVxDHeader[i] = headers[i];
    FBufferInWork[static_cast<std::size_t>(i)].store(false);
  }
}

TUSBCameraCaptureThread::~TUSBCameraCaptureThread() {
  Terminate();
  WaitForExit();
}

void TUSBCameraCaptureThread::StreamingCallback(void* context, uint8_t*, uint32_t) {
  static_cast<TUSBCameraCaptureThread*>(context)->FSeqNum.fetch_add(1, std::memory_order_relaxed);
}

bool TUSBCameraCaptureThread::IncrCaptureOk(int buffer) {
  if (buffer >= 1 && buffer <= 4) {
    // Only a buffer still in work gives its credit back (a late release from an earlier run
    // adds nothing), so the credit never exceeds the free buffers.
    if (FBufferInWork[static_cast<std::size_t>(buffer - 1)].exchange(false, std::memory_order_acq_rel))
      FCaptureOK.fetch_add(1, std::memory_order_acq_rel);
  } else {
    FCaptureOK.fetch_add(1, std::memory_order_acq_rel);
  }
  return true;
}

uint32_t TUSBCameraCaptureThread::CheckError(const char* caption) {
  const uint32_t code = cam::LastError();
  // Kept before anything is posted: the stop's handler may already ask for it.
  FCameraError.store(code, std::memory_order_release);
  if (code == kCancelledCode) {
    // The camera was closed under a waiting frame call. Unless the camera object did that to
    // end the run, nobody else will stop it: ask for the stop without a box.
    if (!FAbort.load(std::memory_order_acquire) && !ShouldTerminate())
      dra::PostMessage(Client, dra::WM_COMMAND, kRunStopCommand, 0);
    return code;
  }
  FConfig->CameraMessageBox(ThreadErrorText(code), caption ? caption : "USB Camera Error",
                            dra::MB_OK | dra::MB_ICONWARNING);
  dra::PostMessage(Client, dra::WM_COMMAND, kRunStopCommand, 0);
  return code;
}

void TUSBCameraCaptureThread::Pause() {
  Clock.Sleep(kPassSleepMs);
  FBufferIndex = (FBufferIndex + 1) % 4;
}

bool VideoTrigger(const uint8_t* buffer, std::size_t capacity, uint32_t pixelFormat, int width, int height,
                  int level) {
  if (pixelFormat != 0 && pixelFormat != 1) return false;
  const uint32_t shift = static_cast<uint32_t>(std::clamp(level, 0, 16));
  const int bytes = pixelFormat == 0 ? 1 : 2;
  const uint32_t mask = bytes == 1 ? (0xF0u << shift) & 0xFFu : (0xF000u << shift) & 0xFFFFu;
  if (mask == 0 || CaptureFrameBytes(width, height, bytes) > capacity) return false;
  const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytes);
  for (int y = 0; y < height; y += 2) {
    const uint8_t* row = buffer + static_cast<std::size_t>(y) * stride;
    if (bytes == 1) {
      for (int x = 0; x < width; x += 2)
        if (row[x] & mask) return true;
    } else {
      for (int x = 0; x < width; x += 2)
        if ((static_cast<uint32_t>(row[2 * x]) | (static_cast<uint32_t>(row[2 * x + 1]) << 8)) & mask) return true;
    }
  }
  return false;
}

static bool MovedRegion(const LUCAM_FRAME_FORMAT& applied, const LUCAM_FRAME_FORMAT& wanted) {
  // Only the offset moves during a run: another size, factor or depth is a new format, which
  // the camera takes between runs.
  return (wanted.xOffset != applied.xOffset || wanted.yOffset != applied.yOffset) && wanted.width == applied.width &&
         wanted.height == applied.height && wanted.pixelFormat == applied.pixelFormat &&
         wanted.subSampleX == applied.subSampleX && wanted.subSampleY == applied.subSampleY &&
         wanted.flagsX == applied.flagsX && wanted.flagsY == applied.flagsY;
}

bool TUSBCameraCaptureThread::MoveRegion(bool snapshot, const LUCAM_FRAME_FORMAT& format, float rate) {
  const cam::FrameFormat f = SensorFormat(format);
  if (snapshot) {
    // Fast frames take their format when enabled: off, and on again at the new place.
    cam::DisableFastFrames(FhCamera);
    LastSnapshot.format = f;
    if (!cam::EnableFastFrames(FhCamera, &LastSnapshot)) {
      FCameraError.store(CheckError("LucamEnableFastFrames"), std::memory_order_release);
      return false;
    }
    return true;
  }
  // The camera takes a format only while it does not stream.
  if (!cam::StreamVideoControl(FhCamera, cam::kStreamStop, 0) ||
      !cam::SetFormat(FhCamera, &f, rate) ||
      !cam::StreamVideoControl(FhCamera, cam::kStreamStart, 0)) {
    FCameraError.store(CheckError("LucamSetFormat"), std::memory_order_release);
    return false;
  }
  return true;
}

int TUSBCameraCaptureThread::Run() {
  DRACameraStruct camera{};
  DRACaptureStruct capture{};
  FConfig->GetCaptureThreadRecords(&camera, &capture, nullptr);
  int keep = -2;
  FBufferIndex = 0;
  uint32_t previousSeq = 0;
  const bool snapshot = camera.InputTrigger || camera.StrobeOutput;
  // A GenICam camera without a black level has none in force: the headers say 0, not the
  // setting it refused.
  uint32_t model = 0;
  float level = 0;
  uint32_t levelFlags = 0;
  const bool noBlackLevel = cam::GetCameraId(FhCamera, &model) && model == cam::kModelGenICam &&
                            !cam::GetProperty(FhCamera, cam::kPropBlackLevel, &level, &levelFlags) &&
                            cam::LastError() == cam::kNotSupported;

  if (snapshot) {
    cam::SnapshotSettings s{};
    s.exposure = static_cast<float>(capture.CameraExposure);
    s.gain = static_cast<float>(capture.CameraGain);
    s.gainRed = s.gainBlue = s.gainGrn1 = s.gainGrn2 = 1.0f;
    if (camera.StrobeOutput) {
      s.strobeFlags = cam::kStrobeEnable;
      s.strobeDelay = static_cast<float>(camera.StrobeDelay);
    }
    if (camera.InputTrigger) {
      s.useHwTrigger = 1;
      s.exposureDelay = static_cast<float>(camera.ExposureDelay);
    }
    s.timeout = -1.0f;
    s.format = SensorFormat(camera.Format);
    LastSnapshot = s;
    if (!cam::EnableFastFrames(FhCamera, &s)) CheckError("LucamEnableFastFrames");
  } else {
    FStreamingCallbackId = cam::AddStreamingCallback(FhCamera, &StreamingCallback, this);
    if (FStreamingCallbackId < 0 || !cam::StreamVideoControl(FhCamera, cam::kStreamStart, 0)) {
      FCameraError.store(CheckError("LucamStreamVideo"), std::memory_order_release);
      // The callback must not outlive this object: remove it on this path too.
      if (FStreamingCallbackId >= 0) cam::RemoveStreamingCallback(FhCamera, FStreamingCallbackId);
      FStreamingCallbackId = -1;
      FFinished.store(true, std::memory_order_release);
      return 0;
    }
  }

  // The region the camera reads now: a pan during the run moves it (MoveRegion below), and
  // every header says where its frame was read.
  LUCAM_FRAME_FORMAT applied = camera.Format;
  uint64_t previousTick = Clock.TickMs();
  DRACameraStruct wanted{};
  while (!ShouldTerminate()) {
    FConfig->GetCaptureThreadRecords(&wanted, &capture, nullptr);
    if (MovedRegion(applied, wanted.Format)) {
      if (!MoveRegion(snapshot, wanted.Format, static_cast<float>(wanted.MaxFrameRate * wanted.FrameRate))) break;
      applied = wanted.Format;
    }
    if (FCaptureOK.load(std::memory_order_acquire) <= 0) {
      Pause();
      continue;
    }
    int chosen = -1;
    for (int k = 0; k < 4; ++k) {
      const int i = (FBufferIndex + k) % 4;
      if (!FBufferInWork[static_cast<std::size_t>(i)].load(std::memory_order_acquire)) {
        chosen = i;
        break;
      }
    }
    if (chosen < 0) {  // more credit than free buffers: wait for a release
      Pause();
      continue;
    }
    FBufferIndex = chosen;
    uint8_t* buffer = FVxDCapture[chosen];

    if (snapshot) {
      if (!cam::TakeFastFrame(FhCamera, buffer, kCaptureBufferBytes)) {
        FCameraError.store(CheckError("LucamTakeFastFrame"), std::memory_order_release);
        break;
      }
      const uint64_t now = Clock.TickMs();
      const double rate = Rate.Add(static_cast<uint32_t>(now - previousTick), FCaptureRate.load(std::memory_order_relaxed));
      FCaptureRate.store(rate, std::memory_order_release);
      previousTick = now;
    } else if (!cam::TakeVideo(FhCamera, 1, buffer, kCaptureBufferBytes)) {
      FCameraError.store(CheckError("LucamTakeVideo"), std::memory_order_release);
      Pause();
      continue;
    }

    if (capture.TriggerType == 1 && !VideoTrigger(buffer, kCaptureBufferBytes, camera.Format.pixelFormat,
                                                  capture.CaptureSize.x, capture.CaptureSize.y,
                                                  capture.VideoTriggerLevel))
      continue;
    if (++keep < capture.CaptureInterval) continue;
    keep = 0;

    tagCaptureInfo& h = *FVxDHeader[chosen];
    std::memset(&h, 0, sizeof h);
    const uint32_t seq = FSeqNum.load(std::memory_order_acquire);
    h.CaptureFrames = seq - previousSeq;
    previousSeq = seq;
    h.Time = static_cast<uint32_t>(std::time(nullptr));
    h.CameraGain = capture.CameraGain;
    h.CameraBlackLevel = noBlackLevel ? 0 : capture.CameraBlackLevel;
    h.CameraExposure = capture.CameraExposure;
    // The place of the region read, from the same copy as the format applied: the hub moves
    // both in one step.
    h.CaptureLoc = capture.CaptureLoc;
    h.CaptureSize = capture.CaptureSize;
    h.CaptureResolution = static_cast<uint16_t>(capture.CaptureResolution);

    // The buffer and its header belong to the GUI thread from here until its credit returns.
    FBufferInWork[static_cast<std::size_t>(chosen)].store(true, std::memory_order_release);
    dra::PostMessage(Client, kQueueCaptureMessage, kQueueCaptureMessage, chosen + 1);
    FCaptureOK.fetch_sub(1, std::memory_order_acq_rel);
    Pause();
  }

  FFinished.store(true, std::memory_order_release);
  if (FAbort.load(std::memory_order_acquire)) return 0;  // the camera was closed under the thread
  if (snapshot) {
    cam::DisableFastFrames(FhCamera);
  } else {
    cam::StreamVideoControl(FhCamera, cam::kStreamStop, 0);
    cam::RemoveStreamingCallback(FhCamera, FStreamingCallbackId);
  }
  return 0;
}
