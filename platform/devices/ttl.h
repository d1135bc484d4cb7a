// The TTL output line: a digital line that rests high and is pulled low for a short
// pulse when a pass/fail action fires.
//
// Two implementations:
//   - SerialTtlLine drives the RTS modem line of a serial device (/dev/ttyUSB0 and the like)
//     through TIOCMBIS / TIOCMBIC;
//   - NullTtlLine drives nothing and counts what it was asked to do (tests, machines without a
//     serial adapter).
// MakeTtlLine builds one from a setting text.
//
// Opening is lazy and retried: the caller calls Open() before each pulse. When the device is
// missing, Open() fails every time, but its result asks for a report only once, until the line
// has opened successfully again; so a missing device is reported once, not per frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace dra::devices {

enum class TtlError : int {
  kOk = 0,
  kNoDevice = 1,     // no serial device is attached, or the named one does not exist
  kNotATty = 2,      // the named path exists but is not a serial device
  kOpenFailed = 3,   // the device exists but cannot be opened (permissions, busy)
  kIoFailed = 4,     // the device refused to change its modem lines
};

const char* TtlErrorText(TtlError e);

struct TtlOpenResult {
  TtlError error = TtlError::kOk;
  // True when this failure is new: the first failure after construction or after the last
  // successful open. The caller shows or logs the failure only when this is set.
  bool report = false;
  // Human-readable detail (device path and system error), empty on success.
  std::string detail;

  bool ok() const { return error == TtlError::kOk; }
};

class TtlLine {
 public:
  virtual ~TtlLine() = default;

  // Opens the device when it is not open yet (a no-op success when it is). A failed open
  // leaves the line closed; the next call tries again.
  virtual TtlOpenResult Open() = 0;
  virtual bool IsOpen() const = 0;
  // Raise (set) or drop (clear) the RTS line. False when the line is not open or the device
  // refused; a refusal closes the line so that the next Open() tries again.
  virtual bool SetRts() = 0;
  virtual bool ClearRts() = 0;
  virtual void Close() = 0;
  // Short description for logs: "null" or the device path.
  virtual std::string Name() const = 0;
};

// Counts what it is asked to do. `present` false makes Open() fail with kNoDevice (for tests
// of the report-once path); SetPresent can change it at run time (plugging the adapter in).
class NullTtlLine final : public TtlLine {
 public:
  explicit NullTtlLine(bool present = true) : present_(present) {}

  TtlOpenResult Open() override;
  bool IsOpen() const override { return open_; }
  bool SetRts() override;
  bool ClearRts() override;
  void Close() override { open_ = false; }
  std::string Name() const override { return "null"; }

  void SetPresent(bool present) { present_ = present; }
  // Number of successful opens, of set and clear calls, and of pulses (a clear of a line that
  // was set: one falling edge).
  int opens() const { return opens_; }
  int sets() const { return sets_; }
  int clears() const { return clears_; }
  int pulses() const { return pulses_; }
  // Current level: true while RTS is set.
  bool level() const { return level_; }

 private:
  bool present_;
  bool open_ = false;
  bool level_ = false;
  bool reported_ = false;
  int opens_ = 0, sets_ = 0, clears_ = 0, pulses_ = 0;
};

// Drives the RTS line of a serial device. With an empty path the first device of
// ListSerialDevices() is used, looked up again at every open attempt.
class SerialTtlLine final : public TtlLine {
 public:
  explicit SerialTtlLine(std::string device_path = {}, std::string dev_dir = "/dev");
  ~SerialTtlLine() override;
  SerialTtlLine(const SerialTtlLine&) = delete;
  SerialTtlLine& operator=(const SerialTtlLine&) = delete;

  TtlOpenResult Open() override;
  bool IsOpen() const override { return fd_ >= 0; }
  bool SetRts() override;
  bool ClearRts() override;
  void Close() override;
  std::string Name() const override;

 private:
  bool Modem(bool set);

  std::string path_;      // as configured (may be empty)
  std::string dev_dir_;   // where the listing looks
  std::string opened_;    // the path actually open
  int fd_ = -1;
  bool reported_ = false;
};

// Listing of serial devices that can carry the line: /dev/ttyUSB* and /dev/ttyACM*, sorted by
// name. The list has room for 16 devices; `total` counts every device found, also those that
// did not fit.
struct SerialDeviceList {
  static constexpr std::size_t kCapacity = 16;
  std::array<std::string, kCapacity> names{};
  std::size_t count = 0;  // entries filled (<= kCapacity)
  std::size_t total = 0;  // devices found
};
SerialDeviceList ListSerialDevices(const std::string& dev_dir = "/dev");

// Builds a line from a setting text: "null" (any case) -> NullTtlLine; "" or "auto" -> the
// first listed serial device; anything else -> that device path.
std::unique_ptr<TtlLine> MakeTtlLine(const std::string& setting);

}  // namespace dra::devices
