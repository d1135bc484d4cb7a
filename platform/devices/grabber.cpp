#include "platform/devices/grabber.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/base/files.h"

namespace dra::devices::fg {

namespace {

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The ioctl request number of DriverBoard's transport.
constexpr unsigned long kControlIoctl = _IOWR('D', 0x22, ControlBlock);

}  // namespace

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
  }
  return false;
}

bool RequestFits(uint32_t code, const void* in, uint32_t in_size, const void* out, uint32_t out_size) {
  RequestShape s{};
  if (!RequestShapeOf(code, &s)) return false;
  if (in_size < s.in_min || in_size > s.in_max || out_size < s.out_min || out_size > s.out_max) return false;
  if ((in_size && !in) || (out_size && !out)) return false;
  return true;
}

// ---- driver board ----

std::unique_ptr<DriverBoard> DriverBoard::Open(const std::string& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
    if (error) *error = path + ": not a board device";
    return nullptr;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  int cfd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cfd < 0) {
    if (error) *error = std::string("eventfd: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<DriverBoard>(new DriverBoard(fd, cfd));
}

DriverBoard::~DriverBoard() {
  ::close(fd_);
  ::close(cancel_fd_);
}

bool DriverBoard::Control(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size) {
  if (code == kIoWaitEvent || !RequestFits(code, in, in_size, out, out_size)) return false;
  ControlBlock b{code, in_size, out_size, 0, reinterpret_cast<uintptr_t>(in), reinterpret_cast<uintptr_t>(out)};
  return ::ioctl(fd_, kControlIoctl, &b) == 0;
}

WaitResult DriverBoard::WaitEvent(EventRecord* event, int timeout_ms) {
  if (!event) return WaitResult::kError;
  const uint64_t deadline = timeout_ms < 0 ? 0 : NowMs() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    pollfd p[2] = {{cancel_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
    int wait = -1;
    if (timeout_ms >= 0) {
      uint64_t now = NowMs();
      wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
    int r = ::poll(p, 2, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return WaitResult::kError;
    if (p[0].revents & POLLIN) return WaitResult::kCancelled;
    if (r == 0) return WaitResult::kTimeout;
    if (p[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return WaitResult::kError;
    EventRecord ev{};
    ssize_t n = ::read(fd_, &ev, sizeof ev);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n != static_cast<ssize_t>(sizeof ev)) return WaitResult::kError;
    *event = ev;
    return WaitResult::kEvent;
  }
}

void DriverBoard::CancelWait() {
  uint64_t one = 1;
  ssize_t n = ::write(cancel_fd_, &one, sizeof one);
  (void)n;  // a full counter is already readable
}

// ---- simulated board ----

bool SimulatedBoard::Control(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size) {
  if (code == kIoWaitEvent || !RequestFits(code, in, in_size, out, out_size)) return false;
  std::lock_guard lk(mu_);
  if (start_ms_ == 0) start_ms_ = NowMs();
  requests_.push_back(code);
  if (out_size) std::memset(out, 0, out_size);
  switch (code) {
    case kIoIdentify: {
      IdentifyRecord r{};
      r.model = model_;
      r.serial = serial_;
      std::memcpy(out, &r, sizeof r);
      break;
    }
    case kIoGetTicks: {
      uint32_t t = static_cast<uint32_t>(NowMs() - start_ms_);
      std::memcpy(out, &t, sizeof t);
      break;
    }
    case kIoSetRunStop:
      if (out_size) std::memcpy(out, in, 12);
      break;
    case kIoLoadProgram: {
      const uint8_t* p = static_cast<const uint8_t*>(in);
      program_.assign(p, p + in_size);
      break;
    }
    default:
      break;
  }
  return true;
}

WaitResult SimulatedBoard::WaitEvent(EventRecord* event, int timeout_ms) {
  if (!event) return WaitResult::kError;
  std::unique_lock lk(mu_);
  auto ready = [&] { return cancelled_ || !events_.empty(); };
  if (timeout_ms < 0) {
    cv_.wait(lk, ready);
  } else if (!cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), ready)) {
    return WaitResult::kTimeout;
  }
  if (cancelled_) return WaitResult::kCancelled;
  *event = events_.front();
  events_.pop_front();
  return WaitResult::kEvent;
}

void SimulatedBoard::CancelWait() {
  std::lock_guard lk(mu_);
  cancelled_ = true;
  cv_.notify_all();
}

void SimulatedBoard::PushEvent(const EventRecord& event) {
  std::lock_guard lk(mu_);
  events_.push_back(event);
  cv_.notify_all();
}

std::vector<uint32_t> SimulatedBoard::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

std::vector<uint8_t> SimulatedBoard::Program() const {
  std::lock_guard lk(mu_);
  return program_;
}

// ---- enumeration ----

std::string BoardFriendlyName(int model, int serial) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "DRA-%dPC   #%d", model, serial);
  return buf;
}

std::vector<BoardInfo> EnumerateBoards(const std::string& dev_dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dev_dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 5 && n.compare(0, 5, "drapc") == 0 &&
          std::all_of(n.begin() + 5, n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        names.push_back(n);
      }
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<BoardInfo> boards;
  for (const std::string& n : names) {
    if (boards.size() == kMaxBoards) break;
    BoardInfo b;
    b.path = dev_dir + "/" + n;
    auto dev = DriverBoard::Open(b.path, nullptr);
    if (!dev) continue;
    IdentifyRecord id{};
    IdentifyRecord in{};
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

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr std::size_t kMaxFileBytes = 1 << 20;

}  // namespace

SRecordResult ParseSRecords(const std::string& text, uint8_t* buffer, std::size_t capacity) {
  SRecordResult r;
  int line_no = 0;
  bool have_address = false;
  uint32_t next_address = 0;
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
    pos = end + 1;
    ++line_no;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty()) continue;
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
    if (count != n - 1) return fail(SRecordError::kLength);
    // Address width by type: S0 S1 S5 S9 two bytes, S2 S6 S8 three, S3 S7 four.
    std::size_t addr_len = 2;
    if (type == '2' || type == '6' || type == '8') addr_len = 3;
    if (type == '3' || type == '7') addr_len = 4;
    if (type == '4') return fail(SRecordError::kSyntax);
    if (count < addr_len + 1) return fail(SRecordError::kLength);
    unsigned sum = 0;
    for (std::size_t i = 0; i < n - 1; ++i) sum += bytes[i];
    if (static_cast<uint8_t>(~sum) != bytes[n - 1]) return fail(SRecordError::kChecksum);
    if (type != '1') continue;  // only S1 carries the board program
    const uint32_t address = (uint32_t(bytes[1]) << 8) | bytes[2];
    const std::size_t data_len = count - 3;
    if (have_address && address != next_address) return fail(SRecordError::kAddress);
    if (address + data_len > 0x10000) return fail(SRecordError::kAddress);
    if (static_cast<std::size_t>(r.bytes) + data_len > capacity) return fail(SRecordError::kTooLarge);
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
  const std::string path = folder.empty() ? std::string(file) : folder + "/" + file;
  uint8_t program[kProgramBytes];
  SRecordResult r = ReadSRecord(path, program, sizeof program);
  if (!r.ok() || r.bytes == 0) {
    if (error) {
      *error = path + ": " + (r.ok() ? std::string("no program data") : std::string(SRecordErrorText(r.error)));
      if (r.line) *error += " (line " + std::to_string(r.line) + ")";
    }
    return false;
  }
  if (!board.Control(kIoLoadProgram, program, static_cast<uint32_t>(r.bytes), nullptr, 0)) {
    if (error) *error = path + ": the board refused the program";
    return false;
  }
  return true;
}

}  // namespace dra::devices::fg
