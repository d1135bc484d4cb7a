// The simulated cameras behind the camera library, and the control calls of simcam.h.
#include "platform/devices/camlib.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/base/files.h"
#include "platform/devices/beam.h"
#include "platform/devices/camback.h"
#include "platform/devices/simcam.h"

namespace dra::devices {

using namespace cam;
using namespace sim;
using Clock = std::chrono::steady_clock;

namespace {

using backend::Fail;
using backend::Ok;

std::atomic<bool> g_pacing{true};

class SimCamera;
// The camera whose streaming thread this is (null on other threads).
thread_local const SimCamera* t_stream_cam = nullptr;

// ---- fault injection (a leaf lock) ----

struct FaultEntry {
  uint32_t serial;
  Call call;
  int count;
  uint32_t error;
};
std::mutex g_fault_mu;
std::vector<FaultEntry> g_faults;

uint32_t TakeFault(uint32_t serial, Call call) {
  std::lock_guard lk(g_fault_mu);
  for (FaultEntry& f : g_faults) {
    if (f.call == call && f.count > 0 && (f.serial == 0 || f.serial == serial || call == Call::kEnumerate)) {
      --f.count;
      return f.error;
    }
  }
  return kNoError;
}

struct PropState {
  uint32_t id;
  float min, max, def, value;
  uint32_t flags;
};

bool ValidFormat(const FrameFormat& f, uint32_t sensor_w, uint32_t sensor_h, uint32_t* error) {
  if (f.pixelFormat != kPixelFormat8 && f.pixelFormat != kPixelFormat16) return *error = kInvalidFrameFormat, false;
  if (f.subSampleX == 0 || f.subSampleY == 0) return *error = kSubsamplingZero, false;
  auto good_factor = [](uint16_t s) { return s == 1 || s == 2 || s == 4 || s == 8; };
  if (!good_factor(f.subSampleX) || !good_factor(f.subSampleY) || f.flagsX > 1 || f.flagsY > 1 || f.width == 0 ||
      f.height == 0 || f.width % f.subSampleX != 0 || f.height % f.subSampleY != 0 ||
      uint64_t(f.xOffset) + f.width > sensor_w || uint64_t(f.yOffset) + f.height > sensor_h) {
    return *error = kInvalidFrameFormat, false;
  }
  return true;
}

uint32_t FormatBytes(const FrameFormat& f) {
  return (f.width / f.subSampleX) * (f.height / f.subSampleY) * (f.pixelFormat == kPixelFormat16 ? 2 : 1);
}

// ---- one simulated camera ----

class SimCamera : public std::enable_shared_from_this<SimCamera> {
 public:
  explicit SimCamera(const CameraConfig& c)
      : cfg(c), black_property(FindModel(c.model) && FindModel(c.model)->black_property),
        renderer(c.width, c.seed) {
    fmt = FrameFormat{0, 0, c.width, c.height, kPixelFormat8, 1, 0, 1, 0};
    rate = static_cast<float>(c.max_fps);
    props = {
        {kPropBrightness, 0, 255, 0, 0, 0},
        {kPropContrast, 0, 4, 1, 1, 0},
        {kPropGamma, 0.25f, 4, 1, 1, 0},
        {kPropExposure, 0.01f, 5000, 10, 10, 0},
        {kPropGain, 0.4f, 25, 1, 1, 0},
        {kPropStillExposure, 0.01f, 5000, 10, 10, 0},
        {kPropStillGain, 0.4f, 25, 1, 1, 0},
        {kPropAutoLevel, 0, 1, 1, 1, kPropFlagAutoCapable},
    };
    if (black_property) props.push_back({kPropBlackLevel, 0, 511, 64, 64, 0});
    regs.fill(0);
    for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>(i);
  }

  ~SimCamera() {
    // Streams are stopped before the last reference goes; this is the last line of defence.
    std::thread t;
    {
      std::lock_guard lk(m);
      t = StopStreamLocked();
    }
    if (t.joinable()) t.get_id() == std::this_thread::get_id() ? t.detach() : t.join();
  }

  // Common checks of a call on handle `id`: open, attached, no injected fault.
  uint32_t Check(uint64_t id, Call call) {
    if (std::find(handles.begin(), handles.end(), id) == handles.end()) return kInvalidHandle;
    if (!attached) return kDeviceRemoved;
    return TakeFault(cfg.serial, call);
  }
  bool HasHandle(uint64_t id) const { return std::find(handles.begin(), handles.end(), id) != handles.end(); }

  PropState* Prop(uint32_t id) {
    for (PropState& p : props) {
      if (p.id == id) return &p;
    }
    return nullptr;
  }
  float PropValue(uint32_t id) {
    PropState* p = Prop(id);
    return p ? p->value : 0.0f;
  }
  double BlackLevel() {
    if (black_property) return PropValue(kPropBlackLevel);
    return double((regs[4] & 0x3F) | ((regs[5] & 0x3) << 6));
  }

  // Fills the parts of a render that depend on camera state; call with `m` and `render_m` held.
  void FillParams(const FrameFormat& f, double exposure, double gain, RenderParams* p) {
    p->x0 = f.xOffset;
    p->y0 = f.yOffset;
    p->width = f.width;
    p->height = f.height;
    p->sx = f.subSampleX;
    p->sy = f.subSampleY;
    p->bin_x = f.flagsX == kFormatBinning;
    p->bin_y = f.flagsY == kFormatBinning;
    p->sixteen = f.pixelFormat == kPixelFormat16;
    p->bits = cfg.bits;
    const double area = (p->bin_x ? p->sx : 1) * (p->bin_y ? p->sy : 1);
    p->amplitude = cfg.rate * exposure * gain * area;
    p->black = (BlackLevel() - cfg.black_zero) * cfg.black_step * std::ldexp(1.0, cfg.bits - 8);
    p->read_noise = cfg.read_noise;
    p->shot_noise = cfg.shot_noise;
    std::memcpy(lut_copy.data(), lut.data(), lut.size());
    p->lut = lut_copy.data();
    p->beam = cfg.beam;
    p->beam.shape = ShutterClosed(cfg.serial) ? BeamShape::kDark : beam_shape;
  }

  // Moves the beam for the next frame; call with `render_m` held.
  void MoveBeam(RenderParams* p) {
    const BeamConfig& b = cfg.beam;
    const double n = static_cast<double>(frame_index++);
    double cx = b.cx + n * b.drift_x, cy = b.cy + n * b.drift_y;
    if (b.jitter > 0) {
      cx += b.jitter * renderer.Normal();
      cy += b.jitter * renderer.Normal();
    }
    p->beam.cx = std::clamp(cx, 0.0, double(cfg.width - 1));
    p->beam.cy = std::clamp(cy, 0.0, double(cfg.height - 1));
  }

  double FramePeriodMs(double exposure) const {
    double fps = rate > 0 ? std::min<double>(rate, cfg.max_fps) : cfg.max_fps;
    return std::max(1000.0 / fps, exposure);
  }

  std::thread StopStreamLocked() {
    std::thread t = std::move(stream_thread);
    if (streaming) {
      streaming = false;
      paused = false;
      ++stream_gen;
      stream_owner = 0;
      cv.notify_all();
    }
    return t;
  }

  void StreamLoop(uint64_t gen);

  const CameraConfig cfg;
  const bool black_property;

  std::mutex m;
  std::condition_variable cv;
  bool attached = true;
  BeamShape beam_shape = cfg.beam.shape;  // SetBeamShape may change it
  std::vector<uint64_t> handles;
  FrameFormat fmt{};
  float rate = 0;
  std::vector<PropState> props;
  std::array<uint32_t, 256> regs{};
  std::array<uint8_t, 256> lut{};
  uint32_t gpo_select = 0, gpo_out = 0;

  // streaming
  struct Cb {
    int id;
    StreamingCallback fn;
    void* ctx;
  };
  static constexpr int kMaxCallbacks = 16;
  std::array<Cb, kMaxCallbacks> cbs{};
  int ncbs = 0;
  int next_cb_id = 0;
  int callbacks_running = 0;
  int loops_running = 0;
  bool streaming = false, paused = false;
  uint64_t stream_gen = 0;  // a streaming loop runs while its generation is current
  uint64_t stream_owner = 0;
  std::thread stream_thread;
  std::vector<uint8_t> front, back;
  uint32_t frame_bytes = 0;
  uint64_t front_seq = 0;
  int drop = 0;

  // fast frames
  uint64_t fast_owner = 0;
  SnapshotSettings snap{};
  int triggers = 0;
  int waiting = 0;
  Clock::time_point last_snap{};

  // statistics
  uint64_t frames = 0, dropped = 0, strobes = 0;
  double last_cx = 0, last_cy = 0;

  // rendering (lock order: render_m before m)
  std::mutex render_m;
  BeamRenderer renderer;
  std::array<uint8_t, 256> lut_copy{};
  uint64_t frame_index = 0;
};

void SimCamera::StreamLoop(uint64_t gen) {
  t_stream_cam = this;
  std::unique_lock lk(m);
  auto live = [&] { return gen == stream_gen; };
  Clock::time_point next = Clock::now();
  while (live()) {
    if (paused) {
      cv.wait(lk, [&] { return !live() || !paused; });
      next = Clock::now();
      continue;
    }
    if (g_pacing.load(std::memory_order_relaxed)) {
      auto period = std::chrono::duration<double, std::milli>(FramePeriodMs(PropValue(kPropExposure)));
      next += std::chrono::duration_cast<Clock::duration>(period);
      auto now = Clock::now();
      if (next < now - std::chrono::seconds(1)) next = now;  // fell far behind: do not burst
      if (cv.wait_until(lk, next, [&] { return !live() || paused; })) continue;
    }
    // Render the next frame into the back buffer, which only this loop touches.
    lk.unlock();
    {
      std::lock_guard rl(render_m);
      RenderParams p;
      bool go;
      {
        std::lock_guard l2(m);
        go = live();
        if (go) FillParams(fmt, PropValue(kPropExposure), PropValue(kPropGain), &p);
      }
      if (go) {
        MoveBeam(&p);
        renderer.Render(p, back.data());
      }
      lk.lock();
      if (go) {
        last_cx = p.beam.cx;
        last_cy = p.beam.cy;
      }
    }
    if (!live()) break;
    if (drop > 0) {
      --drop;
      ++dropped;
      continue;
    }
    front.swap(back);
    ++front_seq;
    ++frames;
    cv.notify_all();
    if (ncbs == 0) continue;
    std::array<Cb, kMaxCallbacks> call = cbs;
    const int n = ncbs;
    ++callbacks_running;
    lk.unlock();
    for (int i = 0; i < n; ++i) call[i].fn(call[i].ctx, front.data(), frame_bytes);
    lk.lock();
    --callbacks_running;
    cv.notify_all();
  }
  --loops_running;
  cv.notify_all();
  lk.unlock();
  t_stream_cam = nullptr;
}

void JoinOrDetach(std::thread t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();  // stopped from inside a streaming callback; the thread holds its camera alive
  } else {
    t.join();
  }
}

// ---- the library: attached cameras and open handles ----

class Library {
 public:
  ~Library() {
    std::vector<std::shared_ptr<SimCamera>> old;
    {
      std::lock_guard lk(mu);
      old.swap(attached);
      handles.clear();
    }
    for (auto& c : old) Detach(c);
  }

  std::mutex mu;
  bool loaded = false;
  std::vector<std::shared_ptr<SimCamera>> attached;
  std::map<uint64_t, std::shared_ptr<SimCamera>> handles;
  uint64_t next_handle = 0x1000;
  std::string config_error;

  // Loads the environment's configuration once; call with `mu` held.
  void EnsureLoaded() {
    if (loaded) return;
    loaded = true;
    const char* path = std::getenv("HALVICK_SIMCAM");
    LoadLocked(path && *path ? std::string(path) : std::string());
  }

  // Returns the old cameras to detach after `mu` is released.
  std::vector<std::shared_ptr<SimCamera>> ReplaceLocked(const std::vector<CameraConfig>& cams) {
    std::vector<std::shared_ptr<SimCamera>> old;
    old.swap(attached);
    for (const CameraConfig& c : cams) attached.push_back(std::make_shared<SimCamera>(c));
    loaded = true;
    return old;
  }

  bool LoadLocked(const std::string& path, std::vector<std::shared_ptr<SimCamera>>* old = nullptr) {
    config_error.clear();
    std::vector<CameraConfig> cams;
    bool good = true;
    if (!path.empty()) {
      constexpr std::size_t kMaxFile = 1 << 20;
      std::string text;
      bool free_running = false;
      std::string err;
      if (const int e = ReadRegularFile(path, kMaxFile, text); e != 0) {
        config_error = path + ": " + (e == EFBIG ? std::string("larger than 1 MiB")
                                      : e == EINVAL ? std::string("not a regular file")
                                                    : std::strerror(e));
      } else if (!ParseConfig(text, &cams, &free_running, &err)) {
        config_error = path + ": " + err;
      } else {
        g_pacing = !free_running;
      }
      good = config_error.empty();
    }
    if (cams.empty()) cams.push_back(DefaultCamera());
    auto replaced = ReplaceLocked(cams);
    if (old) {
      *old = std::move(replaced);
    } else {
      for (auto& c : replaced) Detach(c);  // nothing is attached at the first load
    }
    return good;
  }

  static void Detach(const std::shared_ptr<SimCamera>& c) {
    std::thread t;
    {
      std::lock_guard lk(c->m);
      c->attached = false;
      t = c->StopStreamLocked();
      c->cv.notify_all();
    }
    JoinOrDetach(std::move(t));
  }

  std::shared_ptr<SimCamera> Find(uint32_t serial) {
    for (auto& c : attached) {
      if (c->cfg.serial == serial) return c;
    }
    return nullptr;
  }
};

Library& Lib() {
  static Library lib;
  return lib;
}

// Looks a handle up; on failure sets the error and returns null.
std::shared_ptr<SimCamera> Get(CameraHandle h, uint64_t* id) {
  Library& L = Lib();
  std::lock_guard lk(L.mu);
  *id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
  auto it = L.handles.find(*id);
  if (it == L.handles.end()) {
    backend::SetError(kInvalidHandle);
    return nullptr;
  }
  return it->second;
}

// Prelude of a call: the handle's camera locked and checked. `cam` is null on failure.
struct Call_ {
  std::shared_ptr<SimCamera> cam;
  std::unique_lock<std::mutex> lk;
  uint64_t id = 0;
  uint32_t error = kNoError;
};

Call_ Begin(CameraHandle h, Call kind) {
  Call_ c;
  c.cam = Get(h, &c.id);
  if (!c.cam) {
    c.error = kInvalidHandle;
    return c;
  }
  c.lk = std::unique_lock(c.cam->m);
  c.error = c.cam->Check(c.id, kind);
  return c;
}

}  // namespace

// ====================================================================== camera library

namespace backend::simb {

int NumCameras() {
  Library& L = Lib();
  std::lock_guard lk(L.mu);
  L.EnsureLoaded();
  if (uint32_t e = TakeFault(0, Call::kEnumerate)) return Fail(e), -1;
  Ok();
  return static_cast<int>(L.attached.size());
}

int EnumCameras(VersionRecord* records, uint32_t count) {
  Library& L = Lib();
  std::lock_guard lk(L.mu);
  L.EnsureLoaded();
  if (!records && count > 0) return Fail(kInvalidArgument), -1;
  if (uint32_t e = TakeFault(0, Call::kEnumerate)) return Fail(e), -1;
  uint32_t n = 0;
  for (; n < count && n < L.attached.size(); ++n) {
    const CameraConfig& c = L.attached[n]->cfg;
    records[n] = VersionRecord{c.firmware, c.fpga, 0x0500, c.driver, c.serial, 0};
  }
  Ok();
  return static_cast<int>(n);
}

CameraHandle CameraOpen(uint32_t bus_index) {
  Library& L = Lib();
  std::lock_guard lk(L.mu);
  L.EnsureLoaded();
  if (bus_index == 0 || bus_index > L.attached.size()) return Fail(kNoSuchIndex), nullptr;
  std::shared_ptr<SimCamera> cam = L.attached[bus_index - 1];
  if (uint32_t e = TakeFault(cam->cfg.serial, Call::kOpen)) return Fail(e), nullptr;
  const uint64_t id = L.next_handle++;
  {
    std::lock_guard cl(cam->m);
    cam->handles.push_back(id);
  }
  L.handles[id] = cam;
  Ok();
  return reinterpret_cast<CameraHandle>(static_cast<uintptr_t>(id));
}

bool CameraClose(CameraHandle h) {
  uint64_t id = 0;
  std::shared_ptr<SimCamera> cam = Get(h, &id);
  if (!cam) return false;
  std::thread t;
  {
    std::lock_guard lk(cam->m);
    if (!cam->HasHandle(id)) return Fail(kInvalidHandle);
    if (cam->attached) {
      if (uint32_t e = TakeFault(cam->cfg.serial, Call::kClose)) return Fail(e);
    }
    cam->handles.erase(std::find(cam->handles.begin(), cam->handles.end(), id));
    if (cam->stream_owner == id) t = cam->StopStreamLocked();
    if (cam->fast_owner == id) cam->fast_owner = 0;
    cam->cv.notify_all();  // calls waiting on this handle return kCancelled
  }
  {
    Library& L = Lib();
    std::lock_guard lk(L.mu);
    L.handles.erase(id);
  }
  JoinOrDetach(std::move(t));
  return Ok();
}

bool GetCameraId(CameraHandle h, uint32_t* model_id) {
  Call_ c = Begin(h, Call::kProperty);
  if (c.error) return Fail(c.error);
  if (!model_id) return Fail(kInvalidArgument);
  *model_id = c.cam->cfg.model;
  return Ok();
}

bool QueryExternInterface(CameraHandle h, int* type) {
  Call_ c = Begin(h, Call::kProperty);
  if (c.error) return Fail(c.error);
  if (!type) return Fail(kInvalidArgument);
  *type = c.cam->cfg.usb11 ? kInterfaceUsb11 : kInterfaceUsb20;
  return Ok();
}

bool SetFormat(CameraHandle h, const FrameFormat* format, float frame_rate) {
  Call_ c = Begin(h, Call::kSetFormat);
  if (c.error) return Fail(c.error);
  if (!format) return Fail(kInvalidArgument);
  SimCamera& cam = *c.cam;
  if (cam.streaming || cam.fast_owner) return Fail(kBusy);
  uint32_t e = 0;
  if (!ValidFormat(*format, cam.cfg.width, cam.cfg.height, &e)) return Fail(e);
  cam.fmt = *format;
  const float maxr = static_cast<float>(cam.cfg.max_fps);
  cam.rate = (frame_rate > 0 && frame_rate < maxr) ? frame_rate : maxr;
  return Ok();
}

bool GetFormat(CameraHandle h, FrameFormat* format, float* frame_rate) {
  Call_ c = Begin(h, Call::kSetFormat);
  if (c.error) return Fail(c.error);
  if (!format || !frame_rate) return Fail(kInvalidArgument);
  *format = c.cam->fmt;
  *frame_rate = c.cam->rate;
  return Ok();
}

bool GetFrameBytes(CameraHandle h, uint32_t* bytes) {
  Call_ c = Begin(h, Call::kSetFormat);
  if (c.error) return Fail(c.error);
  if (!bytes) return Fail(kInvalidArgument);
  *bytes = FormatBytes(c.cam->fmt);
  return Ok();
}

bool PropertyRange(CameraHandle h, uint32_t property, float* min, float* max, float* def, uint32_t* flags) {
  Call_ c = Begin(h, Call::kProperty);
  if (c.error) return Fail(c.error);
  if (!min || !max || !def || !flags) return Fail(kInvalidArgument);
  PropState* p = c.cam->Prop(property);
  if (!p) return Fail(kNotSupported);
  *min = p->min;
  *max = p->max;
  *def = p->def;
  *flags = p->flags;
  return Ok();
}

bool SetProperty(CameraHandle h, uint32_t property, float value, uint32_t flags) {
  Call_ c = Begin(h, Call::kProperty);
  if (c.error) return Fail(c.error);
  PropState* p = c.cam->Prop(property);
  if (!p) return Fail(kNotSupported);
  if (p->flags & kPropFlagReadOnly) return Fail(kPropertyAccessFailed);
  if (!std::isfinite(value)) return Fail(kInvalidArgument);
  p->value = std::clamp(value, p->min, p->max);
  return Ok();
}

bool GetProperty(CameraHandle h, uint32_t property, float* value, uint32_t* flags) {
  Call_ c = Begin(h, Call::kProperty);
  if (c.error) return Fail(c.error);
  if (!value || !flags) return Fail(kInvalidArgument);
  PropState* p = c.cam->Prop(property);
  if (!p) return Fail(kNotSupported);
  *value = p->value;
  *flags = 0;
  return Ok();
}

bool Setup8bitsLUT(CameraHandle h, const uint8_t* table, uint32_t length) {
  Call_ c = Begin(h, Call::kProperty);
  if (c.error) return Fail(c.error);
  if (!table || length == 0) {
    for (int i = 0; i < 256; ++i) c.cam->lut[i] = static_cast<uint8_t>(i);
    return Ok();
  }
  if (length != 256) return Fail(kInvalidArgument);
  std::memcpy(c.cam->lut.data(), table, 256);
  return Ok();
}

bool WriteRegister(CameraHandle h, uint32_t address, uint32_t count, const uint32_t* values) {
  Call_ c = Begin(h, Call::kRegister);
  if (c.error) return Fail(c.error);
  if (!values || count == 0 || uint64_t(address) + count > c.cam->regs.size()) return Fail(kInvalidArgument);
  std::copy(values, values + count, c.cam->regs.begin() + address);
  return Ok();
}

bool ReadRegister(CameraHandle h, uint32_t address, uint32_t count, uint32_t* values) {
  Call_ c = Begin(h, Call::kRegister);
  if (c.error) return Fail(c.error);
  if (!values || count == 0 || uint64_t(address) + count > c.cam->regs.size()) return Fail(kInvalidArgument);
  std::copy(c.cam->regs.begin() + address, c.cam->regs.begin() + address + count, values);
  return Ok();
}

bool GpoSelect(CameraHandle h, uint32_t mask) {
  Call_ c = Begin(h, Call::kRegister);
  if (c.error) return Fail(c.error);
  if (mask & ~0xFu) return Fail(kInvalidArgument);
  c.cam->gpo_select = mask;
  return Ok();
}

bool GpioWrite(CameraHandle h, uint32_t outputs) {
  Call_ c = Begin(h, Call::kRegister);
  if (c.error) return Fail(c.error);
  if (outputs & ~0xFu) return Fail(kInvalidArgument);
  c.cam->gpo_out = outputs;
  return Ok();
}

bool GpioRead(CameraHandle h, uint32_t* outputs) {
  Call_ c = Begin(h, Call::kRegister);
  if (c.error) return Fail(c.error);
  if (!outputs) return Fail(kInvalidArgument);
  *outputs = c.cam->gpo_out;
  return Ok();
}

int AddStreamingCallback(CameraHandle h, StreamingCallback callback, void* context) {
  Call_ c = Begin(h, Call::kStream);
  if (c.error) return Fail(c.error), -1;
  if (!callback) return Fail(kInvalidArgument), -1;
  SimCamera& cam = *c.cam;
  if (cam.ncbs == SimCamera::kMaxCallbacks) return Fail(kOutOfMemory), -1;
  const int id = cam.next_cb_id++;
  cam.cbs[cam.ncbs++] = SimCamera::Cb{id, callback, context};
  Ok();
  return id;
}

bool RemoveStreamingCallback(CameraHandle h, int id) {
  uint64_t hid = 0;
  std::shared_ptr<SimCamera> cam = Get(h, &hid);
  if (!cam) return false;
  std::unique_lock lk(cam->m);
  // Removal works also on an unplugged camera, so that a context can always be released.
  if (!cam->HasHandle(hid)) return Fail(kInvalidHandle);
  int k = 0;
  while (k < cam->ncbs && cam->cbs[k].id != id) ++k;
  if (k == cam->ncbs) return Fail(kInvalidArgument);
  for (int i = k; i + 1 < cam->ncbs; ++i) cam->cbs[i] = cam->cbs[i + 1];
  --cam->ncbs;
  if (t_stream_cam != cam.get()) {
    cam->cv.wait(lk, [&] { return cam->callbacks_running == 0; });
  }
  return Ok();
}

bool StreamVideoControl(CameraHandle h, int mode, uintptr_t /*window*/) {
  Call_ c = Begin(h, Call::kStream);
  if (c.error) return Fail(c.error);
  SimCamera& cam = *c.cam;
  switch (mode) {
    case kStreamStart: {
      if (cam.fast_owner) return Fail(kBusy);
      if (cam.streaming) {
        if (cam.stream_owner != c.id) return Fail(kBusy);
        cam.paused = false;
        cam.cv.notify_all();
        return Ok();
      }
      if (cam.loops_running > 0) {
        // A loop stopped from inside its own callback may still be winding down.
        if (t_stream_cam == &cam) return Fail(kBusy);
        cam.cv.wait(c.lk, [&] { return cam.loops_running == 0; });
        if (!cam.HasHandle(c.id)) return Fail(kInvalidHandle);
        if (!cam.attached) return Fail(kDeviceRemoved);
        if (cam.streaming || cam.fast_owner) return Fail(kBusy);
      }
      const uint32_t bytes = FormatBytes(cam.fmt);
      try {
        cam.front.assign(bytes, 0);
        cam.back.assign(bytes, 0);
      } catch (const std::bad_alloc&) {
        return Fail(kOutOfMemory);
      }
      JoinOrDetach(std::move(cam.stream_thread));  // a finished loop's thread, if any
      cam.frame_bytes = bytes;
      cam.streaming = true;
      cam.paused = false;
      cam.stream_owner = c.id;
      const uint64_t gen = ++cam.stream_gen;
      ++cam.loops_running;
      cam.stream_thread = std::thread([self = c.cam, gen] { self->StreamLoop(gen); });
      return Ok();
    }
    case kStreamStop: {
      if (!cam.streaming) return Ok();
      if (cam.stream_owner != c.id) return Fail(kBusy);
      std::thread t = cam.StopStreamLocked();
      c.lk.unlock();
      JoinOrDetach(std::move(t));
      return Ok();
    }
    case kStreamPause:
      if (!cam.streaming) return Fail(kNotRunning);
      if (cam.stream_owner != c.id) return Fail(kBusy);
      cam.paused = true;
      cam.cv.notify_all();
      return Ok();
    default:
      return Fail(kInvalidArgument);
  }
}

bool TakeVideo(CameraHandle h, int32_t count, uint8_t* buffer, std::size_t capacity) {
  Call_ c = Begin(h, Call::kTakeVideo);
  if (c.error) return Fail(c.error);
  SimCamera& cam = *c.cam;
  if (!cam.streaming) return Fail(kNotRunning);
  if (count <= 0 || !buffer) return Fail(kInvalidArgument);
  const uint64_t bytes = cam.frame_bytes;
  if (uint64_t(count) * bytes > capacity) return Fail(kInvalidArgument);
  for (int32_t k = 0; k < count; ++k) {
    const uint64_t target = cam.front_seq + 1;
    const double period = cam.FramePeriodMs(cam.PropValue(kPropExposure));
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(5000 + static_cast<int64_t>(4 * period));
    const bool got = cam.cv.wait_until(c.lk, deadline, [&] {
      return cam.front_seq >= target || !cam.HasHandle(c.id) || !cam.attached || !cam.streaming;
    });
    if (!cam.HasHandle(c.id)) return Fail(kCancelled);
    if (!cam.attached) return Fail(kDeviceRemoved);
    if (!cam.streaming) return Fail(kNotRunning);
    if (!got) return Fail(kTimeout);
    std::memcpy(buffer + k * bytes, cam.front.data(), bytes);
  }
  return Ok();
}

bool EnableFastFrames(CameraHandle h, const SnapshotSettings* settings) {
  Call_ c = Begin(h, Call::kFastFrames);
  if (c.error) return Fail(c.error);
  if (!settings) return Fail(kInvalidArgument);
  SimCamera& cam = *c.cam;
  if (cam.streaming || (cam.fast_owner && cam.fast_owner != c.id)) return Fail(kBusy);
  uint32_t e = 0;
  if (!ValidFormat(settings->format, cam.cfg.width, cam.cfg.height, &e)) return Fail(e);
  if (!std::isfinite(settings->exposure) || !std::isfinite(settings->gain) || !std::isfinite(settings->timeout) ||
      !std::isfinite(settings->exposureDelay)) {
    return Fail(kInvalidArgument);
  }
  cam.snap = *settings;
  cam.fast_owner = c.id;
  return Ok();
}

bool DisableFastFrames(CameraHandle h) {
  Call_ c = Begin(h, Call::kFastFrames);
  if (c.error) return Fail(c.error);
  if (c.cam->fast_owner != c.id) return Fail(kNotRunning);
  c.cam->fast_owner = 0;
  c.cam->cv.notify_all();
  return Ok();
}

bool TakeFastFrame(CameraHandle h, uint8_t* buffer, std::size_t capacity) {
  Call_ c = Begin(h, Call::kTakeFastFrame);
  if (c.error) return Fail(c.error);
  SimCamera& cam = *c.cam;
  if (cam.fast_owner != c.id) return Fail(kNotRunning);
  if (!buffer) return Fail(kInvalidArgument);
  const SnapshotSettings s = cam.snap;
  if (FormatBytes(s.format) > capacity) return Fail(kInvalidArgument);
  auto interrupted = [&] { return !cam.HasHandle(c.id) || !cam.attached || cam.fast_owner != c.id; };
  auto why = [&]() -> uint32_t {
    if (!cam.HasHandle(c.id)) return kCancelled;
    if (!cam.attached) return kDeviceRemoved;
    return kNotRunning;
  };
  const auto start = Clock::now();
  if (s.useHwTrigger) {
    ++cam.waiting;
    auto ready = [&] { return cam.triggers > 0 || interrupted(); };
    bool got;
    if (s.timeout >= 0) {
      got = cam.cv.wait_until(c.lk, start + std::chrono::microseconds(static_cast<int64_t>(s.timeout * 1000.0)), ready);
    } else {
      cam.cv.wait(c.lk, ready);
      got = true;
    }
    --cam.waiting;
    if (interrupted()) return Fail(why());
    if (!got) return Fail(kTimeout);
    --cam.triggers;
  }
  const double exposure = s.exposure > 0 ? s.exposure : cam.PropValue(kPropStillExposure);
  const double gain = s.gain > 0 ? s.gain : cam.PropValue(kPropStillGain);
  if (g_pacing.load(std::memory_order_relaxed)) {
    // The exposure itself, and never faster than the camera's highest frame rate.
    const double delay = exposure + (s.useHwTrigger ? std::max(0.0f, s.exposureDelay) : 0.0f);
    auto done = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(delay * 1000.0));
    auto earliest = cam.last_snap + std::chrono::microseconds(static_cast<int64_t>(1e6 / cam.cfg.max_fps));
    if (cam.cv.wait_until(c.lk, std::max(done, earliest), interrupted)) {
      return Fail(why());
    }
  }
  if (s.strobeFlags) ++cam.strobes;
  cam.last_snap = Clock::now();
  c.lk.unlock();
  {
    std::lock_guard rl(cam.render_m);
    RenderParams p;
    {
      std::lock_guard l2(cam.m);
      cam.FillParams(s.format, exposure, gain, &p);
    }
    cam.MoveBeam(&p);
    cam.renderer.Render(p, buffer);
    std::lock_guard l2(cam.m);
    cam.last_cx = p.beam.cx;
    cam.last_cy = p.beam.cy;
    ++cam.frames;
  }
  return Ok();
}

bool Describe(uint32_t bus_index, CameraInfo* info) {
  Library& L = Lib();
  std::lock_guard lk(L.mu);
  L.EnsureLoaded();
  if (!info) return Fail(kInvalidArgument);
  if (bus_index == 0 || bus_index > L.attached.size()) return Fail(kNoSuchIndex);
  const CameraConfig& c = L.attached[bus_index - 1]->cfg;
  *info = CameraInfo{};
  info->simulated = true;
  info->vendor = "simulated";
  info->model = "model " + std::to_string(c.model);
  info->serial = std::to_string(c.serial);
  info->serialNumber = c.serial;
  info->width = c.width;
  info->height = c.height;
  info->bits = c.bits;
  info->binning = info->decimation = true;
  return Ok();
}

}  // namespace backend::simb

// ====================================================================== simulation control

namespace sim {

bool Configure(const std::vector<CameraConfig>& cameras, std::string* error) {
  std::vector<CameraConfig> cams = cameras;
  std::string err;
  if (cams.size() > kMaxCameras) err = "more than 32 cameras";
  for (std::size_t i = 0; err.empty() && i < cams.size(); ++i) {
    if (!CompleteCamera(&cams[i], &err)) break;
    for (std::size_t j = 0; j < i; ++j) {
      if (cams[j].serial == cams[i].serial) err = "serial number used twice";
    }
  }
  if (!err.empty()) {
    if (error) *error = err;
    return false;
  }
  std::vector<std::shared_ptr<SimCamera>> old;
  {
    Library& L = Lib();
    std::lock_guard lk(L.mu);
    old = L.ReplaceLocked(cams);
    L.config_error.clear();
  }
  for (auto& c : old) Library::Detach(c);
  return true;
}

bool LoadConfigFile(const std::string& path) {
  std::vector<std::shared_ptr<SimCamera>> old;
  bool good;
  {
    Library& L = Lib();
    std::lock_guard lk(L.mu);
    L.loaded = true;
    good = L.LoadLocked(path.empty() ? std::string("(no file)") : path, &old);
  }
  for (auto& c : old) Library::Detach(c);
  return good;
}

bool LoadFromEnvironment() {
  const char* path = std::getenv("HALVICK_SIMCAM");
  std::vector<std::shared_ptr<SimCamera>> old;
  bool good;
  {
    Library& L = Lib();
    std::lock_guard lk(L.mu);
    L.loaded = true;
    good = L.LoadLocked(path && *path ? std::string(path) : std::string(), &old);
  }
  for (auto& c : old) Library::Detach(c);
  return good;
}

std::string ConfigError() {
  Library& L = Lib();
  std::lock_guard lk(L.mu);
  L.EnsureLoaded();
  return L.config_error;
}

bool Plug(const CameraConfig& camera, std::string* error) {
  CameraConfig c = camera;
  std::string err;
  if (CompleteCamera(&c, &err)) {
    Library& L = Lib();
    std::lock_guard lk(L.mu);
    L.EnsureLoaded();
    if (L.Find(c.serial)) {
      err = "serial number already attached";
    } else if (L.attached.size() >= kMaxCameras) {
      err = "more than 32 cameras";
    } else {
      L.attached.push_back(std::make_shared<SimCamera>(c));
      return true;
    }
  }
  if (error) *error = err;
  return false;
}

bool Unplug(uint32_t serial) {
  std::shared_ptr<SimCamera> cam;
  {
    Library& L = Lib();
    std::lock_guard lk(L.mu);
    L.EnsureLoaded();
    auto it = std::find_if(L.attached.begin(), L.attached.end(),
                           [&](const auto& c) { return c->cfg.serial == serial; });
    if (it == L.attached.end()) return false;
    cam = *it;
    L.attached.erase(it);
  }
  Library::Detach(cam);
  return true;
}

std::vector<CameraConfig> Attached() {
  Library& L = Lib();
  std::lock_guard lk(L.mu);
  L.EnsureLoaded();
  std::vector<CameraConfig> out;
  for (auto& c : L.attached) out.push_back(c->cfg);
  return out;
}

void SetPacing(bool realtime) { g_pacing = realtime; }
bool Pacing() { return g_pacing; }

void InjectFault(uint32_t serial, Call call, int count, uint32_t error) {
  std::lock_guard lk(g_fault_mu);
  g_faults.push_back({serial, call, count, error});
}

void ClearFaults() {
  std::lock_guard lk(g_fault_mu);
  g_faults.clear();
}

namespace {
std::shared_ptr<SimCamera> FindAttached(uint32_t serial) {
  Library& L = Lib();
  std::lock_guard lk(L.mu);
  L.EnsureLoaded();
  return L.Find(serial);
}
}  // namespace

void DropFrames(uint32_t serial, int count) {
  if (auto cam = FindAttached(serial)) {
    std::lock_guard lk(cam->m);
    cam->drop += std::max(0, count);
  }
}

bool SetBeamShape(uint32_t serial, BeamShape shape) {
  auto cam = FindAttached(serial);
  if (!cam) return false;
  std::lock_guard lk(cam->m);
  cam->beam_shape = shape;
  return true;
}

void Trigger(uint32_t serial, int count) {
  if (auto cam = FindAttached(serial)) {
    std::lock_guard lk(cam->m);
    cam->triggers += std::max(0, count);
    cam->cv.notify_all();
  }
}

CameraStats Stats(uint32_t serial) {
  CameraStats s;
  auto cam = FindAttached(serial);
  if (!cam) return s;
  std::lock_guard lk(cam->m);
  s.attached = cam->attached;
  s.frames = cam->frames;
  s.dropped = cam->dropped;
  s.strobes = cam->strobes;
  s.gpo_select = cam->gpo_select;
  s.gpo_outputs = cam->gpo_out;
  s.black_level = cam->BlackLevel();
  s.last_cx = cam->last_cx;
  s.last_cy = cam->last_cy;
  s.waiting_triggers = cam->waiting;
  return s;
}

}  // namespace sim
}  // namespace dra::devices
