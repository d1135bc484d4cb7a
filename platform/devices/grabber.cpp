/*
 * Implements the two BoardDevice backends, board enumeration and board program loading. Both
 * backends first check each request's sizes with RequestShapeOf and RequestFits. DriverBoard
 * passes a request to the device in one ioctl carrying a ControlBlock. It waits for events by
 * polling the device together with an eventfd that CancelWait makes readable, and it caches
 * mmap'ed buffers per token. SimulatedBoard keeps all its state under one mutex: Control logs
 * requests and updates run state and credits, while WaitEvent hands out queued events, then lets
 * ProduceLocked fill a buffer when a frame is due, and otherwise sleeps on the condition variable
 * that Control and PushEvent notify. LoadBoardProgram picks a model's file, keeps only its S1 data
 * via ParseSRecords and sends it with kIoLoadProgram.
 */
#include "platform/devices/grabber.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/base/files.h"

namespace dra::devices::fg {

namespace {

// steady_clock keeps deadlines and frame times from jumping when the wall clock is changed; only
// differences between two results carry meaning.
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The ioctl request number of DriverBoard's transport.
constexpr unsigned long kControlIoctl = _IOWR('D', 0x22, ControlBlock);

}  // namespace

// Each shape is {in_min, in_max, out_min, out_max}; e.g. kIoSetRunStop takes exactly 12 bytes in
// and 0 or 12 out, so the echoed record may be omitted. kIoWaitEvent has a shape too, but both
// Control methods refuse that code before they get here.
bool RequestShapeOf(uint32_t code, RequestShape* s) {
  switch (code) {
    case kIoIdentify: *s = {56, 56, 56, 56}; return true;
    case kIoDoTest: *s = {4, 4, 0, 0}; return true;
    case kIoGetBuffers: *s = {0, 0, 250, 250}; return true;
    case kIoGetTicks: *s = {0, 0, 4, 4}; return true;
    case kIoIncrCaptureOk: *s = {4, 4, 0, 4}; return true;
    case kIoLoadProgram: *s = {1, uint32_t(kProgramBytes), 0, 0}; return true;
    case kIoSetRunStop: *s = {12, 12, 0, 12}; return true;
    case kIoShutDown: *s = {1, 4, 0, 0}; return true;
    case kIoWatchDog: *s = {0, 0, 0, 0}; return true;
    case kIoSwtp: *s = {4, 4, 0, 0}; return true;
    case kIoTtl: *s = {0, 0, 0, 0}; return true;
    case kIoReleaseBuffers: *s = {0, 0, 0, 0}; return true;
    case kIoWaitEvent: *s = {0, 0, 28, 28}; return true;
    case kIoCameraRecord: *s = {kCameraRecordBytes, kCameraRecordBytes, 0, 0}; return true;
    case kIoSpecialRecord: *s = {kSpecialRecordBytes, kSpecialRecordBytes, 0, 0}; return true;
    case kIoCaptureRecord: *s = {kCaptureRecordBytes, kCaptureRecordBytes, 0, 0}; return true;
    case kIoReadFlash: *s = {4, 4, 1, 1}; return true;
    case kIoWriteFlash: *s = {4, 4, 0, 0}; return true;
  }
  // An unknown code has no shape, so RequestFits and both Control methods reject it.
  return false;
}

bool RequestFits(uint32_t code, const void* in, uint32_t in_size, const void* out, uint32_t out_size) {
  RequestShape s{};
  if (!RequestShapeOf(code, &s)) return false;
  // e.g. kIoGetBuffers with out_size 200 is below out_min 250 and fails the range test, but the
  // exception below still accepts it when in_size is 0; no other code has such an exception.
  if (in_size < s.in_min || in_size > s.in_max || out_size < s.out_min || out_size > s.out_max) {
    // The buffer addresses come as DRA-USB's whole description or as the library's four entries.
    if (!(code == kIoGetBuffers && in_size == 0 && out_size == kBufferAddressBytes)) return false;
  }
  // A zero size allows a null pointer, which is how LoadBoardProgram passes no out record
  // (nullptr, 0).
  if ((in_size && !in) || (out_size && !out)) return false;
  return true;
}

// ---- driver board ----

std::unique_ptr<DriverBoard> DriverBoard::Open(const std::string& path, std::string* error) {
  struct stat st {};
  // Only a character device is opened, so a regular file with a board's name is reported as not a
  // board.
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
    if (error) *error = path + ": not a board device";
    return nullptr;
  }
  // O_NONBLOCK makes the read in WaitEvent return EAGAIN instead of blocking when poll reported
  // readiness that is gone by the read.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  // CancelWait adds to this counter, and it stays readable until ClearCancel reads it, so every
  // wait after a cancel sees POLLIN on it; non-blocking keeps ClearCancel from blocking on a zero
  // counter.
  int cfd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cfd < 0) {
    if (error) *error = std::string("eventfd: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<DriverBoard>(new DriverBoard(fd, cfd));
}

DriverBoard::~DriverBoard() {
  // Every pointer BufferAt handed out becomes invalid here.
  for (const Mapping& m : maps_) ::munmap(m.at, m.bytes);
  ::close(fd_);
  ::close(cancel_fd_);
}

bool DriverBoard::Control(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size) {
  // Events come only through WaitEvent's read, so kIoWaitEvent is not accepted as a control
  // request.
  if (code == kIoWaitEvent || !RequestFits(code, in, in_size, out, out_size)) return false;
  // The block carries the caller's buffer addresses as integers, so in and out must stay valid for
  // the whole ioctl call.
  ControlBlock b{code, in_size, out_size, 0, reinterpret_cast<uintptr_t>(in), reinterpret_cast<uintptr_t>(out)};
  return ::ioctl(fd_, kControlIoctl, &b) == 0;
}

WaitResult DriverBoard::WaitEvent(EventRecord* event, int timeout_ms) {
  if (!event) return WaitResult::kError;
  // The deadline is fixed once, so retries after EINTR or EAGAIN do not lengthen the total wait; a
  // negative timeout leaves it unused and poll waits with -1.
  const uint64_t deadline = timeout_ms < 0 ? 0 : NowMs() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    pollfd p[2] = {{cancel_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
    int wait = -1;
    if (timeout_ms >= 0) {
      uint64_t now = NowMs();
      // e.g. timeout 100 with 30 ms already spent gives wait 70; past the deadline it is 0, one
      // last poll that does not block.
      wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
    int r = ::poll(p, 2, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return WaitResult::kError;
    // Cancellation is checked before the timeout and before any device state, so a pending cancel
    // wins even when a board event is ready too.
    if (p[0].revents & POLLIN) return WaitResult::kCancelled;
    if (r == 0) return WaitResult::kTimeout;
    if (p[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return WaitResult::kError;
    EventRecord ev{};
    ssize_t n = ::read(fd_, &ev, sizeof ev);
    // A spurious wake goes back to poll with only the time that remains.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // A short read is an error; partial records are never pieced together.
    if (n != static_cast<ssize_t>(sizeof ev)) return WaitResult::kError;
    *event = ev;
    return WaitResult::kEvent;
  }
}

void DriverBoard::CancelWait() {
  uint64_t one = 1;
  // Never blocks: the eventfd is non-blocking, so this can be called from any thread, even while a
  // wait holds no lock.
  ssize_t n = ::write(cancel_fd_, &one, sizeof one);
  (void)n;  // a full counter is already readable
}

void DriverBoard::ClearCancel() {
  uint64_t value = 0;
  // Reading an eventfd (not in semaphore mode) resets its counter to zero, clearing any number of
  // earlier CancelWait calls at once.
  ssize_t n = ::read(cancel_fd_, &value, sizeof value);
  (void)n;  // nothing to read: not cancelled
}

uint8_t* DriverBoard::BufferAt(uint32_t token, std::size_t bytes) {
  constexpr std::size_t kMaxMap = 64u << 20;
  const long page = ::sysconf(_SC_PAGESIZE);
  // mmap needs a page-aligned offset, so a token that is not a multiple of the page size is
  // refused; sizes are capped at 64 MiB (64 << 20).
  if (bytes == 0 || bytes > kMaxMap || page <= 0 || token % static_cast<uint32_t>(page) != 0) return nullptr;
  std::lock_guard lk(map_mu_);
  // A mapping of the same token that is at least as large is reused; e.g. after mapping 4096
  // bytes, a request for 2048 gets the same address. A larger request maps again and both mappings
  // stay in maps_.
  for (const Mapping& m : maps_)
    if (m.token == token && m.bytes >= bytes) return static_cast<uint8_t*>(m.at);
  void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off_t>(token));
  if (at == MAP_FAILED) return nullptr;
  // Mappings are kept until the destructor; nothing unmaps them earlier.
  maps_.push_back({token, bytes, at});
  return static_cast<uint8_t*>(at);
}

// ---- simulated board ----

namespace {

// Every field other than model and serial keeps SimulatedBoardConfig's defaults.
SimulatedBoardConfig ModelConfig(uint16_t model, uint16_t serial) {
  SimulatedBoardConfig c;
  c.model = model;
  c.serial = serial;
  return c;
}

// Little-endian whatever the host order; e.g. bytes {0x34, 0x12} give 0x1234.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

SimulatedBoard::SimulatedBoard(uint16_t model, uint16_t serial) : SimulatedBoard(ModelConfig(model, serial)) {}

SimulatedBoard::SimulatedBoard(const SimulatedBoardConfig& config) : config_(config) {}

SimulatedBoard::~SimulatedBoard() {
  for (uint8_t* b : buffers_) std::free(b);
}

// e.g. token 0x20000 is BufferToken(2) and 0x28000 is HeaderToken(2). Frame buffers are allocated
// on first use and shared with ProduceLocked; the headers are member arrays. A failed calloc
// returns null.
uint8_t* SimulatedBoard::BufferAt(uint32_t token, std::size_t bytes) {
  std::lock_guard lk(mu_);
  for (int i = 1; i <= 3; ++i) {
    if (token == BufferToken(i) && bytes <= kBufferBytes) {
      // calloc: pages cost memory only once a frame is written into them.
      if (!buffers_[i - 1]) buffers_[i - 1] = static_cast<uint8_t*>(std::calloc(kBufferBytes, 1));
      return buffers_[i - 1];
    }
    if (token == HeaderToken(i) && bytes <= kCaptureInfoBytes) return headers_[i - 1];
  }
  return nullptr;
}

bool SimulatedBoard::Control(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size) {
  // The same checks as DriverBoard, then the configured refusal before logging, so a refused
  // request never shows in Requests or Log.
  if (code == kIoWaitEvent || !RequestFits(code, in, in_size, out, out_size)) return false;
  if (config_.refuse != 0 && code == config_.refuse) return false;
  std::lock_guard lk(mu_);
  // Ticks count from the first accepted request.
  if (start_ms_ == 0) start_ms_ = NowMs();
  const uint8_t* p = static_cast<const uint8_t*>(in);
  // A null in is only possible with in_size 0, so the logged bytes are then empty.
  log_.push_back({code, p ? std::vector<uint8_t>(p, p + in_size) : std::vector<uint8_t>{}});
  // Out fields that the cases below do not set read as zero.
  if (out_size) std::memset(out, 0, out_size);
  switch (code) {
    case kIoIdentify: {
      IdentifyRecord asked{};
      // The shape fixes in_size at 56, so the whole record is there; its window is where later
      // events are addressed.
      std::memcpy(&asked, in, sizeof asked);
      window_ = asked.window;
      IdentifyRecord r{};
      r.model = config_.model;
      r.serial = config_.serial;
      r.reason = config_.model == 0 ? config_.reason : 0;
      r.driverVersion = config_.driverVersion;
      r.version = config_.version;
      r.cameraGain1 = config_.cameraGain1;
      r.cameraGain4 = config_.cameraGain4;
      std::memcpy(r.options, config_.options, 4);
      r.cameraBlack = config_.cameraBlack;
      std::memcpy(r.gainTable, config_.gainTable, sizeof r.gainTable);
      std::memcpy(out, &r, sizeof r);
      break;
    }
    case kIoGetBuffers: {
      BufferInfo entries[4]{};
      for (int i = 1; i <= 3; ++i) {
        entries[i - 1].BufferAddress = BufferToken(i);
        entries[i - 1].HeaderAddress = HeaderToken(i);
        entries[i - 1].size = static_cast<uint32_t>(kBufferBytes);
      }
      // At most 250 bytes: the library's 200-byte view gets the first four entries, and the fourth
      // entry and Bitmap stay zero.
      std::memcpy(out, entries, std::min<std::size_t>(out_size, sizeof entries));
      break;
    }
    case kIoGetTicks: {
      // Milliseconds since the first request, truncated to 32 bits.
      uint32_t t = static_cast<uint32_t>(NowMs() - start_ms_);
      std::memcpy(out, &t, sizeof t);
      break;
    }
    case kIoSetRunStop: {
      RunStopRecord r{};
      std::memcpy(&r, in, sizeof r);
      // The record is echoed only when an out record was given (size 0 or 12).
      if (out_size) std::memcpy(out, in, 12);
      // Only a start from the stopped state begins a run; run 1 while running only echoes and
      // notifies.
      if (r.run && !running_) {
        // A new run owns nothing of an earlier one: every buffer is free, and it delivers
        // once the host gives its first capture-ok.
        for (bool& f : free_) f = true;
        credits_ = 0;
        running_ = true;
        useTriggerCount_ = r.useTriggerCount != 0;
        triggerCount_ = r.count;
        runFrames_ = 0;
        // A camera's first frame comes a frame time after the start.
        nextDue_ = NowMs() + static_cast<uint64_t>(std::max(config_.frameIntervalMs, 0));
        events_.push_back(EventRecord{window_, kEventVSync, kEventVSync, 1, {}});
      } else if (!r.run) {
        credits_ = 0;
        running_ = false;
      }
      cv_.notify_all();
      break;
    }
    case kIoCaptureDone: {
      uint32_t b = 0;
      std::memcpy(&b, in, 4);
      // A number outside 1..3 frees nothing but still counts as a capture-ok.
      if (b >= 1 && b <= 3) free_[b - 1] = true;
      // One frame for each capture-ok of a run (the opening one names a buffer not in use),
      // never more than there are free buffers.
      if (running_) credits_ = std::min(credits_ + 1, static_cast<int>(std::count(free_, free_ + 3, true)));
      cv_.notify_all();
      break;
    }
    case kIoCameraRecord: std::memcpy(camera_, in, sizeof camera_); break;
    case kIoCaptureRecord: std::memcpy(capture_, in, sizeof capture_); break;
    // The address is in byte 1 of the 4-byte request; a byte always indexes inside the 256-byte
    // flash_. kIoWriteFlash takes the value from byte 2.
    case kIoReadFlash: *static_cast<uint8_t*>(out) = flash_[p[1]]; break;
    case kIoWriteFlash: flash_[p[1]] = p[2]; break;
    // Each load replaces the previous program.
    case kIoLoadProgram: program_.assign(p, p + in_size); break;
    default: break;
  }
  return true;
}

// Fills the next free buffer with a frame when a run wants one; false when none is due.
bool SimulatedBoard::ProduceLocked(EventRecord* event) {
  // Called only with mu_ held. Nothing is produced without a run, without a credit, or after
  // triggerCount_ frames when the run uses a trigger count.
  if (!running_ || credits_ <= 0 || (useTriggerCount_ && runFrames_ >= triggerCount_)) return false;
  if (NowMs() < nextDue_) return false;
  int b = -1;
  for (int k = 1; k <= 3 && b < 0; ++k)
    if (free_[(last_ + k) % 3]) b = (last_ + k) % 3;
  if (b < 0) return false;
  if (!buffers_[b]) buffers_[b] = static_cast<uint8_t*>(std::calloc(kBufferBytes, 1));
  if (!buffers_[b]) return false;
  // The frame the capture record asks for: its size, the camera record's depth.
  const int width = Le16(capture_ + 100);
  const int pixelBits = static_cast<int16_t>(Le16(camera_ + 4));
  const int height = Le16(capture_ + 102) - (pixelBits < 0 ? 1 : 0);
  int bits = pixelBits < 0 ? -pixelBits : pixelBits;
  // Depths outside 1..15 fall back to 8.
  if (bits < 1 || bits > 15) bits = 8;
  const bool bytes8 = config_.model == 300;
  const std::size_t cells = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
  uint16_t input = 0;
  // The input is the first of the four 16-bit entries from offset 6 that is non-zero, or 0 when
  // all are zero.
  for (uint16_t i = 0; i < 4; ++i)
    if (Le16(capture_ + 6 + 2 * i)) {
      input = i;
      break;
    }
  const int depth = bytes8 ? 8 : bits;
  int dark = -1;
  if (config_.darkBlack >= 0) {
    const int black = Le16(capture_ + 62 + 2 * input);
    // e.g. darkBlack 100 with black 40 gives 60 on model 712 and 40 - 100 clamped to 0 on model
    // 400; at depth 8 the upper clamp is 255.
    dark = std::clamp(config_.model / 100 == 7 ? config_.darkBlack - black : black - config_.darkBlack, 0,
                      (1 << depth) - 1);
  }
  // A frame larger than the buffer leaves the pixel bytes as they were; its header and event are
  // still produced. 2048 x 2048 at 16 bits is exactly kBufferBytes and fits.
  if (cells * (bytes8 ? 1 : 2) <= kBufferBytes) {
    uint8_t* out = buffers_[b];
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // frames_ counts across runs, so consecutive frames differ even after a restart.
        int v = Sample(frames_, x, y, depth);
        if (dark >= 0) {
          v = dark;
          if (x == width / 2 && y == height / 2) v = std::min(dark + config_.spot, (1 << depth) - 1);
        }
        if (bytes8) {
          *out++ = static_cast<uint8_t>(v);
        } else {
          PutLe16(out, static_cast<uint16_t>(v));
          out += 2;
        }
      }
    }
  }
  // The header is rebuilt from zero: the input at 12 and the capture record's value at 104 copied
  // to 38.
  uint8_t* h = headers_[b];
  std::memset(h, 0, kCaptureInfoBytes);
  PutLe16(h + 12, input);
  PutLe16(h + 38, Le16(capture_ + 104));
  PutLe16(h + 42, 0);
  // The buffer now belongs to the host until a capture-ok names it.
  free_[b] = false;
  --credits_;
  last_ = b;
  ++frames_;
  ++runFrames_;
  // Measured from now, so two frames are always at least frameIntervalMs apart.
  nextDue_ = NowMs() + static_cast<uint64_t>(std::max(config_.frameIntervalMs, 0));
  *event = EventRecord{window_, kEventQueueCapture, kEventQueueCapture, static_cast<uint32_t>(b + 1), {}};
  return true;
}

WaitResult SimulatedBoard::WaitEvent(EventRecord* event, int timeout_ms) {
  if (!event) return WaitResult::kError;
  std::unique_lock lk(mu_);
  const uint64_t deadline = timeout_ms < 0 ? 0 : NowMs() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    // Order matters: a cancel first, then queued events (so a run's kEventVSync comes before its
    // frames), then a new frame, then the timeout.
    if (cancelled_) return WaitResult::kCancelled;
    if (!events_.empty()) {
      *event = events_.front();
      events_.pop_front();
      return WaitResult::kEvent;
    }
    if (ProduceLocked(event)) return WaitResult::kEvent;
    const uint64_t now = NowMs();
    if (timeout_ms >= 0 && now >= deadline) return WaitResult::kTimeout;
    // Sleep until the next frame is due, an event or a request comes, or the wait ends.
    uint64_t until = timeout_ms >= 0 ? deadline : now + 1000;
    if (running_ && nextDue_ > now) until = std::min(until, nextDue_);
    cv_.wait_for(lk, std::chrono::milliseconds(until > now ? until - now : 1));
  }
}

void SimulatedBoard::CancelWait() {
  std::lock_guard lk(mu_);
  // cancelled_ stays set until ClearCancel, so every later wait returns at once.
  cancelled_ = true;
  cv_.notify_all();
}

void SimulatedBoard::ClearCancel() {
  std::lock_guard lk(mu_);
  cancelled_ = false;
}

void SimulatedBoard::PushEvent(const EventRecord& event) {
  std::lock_guard lk(mu_);
  events_.push_back(event);
  cv_.notify_all();
}

std::vector<uint32_t> SimulatedBoard::Requests() const {
  std::lock_guard lk(mu_);
  // Copied under the lock, so the caller gets a snapshot that later requests do not change.
  std::vector<uint32_t> codes;
  for (const Request& r : log_) codes.push_back(r.code);
  return codes;
}

std::vector<SimulatedBoard::Request> SimulatedBoard::Log() const {
  std::lock_guard lk(mu_);
  return log_;
}

std::vector<uint8_t> SimulatedBoard::Program() const {
  std::lock_guard lk(mu_);
  return program_;
}

uint32_t SimulatedBoard::FramesFilled() const {
  std::lock_guard lk(mu_);
  return frames_;
}

// ---- enumeration ----

std::string BoardFriendlyName(int model, int serial) {
  char buf[64];
  // Output longer than 63 characters is truncated by snprintf.
  std::snprintf(buf, sizeof buf, "DRA-%dPC   #%d", model, serial);
  return buf;
}

std::vector<BoardInfo> EnumerateBoards(const std::string& dev_dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dev_dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      // e.g. "drapc0" and "drapc12" match; "drapc" and "drapc1a" do not.
      if (n.size() > 5 && n.compare(0, 5, "drapc") == 0 &&
          std::all_of(n.begin() + 5, n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        names.push_back(n);
      }
    }
    ::closedir(d);
  }
  // The sort is by characters, so drapc10 comes before drapc2.
  std::sort(names.begin(), names.end());
  std::vector<BoardInfo> boards;
  for (const std::string& n : names) {
    // Only boards that answered count toward kMaxBoards, so devices that fail use no slot.
    if (boards.size() == kMaxBoards) break;
    BoardInfo b;
    b.path = dev_dir + "/" + n;
    auto dev = DriverBoard::Open(b.path, nullptr);
    // A device that cannot be opened or identified is skipped silently; each device is closed when
    // dev goes out of scope.
    if (!dev) continue;
    IdentifyRecord id{};
    IdentifyRecord in{};
    // The zeroed in record names window 0.
    if (!dev->Control(kIoIdentify, &in, sizeof in, &id, sizeof id)) continue;
    b.model = id.model;
    b.serial = id.serial;
    b.name = BoardFriendlyName(id.model, id.serial);
    boards.push_back(std::move(b));
  }
  return boards;
}

const char* BoardProgramFile(int model) {
  switch (model) {
    case 300: return "lca300.exo";
    case 400:
    case 500: return "lca312.exo";
    case 700:
    case 708:
    case 710:
    case 712:
    case 714: return "lca7xx.exo";
  }
  return nullptr;
}

// ---- S-records ----

const char* SRecordErrorText(SRecordError e) {
  switch (e) {
    case SRecordError::kOk: return "no error";
    case SRecordError::kCannotOpen: return "cannot open the file";
    case SRecordError::kSyntax: return "not an S-record";
    case SRecordError::kLength: return "record length does not match";
    case SRecordError::kChecksum: return "record checksum does not match";
    case SRecordError::kAddress: return "record address out of sequence";
    case SRecordError::kTooLarge: return "program too large";
  }
  return "unknown error";
}

namespace {

// -1 marks a character that is not a hex digit; callers treat it as a syntax error.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The same 1 MiB limit holds for parsed text and for files read.
constexpr std::size_t kMaxFileBytes = 1 << 20;

}  // namespace

SRecordResult ParseSRecords(const std::string& text, uint8_t* buffer, std::size_t capacity) {
  SRecordResult r;
  int line_no = 0;
  bool have_address = false;
  uint32_t next_address = 0;
  // Clearing bytes and setting the line means a failed parse never offers partial data to load.
  auto fail = [&](SRecordError e) {
    r.error = e;
    r.line = line_no;
    r.bytes = 0;
    return r;
  };
  if (text.size() > kMaxFileBytes) return fail(SRecordError::kTooLarge);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    // The last line needs no newline; pos then passes the end and the loop stops.
    pos = end + 1;
    ++line_no;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty()) continue;
    // At least "S", a type digit and one byte pair.
    if (line.size() < 4 || line[0] != 'S' || line[1] < '0' || line[1] > '9') return fail(SRecordError::kSyntax);
    const char type = line[1];
    // Byte pairs after the type: count, then count bytes (address, data, checksum).
    const std::string_view hex = line.substr(2);
    if (hex.size() % 2 != 0) return fail(SRecordError::kLength);
    uint8_t bytes[256];
    const std::size_t n = hex.size() / 2;
    if (n > sizeof bytes) return fail(SRecordError::kLength);
    for (std::size_t i = 0; i < n; ++i) {
      int hi = Hex(hex[2 * i]), lo = Hex(hex[2 * i + 1]);
      if (hi < 0 || lo < 0) return fail(SRecordError::kSyntax);
      bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    const std::size_t count = bytes[0];
    // The count covers every byte after itself; e.g. a count of 0x13 (19) needs exactly 20 byte
    // pairs.
    if (count != n - 1) return fail(SRecordError::kLength);
    // Address width by type: S0 S1 S5 S9 two bytes, S2 S6 S8 three, S3 S7 four.
    std::size_t addr_len = 2;
    if (type == '2' || type == '6' || type == '8') addr_len = 3;
    if (type == '3' || type == '7') addr_len = 4;
    // S4 is rejected.
    if (type == '4') return fail(SRecordError::kSyntax);
    // A record must hold at least its address and checksum.
    if (count < addr_len + 1) return fail(SRecordError::kLength);
    unsigned sum = 0;
    for (std::size_t i = 0; i < n - 1; ++i) sum += bytes[i];
    // The checksum is the ones' complement of the low byte of the sum of count, address and data;
    // e.g. a sum of 0x1F3 needs checksum 0x0C.
    if (static_cast<uint8_t>(~sum) != bytes[n - 1]) return fail(SRecordError::kChecksum);
    // Other types are still fully checked above, but their data is ignored.
    if (type != '1') continue;  // only S1 carries the board program
    const uint32_t address = (uint32_t(bytes[1]) << 8) | bytes[2];
    // count less two address bytes and one checksum byte.
    const std::size_t data_len = count - 3;
    // The first S1 sets the start; each later one must follow on, e.g. 16 bytes at 0x0000 require
    // the next at 0x0010.
    if (have_address && address != next_address) return fail(SRecordError::kAddress);
    // Data must end at or below 0x10000, inside the 16-bit address space.
    if (address + data_len > 0x10000) return fail(SRecordError::kAddress);
    if (static_cast<std::size_t>(r.bytes) + data_len > capacity) return fail(SRecordError::kTooLarge);
    // Data is packed from the start of buffer whatever the first address.
    if (data_len) std::memcpy(buffer + r.bytes, bytes + 3, data_len);
    r.bytes += static_cast<int>(data_len);
    have_address = true;
    next_address = address + static_cast<uint32_t>(data_len);
  }
  return r;
}

SRecordResult ReadSRecord(const std::string& path, uint8_t* buffer, std::size_t capacity) {
  SRecordResult r;
  std::string text;
  if (const int e = ReadRegularFile(path, kMaxFileBytes, text); e != 0) {
    // EFBIG becomes kTooLarge and any other non-zero result kCannotOpen; line stays 0.
    r.error = e == EFBIG ? SRecordError::kTooLarge : SRecordError::kCannotOpen;
    return r;
  }
  return ParseSRecords(text, buffer, capacity);
}

bool LoadBoardProgram(BoardDevice& board, int model, const std::string& folder, std::string* error) {
  const char* file = BoardProgramFile(model);
  if (!file) {
    if (error) *error = "no board program for model " + std::to_string(model);
    return false;
  }
  // An empty folder leaves the file name relative to the working directory.
  const std::string path = folder.empty() ? std::string(file) : folder + "/" + file;
  uint8_t program[kProgramBytes];
  SRecordResult r = ReadSRecord(path, program, sizeof program);
  // An empty program is refused even when parsing succeeded, since kIoLoadProgram needs at least 1
  // byte.
  if (!r.ok() || r.bytes == 0) {
    if (error) {
      *error = path + ": " + (r.ok() ? std::string("no program data") : std::string(SRecordErrorText(r.error)));
      if (r.line) *error += " (line " + std::to_string(r.line) + ")";
    }
    return false;
  }
  // Null out with size 0 passes RequestFits.
  if (!board.Control(kIoLoadProgram, program, static_cast<uint32_t>(r.bytes), nullptr, 0)) {
    if (error) *error = path + ": the board refused the program";
    return false;
  }
  return true;
}

}  // namespace dra::devices::fg
