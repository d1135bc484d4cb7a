// Post-process replay: the pipeline run over recorded frames instead of camera buffers.
//
// The source is either the records of a frame data file (Capture.PostFile, PostFileName) or the
// frames of the frame ring itself (Capture.PostFrameBuffer). Each record is loaded (or taken
// from the ring), reprocessed with the current settings, stored as the next frame, computed,
// logged and shown as a live frame would be, one record per completion cycle. The queue
// messages carry record numbers; no device, capture thread or credit is involved.
//
// A replay far into a data file this process does not know has that file walked on a thread of
// its own first (TFrameBuffer::WalkBeforeRead): the run is on meanwhile and the main thread free;
// its first record is queued when the walk's end comes back, unless the run was stopped since.
// Every record not read right after the one before (the first, or any after another read of the
// file) is readied so before it is read: a file another program changed since its walk is walked
// again there, never on the main thread.
//
// Pacing: with Capture.CaptureInterval above 1 each record waits (CaptureInterval - 1) x 100 ms
// on a timer of the object's own handle; the GUI thread is never blocked.
#pragma once

#include <memory>
#include <string>

#include "app/engine/capture/capture.h"

class TPostCapture : public TCapture {
 public:
  DRA_RESPONSE_TABLE_DECL;

  TPostCapture(dra::Handle client, TConfig* config, TVxDCall* vxd, TFrameBuffer* frameBuffer,
               TComputations* computations, int currentFrame, bool videoInput, TCaptureLinks* links = nullptr,
               TCaptureDeviceLink* device = nullptr);
  ~TPostCapture() override;

  void RunStop(uint32_t id) override;
  int64_t CcDisplayDone(uint64_t notice, int64_t frame) override;
  int64_t CcNewCapture(uint64_t message, int64_t record) override;
  bool TakesCapturePost(int64_t) override { return true; }  // its posts name its own records
  int64_t CcUpdateConfig(uint64_t notice, int64_t lParam) override;
  void CmRunStop(uint32_t id) override;

  int GetPostRecordNumber() const { return PostRecordNumber; }
  int GetPostProcessEnd() const { return PostProcessEnd; }

 protected:
  void OnPaceTimer() override;
  // Shows a stop message captioned `caption` and ends the replay.
  void Fail(const char* text, const char* caption);

  DRAHeader ProcessHeader{};
  int PostRecordNumber = 0;
  int PostProcessEnd = 0;

 private:
  void Record(int record);
  // Queues the first record of a replay: at once, or once the frame store has walked the file
  // up to it (ReadyToRead).
  void QueueFirstRecord(bool fromFile, const std::string& file, int record);
  // Whether record `record` of `file` may be read now: false when the frame store walks the file
  // on a thread of its own first (a record far into a file this process does not know as it is
  // now); the walk's end then queues the record, or stops the run with words where the file kept
  // changing, with the run still the one that asked (`Runs` counts the runs started; `Alive`
  // outlives no object).
  bool ReadyToRead(const std::string& file, int record);
  int PacedRecord = 0;
  bool Pacing = false;
  long Runs = 0;
  std::shared_ptr<int> Alive = std::make_shared<int>(0);
};
