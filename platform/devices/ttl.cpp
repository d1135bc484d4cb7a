/*
 * Implements the TTL output line behind the TtlLine interface: a counting NullTtlLine and a
 * SerialTtlLine that raises and drops RTS on a serial device with the TIOCMBIS and TIOCMBIC
 * ioctls. Both record failures through Failure, whose reported flag makes only the first failure
 * since construction or since the last successful open ask for a report. A SerialTtlLine with no
 * configured path takes the first entry of ListSerialDevices at each open attempt, and a refused
 * ioctl closes the descriptor so the next Open starts over. MakeTtlLine picks the implementation
 * from a setting text.
 */
#include "platform/devices/ttl.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace dra::devices {

const char* TtlErrorText(TtlError e) {
  switch (e) {
    case TtlError::kOk: return "no error";
    case TtlError::kNoDevice: return "no serial device for the TTL output";
    case TtlError::kNotATty: return "the TTL output device is not a serial device";
    case TtlError::kOpenFailed: return "the TTL output device cannot be opened";
    case TtlError::kIoFailed: return "the TTL output device refused to change its RTS line";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an int.
  return "unknown TTL error";
}

namespace {

TtlOpenResult Failure(TtlError e, std::string detail, bool* reported) {
  TtlOpenResult r;
  r.error = e;
  r.detail = std::move(detail);
  // Reports only while the flag is clear; setting it makes every later failure silent until a
  // successful Open clears it again.
  r.report = !*reported;
  *reported = true;
  return r;
}

bool IsSerialName(std::string_view n) {
  for (std::string_view p : {std::string_view("ttyUSB"), std::string_view("ttyACM")}) {
    // The name must be longer than the prefix, so a bare ttyUSB is rejected, and every following
    // character must be a digit: ttyUSB3 passes, ttyUSBx and ttyS0 do not.
    if (n.size() > p.size() && n.substr(0, p.size()) == p) {
      return std::all_of(n.begin() + static_cast<std::ptrdiff_t>(p.size()), n.end(),
                         [](char c) { return c >= '0' && c <= '9'; });
    }
  }
  return false;
}

// Orders ttyACM before ttyUSB, and numerically within a prefix (ttyUSB2 before ttyUSB10).
bool NameLess(const std::string& a, const std::string& b) {
  auto split = [](const std::string& s) {
    // find_first_of gives npos when there is no digit; min turns that into the end, so the number
    // part is empty and strtoul gives 0.
    std::size_t i = std::min(s.find_first_of("0123456789"), s.size());
    return std::pair<std::string, unsigned long>(s.substr(0, i), std::strtoul(s.c_str() + i, nullptr, 10));
  };
  // Pairs compare the prefix text first, then the number: (ttyUSB, 2) sorts before (ttyUSB, 10),
  // where plain text order would put ttyUSB10 first.
  return split(a) < split(b);
}

}  // namespace

// ---- null line ----

TtlOpenResult NullTtlLine::Open() {
  if (open_) return {};
  if (!present_) return Failure(TtlError::kNoDevice, "null line not present", &reported_);
  open_ = true;
  // A success clears the report flag, so the next failure is reported again.
  reported_ = false;
  ++opens_;
  return {};
}

bool NullTtlLine::SetRts() {
  if (!open_) return false;
  ++sets_;
  level_ = true;
  return true;
}

bool NullTtlLine::ClearRts() {
  if (!open_) return false;
  ++clears_;
  // Only a clear of a set line counts as a pulse (one falling edge); clearing a line already low
  // only counts the clear.
  if (level_) ++pulses_;
  level_ = false;
  return true;
}

// ---- listing ----

SerialDeviceList ListSerialDevices(const std::string& dev_dir) {
  SerialDeviceList list;
  std::vector<std::string> found;
  // A missing or unreadable folder leaves the list empty with total 0.
  if (DIR* d = ::opendir(dev_dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (IsSerialName(e->d_name)) found.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  // Sorting before filling keeps the lowest 16 names; with 20 devices found, total is 20 and count
  // stops at kCapacity.
  std::sort(found.begin(), found.end(), NameLess);
  list.total = found.size();
  for (const std::string& n : found) {
    if (list.count == SerialDeviceList::kCapacity) break;
    list.names[list.count++] = dev_dir + "/" + n;
  }
  return list;
}

// ---- serial line ----

SerialTtlLine::SerialTtlLine(std::string device_path, std::string dev_dir)
    : path_(std::move(device_path)), dev_dir_(std::move(dev_dir)) {}

SerialTtlLine::~SerialTtlLine() { Close(); }

std::string SerialTtlLine::Name() const {
  if (!opened_.empty()) return opened_;
  return path_.empty() ? std::string("auto") : path_;
}

TtlOpenResult SerialTtlLine::Open() {
  if (fd_ >= 0) return {};
  std::string path = path_;
  // The listing is read again at every attempt, so a device plugged in later is found.
  if (path.empty()) {
    SerialDeviceList list = ListSerialDevices(dev_dir_);
    if (list.count == 0) return Failure(TtlError::kNoDevice, "no serial device in " + dev_dir_, &reported_);
    path = list.names[0];
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return Failure(TtlError::kNoDevice, path + ": " + std::strerror(errno), &reported_);
  }
  // Only a character device is opened: never a regular file, folder or pipe named by a setting.
  if (!S_ISCHR(st.st_mode)) return Failure(TtlError::kNotATty, path + ": not a character device", &reported_);
  // O_NONBLOCK keeps open from waiting for a modem carrier, and O_NOCTTY keeps the device from
  // becoming the process's controlling terminal.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failure(TtlError::kOpenFailed, path + ": " + std::strerror(errno), &reported_);
  // A character device that is not a terminal, such as /dev/null, passes the stat check but is
  // rejected here.
  if (!::isatty(fd)) {
    ::close(fd);
    return Failure(TtlError::kNotATty, path + ": not a serial device", &reported_);
  }
  fd_ = fd;
  opened_ = path;
  reported_ = false;
  return {};
}

bool SerialTtlLine::Modem(bool set) {
  if (fd_ < 0) return false;
  // TIOCMBIS raises the given modem bits and TIOCMBIC drops them; only RTS is touched.
  int bits = TIOCM_RTS;
  if (::ioctl(fd_, set ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
    Close();  // unplugged or refused: reopen on the next attempt
    return false;
  }
  return true;
}

bool SerialTtlLine::SetRts() { return Modem(true); }
bool SerialTtlLine::ClearRts() { return Modem(false); }

void SerialTtlLine::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // With opened_ cleared, Name falls back to the configured path or auto.
  opened_.clear();
}

// ---- factory ----

std::unique_ptr<TtlLine> MakeTtlLine(const std::string& setting) {
  std::string lower = setting;
  // Only ASCII letters are lowered, for matching null and auto; any other setting is passed on in
  // its original case as the device path.
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "null") return std::make_unique<NullTtlLine>();
  if (lower.empty() || lower == "auto") return std::make_unique<SerialTtlLine>();
  return std::make_unique<SerialTtlLine>(setting);
}

}  // namespace dra::devices
