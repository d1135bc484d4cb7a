// Frames from the first camera into a data file.
#include "app/engine/acquire/acqgrab.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "app/engine/frames/framebuf.h"
#include "app/engine/frames/framefile.h"
#include "app/engine/process/process.h"
#include "app/engine/acquire/usbcamera.h"
#include "app/engine/acquire/usbcameracapturethread.h"
#include "platform/base/errors.h"
#include "platform/base/handler.h"
#include "platform/base/queue.h"

namespace {

// The settings of the grab: the frame store's in-memory host doubles as the camera's hub.
class GrabHost final : public TCameraHost {
 public:
  explicit GrabHost(TFrameHostBase* store) : Store(store) {}
  bool IsDemo() override { return false; }
  bool IsRunning() override { return running; }
  DRACaptureStruct GetCapture() override {
    std::lock_guard<std::mutex> l(m);
    return Store->capture;
  }
  void SetCapture(const DRACaptureStruct& c) override {
    std::lock_guard<std::mutex> l(m);
    Store->capture = c;
  }
  DRAMiscStruct GetMisc() override {
    std::lock_guard<std::mutex> l(m);
    return Store->misc;
  }
  void SetMisc(const DRAMiscStruct& mi) override {
    std::lock_guard<std::mutex> l(m);
    Store->misc = mi;
  }
  void GetCaptureThreadRecords(DRACameraStruct* c, DRACaptureStruct* cap, DRAMiscStruct* mi) override {
    std::lock_guard<std::mutex> l(m);
    if (c) *c = Store->camera;
    if (cap) *cap = Store->capture;
    if (mi) *mi = Store->misc;
  }
  const char* GetEXEPath() override { return ""; }
  bool running = false;

 private:
  std::mutex m;
  TFrameHostBase* Store;
};

// Receives the capture thread's posts.
class GrabClient final : public dra::EventHandler {
 public:
  GrabClient() { CreateHandle(); }
  int64_t WindowProc(const dra::Msg& m) override {
    if (m.message == kQueueCaptureMessage) ready.push_back(static_cast<int>(m.lParam));
    if (m.message == dra::WM_COMMAND && m.wParam == kRunStopCommand) stopped = true;
    return 0;
  }
  std::vector<int> ready;
  bool stopped = false;
};

}  // namespace

int GrabFrames(int count, const std::string& path, std::string* error, dra::Clock* stopClock) {
  auto fail = [error](const std::string& why, int code) {
    if (error) *error = why;
    return code;
  };
  if (count < 1 || count > 1000) return fail("the frame count must be 1..1000", 2);

  TFrameHostBase store;
  GrabHost host(&store);
  GrabClient client;
  store.demo = false;
  store.hasBeamView = false;
  auto camera = std::make_unique<TUSBCamera>(&host, client.GetHandle(), stopClock);
  // A camera another instance holds is not listed: say so, not that none is attached.
  if (camera->CameraListSize() == 0)
    return camera->EveryCameraTaken() ? fail("the camera cannot be used: another instance has it", 4)
                                      : fail("no camera attached", 3);
  const USBCameraInfoStruct& info = camera->Entry(1).CameraInfo;
  const LUCAM_FRAME_FORMAT full = info.NumFormatList > 0 ? info.FormatList[0] : LUCAM_FRAME_FORMAT{};
  const int w = static_cast<int>(full.width), h = static_cast<int>(full.height);
  if (w <= 0 || h <= 0) return fail("the camera's model is not known", 3);

  // Settings: 16-bit samples of the full format, one frame per capture, no corrections.
  store.camera.Format = full;
  store.camera.Format.pixelFormat = 1;
  store.camera.PixelBits = 12;
  store.camera.FrameRate = 1.0;
  store.camera.MaxFrameRate = 0;  // the camera's highest rate
  store.camera.Lens = true;       // rows as the camera delivers them
  store.camera.NumberFrames = count;
  store.camera.InputTrigger = store.camera.StrobeOutput = false;
  std::memcpy(store.camera.CAMFile, info.Camera.CAMFile, sizeof store.camera.CAMFile);
  store.cameraSpecial = info.CameraSpecial;
  store.capture.CaptureMethod = 0;
  store.capture.CaptureInterval = 1;
  store.capture.TriggerType = 0;
  store.capture.Summing = store.capture.Average = false;
  store.capture.GainCorrect = store.capture.ReferenceSubtract = false;
  store.capture.Convolution = 0;
  store.capture.CameraInput = 0;
  store.capture.CaptureLoc = {0, 0};
  store.capture.CaptureSize = {w, h};
  store.capture.CaptureResolution = 0;
  store.misc.ChopNegativePixels = store.misc.InvertFrameData = false;

  DRACameraStruct record = store.camera;
  camera->SetPublicCamera(record);
  if (!camera->API) return fail("the camera cannot be used", 4);
  TFrameBuffer frames(&store);
  if (frames.NumberOfFrames() < count) return fail("not enough memory for the frames", 5);
  auto process = MakeProcess(12, &store, &frames, [&](int i) -> const uint8_t* {
    return (i >= 0 && i < 4) ? camera->VxDCapture[i] : nullptr;
  });

  host.running = true;
  camera->SetRunStop(true, false, 0);
  uint32_t unused = 0;
  camera->IncrCaptureOk(static_cast<uint32_t>(-1), &unused);
  camera->IncrCaptureOk(static_cast<uint32_t>(-2), &unused);
  int done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30 + count);
  while (done < count && !client.stopped && std::chrono::steady_clock::now() < deadline) {
    dra::MessageQueue::Current().PumpWaitingMessages();
    while (!client.ready.empty() && done < count) {
      const int b = client.ready.front();
      client.ready.erase(client.ready.begin());
      const tagCaptureInfo& ci = *camera->VxDHeader[b - 1];
      const int n = ++done;
      DRAHeader hd{};
      std::memcpy(hd.HeaderVersion, kHeaderVersionText, sizeof kHeaderVersionText);
      const std::time_t t = static_cast<std::time_t>(ci.Time);
      std::tm local{};
      localtime_r(&t, &local);
      hd.Date = {static_cast<uint32_t>(local.tm_year + 1900), static_cast<uint32_t>(local.tm_mday),
                 static_cast<uint32_t>(local.tm_mon + 1)};
      hd.Time = {static_cast<uint32_t>(local.tm_min), static_cast<uint32_t>(local.tm_hour), 0,
                 static_cast<uint32_t>(local.tm_sec)};
      hd.Camera = store.camera;
      hd.PixelBitsFraction = 3;
      hd.CameraSpecial = store.cameraSpecial;
      hd.Capture = store.capture;
      hd.Capture.CaptureLoc = ci.CaptureLoc;
      hd.Capture.CaptureSize = ci.CaptureSize;
      hd.FrameNumber = n;
      frames.SetFrameHeader(n, hd);
      frames.ValidateFrame(n, true);
      bool bitmap = false;
      process->DoProcess(b - 1, n, 0, true, bitmap);
      camera->IncrCaptureOk(static_cast<uint32_t>(b), &unused);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  camera->SetRunStop(false, false, 0);
  host.running = false;
  if (done < count) return fail("the camera stopped after " + std::to_string(done) + " frames", 6);
  // One new file beside the target, renamed over it once every record is in: a failed write
  // or a killed grab leaves the old file whole and no partial file.
  FrameFileWriter writer;
  int rc = writer.Open(path.c_str(), false, store.HeaderCodec());
  for (int n = 1; n <= count && rc == 0; ++n) {
    TFrame<short>* f = frames.GetFramePtr(n);
    rc = f ? writer.Write(*f, store.HeaderCodec()) : EINVAL;
  }
  if (rc == 0) rc = writer.Commit();
  if (rc != 0) return fail("cannot write " + path + ": " + dra::ErrorText(dra::WinErrorForPath(rc, path)), 7);
  return 0;
}
