// The capture thread of a run: takes frames from the USB camera into the four capture buffers
// while it holds credit, and hands each kept frame to the GUI thread by posting its buffer
// number to the MDI client.
//
// Two modes, fixed for the thread's life: video (the camera streams; the streaming callback
// counts frames) and snapshot (input trigger or strobe set: single fast frames, and the thread
// measures the frame rate over the last ten intervals). On top of both: the video trigger
// (keep only frames with light above a level) and the capture interval (keep every n-th).
//
// Shared with the GUI thread: the credit (atomic), one in-work flag per buffer (a posted
// buffer is never refilled before its credit comes back), the measured rate. The buffer and
// its header pass to the GUI thread with the post and come back with IncrCaptureOk.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "app/engine/settings/records.h"
#include "platform/base/message.h"
#include "platform/base/thread.h"
#include "platform/devices/camlib.h"

class TCameraHost;
namespace dra {
class Clock;
}

inline constexpr uint32_t kQueueCaptureMessage = 0x3402;  // CC_QUEUE_CAPTURE, lParam buffer 1..4
inline constexpr uint32_t kRunStopCommand = 10402;        // WM_COMMAND: stop the run

// The snapshot rate: mean of the last ten intervals.
struct TCaptureRateRing {
  uint32_t FTicks[10] = {};
  uint32_t FTickSum = 0;
  int32_t FNumTicks = 0;
  int32_t FTickIndex = 0;
  // Adds one interval (milliseconds); returns the rate in frames per second, or `previous`
  // while the sum is 0.
  double Add(uint32_t interval, double previous);
};

// The video trigger's scan of one frame in a capture buffer (`capacity` bytes): true when a
// sample at an even row and an even column has a bit of the level's mask set (8-bit samples:
// (0xF0 << level) & 0xFF; 16-bit: (0xF000 << level) & 0xFFFF). Pixel formats other than 0
// (8-bit) and 1 (16-bit) never trigger.
bool VideoTrigger(const uint8_t* buffer, std::size_t capacity, uint32_t pixelFormat, int width, int height,
                  int level);

class TUSBCameraCaptureThread : public dra::Thread {
 public:
  // The camera handle, buffers and headers stay the camera object's; the thread uses them
  // until it ends. client: the MDI client window (posts); clock: ticks and sleeps.
  TUSBCameraCaptureThread(dra::devices::cam::CameraHandle camera, uint8_t* const* buffers,
                          tagCaptureInfo* const* headers, TCameraHost* config, dra::Handle client,
                          dra::Clock& clock);
  ~TUSBCameraCaptureThread() override;

  // GUI thread: releases buffer 1..4 (one credit when it was in work); any other value (the
  // start-of-run credits) adds one credit. Returns true.
  bool IncrCaptureOk(int buffer);
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  // Set before the camera is closed under a thread that waits for a trigger.
  void Abort() { FAbort.store(true, std::memory_order_release); }
  double GetCaptureRate() const { return FCaptureRate.load(std::memory_order_acquire); }
  uint32_t GetCameraError() const { return FCameraError.load(std::memory_order_acquire); }
  int32_t GetCredit() const { return FCaptureOK.load(std::memory_order_acquire); }
  bool BufferInWork(int index) const { return FBufferInWork[index].load(std::memory_order_acquire); }

  static void StreamingCallback(void* context, uint8_t* data, uint32_t length);

 protected:
  int Run() override;

 private:
  // Reports a failed camera call: the error box (except code 80) and the stop command.
  // Returns the error code's check value (non-zero when there is an error).
  uint32_t CheckError(const char* caption);
  void Pause();
  // Moves the camera's region to `format`'s offset in the middle of the run (a pan): the stream
  // stops, the camera takes the format and streams again (fast frames: off and on again).
  // False after a camera error, which is reported as any other.
  bool MoveRegion(bool snapshot, const LUCAM_FRAME_FORMAT& format, float rate);

  std::atomic<uint32_t> FCameraError{0};
  dra::devices::cam::CameraHandle FhCamera;
  tagCaptureInfo* FVxDHeader[4];
  uint8_t* FVxDCapture[4];
  TCameraHost* FConfig;
  dra::Handle Client;
  dra::Clock& Clock;
  int32_t FStreamingCallbackId = -1;
  std::atomic<int32_t> FCaptureOK{0};
  int32_t FBufferIndex = 0;
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FAbort{false};
  TCaptureRateRing Rate;
  dra::devices::cam::SnapshotSettings LastSnapshot{};
  std::atomic<uint32_t> FSeqNum{0};
  std::atomic<double> FCaptureRate{0};
  std::array<std::atomic<bool>, 4> FBufferInWork{};
};
