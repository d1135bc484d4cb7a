// Frame processing: one capture buffer (or, in post-process replay, one stored frame) becomes a
// frame of the frame store and, in the same pass, the 8-bit display bitmap.
//
// On the way the rows are de-interlaced and flipped, samples are scaled to the 15-bit pixel
// scale (8-bit samples << PixelBitsFraction, 16-bit samples >> 1), the Veltrim baseline
// (calibration frame) and the reference frame are subtracted, gain correction and the camera
// gamma are applied, groups of captures are summed or averaged, and after the last capture of
// a frame negative pixels are clipped, the frame is inverted, bad pixels are repaired and a
// low-pass kernel is applied. The header records which corrections were applied: AC, RS, GC
// are positive when applied, negative when asked for but impossible, 0 when off.
//
//   TProcess      capture buffers of 8-bit samples
//   TProcess45    capture buffers of 16-bit samples
//   TPostProcess  a frame already in the frame store (post-process replay)
//
// GUI thread only. Nothing is allocated per frame: the display table (8192 bytes) and the
// gamma table (65,536 entries) are owned by the object, and the gamma table is rebuilt only
// when the camera gamma changed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/engine/settings/records.h"
#include "platform/base/handler.h"

class IFrameHost;
class TFrameBuffer;
struct DisplayWindow;
struct GammaRows;
namespace dra {
class WorkerPool;
}
template <typename T>
class TFrame;

// Processing methods (TProcess::SelectedMethod).
enum ProcessMethod : int {
  kProcessRaw = 0,       // display only (live video)
  kProcessNone = 1,      // scale and store
  kProcessSubtract = 2,  // baseline and/or reference subtraction
  kProcessSumAvg = 3,    // summing and/or averaging
  kProcessOther = 4,     // gain correction and/or gamma
};

// A low-pass kernel: R x C elements of (shift, weight = 2^shift); the element contributes
// pixel << shift to the numerator and weight to the divisor.
struct ConvolutionKernel {
  int Enabled;
  int Rows;
  int Cols;
  std::array<std::array<int, 2>, 49> Elements;  // (shift, weight), row by row
};
// Kernel of Capture.Convolution = i (null for 0 and for values outside 1..5).
const ConvolutionKernel* ConvolutionKernelOf(int convolution);

// Where a processing object finds capture buffer `index` (0..3); the capture object passes
// the hub's GetCaptureBuffer.
using CaptureBufferSource = std::function<const uint8_t*(int index)>;

class TProcess : public dra::EventHandler {
 public:
  DRA_RESPONSE_TABLE_DECL;

  // config: settings (TConfig implements IFrameHost); frameBuffer: the frame store;
  // buffers: the capture buffers (unused by TPostProcess).
  TProcess(IFrameHost* config, TFrameBuffer* frameBuffer, CaptureBufferSource buffers);
  ~TProcess() override;
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  // Processes source into frame `frame` (whose header the caller has built). remaining:
  // captures still to come in the summing/averaging group; first: this capture opens a group;
  // makeBitmap: in, whether the display bitmap is wanted; out, cleared when it could not be
  // made in this pass. True when the destination frame is complete.
  virtual bool DoProcess(int source, int frame, int remaining, bool first, bool& makeBitmap);
  virtual bool DoProcessNone(int source, int frame, bool makeBitmap, int row1, int row2, int step);
  virtual bool DoProcessOther(int source, int frame, bool makeBitmap, int row1, int row2, int step);
  virtual bool DoProcessRaw(int source, int frame, int row1, int row2, int step);
  virtual bool DoProcessSubtract(int source, int frame, bool makeBitmap, int row1, int row2, int step);
  virtual bool DoProcessSummingAverage(int source, int frame, int remaining, bool first, bool makeBitmap,
                                       int row1, int row2, int step);
  // Settings notices: 0x1451 camera, 0x1453 capture, 0x1455 computations re-read; 0x1400 and
  // 0x1456 rebuild the display table. Returns 0.
  int64_t CcUpdateConfig(uint64_t message, int64_t lparam);

  // Per-frame set-up from the settings only (construction) and from a destination header.
  void InitProcess();
  void InitProcess(DRAHeader* header, int source, bool post);
  // Row plan of frame `frame`: frame row 2k comes from source row row1 + k*step, row 2k+1
  // from row2 + k*step. Clears the header's Interlaced.
  void DoIndices(int frame, int* row1, int* row2, int* step, bool noFlip);
  void MakeLUT();
  void MakeLUT(int frame);
  void MakeGammaLUT();
  void ChopNegativePixels(int frame);
  void InvertFrameData(int frame);
  void Convolute(int frame, int source);

  // State of the current frame (read by tests and the capture object).
  int GetSelectedMethod() const { return SelectedMethod; }
  int GetSummingAverageFrames() const { return SummingAverageFrames; }
  const uint8_t* GetLUT() const { return LUT; }
  const int16_t* GetGammaLUT() const { return GammaLUT; }

  // Threads for the pixel passes of frames of a megapixel or more (null: the calling thread
  // only); the shared pool unless set. The frames do not depend on it.
  void SetWorkers(dra::WorkerPool* workers) { Workers = workers; }

 protected:
  enum class SourceKind { k8, k16, kFrame };
  TProcess(IFrameHost* config, TFrameBuffer* frameBuffer, CaptureBufferSource buffers, SourceKind kind);

  // Row r of the source (samples of the capture buffer, or pixels of the source frame), null
  // when the source cannot hold a w x h frame.
  struct SourceView {
    const uint8_t* bytes = nullptr;   // capture buffer
    const TFrame<short>* frame = nullptr;
  };
  bool Source(int source, int w, int h, SourceView* view);
  // Shared pixel pass of the methods none, subtract, other and summing/averaging.
  bool RunMethod(int method, int source, int frame, int remaining, bool first, bool makeBitmap, int row1,
                 int row2, int step);
  // The bitmap may be written for a w x h frame.
  bool BitmapFits(int w, int h);
  int DisplayShift() const;

  IFrameHost* Config;
  TFrameBuffer* FrameBuffer;
  CaptureBufferSource Buffers;
  SourceKind Kind;

  DRACameraStruct Camera;
  DRACaptureStruct Capture;
  DRAComputationsStruct Comp;
  DRADisplayStruct Display{};  // display settings of the frame in work

  int SelectedMethod = kProcessNone;
  bool Gamma = false;
  bool Summing = false;
  bool Average = false;
  bool GainCorrect = false;
  bool ReferenceSubtract = false;
  bool CalibrationSubtract = false;

  std::unique_ptr<uint8_t[]> BaseLUT;
  uint8_t* LUT;
  std::unique_ptr<int16_t[]> BaseGammaLUT;
  int16_t* GammaLUT;
  double GammaBuiltFor = 0;  // gamma the table holds; 0 = not built

  int SummingAverageFrames = 0;
  dra::WorkerPool* Workers;
  std::unique_ptr<DisplayWindow> Window;  // the display table's changing part, found with the table
  std::unique_ptr<GammaRows> GammaReordered;  // the gamma table reordered for the pixel passes
  const ConvolutionKernel* ConvolutionTable[8] = {};
};

class TProcess45 : public TProcess {
 public:
  TProcess45(IFrameHost* config, TFrameBuffer* frameBuffer, CaptureBufferSource buffers);
  bool DoProcessRaw(int source, int frame, int row1, int row2, int step) override;
};

class TPostProcess : public TProcess {
 public:
  TPostProcess(IFrameHost* config, TFrameBuffer* frameBuffer);
  // source is a frame number of the store; 0 means the post-process frame -7.
  bool DoProcess(int source, int frame, int remaining, bool first, bool& makeBitmap) override;
};

// The processing object for a camera: TProcess for 8-bit cameras, TProcess45 otherwise.
std::unique_ptr<TProcess> MakeProcess(int pixelBits, IFrameHost* config, TFrameBuffer* frameBuffer,
                                      CaptureBufferSource buffers);
