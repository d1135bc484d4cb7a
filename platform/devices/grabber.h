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
  // Requests of the component library's driver component.
  kIoCaptureDone = kIoIncrCaptureOk,  // 4-byte buffer number in, nothing out
  kIoCameraRecord = 0x2221C0,
  kIoSpecialRecord = 0x2221C4,
  kIoCaptureRecord = 0x2221C8,
  kIoTtlOutput = kIoSwtp,  // 4-byte TTL record 0x20080000 + on
  kIoReadFlash = 0x222800,
  kIoWriteFlash = 0x222840,
};

// Event messages of a board.
enum : uint32_t {
  kEventQueueCapture = 0x3402,  // lParam: buffer number 1..3
  kEventVSync = 0x3404,         // lParam: video present
  kEventEnd = 0x3406,           // no more events
};

constexpr std::size_t kCameraRecordBytes = 6;
constexpr std::size_t kSpecialRecordBytes = 24;
constexpr std::size_t kCaptureRecordBytes = 106;
constexpr std::size_t kBufferAddressBytes = 200;  // the library's view: four entries of 50
constexpr std::size_t kCaptureInfoBytes = 60;     // a capture buffer's information record

constexpr std::size_t kMaxBoards = 10;
constexpr std::size_t kProgramBytes = 6000;  // largest board program

#pragma pack(push, 1)
// In and out of kIoIdentify. In: the window that receives the board's events. Out: what the
// board tells about itself (the reason bits only when no board answers, model 0).
struct IdentifyRecord {
  uint32_t window;
  uint8_t driver0[4];
  uint8_t reason;
  uint8_t driver1;
  uint16_t driverVersion;  // major in the high byte
  uint8_t driver2[2];
  uint16_t model;
  uint16_t version;
  uint16_t serial;
  uint16_t cameraGain1;
  uint16_t cameraGain4;
  uint8_t options[4];
  uint16_t cameraBlack;
  uint16_t gainTable[8];
  uint8_t driver3[10];
};
static_assert(sizeof(IdentifyRecord) == 56);
static_assert(offsetof(IdentifyRecord, model) == 14 && offsetof(IdentifyRecord, serial) == 18);
static_assert(offsetof(IdentifyRecord, reason) == 8 && offsetof(IdentifyRecord, driverVersion) == 10);
static_assert(offsetof(IdentifyRecord, cameraBlack) == 28 && offsetof(IdentifyRecord, gainTable) == 30);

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
  // Waits are possible again after CancelWait (a new event thread on the same board).
  virtual void ClearCancel() {}
  // The bytes behind a buffer token of kIoGetBuffers, in this program; null when the token
  // does not name `bytes` bytes of the board's buffers.
  virtual uint8_t* BufferAt(uint32_t /*token*/, std::size_t /*bytes*/) { return nullptr; }
};

// A board's character device.
class DriverBoard final : public BoardDevice {
 public:
  static std::unique_ptr<DriverBoard> Open(const std::string& path, std::string* error);
  ~DriverBoard() override;
  bool Control(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size) override;
  WaitResult WaitEvent(EventRecord* event, int timeout_ms) override;
  void CancelWait() override;
  void ClearCancel() override;
  // Maps `bytes` of the device at offset `token` (the driver's tokens are mapping offsets).
  uint8_t* BufferAt(uint32_t token, std::size_t bytes) override;

 private:
  DriverBoard(int fd, int cancel_fd) : fd_(fd), cancel_fd_(cancel_fd) {}
  int fd_;
  int cancel_fd_;
  std::mutex map_mu_;
  struct Mapping {
    uint32_t token;
    std::size_t bytes;
    void* at;
  };
  std::vector<Mapping> maps_;
};

// What a simulated board reports in its identify record.
struct SimulatedBoardConfig {
  uint16_t model = 0;
  uint16_t serial = 0;
  uint8_t reason = 0;  // reason bits, reported when model is 0
  uint16_t driverVersion = 0x0407;
  uint16_t version = 1;
  uint16_t cameraGain1 = 10;
  uint16_t cameraGain4 = 70;
  uint8_t options[4] = {0, 0, 0, 0};
  uint16_t cameraBlack = 8192;
  uint16_t gainTable[8] = {100, 200, 300, 400, 500, 600, 0, 0};
  // Time between two frames of a run, and from its start to its first frame; 0 delivers as
  // fast as buffers come back.
  int frameIntervalMs = 40;
  // >= 0: the camera sees no beam and every frame is flat at the level the selected input's
  // black level gives: black - darkBlack on older boards, darkBlack - black on 7xx boards (their
  // black register works the other way), clamped to the samples' range.
  int darkBlack = -1;
  // Added to the centre pixel of a dark frame (a beam that is not blocked).
  int spot = 0;
  // A request code the board refuses (Control answers false and does nothing); 0 refuses none.
  uint32_t refuse = 0;
};

// Answers every request: identify gives its configuration, kIoGetTicks milliseconds since
// construction, other out records are zeroed. Events come from PushEvent and from the frame
// source: a run (kIoSetRunStop with run 1) reports video present (kEventVSync, lParam 1) and
// then, for each kIoCaptureDone of the run (the host's capture-ok: it frees the buffer it names
// and asks for one frame), fills a free one of its three capture buffers with Sample() and
// reports it (kEventQueueCapture, lParam = buffer number). So every frame is made with the
// settings the host had given when it asked for it; a new run starts with every buffer free.
// A frame reported just before a run stops may still reach the host after the next run starts:
// each run begins with kEventVSync, and capture events before it belong to an earlier run. Buffer
// rows are top first; 8-bit samples on model 300, 16-bit on the others. Events go to the window
// named in the last identify request.
class SimulatedBoard final : public BoardDevice {
 public:
  static constexpr std::size_t kBufferBytes = 2048u * 2048u * 2u;  // largest capture
  struct Request {
    uint32_t code;
    std::vector<uint8_t> in;
  };

  SimulatedBoard(uint16_t model, uint16_t serial);
  explicit SimulatedBoard(const SimulatedBoardConfig& config);
  ~SimulatedBoard() override;
  bool Control(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size) override;
  WaitResult WaitEvent(EventRecord* event, int timeout_ms) override;
  void CancelWait() override;
  void ClearCancel() override;
  uint8_t* BufferAt(uint32_t token, std::size_t bytes) override;

  void PushEvent(const EventRecord& event);
  // Codes of the requests received, in order, and the requests with their in bytes.
  std::vector<uint32_t> Requests() const;
  std::vector<Request> Log() const;
  // Bytes of the last board program loaded.
  std::vector<uint8_t> Program() const;
  // Frames filled so far.
  uint32_t FramesFilled() const;

  // Sample of pixel (x, y) of frame `frame` (0 the first of the board), for a depth of `bits`.
  static int Sample(uint32_t frame, int x, int y, int bits) {
    const uint32_t v = static_cast<uint32_t>(x) + 3u * static_cast<uint32_t>(y) + 5u * frame;
    return static_cast<int>(v & ((1u << bits) - 1u));
  }
  // Tokens of buffer i (1..3) and its information record in the kIoGetBuffers record.
  static uint32_t BufferToken(int i) { return static_cast<uint32_t>(i) << 16; }
  static uint32_t HeaderToken(int i) { return (static_cast<uint32_t>(i) << 16) | 0x8000u; }

 private:
  bool ProduceLocked(EventRecord* event);
  const SimulatedBoardConfig config_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<EventRecord> events_;
  std::vector<Request> log_;
  std::vector<uint8_t> program_;
  bool cancelled_ = false;
  uint64_t start_ms_ = 0;
  uint32_t window_ = 0;
  uint8_t flash_[256] = {};
  uint8_t camera_[kCameraRecordBytes] = {};
  uint8_t capture_[kCaptureRecordBytes] = {};
  // Frame source.
  uint8_t* buffers_[3] = {};
  uint8_t headers_[3][kCaptureInfoBytes] = {};
  bool free_[3] = {true, true, true};
  bool running_ = false;
  bool useTriggerCount_ = false;
  uint32_t triggerCount_ = 0;
  uint32_t runFrames_ = 0;
  uint32_t frames_ = 0;
  int credits_ = 0;  // frames the host has asked for and not yet been given
  int last_ = 2;
  uint64_t nextDue_ = 0;
};

struct BoardInfo {
  std::string path;
  uint16_t model = 0;
  uint16_t serial = 0;
  std::string name;  // display name
};

// Display name of a board as DRA-USB lists it: "DRA-%dPC   #%d" of model and serial number.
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
