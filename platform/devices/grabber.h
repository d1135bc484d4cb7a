// Frame-grabber boards: control requests with their fixed record layouts, board enumeration,
// board program files (S-records) and event waits that can be cancelled.
//
// A board is reached through a BoardDevice. DriverBoard talks to a board's character device
// (/dev/drapcN: ioctl with a ControlBlock for requests, poll + read of one EventRecord for
// events); SimulatedBoard answers every request itself (demo mode and tests).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dra::devices::fg {

// Control codes.
enum : uint32_t {
  kIoIdentify = 0x222000,
  kIoDoTest = 0x222040,
  kIoGetBuffers = 0x222080,
  kIoGetTicks = 0x2220C0,
  kIoIncrCaptureOk = 0x222100,
  kIoLoadProgram = 0x222180,
  kIoSetRunStop = 0x222200,
  kIoShutDown = 0x222240,
  kIoWatchDog = 0x222280,
  kIoSwtp = 0x2222C0,
  kIoTtl = 0x222300,
  kIoReleaseBuffers = 0x222340,
  kIoWaitEvent = 0x222380,
};

constexpr std::size_t kMaxBoards = 10;
constexpr std::size_t kProgramBytes = 6000;  // largest board program

#pragma pack(push, 1)
// In and out of kIoIdentify; only the model and serial number are ours to read.
struct IdentifyRecord {
  uint8_t driver0[14];
  uint16_t model;
  uint8_t driver1[2];
  uint16_t serial;
  uint8_t driver2[36];
};
static_assert(sizeof(IdentifyRecord) == 56);
static_assert(offsetof(IdentifyRecord, model) == 14 && offsetof(IdentifyRecord, serial) == 18);

// Out of kIoWaitEvent: the message the board asks us to post.
struct EventRecord {
  uint32_t window;
  uint32_t message;
  uint32_t wParam;
  uint32_t lParam;
  uint8_t driver[12];
};
static_assert(sizeof(EventRecord) == 28);

// One mapped buffer in the driver's description. The address fields are 32-bit driver tokens,
// not pointers of this program.
struct BufferInfo {
  uint32_t DmaAdapter;
  uint32_t CommonDmaBuffer;
  uint32_t MemoryHandle;
  uint32_t VirtualAddress;
  uint32_t KeBufferAddress;
  uint32_t KeHeaderAddress;
  uint32_t BufferAddress;
  uint32_t HeaderAddress;
  uint8_t driver0[12];
  uint32_t size;
  uint8_t driver1[2];
};
static_assert(sizeof(BufferInfo) == 50);
static_assert(offsetof(BufferInfo, BufferAddress) == 24 && offsetof(BufferInfo, size) == 44);

// Out of kIoGetBuffers.
struct BufferMemory {
  BufferInfo Capture[4];
  BufferInfo Bitmap;
};
static_assert(sizeof(BufferMemory) == 250);

// In and out of kIoSetRunStop.
struct RunStopRecord {
  int32_t run;
  int32_t useTriggerCount;
  uint32_t count;
};
static_assert(sizeof(RunStopRecord) == 12);
#pragma pack(pop)

// The transport block of DriverBoard's ioctl.
struct ControlBlock {
  uint32_t code;
  uint32_t in_size;
  uint32_t out_size;
  uint32_t reserved;
  uint64_t in;   // address of the in bytes
  uint64_t out;  // address of the out bytes
};

// Sizes a request must have; false for an unknown code. kIoLoadProgram takes 1..6000 bytes
// (*in_max), kIoShutDown 1 or 4 bytes.
struct RequestShape {
  uint32_t in_min, in_max, out_min, out_max;
};
bool RequestShapeOf(uint32_t code, RequestShape* shape);
// True when the sizes fit the code's record layout (and the pointers are there for them).
bool RequestFits(uint32_t code, const void* in, uint32_t in_size, const void* out, uint32_t out_size);

enum class WaitResult { kEvent, kCancelled, kTimeout, kError };

class BoardDevice {
 public:
  virtual ~BoardDevice() = default;
  // Issues a request; false for a request that does not fit its layout or that fails.
  virtual bool Control(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size) = 0;
  // Waits for the next board event (timeout_ms < 0: without limit).
  virtual WaitResult WaitEvent(EventRecord* event, int timeout_ms) = 0;
  // From any thread: the wait in progress and every later one return kCancelled.
  virtual void CancelWait() = 0;
};

// A board's character device.
class DriverBoard final : public BoardDevice {
 public:
  static std::unique_ptr<DriverBoard> Open(const std::string& path, std::string* error);
  ~DriverBoard() override;
  bool Control(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size) override;
  WaitResult WaitEvent(EventRecord* event, int timeout_ms) override;
  void CancelWait() override;

 private:
  DriverBoard(int fd, int cancel_fd) : fd_(fd), cancel_fd_(cancel_fd) {}
  int fd_;
  int cancel_fd_;
};

// Answers every request: identify gives its model and serial, kIoGetTicks milliseconds since
// construction, other out records are zeroed. Events come from PushEvent.
class SimulatedBoard final : public BoardDevice {
 public:
  SimulatedBoard(uint16_t model, uint16_t serial) : model_(model), serial_(serial) {}
  bool Control(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size) override;
  WaitResult WaitEvent(EventRecord* event, int timeout_ms) override;
  void CancelWait() override;

  void PushEvent(const EventRecord& event);
  // Codes of the requests received, in order.
  std::vector<uint32_t> Requests() const;
  // Bytes of the last board program loaded.
  std::vector<uint8_t> Program() const;

 private:
  const uint16_t model_, serial_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<EventRecord> events_;
  std::vector<uint32_t> requests_;
  std::vector<uint8_t> program_;
  bool cancelled_ = false;
  uint64_t start_ms_ = 0;
};

struct BoardInfo {
  std::string path;
  uint16_t model = 0;
  uint16_t serial = 0;
  std::string name;  // display name
};

// Display name of a board: "DRA-%dPC   #%d" of model and serial number.
std::string BoardFriendlyName(int model, int serial);

// Finds the boards: character devices named drapc<N> in `dev_dir` that answer the identify
// request, at most kMaxBoards, sorted by name. None on a machine without boards.
std::vector<BoardInfo> EnumerateBoards(const std::string& dev_dir = "/dev");

// Board program file of a model, or null for a model without one.
const char* BoardProgramFile(int model);

// ---- S-records ----
enum class SRecordError {
  kOk = 0,
  kCannotOpen = -1,
  kSyntax = -2,     // not an S-record line, or a character that is not a hex digit
  kLength = -3,     // byte count that disagrees with the line, or too small for its type
  kChecksum = -4,
  kAddress = -5,    // data not contiguous with the previous record, or past 0xFFFF
  kTooLarge = -6,   // more data than the buffer holds, or a file above 1 MiB
};
const char* SRecordErrorText(SRecordError e);

struct SRecordResult {
  int bytes = 0;  // data bytes stored (S1 records, in file order)
  SRecordError error = SRecordError::kOk;
  int line = 0;   // line of the error (1-based), 0 when none
  bool ok() const { return error == SRecordError::kOk; }
};

// Reads a board program file of S-records into `buffer` (`capacity` bytes). Every record's
// length, address and checksum are checked; on any error nothing is to be loaded.
SRecordResult ReadSRecord(const std::string& path, uint8_t* buffer, std::size_t capacity);
// The same over text already in memory.
SRecordResult ParseSRecords(const std::string& text, uint8_t* buffer, std::size_t capacity);

// Reads the model's program file from `folder` and sends it with kIoLoadProgram. False with a
// reason when the model has no program, the file is bad or empty, or the board refuses.
bool LoadBoardProgram(BoardDevice& board, int model, const std::string& folder, std::string* error);

}  // namespace dra::devices::fg
