// GenICam cameras (USB3 Vision, GigE Vision) through Aravis behind the camera library.
//
// One RealCamera per opened device, shared by the handles on it. GenICam feature access is
// serialised per camera (`dev_mu`); the camera's state and the waiting calls use `m` (lock
// order: dev_mu before m). A run creates its stream and its buffers once; the streaming thread
// pops filled buffers and keeps the newest as the front frame, which TakeVideo converts
// straight into the caller's buffer (one copy) while a reader count keeps it from going back
// to the stream.
#include <arv.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/camback.h"
#include "platform/devices/camlib.h"
#include "platform/devices/realcam.h"

namespace dra::devices {

using namespace cam;
using backend::Fail;
using backend::Ok;

namespace {

using Clock = std::chrono::steady_clock;

// ---- pixel formats ----

enum class Layout { k8, k16, kGvPacked, kLsbPacked };

struct PixelFormatInfo {
  ArvPixelFormat code;
  const char* name;
  int bits;
  Layout layout;
};

// Monochrome formats in order of preference for 16-bit frames: deepest first, unpacked
// before packed at one depth.
constexpr PixelFormatInfo kFormats[] = {
    {ARV_PIXEL_FORMAT_MONO_16, "Mono16", 16, Layout::k16},
    {ARV_PIXEL_FORMAT_MONO_14, "Mono14", 14, Layout::k16},
    {ARV_PIXEL_FORMAT_MONO_12, "Mono12", 12, Layout::k16},
    {ARV_PIXEL_FORMAT_MONO_12_PACKED, "Mono12Packed", 12, Layout::kGvPacked},
    {0x010C0047u, "Mono12p", 12, Layout::kLsbPacked},
    {ARV_PIXEL_FORMAT_MONO_10, "Mono10", 10, Layout::k16},
    {ARV_PIXEL_FORMAT_MONO_10_PACKED, "Mono10Packed", 10, Layout::kGvPacked},
    {0x010A0046u, "Mono10p", 10, Layout::kLsbPacked},
    {ARV_PIXEL_FORMAT_MONO_8, "Mono8", 8, Layout::k8},
};

// Bytes of a w x h frame in a camera format.
uint64_t SourceBytes(const PixelFormatInfo& f, uint64_t w, uint64_t h) {
  switch (f.layout) {
    case Layout::k8: return w * h;
    case Layout::k16: return 2 * w * h;
    case Layout::kGvPacked: return (w * h + 1) / 2 * 3;
    case Layout::kLsbPacked: return (w * h * static_cast<uint64_t>(f.bits) + 7) / 8;
  }
  return 0;
}

// Writes `n` samples of value v (0..2^bits-1) into the library's layout.
template <typename Get>
void Emit(std::size_t n, int bits, bool out16, const uint8_t* lut, uint8_t* dst, Get get) {
  if (out16) {
    const int shift = 16 - bits;
    for (std::size_t i = 0; i < n; ++i) {
      const uint32_t v = get(i) << shift;
      dst[2 * i] = static_cast<uint8_t>(v);
      dst[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
  } else {
    const int shift = bits - 8;
    if (lut) {
      for (std::size_t i = 0; i < n; ++i) dst[i] = lut[(get(i) >> shift) & 0xFF];
    } else {
      for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(get(i) >> shift);
    }
  }
}

// Converts one frame of n samples from camera layout into the library's (8 bits through the
// look-up table, or 16 bits left-aligned). The caller has checked the source size.
void Convert(const PixelFormatInfo& f, const uint8_t* src, std::size_t n, bool out16, const uint8_t* lut,
             uint8_t* dst) {
  const uint32_t mask = (1u << f.bits) - 1;
  switch (f.layout) {
    case Layout::k8:
      if (!out16 && !lut) {
        std::memcpy(dst, src, n);
      } else {
        Emit(n, 8, out16, lut, dst, [&](std::size_t i) { return uint32_t{src[i]}; });
      }
      return;
    case Layout::k16:
      Emit(n, f.bits, out16, lut, dst,
           [&](std::size_t i) { return (uint32_t{src[2 * i]} | (uint32_t{src[2 * i + 1]} << 8)) & mask; });
      return;
    case Layout::kGvPacked: {
      // Two samples in three bytes: the high bits of each in bytes 0 and 2, their low bits in
      // the low and the high nibble of byte 1.
      const int low = f.bits - 8;
      const uint32_t low_mask = (1u << low) - 1;
      Emit(n, f.bits, out16, lut, dst, [&](std::size_t i) {
        const uint8_t* p = src + (i / 2) * 3;
        return (i & 1) ? (uint32_t{p[2]} << low) | ((uint32_t{p[1]} >> 4) & low_mask)
                       : (uint32_t{p[0]} << low) | (uint32_t{p[1]} & low_mask);
      });
      return;
    }
    case Layout::kLsbPacked: {
      // A little-endian bit stream, sample i at bit i * bits.
      const uint64_t total = SourceBytes(f, n, 1);
      Emit(n, f.bits, out16, lut, dst, [&](std::size_t i) {
        const uint64_t bit = uint64_t{i} * static_cast<uint64_t>(f.bits);
        const uint64_t byte = bit / 8;
        uint32_t word = 0;
        for (uint64_t k = 0; k < 3 && byte + k < total; ++k) word |= uint32_t{src[byte + k]} << (8 * k);
        return (word >> (bit % 8)) & mask;
      });
      return;
    }
  }
}

// ---- discovery ----

struct DeviceEntry {
  std::string id, vendor, model, serial, protocol;
  uint32_t serial_number = 0;
};

// A serial number as the camera library's 31-bit number: the camera's own when it is a
// number, else a hash of the text (never 0).
uint32_t SerialNumberOf(const std::string& text) {
  if (!text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    if (v > 0 && v <= 0x7FFFFFFFul) return static_cast<uint32_t>(v);
  }
  uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  h &= 0x7FFFFFFFu;
  return h ? h : 1;
}

std::string Text(const char* s) { return s ? s : ""; }

bool SaneRange(double mn, double mx) { return std::isfinite(mn) && std::isfinite(mx) && mn <= mx; }

// Aravis's device list and interfaces are process-wide and not thread-safe.
std::mutex g_sys_mu;

// Marks open cameras that two discovery rounds in a row did not find as removed.
void NoteDiscovered(const std::vector<DeviceEntry>& list);

class Discovery {
 public:
  ~Discovery() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::vector<DeviceEntry> List() {
    std::unique_lock lk(mu_);
    StartLocked();
    cv_.wait(lk, [&] { return rounds_ > 0; });
    return list_;
  }

  void Rediscover() {
    std::unique_lock lk(mu_);
    StartLocked();
    const uint64_t target = rounds_ + (in_round_ ? 2 : 1);  // a round that starts after this call
    wanted_ = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return rounds_ >= target || stop_; });
  }

  void EnableFake(const std::string& xml, bool only) {
    {
      std::lock_guard sl(g_sys_mu);
      if (!xml.empty()) arv_set_fake_camera_genicam_filename(xml.c_str());
      arv_enable_interface("Fake");
      if (only) {
        arv_disable_interface("GigEVision");
        arv_disable_interface("USB3Vision");
      }
    }
    Rediscover();
  }

  void DisableFake() { SetInterface("Fake", false); }

  void SetInterface(const char* name, bool on) {
    List();  // after the start's own choice of interfaces
    {
      std::lock_guard sl(g_sys_mu);
      if (on) {
        arv_enable_interface(name);
      } else {
        arv_disable_interface(name);
      }
    }
    Rediscover();
  }

 private:
  void StartLocked() {
    if (started_) return;
    started_ = true;
    if (const char* fake = std::getenv("HALVICK_ARAVIS_FAKE"); fake && std::strcmp(fake, "1") == 0) {
      std::lock_guard sl(g_sys_mu);
      if (const char* xml = std::getenv("HALVICK_ARAVIS_FAKE_XML"); xml && *xml) arv_set_fake_camera_genicam_filename(xml);
      arv_enable_interface("Fake");
      arv_disable_interface("GigEVision");
      arv_disable_interface("USB3Vision");
    }
    thread_ = std::thread([this] { Loop(); });
  }

  void Loop() {
    std::unique_lock lk(mu_);
    while (!stop_) {
      in_round_ = true;
      wanted_ = false;
      lk.unlock();
      std::vector<DeviceEntry> found;
      {
        std::lock_guard sl(g_sys_mu);
        arv_update_device_list();
        const unsigned n = arv_get_n_devices();
        for (unsigned i = 0; i < n; ++i) {
          DeviceEntry e;
          e.id = Text(arv_get_device_id(i));
          e.vendor = Text(arv_get_device_vendor(i));
          e.model = Text(arv_get_device_model(i));
          e.serial = Text(arv_get_device_serial_nbr(i));
          e.protocol = Text(arv_get_device_protocol(i));
          e.serial_number = SerialNumberOf(e.serial.empty() ? e.id : e.serial);
          if (!e.id.empty()) found.push_back(std::move(e));
        }
      }
      lk.lock();
      lk.unlock();
      NoteDiscovered(found);
      lk.lock();
      list_ = std::move(found);
      ++rounds_;
      in_round_ = false;
      cv_.notify_all();
      cv_.wait_for(lk, std::chrono::seconds(2), [&] { return stop_ || wanted_; });
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  bool started_ = false, stop_ = false, wanted_ = false, in_round_ = false;
  uint64_t rounds_ = 0;
  std::vector<DeviceEntry> list_;
};

struct Registry;
Registry& Reg();

// Made after the registry (and the releaser), so that at the program's end the discovery
// thread, which reports to the registry, is stopped and joined before the registry goes.
Discovery& Disc() {
  Reg();
  static Discovery d;
  return d;
}

// ---- releasing what a removed camera held ----

// Freeing a removed camera's stream and connection waits out the camera's time-outs, so it is
// done on a thread of its own, one camera after another. When the program ends, it waits up to
// two seconds for what is still to be freed: long enough for the streams (they go before their
// connections), while a network camera that no longer answers its connection's farewell does
// not hold the exit.
class Releaser {
 public:
  ~Releaser() {
    std::unique_lock lk(s_->mu);
    s_->stop = true;
    s_->cv.notify_all();
    const bool done = s_->cv.wait_for(lk, std::chrono::seconds(2), [&] { return s_->jobs.empty() && !s_->busy; });
    lk.unlock();
    if (!worker_.joinable()) return;
    if (done) {
      worker_.join();
    } else {
      worker_.detach();  // it holds the shared state, which outlives this object
    }
  }

  void Post(std::function<void()> job) {
    std::lock_guard lk(s_->mu);
    s_->jobs.push_back(std::move(job));
    if (!worker_.joinable()) worker_ = std::thread([s = s_] { Run(*s); });
    s_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool busy = false;
    bool stop = false;
  };

  static void Run(State& s) {
    std::unique_lock lk(s.mu);
    for (;;) {
      s.cv.wait(lk, [&] { return !s.jobs.empty() || s.stop; });
      if (s.jobs.empty()) return;
      std::function<void()> job = std::move(s.jobs.front());
      s.jobs.pop_front();
      s.busy = true;
      lk.unlock();
      job();
      lk.lock();
      s.busy = false;
      s.cv.notify_all();
    }
  }

  std::shared_ptr<State> s_ = std::make_shared<State>();
  std::thread worker_;
};

// Made before the registry of open cameras (see Reg()), so it is still there when the
// registry's last cameras go at the program's end.
Releaser& Rel() {
  static Releaser r;
  return r;
}

// ---- one opened camera ----

class RealCamera {
 public:
  RealCamera(const DeviceEntry& e, ArvCamera* c) : entry(e), camera(c), device(arv_camera_get_device(c)) {
    for (int i = 0; i < 256; ++i) lut[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
  }
  ~RealCamera() {
    if (lost_id) g_signal_handler_disconnect(device, lost_id);
    // A run's stream is still here when the camera was removed under it (EndRun keeps it), or
    // as the last defence (every run ends before the last handle closes).
    std::vector<gpointer> objects;
    if (stream) {
      if (front) objects.push_back(front);
      for (ArvBuffer* b : retired) objects.push_back(b);
      objects.push_back(stream);
    }
    objects.push_back(camera);
    auto release = [objects] {
      for (gpointer o : objects) g_object_unref(o);
    };
    // Freeing a stream and a connection talks to the camera; a removed one no longer answers,
    // and each request would wait out its time-outs (seconds over GigE Vision): not on the
    // caller's thread.
    if (removed) {
      Rel().Post(release);
    } else {
      release();
    }
  }

  bool HasHandle(uint64_t id) const { return std::find(handles.begin(), handles.end(), id) != handles.end(); }

  // An error of a feature access: removal wins over the feature's own failure.
  uint32_t AccessError() {
    std::lock_guard lk(m);
    return removed ? kDeviceRemoved : kPropertyAccessFailed;
  }

  // ---- GenICam features (call with dev_mu held) ----
  bool Has(const char* feature) {
    GError* err = nullptr;
    const bool yes = arv_camera_is_feature_available(camera, feature, &err);
    g_clear_error(&err);
    return yes;
  }
  bool HasEntry(const char* feature, const char* entry) {
    GError* err = nullptr;
    const bool yes = arv_camera_is_enumeration_entry_available(camera, feature, entry, &err);
    g_clear_error(&err);
    return yes;
  }
  bool SetString(const char* feature, const char* value) {
    GError* err = nullptr;
    arv_camera_set_string(camera, feature, value, &err);
    const bool ok = !err;
    g_clear_error(&err);
    return ok;
  }
  bool SetInt(const char* feature, int64_t value) {
    GError* err = nullptr;
    arv_camera_set_integer(camera, feature, value, &err);
    const bool ok = !err;
    g_clear_error(&err);
    return ok;
  }
  int64_t GetInt(const char* feature, bool* ok) {
    GError* err = nullptr;
    const int64_t v = arv_camera_get_integer(camera, feature, &err);
    *ok = !err;
    g_clear_error(&err);
    return v;
  }
  // A numeric feature, integer or float.
  bool IsFloat(const char* feature) {
    ArvGcNode* node = arv_device_get_feature(device, feature);
    return node && ARV_IS_GC_FLOAT(node);
  }
  bool GetNumber(const char* feature, double* v) {
    GError* err = nullptr;
    *v = IsFloat(feature) ? arv_camera_get_float(camera, feature, &err)
                          : static_cast<double>(arv_camera_get_integer(camera, feature, &err));
    const bool ok = !err;
    g_clear_error(&err);
    return ok;
  }
  bool SetNumber(const char* feature, double v) {
    GError* err = nullptr;
    if (IsFloat(feature)) {
      arv_camera_set_float(camera, feature, v, &err);
    } else {
      arv_camera_set_integer(camera, feature, static_cast<gint64>(std::llround(v)), &err);
    }
    const bool ok = !err;
    g_clear_error(&err);
    return ok;
  }
  // A feature's bounds; false when they cannot be read or make no range (the description is
  // the camera's: a minimum above the maximum is refused, not used).
  bool Bounds(const char* feature, double* mn, double* mx) {
    GError* err = nullptr;
    if (IsFloat(feature)) {
      arv_camera_get_float_bounds(camera, feature, mn, mx, &err);
    } else {
      gint64 a = 0, b = 0;
      arv_camera_get_integer_bounds(camera, feature, &a, &b, &err);
      *mn = static_cast<double>(a);
      *mx = static_cast<double>(b);
    }
    const bool ok = !err;
    g_clear_error(&err);
    return ok && SaneRange(*mn, *mx);
  }
  // Whether the camera still answers (a feature read): a camera that neither sends frames nor
  // answers is gone, however its removal has been noticed so far.
  bool Answers() {
    std::lock_guard dl(dev_mu);
    bool ok = false;
    GetInt("Width", &ok);
    return ok;
  }

  // The camera format for 8-bit (sixteen false) or 16-bit frames.
  const PixelFormatInfo* ChooseFormat(bool sixteen) const {
    if (forced) return forced;
    if (!sixteen)
      for (const PixelFormatInfo* f : formats)
        if (f->layout == Layout::k8) return f;
    return formats.empty() ? nullptr : formats.front();  // formats are in preference order
  }

  // Applies a library format to the camera: binning or decimation, then the region and the
  // pixel format. Call with dev_mu held and nothing running. kNoError or the failure.
  uint32_t ApplyFormat(const FrameFormat& f, const PixelFormatInfo** chosen) {
    if (f.pixelFormat != kPixelFormat8 && f.pixelFormat != kPixelFormat16) return kInvalidFrameFormat;
    if (f.subSampleX == 0 || f.subSampleY == 0) return kSubsamplingZero;
    if (f.flagsX > 1 || f.flagsY > 1 || f.width == 0 || f.height == 0 || f.width % f.subSampleX != 0 ||
        f.height % f.subSampleY != 0 || uint64_t(f.xOffset) + f.width > sensor_w ||
        uint64_t(f.yOffset) + f.height > sensor_h || f.xOffset % f.subSampleX != 0 || f.yOffset % f.subSampleY != 0)
      return kInvalidFrameFormat;
    const PixelFormatInfo* pf = ChooseFormat(f.pixelFormat == kPixelFormat16);
    if (!pf) return kInvalidFrameFormat;
    // Factors: binning and decimation where the camera has them; factor 1 resets both.
    auto factor = [&](const char* bin, const char* dec, uint16_t s, uint16_t flag) {
      const char* use = flag == kFormatBinning ? bin : dec;
      const char* other = flag == kFormatBinning ? dec : bin;
      if (Has(other)) SetInt(other, 1);
      if (!Has(use)) return s == 1;
      bool ok = false;
      return SetInt(use, s) && GetInt(use, &ok) == s && ok;
    };
    if (!factor("BinningHorizontal", "DecimationHorizontal", f.subSampleX, f.flagsX) ||
        !factor("BinningVertical", "DecimationVertical", f.subSampleY, f.flagsY))
      return kInvalidFrameFormat;
    const int64_t x = f.xOffset / f.subSampleX, y = f.yOffset / f.subSampleY;
    const int64_t w = f.width / f.subSampleX, h = f.height / f.subSampleY;
    if (Has("OffsetX")) SetInt("OffsetX", 0);
    if (Has("OffsetY")) SetInt("OffsetY", 0);
    bool ok1 = false, ok2 = false;
    if (!SetInt("Width", w) || !SetInt("Height", h) || GetInt("Width", &ok1) != w || GetInt("Height", &ok2) != h ||
        !ok1 || !ok2)
      return kInvalidFrameFormat;
    if (x != 0 && !(Has("OffsetX") && SetInt("OffsetX", x))) return kInvalidFrameFormat;
    if (y != 0 && !(Has("OffsetY") && SetInt("OffsetY", y))) return kInvalidFrameFormat;
    if (!SetString("PixelFormat", pf->name)) return kInvalidFrameFormat;
    *chosen = pf;
    return kNoError;
  }

  const DeviceEntry entry;
  ArvCamera* const camera;
  ArvDevice* const device;
  gulong lost_id = 0;

  std::mutex dev_mu;
  std::mutex m;
  std::condition_variable cv;
  bool removed = false;
  int missed = 0;  // discovery rounds in a row that did not find the camera
  std::vector<uint64_t> handles;

  // read at open
  uint32_t sensor_w = 0, sensor_h = 0;
  std::vector<const PixelFormatInfo*> formats;  // offered monochrome formats, preferred first
  const PixelFormatInfo* forced = nullptr;

  FrameFormat fmt{};
  float rate = 0;
  const PixelFormatInfo* pf = nullptr;  // camera format of fmt
  std::array<uint8_t, 256> lut{};
  bool lut_identity = true;
  uint32_t gpo_select = 0, gpo_out = 0;

  // a run (streaming or fast frames)
  ArvStream* stream = nullptr;
  const PixelFormatInfo* run_pf = nullptr;
  uint32_t run_w = 0, run_h = 0;
  uint64_t run_payload = 0;  // bytes of each of the run's buffers
  bool run16 = false;
  uint32_t frame_bytes = 0;

  // streaming
  struct Cb {
    int id;
    StreamingCallback fn;
    void* ctx;
  };
  static constexpr int kMaxCallbacks = 16;
  std::array<Cb, kMaxCallbacks> cbs{};
  int ncbs = 0, next_cb_id = 0, callbacks_running = 0;
  bool streaming = false, paused = false;
  uint64_t stream_owner = 0, stream_gen = 0;
  std::thread stream_thread;
  ArvBuffer* front = nullptr;
  uint64_t front_seq = 0;
  int readers = 0;
  std::vector<ArvBuffer*> retired;
  std::vector<uint8_t> cb_frame;
  uint64_t frames = 0;

  // fast frames
  uint64_t fast_owner = 0;
  SnapshotSettings snap{};
  int waiting = 0;  // calls inside TakeFastFrame (they use the stream without `m`)
};

thread_local const RealCamera* t_stream_cam = nullptr;

// Taken by the opener after it built a camera and before it connects the camera's
// "control-lost" signal, and by the handler (on Aravis's heartbeat thread) before it touches the
// camera: the handler is then ordered after the camera's construction in a way the thread
// checker sees too (GLib's own lock around the signal's handlers is not instrumented).
std::mutex g_lost_gate;

void OnControlLost(ArvDevice*, gpointer data) {
  auto* c = static_cast<RealCamera*>(data);
  { std::lock_guard gate(g_lost_gate); }
  std::lock_guard lk(c->m);
  c->removed = true;
  c->cv.notify_all();
}

// Copies (converting) one camera buffer into the library's layout; false when the buffer is
// not a whole frame of the run's format and size.
bool Deliver(const RealCamera& c, ArvBuffer* b, uint8_t* dst) {
  std::size_t size = 0;
  const auto* data = static_cast<const uint8_t*>(arv_buffer_get_image_data(b, &size));
  if (!data) data = static_cast<const uint8_t*>(arv_buffer_get_data(b, &size));
  if (!data || arv_buffer_get_image_width(b) != static_cast<gint>(c.run_w) ||
      arv_buffer_get_image_height(b) != static_cast<gint>(c.run_h) ||
      arv_buffer_get_image_pixel_format(b) != c.run_pf->code)
    return false;
  // Every buffer of the run holds `run_payload` bytes; a transport that counts what arrived
  // tells a short frame by its size.
  const uint64_t need = SourceBytes(*c.run_pf, c.run_w, c.run_h);
  if (need > c.run_payload || (size != 0 && size < need)) return false;
  Convert(*c.run_pf, data, std::size_t{c.run_w} * c.run_h, c.run16, c.lut_identity ? nullptr : c.lut.data(), dst);
  return true;
}

// ---- the open cameras and their handles ----

struct Registry {
  std::mutex mu;
  std::map<uint64_t, std::shared_ptr<RealCamera>> handles;
  std::map<std::string, std::weak_ptr<RealCamera>> open;  // by device id
  std::map<std::string, CameraInfo> described;            // by device id
  uint64_t next = 1;
};

Registry& Reg() {
  Rel();  // made first, so it outlives the registry
  static Registry r;
  return r;
}

void NoteDiscovered(const std::vector<DeviceEntry>& list) {
  std::vector<std::shared_ptr<RealCamera>> open;
  {
    Registry& R = Reg();
    std::lock_guard lk(R.mu);
    for (auto& [id, weak] : R.open)
      if (std::shared_ptr<RealCamera> c = weak.lock()) open.push_back(std::move(c));
  }
  for (const std::shared_ptr<RealCamera>& c : open) {
    const bool present =
        std::any_of(list.begin(), list.end(), [&](const DeviceEntry& e) { return e.id == c->entry.id; });
    std::lock_guard lk(c->m);
    c->missed = present ? 0 : c->missed + 1;
    // One round may miss a busy camera; two in a row mean it is gone (a USB3 Vision camera
    // unplugged, a GigE Vision camera off the network).
    if (c->missed >= 2 && !c->removed) {
      c->removed = true;
      c->cv.notify_all();
    }
  }
}

uint64_t IdOf(CameraHandle h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }

std::shared_ptr<RealCamera> Get(CameraHandle h) {
  Registry& R = Reg();
  std::lock_guard lk(R.mu);
  auto it = R.handles.find(IdOf(h));
  return it == R.handles.end() ? nullptr : it->second;
}

// Prelude of a call: the camera, checked. `cam` null (and the error set) on failure.
struct Call {
  std::shared_ptr<RealCamera> cam;
  uint64_t id = 0;
  uint32_t error = kNoError;
};

Call Begin(CameraHandle h) {
  Call c;
  c.id = IdOf(h);
  c.cam = Get(h);
  if (!c.cam) {
    c.error = kInvalidHandle;
    return c;
  }
  std::lock_guard lk(c.cam->m);
  if (!c.cam->HasHandle(c.id)) c.error = kInvalidHandle;
  else if (c.cam->removed) c.error = kDeviceRemoved;
  return c;
}

// Reads what the library needs of a freshly opened camera (dev_mu held).
void ReadCapabilities(RealCamera& c) {
  GError* err = nullptr;
  gint w = 0, h = 0;
  arv_camera_get_sensor_size(c.camera, &w, &h, &err);
  g_clear_error(&err);
  if (w <= 0 || h <= 0) {
    gint mn = 0;
    arv_camera_get_width_bounds(c.camera, &mn, &w, &err);
    g_clear_error(&err);
    arv_camera_get_height_bounds(c.camera, &mn, &h, &err);
    g_clear_error(&err);
  }
  c.sensor_w = static_cast<uint32_t>(std::max(w, 0));
  c.sensor_h = static_cast<uint32_t>(std::max(h, 0));
  guint n = 0;
  const char** names = arv_camera_dup_available_pixel_formats_as_strings(c.camera, &n, &err);
  g_clear_error(&err);
  for (const PixelFormatInfo& f : kFormats)
    for (guint i = 0; names && i < n; ++i)
      if (names[i] && std::strcmp(names[i], f.name) == 0) c.formats.push_back(&f);
  g_free(names);
  c.fmt = FrameFormat{0, 0, c.sensor_w, c.sensor_h, kPixelFormat8, 1, 0, 1, 0};
}

void ReleaseBuffers(RealCamera& c) {
  if (c.front) g_object_unref(c.front);
  c.front = nullptr;
  for (ArvBuffer* b : c.retired) g_object_unref(b);
  c.retired.clear();
}

// Bytes of each buffer of a run: the camera's PayloadSize, bounded by the frame of its format.
// A payload may carry more than the image (chunk data after it), but never less, and a
// description's figure beyond the image and as much again (at most 1 MiB more) is not
// believed: a hostile PayloadSize must not make each run allocate gigabytes.
uint64_t RunPayload(uint64_t payload, uint64_t image) {
  const uint64_t most = image + std::min<uint64_t>(image, uint64_t{1} << 20);
  return std::clamp(payload, image, most);
}

// Starts a run in the camera's current format: a stream with its buffers, acquisition on.
// Call with dev_mu held. kNoError or the failure.
uint32_t StartRun(RealCamera& c, const PixelFormatInfo* pf, bool sixteen) {
  if (c.stream) return kDeviceRemoved;  // the run EndRun left to a removed camera
  GError* err = nullptr;
  const guint payload = arv_camera_get_payload(c.camera, &err);
  bool ok_w = false, ok_h = false;
  const int64_t w = c.GetInt("Width", &ok_w), h = c.GetInt("Height", &ok_h);
  if (err || !ok_w || !ok_h || w <= 0 || h <= 0 || payload == 0) {
    g_clear_error(&err);
    return c.AccessError();
  }
  // The library's frame must fit its 32-bit sizes; Width and Height are the camera's word.
  const uint64_t out_bytes = uint64_t(w) * uint64_t(h) * (sixteen ? 2 : 1);
  if (out_bytes > UINT32_MAX) return kInvalidFrameFormat;
  c.run_pf = pf;
  c.run_w = static_cast<uint32_t>(w);
  c.run_h = static_cast<uint32_t>(h);
  c.run16 = sixteen;
  c.run_payload = RunPayload(payload, SourceBytes(*pf, c.run_w, c.run_h));
  c.frame_bytes = static_cast<uint32_t>(out_bytes);
  c.stream = arv_camera_create_stream(c.camera, nullptr, nullptr, &err);
  if (!c.stream) {
    g_clear_error(&err);
    return c.AccessError();
  }
  constexpr int kBuffers = 8;
  for (int i = 0; i < kBuffers; ++i) arv_stream_push_buffer(c.stream, arv_buffer_new_allocate(c.run_payload));
  c.retired.reserve(kBuffers);  // nothing is allocated per frame
  if (c.Has("AcquisitionMode")) c.SetString("AcquisitionMode", "Continuous");
  arv_camera_start_acquisition(c.camera, &err);
  if (err) {
    g_clear_error(&err);
    g_object_unref(c.stream);
    c.stream = nullptr;
    return c.AccessError();
  }
  return kNoError;
}

// Ends a run: acquisition off, the stream and its buffers freed. Call with dev_mu held, the
// streaming thread gone and no reader or waiter left. A removed camera is not asked to stop,
// and its stream goes with its connection (~RealCamera).
void EndRun(RealCamera& c) {
  if (!c.stream) return;
  bool gone = false;
  {
    std::lock_guard lk(c.m);
    gone = c.removed;
  }
  if (gone) {
    ReleaseBuffers(c);
    return;
  }
  GError* err = nullptr;
  arv_camera_stop_acquisition(c.camera, &err);
  g_clear_error(&err);
  ReleaseBuffers(c);
  g_object_unref(c.stream);
  c.stream = nullptr;
}

// What a frame wait that ran out of time reports: kTimeout while the camera answers,
// kDeviceRemoved (and the camera counts as removed) when it no longer does. A camera gone from
// the network is otherwise noticed only by its lost heartbeat or by two discoveries without it,
// which may come after the wait's end. Call without `m`.
uint32_t TimeoutOrRemoved(RealCamera& c) {
  const bool answers = c.Answers();
  std::lock_guard lk(c.m);
  if (!answers && !c.removed) {
    c.removed = true;
    c.cv.notify_all();
  }
  return c.removed ? kDeviceRemoved : kTimeout;
}

void StreamLoop(const std::shared_ptr<RealCamera>& self, uint64_t gen) {
  RealCamera& c = *self;
  t_stream_cam = &c;
  std::unique_lock lk(c.m);
  auto live = [&] { return gen == c.stream_gen; };
  while (live()) {
    lk.unlock();
    ArvBuffer* b = arv_stream_timeout_pop_buffer(c.stream, 50000);
    lk.lock();
    if (!b) continue;
    if (!live() || c.paused || arv_buffer_get_status(b) != ARV_BUFFER_STATUS_SUCCESS) {
      arv_stream_push_buffer(c.stream, b);
      continue;
    }
    if (c.front) {
      if (c.readers > 0) {
        c.retired.push_back(c.front);
      } else {
        arv_stream_push_buffer(c.stream, c.front);
      }
    }
    c.front = b;
    ++c.front_seq;
    ++c.frames;
    c.cv.notify_all();
    if (c.ncbs == 0) continue;
    const std::array<RealCamera::Cb, RealCamera::kMaxCallbacks> call = c.cbs;
    const int n = c.ncbs;
    ++c.callbacks_running;
    lk.unlock();
    // Only this thread replaces the front buffer, so it stays whole during the callbacks.
    if (Deliver(c, b, c.cb_frame.data()))
      for (int i = 0; i < n; ++i) call[static_cast<std::size_t>(i)].fn(call[static_cast<std::size_t>(i)].ctx, c.cb_frame.data(), c.frame_bytes);
    lk.lock();
    --c.callbacks_running;
    c.cv.notify_all();
  }
  lk.unlock();
  t_stream_cam = nullptr;
}

// Stops streaming (call with `m` held through `lk`; dev_mu held by the caller). Returns with
// `lk` held.
void StopStreaming(RealCamera& c, std::unique_lock<std::mutex>& lk) {
  if (!c.streaming) return;
  c.streaming = false;
  c.paused = false;
  ++c.stream_gen;
  c.stream_owner = 0;
  c.cv.notify_all();
  std::thread t = std::move(c.stream_thread);
  lk.unlock();
  if (t.joinable()) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
  lk.lock();
  c.cv.wait(lk, [&] { return c.readers == 0; });
}

}  // namespace

// ====================================================================== the back end's calls

namespace backend::arvb {

int NumCameras() {
  Ok();
  return static_cast<int>(Disc().List().size());
}

int EnumCameras(VersionRecord* records, uint32_t count) {
  if (!records && count > 0) return Fail(kInvalidArgument), -1;
  const std::vector<DeviceEntry> list = Disc().List();
  uint32_t n = 0;
  for (; n < count && n < list.size(); ++n) records[n] = VersionRecord{0, 0, 0x0800, 0, list[n].serial_number, 0};
  Ok();
  return static_cast<int>(n);
}

CameraHandle CameraOpen(uint32_t bus_index) {
  const std::vector<DeviceEntry> list = Disc().List();
  if (bus_index == 0 || bus_index > list.size()) return Fail(kNoSuchIndex), nullptr;
  const DeviceEntry& e = list[bus_index - 1];
  Registry& R = Reg();
  std::unique_lock lk(R.mu);
  std::shared_ptr<RealCamera> cam = R.open[e.id].lock();
  if (!cam) {
    // Opening talks to the camera: not under the registry's lock, which every call takes.
    lk.unlock();
    ArvCamera* c = nullptr;
    {
      std::lock_guard sl(g_sys_mu);
      GError* err = nullptr;
      c = arv_camera_new(e.id.c_str(), &err);
      g_clear_error(&err);
    }
    if (!c) return Fail(kNoSuchIndex), nullptr;
    // A GigE Vision camera that another program controls opens for reading only: every
    // setting would fail. It is busy, not broken.
    if (ArvDevice* d = arv_camera_get_device(c); d && ARV_IS_GV_DEVICE(d) && !arv_gv_device_is_controller(ARV_GV_DEVICE(d))) {
      std::lock_guard sl(g_sys_mu);
      g_object_unref(c);
      return Fail(kBusy), nullptr;
    }
    // Values outside a feature's range are refused, not written.
    arv_camera_set_range_check_policy(c, ARV_RANGE_CHECK_POLICY_ENABLE);
    auto fresh = std::make_shared<RealCamera>(e, c);
    {
      std::lock_guard dl(fresh->dev_mu);
      ReadCapabilities(*fresh);
    }
    { std::lock_guard gate(g_lost_gate); }
    fresh->lost_id = g_signal_connect(fresh->device, "control-lost", G_CALLBACK(OnControlLost), fresh.get());
    lk.lock();
    cam = R.open[e.id].lock();  // another thread may have opened it meanwhile
    if (!cam) {
      cam = fresh;
      R.open[e.id] = cam;
    }
  }
  const uint64_t id = kRealHandleTag | R.next++;
  {
    std::lock_guard cl(cam->m);
    cam->handles.push_back(id);
  }
  R.handles[id] = cam;
  Ok();
  return reinterpret_cast<CameraHandle>(static_cast<uintptr_t>(id));
}

bool CameraClose(CameraHandle h) {
  Call c = Begin(h);
  if (!c.cam) return Fail(kInvalidHandle);
  RealCamera& cam = *c.cam;
  {
    // First the handle goes: calls waiting on it return kCancelled, and a snapshot of this
    // handle leaves the stream before the run ends.
    std::unique_lock lk(cam.m);
    if (!cam.HasHandle(c.id)) return Fail(kInvalidHandle);
    cam.handles.erase(std::find(cam.handles.begin(), cam.handles.end(), c.id));
    if (cam.fast_owner == c.id) {
      cam.fast_owner = 0;
      cam.cv.notify_all();
      cam.cv.wait(lk, [&] { return cam.waiting == 0; });
    }
    cam.cv.notify_all();
  }
  bool last = false;
  {
    std::lock_guard dl(cam.dev_mu);
    std::unique_lock lk(cam.m);
    if (cam.stream_owner == c.id) StopStreaming(cam, lk);
    if (!cam.streaming && !cam.fast_owner) {
      lk.unlock();
      EndRun(cam);
      lk.lock();
    }
    last = cam.handles.empty();
  }
  Registry& R = Reg();
  std::lock_guard lk(R.mu);
  R.handles.erase(c.id);
  if (last) R.open.erase(cam.entry.id);
  return Ok();
}

bool GetCameraId(CameraHandle h, uint32_t* model_id) {
  Call c = Begin(h);
  if (c.error) return Fail(c.error);
  if (!model_id) return Fail(kInvalidArgument);
  *model_id = kModelGenICam;
  return Ok();
}

bool QueryExternInterface(CameraHandle h, int* type) {
  Call c = Begin(h);
  if (c.error) return Fail(c.error);
  if (!type) return Fail(kInvalidArgument);
  *type = kInterfaceUsb20;  // USB3 Vision and GigE Vision are both fast enough
  return Ok();
}

bool SetFormat(CameraHandle h, const FrameFormat* format, float frame_rate) {
  Call c = Begin(h);
  if (c.error) return Fail(c.error);
  if (!format) return Fail(kInvalidArgument);
  RealCamera& cam = *c.cam;
  std::lock_guard dl(cam.dev_mu);
  {
    std::lock_guard lk(cam.m);
    if (cam.streaming || cam.fast_owner) return Fail(kBusy);
  }
  const PixelFormatInfo* pf = nullptr;
  if (const uint32_t e = cam.ApplyFormat(*format, &pf)) {
    cam.ApplyFormat(cam.fmt, &pf);  // back to the format that was good
    return Fail(e);
  }
  float got = frame_rate;
  GError* err = nullptr;
  if (arv_camera_is_frame_rate_available(cam.camera, &err)) {
    double mn = 0, mx = 0;
    arv_camera_get_frame_rate_bounds(cam.camera, &mn, &mx, &err);
    const bool bounded = !err && SaneRange(mn, mx);
    g_clear_error(&err);
    // Bounds that make no range leave the camera's own rate in force.
    if (bounded) {
      const double want = frame_rate > 0 ? std::clamp<double>(frame_rate, mn, mx) : mx;
      arv_camera_set_frame_rate(cam.camera, want, &err);
      g_clear_error(&err);
    }
    got = static_cast<float>(arv_camera_get_frame_rate(cam.camera, &err));
    if (err || !std::isfinite(got)) got = 0;
  }
  g_clear_error(&err);
  std::lock_guard lk(cam.m);
  cam.fmt = *format;
  cam.pf = pf;
  cam.rate = got;
  return Ok();
}

bool GetFormat(CameraHandle h, FrameFormat* format, float* frame_rate) {
  Call c = Begin(h);
  if (c.error) return Fail(c.error);
  if (!format || !frame_rate) return Fail(kInvalidArgument);
  std::lock_guard lk(c.cam->m);
  *format = c.cam->fmt;
  *frame_rate = c.cam->rate;
  return Ok();
}

bool GetFrameBytes(CameraHandle h, uint32_t* bytes) {
  Call c = Begin(h);
  if (c.error) return Fail(c.error);
  if (!bytes) return Fail(kInvalidArgument);
  std::lock_guard lk(c.cam->m);
  const FrameFormat& f = c.cam->fmt;
  *bytes = (f.width / f.subSampleX) * (f.height / f.subSampleY) * (f.pixelFormat == kPixelFormat16 ? 2 : 1);
  return Ok();
}

namespace {

// The GenICam feature behind a property, and how its values convert: milliseconds against
// microseconds; gain factors against a gain in dB or in raw units. The programs' gain range
// starts at kLowestGain, which is the camera's lowest gain: a factor g sets the camera to its
// lowest gain plus 20 log10(g / kLowestGain) dB, or plus (g - kLowestGain) raw units.
enum class Unit { kSame, kMillisFromMicros, kGainFromDb, kGainFromRaw };
struct Mapping {
  const char* feature = nullptr;
  Unit unit = Unit::kSame;
};

Mapping MapProperty(RealCamera& cam, uint32_t property) {
  switch (property) {
    case kPropExposure:
    case kPropStillExposure:
      if (cam.Has("ExposureTime")) return {"ExposureTime", Unit::kMillisFromMicros};
      if (cam.Has("ExposureTimeAbs")) return {"ExposureTimeAbs", Unit::kMillisFromMicros};
      return {};
    case kPropGain:
    case kPropStillGain:
      if (cam.Has("Gain")) return {"Gain", Unit::kGainFromDb};
      if (cam.Has("GainRaw")) return {"GainRaw", Unit::kGainFromRaw};
      return {};
    case kPropBlackLevel:
      if (cam.Has("BlackLevel")) return {"BlackLevel", Unit::kSame};
      if (cam.Has("BlackLevelRaw")) return {"BlackLevelRaw", Unit::kSame};
      return {};
    case kPropGamma:
      if (cam.Has("Gamma")) return {"Gamma", Unit::kSame};
      return {};
    default:
      return {};
  }
}

// `low` is the camera's lowest value of the feature (the gains count from it).
double ToLibrary(Unit u, double v, double low) {
  switch (u) {
    case Unit::kSame: return v;
    case Unit::kMillisFromMicros: return v / 1000.0;
    case Unit::kGainFromDb: return kLowestGain * std::pow(10.0, (v - low) / 20.0);
    case Unit::kGainFromRaw: return kLowestGain + (v - low);
  }
  return v;
}

double ToCamera(Unit u, double v, double low) {
  switch (u) {
    case Unit::kSame: return v;
    case Unit::kMillisFromMicros: return v * 1000.0;
    case Unit::kGainFromDb: return low + 20.0 * std::log10(std::max(v, 1e-6) / kLowestGain);
    case Unit::kGainFromRaw: return low + (v - kLowestGain);
  }
  return v;
}

// Sets a mapped feature to a library value, limited to the feature's range: kNoError or the
// failure.
uint32_t SetMapped(RealCamera& cam, const Mapping& map, double value) {
  double mn = 0, mx = 0;
  if (!cam.Bounds(map.feature, &mn, &mx)) return cam.AccessError();
  const double v = std::clamp(ToCamera(map.unit, value, mn), mn, mx);
  return cam.SetNumber(map.feature, v) ? kNoError : cam.AccessError();
}

// The automatic features behind kPropAutoLevel.
constexpr const char* kAutoFeatures[] = {"ExposureAuto", "GainAuto"};

}  // namespace

bool PropertyRange(CameraHandle h, uint32_t property, float* min, float* max, float* def, uint32_t* flags) {
  Call c = Begin(h);
  if (c.error) return Fail(c.error);
  if (!min || !max || !def || !flags) return Fail(kInvalidArgument);
  RealCamera& cam = *c.cam;
  std::lock_guard dl(cam.dev_mu);
  if (property == kPropAutoLevel) {
    bool any = false;
    for (const char* f : kAutoFeatures) any = any || cam.Has(f);
    if (!any) return Fail(kNotSupported);
    *min = 0;
    *max = 1;
    *def = 0;
    *flags = kPropFlagAutoCapable;
    return Ok();
  }
  const Mapping map = MapProperty(cam, property);
  if (!map.feature) return Fail(kNotSupported);
  double mn = 0, mx = 0, v = 0;
  if (!cam.Bounds(map.feature, &mn, &mx) || !cam.GetNumber(map.feature, &v)) return Fail(cam.AccessError());
  *min = static_cast<float>(ToLibrary(map.unit, mn, mn));
  *max = static_cast<float>(ToLibrary(map.unit, mx, mn));
  *def = static_cast<float>(ToLibrary(map.unit, v, mn));
  *flags = 0;
  return Ok();
}

bool SetProperty(CameraHandle h, uint32_t property, float value, uint32_t /*flags*/) {
  Call c = Begin(h);
  if (c.error) return Fail(c.error);
  if (!std::isfinite(value)) return Fail(kInvalidArgument);
  RealCamera& cam = *c.cam;
  std::lock_guard dl(cam.dev_mu);
  if (property == kPropAutoLevel) {
    bool any = false;
    for (const char* f : kAutoFeatures) {
      if (!cam.Has(f)) continue;
      any = true;
      if (!cam.SetString(f, value != 0 ? "Continuous" : "Off")) return Fail(cam.AccessError());
    }
    return any ? Ok() : Fail(kNotSupported);
  }
  const Mapping map = MapProperty(cam, property);
  if (!map.feature) return Fail(kNotSupported);
  if (const uint32_t e = SetMapped(cam, map, value)) return Fail(e);
  return Ok();
}

bool GetProperty(CameraHandle h, uint32_t property, float* value, uint32_t* flags) {
  Call c = Begin(h);
  if (c.error) return Fail(c.error);
  if (!value || !flags) return Fail(kInvalidArgument);
  RealCamera& cam = *c.cam;
  std::lock_guard dl(cam.dev_mu);
  *flags = 0;
  if (property == kPropAutoLevel) {
    bool any = false, on = false;
    for (const char* f : kAutoFeatures) {
      if (!cam.Has(f)) continue;
      any = true;
      GError* err = nullptr;
      const char* s = arv_camera_get_string(cam.camera, f, &err);
      if (err) {
        g_clear_error(&err);
        return Fail(cam.AccessError());
      }
      on = on || (s && std::strcmp(s, "Off") != 0);
    }
    if (!any) return Fail(kNotSupported);
    *value = on ? 1.0f : 0.0f;
    return Ok();
  }
  const Mapping map = MapProperty(cam, property);
  if (!map.feature) return Fail(kNotSupported);
  double v = 0, mn = 0, mx = 0;
  if (!cam.GetNumber(map.feature, &v)) return Fail(cam.AccessError());
  const bool gain = map.unit == Unit::kGainFromDb || map.unit == Unit::kGainFromRaw;
  if (gain && !cam.Bounds(map.feature, &mn, &mx)) return Fail(cam.AccessError());
  *value = static_cast<float>(ToLibrary(map.unit, v, mn));
  return Ok();
}

bool Setup8bitsLUT(CameraHandle h, const uint8_t* table, uint32_t length) {
  Call c = Begin(h);
  if (c.error) return Fail(c.error);
  if (table && length != 256) return Fail(kInvalidArgument);
  RealCamera& cam = *c.cam;
  std::lock_guard lk(cam.m);
  if (cam.readers > 0 || cam.callbacks_running > 0) return Fail(kBusy);
  bool identity = true;
  for (int i = 0; i < 256; ++i) {
    const auto k = static_cast<std::size_t>(i);
    cam.lut[k] = table && length ? table[k] : static_cast<uint8_t>(i);
    identity = identity && cam.lut[k] == i;
  }
  cam.lut_identity = identity;
  return Ok();
}

// A GenICam camera's registers belong to its own description: the library's register numbers
// mean nothing there, and writing them blindly could change anything.
bool WriteRegister(CameraHandle h, uint32_t, uint32_t, const uint32_t*) {
  Call c = Begin(h);
  return Fail(c.error ? c.error : kNotSupported);
}
bool ReadRegister(CameraHandle h, uint32_t, uint32_t, uint32_t*) {
  Call c = Begin(h);
  return Fail(c.error ? c.error : kNotSupported);
}

namespace {

std::string LineName(int i) { return "Line" + std::to_string(i); }
std::string UserOutputName(int i) { return "UserOutput" + std::to_string(i); }

// Drives output line i from user output i (dev_mu held).
bool MakeOutput(RealCamera& cam, int i) {
  const std::string line = LineName(i);
  if (!cam.HasEntry("LineSelector", line.c_str()) || !cam.SetString("LineSelector", line.c_str())) return false;
  if (cam.Has("LineMode") && !cam.SetString("LineMode", "Output")) return false;
  const std::string source = UserOutputName(i);
  if (cam.Has("LineSource") && cam.HasEntry("LineSource", source.c_str())) cam.SetString("LineSource", source.c_str());
  return true;
}

bool WriteUserOutput(RealCamera& cam, int i, bool on) {
  if (cam.Has("UserOutputSelector")) {
    const std::string name = UserOutputName(i);
    if (!cam.SetString("UserOutputSelector", name.c_str())) return false;
  } else if (i != 0) {
    return false;
  }
  GError* err = nullptr;
  arv_camera_set_boolean(cam.camera, "UserOutputValue", on, &err);
  const bool ok = !err;
  g_clear_error(&err);
  return ok;
}

}  // namespace

bool GpoSelect(CameraHandle h, uint32_t mask) {
  Call c = Begin(h);
  if (c.error) return Fail(c.error);
  if (mask & ~0xFu) return Fail(kInvalidArgument);
  RealCamera& cam = *c.cam;
  std::lock_guard dl(cam.dev_mu);
  if (mask != 0 && (!cam.Has("LineSelector") || !cam.Has("UserOutputValue"))) return Fail(kNotSupported);
  for (int i = 0; i < 4; ++i)
    if ((mask >> i) & 1u && !MakeOutput(cam, i)) return Fail(kNotSupported);
  std::lock_guard lk(cam.m);
  cam.gpo_select = mask;
  return Ok();
}

bool GpioWrite(CameraHandle h, uint32_t outputs) {
  Call c = Begin(h);
  if (c.error) return Fail(c.error);
  if (outputs & ~0xFu) return Fail(kInvalidArgument);
  RealCamera& cam = *c.cam;
  std::lock_guard dl(cam.dev_mu);
  if (!cam.Has("UserOutputValue")) return outputs == 0 ? Ok() : Fail(kNotSupported);
  uint32_t select = 0;
  {
    std::lock_guard lk(cam.m);
    select = cam.gpo_select;
  }
  for (int i = 0; i < 4; ++i)
    if (((select | outputs) >> i) & 1u && !WriteUserOutput(cam, i, ((outputs >> i) & 1u) != 0))
      return Fail(kNotSupported);
  std::lock_guard lk(cam.m);
  cam.gpo_out = outputs;
  return Ok();
}

bool GpioRead(CameraHandle h, uint32_t* outputs) {
  Call c = Begin(h);
  if (c.error) return Fail(c.error);
  if (!outputs) return Fail(kInvalidArgument);
  RealCamera& cam = *c.cam;
  std::lock_guard dl(cam.dev_mu);
  if (!cam.Has("UserOutputValue")) return Fail(kNotSupported);
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    if (cam.Has("UserOutputSelector")) {
      const std::string name = UserOutputName(i);
      if (!cam.HasEntry("UserOutputSelector", name.c_str()) || !cam.SetString("UserOutputSelector", name.c_str()))
        continue;
    } else if (i != 0) {
      break;
    }
    GError* err = nullptr;
    const bool on = arv_camera_get_boolean(cam.camera, "UserOutputValue", &err);
    if (err) {
      g_clear_error(&err);
      return Fail(cam.AccessError());
    }
    if (on) bits |= 1u << i;
  }
  *outputs = bits;
  return Ok();
}

int AddStreamingCallback(CameraHandle h, StreamingCallback callback, void* context) {
  Call c = Begin(h);
  if (c.error) return Fail(c.error), -1;
  if (!callback) return Fail(kInvalidArgument), -1;
  RealCamera& cam = *c.cam;
  std::lock_guard lk(cam.m);
  if (cam.ncbs == RealCamera::kMaxCallbacks) return Fail(kOutOfMemory), -1;
  const int id = cam.next_cb_id++;
  cam.cbs[static_cast<std::size_t>(cam.ncbs++)] = RealCamera::Cb{id, callback, context};
  Ok();
  return id;
}

bool RemoveStreamingCallback(CameraHandle h, int id) {
  std::shared_ptr<RealCamera> cam = Get(h);
  if (!cam) return Fail(kInvalidHandle);
  std::unique_lock lk(cam->m);
  // Removal works also on an unplugged camera, so that a context can always be released.
  if (!cam->HasHandle(IdOf(h))) return Fail(kInvalidHandle);
  int k = 0;
  while (k < cam->ncbs && cam->cbs[static_cast<std::size_t>(k)].id != id) ++k;
  if (k == cam->ncbs) return Fail(kInvalidArgument);
  for (int i = k; i + 1 < cam->ncbs; ++i) cam->cbs[static_cast<std::size_t>(i)] = cam->cbs[static_cast<std::size_t>(i + 1)];
  --cam->ncbs;
  if (t_stream_cam != cam.get()) cam->cv.wait(lk, [&] { return cam->callbacks_running == 0; });
  return Ok();
}

bool StreamVideoControl(CameraHandle h, int mode, uintptr_t /*window*/) {
  Call c = Begin(h);
  if (c.error) return Fail(c.error);
  RealCamera& cam = *c.cam;
  if (mode == kStreamStop && t_stream_cam == &cam) {
    // From inside a callback: the thread ends after the callback returns.
    std::lock_guard lk(cam.m);
    if (!cam.streaming) return Ok();
    if (cam.stream_owner != c.id) return Fail(kBusy);
    cam.streaming = false;
    ++cam.stream_gen;
    cam.stream_owner = 0;
    return Ok();
  }
  std::lock_guard dl(cam.dev_mu);
  std::unique_lock lk(cam.m);
  switch (mode) {
    case kStreamStart: {
      if (cam.fast_owner) return Fail(kBusy);
      if (cam.streaming) {
        if (cam.stream_owner != c.id) return Fail(kBusy);
        cam.paused = false;
        return Ok();
      }
      if (cam.removed) return Fail(kDeviceRemoved);
      lk.unlock();
      EndRun(cam);  // a run stopped from inside a callback
      if (cam.Has("TriggerMode")) {
        if (cam.Has("TriggerSelector")) cam.SetString("TriggerSelector", "FrameStart");
        cam.SetString("TriggerMode", "Off");
      }
      const FrameFormat f = cam.fmt;
      const PixelFormatInfo* pf = nullptr;
      if (const uint32_t e = cam.ApplyFormat(f, &pf)) return Fail(e);
      if (const uint32_t e = StartRun(cam, pf, f.pixelFormat == kPixelFormat16)) return Fail(e);
      try {
        cam.cb_frame.assign(cam.frame_bytes, 0);
      } catch (const std::bad_alloc&) {
        EndRun(cam);
        return Fail(kOutOfMemory);
      }
      lk.lock();
      cam.streaming = true;
      cam.paused = false;
      cam.stream_owner = c.id;
      const uint64_t gen = ++cam.stream_gen;
      cam.stream_thread = std::thread([self = c.cam, gen] { StreamLoop(self, gen); });
      return Ok();
    }
    case kStreamStop: {
      if (!cam.streaming) return Ok();
      if (cam.stream_owner != c.id) return Fail(kBusy);
      StopStreaming(cam, lk);
      lk.unlock();
      EndRun(cam);
      return Ok();
    }
    case kStreamPause:
      if (!cam.streaming) return Fail(kNotRunning);
      if (cam.stream_owner != c.id) return Fail(kBusy);
      cam.paused = true;
      return Ok();
    default:
      return Fail(kInvalidArgument);
  }
}

bool TakeVideo(CameraHandle h, int32_t count, uint8_t* buffer, std::size_t capacity) {
  Call c = Begin(h);
  if (c.error) return Fail(c.error);
  RealCamera& cam = *c.cam;
  std::unique_lock lk(cam.m);
  if (!cam.streaming) return Fail(kNotRunning);
  if (count <= 0 || !buffer) return Fail(kInvalidArgument);
  const uint64_t bytes = cam.frame_bytes;
  if (uint64_t(count) * bytes > capacity) return Fail(kInvalidArgument);
  const double period_ms = cam.rate > 0 ? std::min(1000.0 / cam.rate, 60000.0) : 1000.0;
  for (int32_t k = 0; k < count; ++k) {
    const uint64_t target = cam.front_seq + 1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(5000 + static_cast<int64_t>(4 * period_ms));
    const bool got = cam.cv.wait_until(lk, deadline, [&] {
      return cam.front_seq >= target || !cam.HasHandle(c.id) || cam.removed || !cam.streaming;
    });
    if (!cam.HasHandle(c.id)) return Fail(kCancelled);
    if (cam.removed) return Fail(kDeviceRemoved);
    if (!cam.streaming) return Fail(kNotRunning);
    if (!got) {
      lk.unlock();
      return Fail(TimeoutOrRemoved(cam));
    }
    ArvBuffer* b = cam.front;
    ++cam.readers;
    lk.unlock();
    const bool whole = Deliver(cam, b, buffer + k * bytes);
    lk.lock();
    if (--cam.readers == 0) {
      for (ArvBuffer* r : cam.retired) arv_stream_push_buffer(cam.stream, r);
      cam.retired.clear();
      cam.cv.notify_all();
    }
    if (!whole) return Fail(kInvalidFrameFormat);
  }
  return Ok();
}

bool EnableFastFrames(CameraHandle h, const SnapshotSettings* settings) {
  Call c = Begin(h);
  if (c.error) return Fail(c.error);
  if (!settings) return Fail(kInvalidArgument);
  RealCamera& cam = *c.cam;
  const SnapshotSettings s = *settings;
  if (!std::isfinite(s.exposure) || !std::isfinite(s.gain) || !std::isfinite(s.timeout) ||
      !std::isfinite(s.exposureDelay))
    return Fail(kInvalidArgument);
  {
    // Settings enabled again replace the run: a snapshot still in it leaves first.
    std::unique_lock lk(cam.m);
    if (cam.streaming || (cam.fast_owner && cam.fast_owner != c.id)) return Fail(kBusy);
    cam.fast_owner = 0;
    cam.cv.notify_all();
    cam.cv.wait(lk, [&] { return cam.waiting == 0; });
  }
  std::lock_guard dl(cam.dev_mu);
  {
    std::lock_guard lk(cam.m);
    if (cam.streaming || cam.fast_owner) return Fail(kBusy);
  }
  EndRun(cam);
  const PixelFormatInfo* pf = nullptr;
  if (const uint32_t e = cam.ApplyFormat(s.format, &pf)) return Fail(e);
  if (s.exposure > 0) {
    const Mapping map = MapProperty(cam, kPropExposure);
    if (map.feature) SetMapped(cam, map, s.exposure);
  }
  if (s.gain > 0) {
    const Mapping map = MapProperty(cam, kPropGain);
    if (map.feature) SetMapped(cam, map, s.gain);
  }
  // Every frame waits for its trigger: the trigger input (Line0), or a software trigger that
  // TakeFastFrame gives.
  const char* source = s.useHwTrigger ? "Line0" : "Software";
  if (!cam.Has("TriggerMode") || !cam.HasEntry("TriggerSource", source)) return Fail(kNotSupported);
  if (cam.Has("TriggerSelector") && !cam.SetString("TriggerSelector", "FrameStart")) return Fail(kNotSupported);
  if (!cam.SetString("TriggerMode", "On") || !cam.SetString("TriggerSource", source)) return Fail(cam.AccessError());
  if (s.useHwTrigger && s.exposureDelay > 0 && cam.Has("TriggerDelay"))
    cam.SetNumber("TriggerDelay", static_cast<double>(s.exposureDelay) * 1000.0);
  if (s.strobeFlags) {
    // The strobe: output line 1 follows the exposure.
    if (!cam.HasEntry("LineSelector", "Line1") || !cam.HasEntry("LineSource", "ExposureActive"))
      return Fail(kNotSupported);
    cam.SetString("LineSelector", "Line1");
    if (cam.Has("LineMode")) cam.SetString("LineMode", "Output");
    if (!cam.SetString("LineSource", "ExposureActive")) return Fail(cam.AccessError());
  }
  if (const uint32_t e = StartRun(cam, pf, s.format.pixelFormat == kPixelFormat16)) return Fail(e);
  std::lock_guard lk(cam.m);
  cam.snap = s;
  cam.fast_owner = c.id;
  return Ok();
}

bool DisableFastFrames(CameraHandle h) {
  Call c = Begin(h);
  if (c.error) return Fail(c.error);
  RealCamera& cam = *c.cam;
  {
    std::unique_lock lk(cam.m);
    if (cam.fast_owner != c.id) return Fail(kNotRunning);
    cam.fast_owner = 0;
    cam.cv.notify_all();
    cam.cv.wait(lk, [&] { return cam.waiting == 0; });
  }
  std::lock_guard dl(cam.dev_mu);
  {
    std::lock_guard lk(cam.m);
    if (cam.streaming || cam.fast_owner) return Ok();  // another handle's run meanwhile
  }
  EndRun(cam);
  if (cam.Has("TriggerMode")) cam.SetString("TriggerMode", "Off");
  return Ok();
}

bool TakeFastFrame(CameraHandle h, uint8_t* buffer, std::size_t capacity) {
  Call c = Begin(h);
  if (c.error) return Fail(c.error);
  if (!buffer) return Fail(kInvalidArgument);
  RealCamera& cam = *c.cam;
  SnapshotSettings s{};
  {
    std::lock_guard lk(cam.m);
    if (cam.fast_owner != c.id || !cam.stream) return Fail(kNotRunning);
    if (cam.frame_bytes > capacity) return Fail(kInvalidArgument);
    s = cam.snap;
    ++cam.waiting;  // the run stays until this call has left it
  }
  auto leave = [&](uint32_t e) {
    std::lock_guard lk(cam.m);
    --cam.waiting;
    cam.cv.notify_all();
    return e == kNoError ? Ok() : Fail(e);
  };
  auto interrupted = [&]() -> uint32_t {
    std::lock_guard lk(cam.m);
    if (!cam.HasHandle(c.id)) return kCancelled;
    if (cam.removed) return kDeviceRemoved;
    if (cam.fast_owner != c.id) return kNotRunning;
    return kNoError;
  };
  // Frames left over from an earlier trigger are not this snapshot.
  while (ArvBuffer* old = arv_stream_try_pop_buffer(cam.stream)) arv_stream_push_buffer(cam.stream, old);
  if (!s.useHwTrigger) {
    std::lock_guard dl(cam.dev_mu);
    GError* err = nullptr;
    arv_camera_software_trigger(cam.camera, &err);
    if (err) {
      g_clear_error(&err);
      return leave(cam.AccessError());
    }
  }
  const auto start = Clock::now();
  while (true) {
    if (const uint32_t e = interrupted()) return leave(e);
    ArvBuffer* b = arv_stream_timeout_pop_buffer(cam.stream, 50000);
    if (b) {
      if (arv_buffer_get_status(b) == ARV_BUFFER_STATUS_SUCCESS) {
        const bool whole = Deliver(cam, b, buffer);
        arv_stream_push_buffer(cam.stream, b);
        return leave(whole ? kNoError : kInvalidFrameFormat);
      }
      arv_stream_push_buffer(cam.stream, b);
    }
    if (s.timeout >= 0 && Clock::now() - start > std::chrono::microseconds(static_cast<int64_t>(s.timeout * 1000.0)))
      return leave(TimeoutOrRemoved(cam));
  }
}

bool Describe(uint32_t bus_index, CameraInfo* info) {
  const std::vector<DeviceEntry> list = Disc().List();
  if (!info) return Fail(kInvalidArgument);
  if (bus_index == 0 || bus_index > list.size()) return Fail(kNoSuchIndex);
  const DeviceEntry& e = list[bus_index - 1];
  Registry& R = Reg();
  {
    std::lock_guard lk(R.mu);
    auto it = R.described.find(e.id);
    if (it != R.described.end()) {
      *info = it->second;
      return Ok();
    }
  }
  CameraInfo d;
  d.vendor = e.vendor;
  d.model = e.model;
  d.serial = e.serial;
  d.id = e.id;
  d.serialNumber = e.serial_number;
  // The sensor is known once the camera has been opened (briefly, if no handle has it).
  if (CameraHandle h = arvb::CameraOpen(bus_index)) {
    if (std::shared_ptr<RealCamera> cam = Get(h)) {
      std::lock_guard dl(cam->dev_mu);
      d.width = cam->sensor_w;
      d.height = cam->sensor_h;
      d.bits = cam->formats.empty() ? 8 : cam->formats.front()->bits;
      const bool bin = cam->Has("BinningHorizontal") && cam->Has("BinningVertical");
      const bool dec = cam->Has("DecimationHorizontal") && cam->Has("DecimationVertical");
      d.binning = bin;
      d.decimation = dec;
      double um = 0;
      if (cam->Has("SensorPixelWidth") && cam->GetNumber("SensorPixelWidth", &um) && um > 0) d.pixelMicrons = um;
    }
    arvb::CameraClose(h);
    std::lock_guard lk(R.mu);
    R.described[e.id] = d;
  }
  *info = d;
  return Ok();
}

}  // namespace backend::arvb

// ====================================================================== control

namespace real {

void EnableFakeCamera(const std::string& genicam_xml, bool only) {
  Disc().EnableFake(genicam_xml, only);
  if (genicam_xml.empty()) return;
  // Another description: what was read of the fake camera before is no longer so.
  Registry& R = Reg();
  std::lock_guard lk(R.mu);
  for (const DeviceEntry& e : Disc().List())
    if (e.protocol == "Fake") R.described.erase(e.id);
}

std::string AravisFakeDescription() {
  GError* error = nullptr;
  GBytes* bytes = g_resources_lookup_data("/org/aravis/arv-fake-camera.xml", G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (!bytes) {
    if (error) g_error_free(error);
    return "";
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string xml(data ? data : "", data ? size : 0);
  g_bytes_unref(bytes);
  return xml;
}

void Rediscover() { Disc().Rediscover(); }

void DisableFakeCamera() { Disc().DisableFake(); }

void EnableGigEVision(bool on) { Disc().SetInterface("GigEVision", on); }

bool ForcePixelFormat(CameraHandle h, const std::string& name) {
  std::shared_ptr<RealCamera> cam = Get(h);
  if (!cam) return false;
  std::lock_guard dl(cam->dev_mu);
  if (name.empty()) {
    cam->forced = nullptr;
    return true;
  }
  for (const PixelFormatInfo* f : cam->formats)
    if (name == f->name) {
      cam->forced = f;
      return true;
    }
  return false;
}

std::string PixelFormatName(CameraHandle h, bool sixteen) {
  std::shared_ptr<RealCamera> cam = Get(h);
  if (!cam) return "";
  std::lock_guard dl(cam->dev_mu);
  const PixelFormatInfo* f = cam->ChooseFormat(sixteen);
  return f ? f->name : "";
}

void* DeviceOf(CameraHandle h) {
  std::shared_ptr<RealCamera> cam = Get(h);
  return cam ? static_cast<void*>(cam->device) : nullptr;
}

uint64_t RunBufferBytes(CameraHandle h) {
  std::shared_ptr<RealCamera> cam = Get(h);
  if (!cam) return 0;
  std::lock_guard dl(cam->dev_mu);
  return cam->stream ? cam->run_payload : 0;
}

bool SignalControlLost(CameraHandle h) {
  std::shared_ptr<RealCamera> cam = Get(h);
  if (!cam) return false;
  g_signal_emit_by_name(cam->device, "control-lost");
  return true;
}

}  // namespace real
}  // namespace dra::devices
