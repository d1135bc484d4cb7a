// The client protocol's shared layouts: the instance table "DRAUSBHandle" that lists the
// running DRA-USB instances, the frame record "DrausbData%.2d" that a subscribed client reads
// after every processed frame, and the numbers of the protocol's notices, commands and
// copy-data kinds. DRA-USB (the server) and the client programs both include this; it holds
// no engine object and no window, only bytes that cross between processes. Every layout is
// packed, little-endian and checked below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dra::client {

// ---- Names and sizes ---------------------------------------------------------------------
inline constexpr char kInstanceTableName[] = "DRAUSBHandle";
inline constexpr char kClientMessageName[] = "GetHalvickBuffers";
inline constexpr char kFrameWindowClass[] = "DRAPCFrame";
// Optional mapping that names the server's window class when no instance table exists.
inline constexpr char kWindowNameMapping[] = "DRAWindowName";
inline constexpr std::size_t kInstanceTableSize = 1024;
inline constexpr std::size_t kFrameRecordSize = 0x2410000;  // 37,814,272 bytes
inline constexpr std::uint32_t kAppTypeDRAUSB = 31;
inline constexpr int kFirstSlot = 1;
inline constexpr int kLastSlot = 31;
inline constexpr std::size_t kMaxConfigPath = 260;  // bytes of a path with its terminating zero

// "DrausbData%.2d" for a slot (0 when the instance holds none).
std::string FrameRecordName(int slot);

// ---- Codes of the registered message (wParam) -------------------------------------------
inline constexpr std::uint64_t NOTIFY_FRAME_READY = 0;  // also the subscription, client to server
inline constexpr std::uint64_t NOTIFY_FRAME_HOLD = 1;
inline constexpr std::uint64_t NOTIFY_OPERATION_COMPLETE = 2;
inline constexpr std::uint64_t NOTIFY_RUN_STATE = 3;
inline constexpr std::uint64_t NOTIFY_LOAD_CONFIG_RESULT = 4;

// Refusal codes of a configuration load (lParam of NOTIFY_LOAD_CONFIG_RESULT).
inline constexpr int kLoadRefusedRunning = 1;
inline constexpr int kLoadRefusedTooLong = 2;
inline constexpr int kLoadRefusedFailed = 3;

// ---- Client commands (message = wParam, lParam 0) ------------------------------------------
inline constexpr std::uint32_t CC_CLIENT_AUTOEXPOSURE = 0x14B0;
inline constexpr std::uint32_t CC_CLIENT_START = 0x14B1;
inline constexpr std::uint32_t CC_CLIENT_STOP = 0x14B2;
inline constexpr std::uint32_t CC_CLIENT_VELTRIM = 0x14B3;
inline constexpr std::uint32_t CC_CLIENT_RESET_STATISTICS = 0x14B4;
inline constexpr std::uint32_t CC_CLIENT_GET_ENERGY = 0x14B6;

// Every client command (0x14B5 is none): the one list the server dispatches by and its filter
// of what other programs may send lets through.
inline constexpr std::array<std::uint32_t, 6> kClientCommands = {
    CC_CLIENT_AUTOEXPOSURE, CC_CLIENT_START,           CC_CLIENT_STOP,
    CC_CLIENT_VELTRIM,      CC_CLIENT_RESET_STATISTICS, CC_CLIENT_GET_ENERGY};
constexpr bool IsClientCommand(std::uint32_t message) {
  for (const std::uint32_t command : kClientCommands)
    if (command == message) return true;
  return false;
}

// ---- WM_COPYDATA kinds (in wParam) ---------------------------------------------------------
inline constexpr std::uint64_t COPYDATA_LOAD_CONFIG = 0;
inline constexpr std::uint64_t COPYDATA_SET_ENERGY = 1;
inline constexpr std::uint64_t COPYDATA_ENERGY_REPLY = 5;

// ---- Instance table --------------------------------------------------------------------------
#pragma pack(push, 1)
struct DRAHandlesEntry {
  std::uint32_t Available;  // bit n: an instance holds slot n
  std::uint32_t InUse;      // bit n: a client has taken instance n
  std::uint32_t Reserved[2];
};
struct DRAAppEntry {
  std::uint32_t Handle;  // the instance's main frame window
  std::uint32_t AppType;
  std::uint32_t ModelNumber;
  std::uint32_t SerialNumber;
};
union DRAHandleInfoStruct {
  DRAHandlesEntry Handles;  // entry 0
  DRAAppEntry Apps;         // entries 1..31
};
struct DRAInstanceTable {
  DRAHandleInfoStruct Entries[32];
  std::uint8_t Reserved[512];
};
#pragma pack(pop)
static_assert(sizeof(DRAHandleInfoStruct) == 16);
static_assert(offsetof(DRAHandlesEntry, InUse) == 4);
static_assert(offsetof(DRAAppEntry, AppType) == 4);
static_assert(offsetof(DRAAppEntry, ModelNumber) == 8);
static_assert(offsetof(DRAAppEntry, SerialNumber) == 12);
static_assert(sizeof(DRAInstanceTable) == kInstanceTableSize);
// Word indexes of the table seen as uint32 words (for the atomic claims of platform/ipc).
inline constexpr std::size_t kAvailableWord = 0;
inline constexpr std::size_t kInUseWord = 1;
inline constexpr std::size_t EntryWord(int slot, int field) { return 4 * static_cast<std::size_t>(slot) + field; }

// ---- Frame record ------------------------------------------------------------------------------
#pragma pack(push, 1)
struct DRAFileTime {
  std::uint32_t dwLowDateTime;
  std::uint32_t dwHighDateTime;
};
struct DRAFrameRecordHeader {
  std::int32_t Width;
  std::int32_t Height;
  std::int32_t PixelBytes;
  std::int32_t PixelBits;
  std::int32_t PixelBitsFraction;
  double PixelHScale;
  double PixelVScale;
  DRAFileTime FrameTime;  // unaligned: byte 36
  double CursorX;
  double CursorY;
  double CursorZ;
  double CrosshairX;
  double CrosshairY;
  double CrosshairZ;
  double CursorDelta;
};
#pragma pack(pop)
static_assert(sizeof(DRAFileTime) == 8);
static_assert(offsetof(DRAFrameRecordHeader, PixelBits) == 12);
static_assert(offsetof(DRAFrameRecordHeader, PixelBitsFraction) == 16);
static_assert(offsetof(DRAFrameRecordHeader, PixelHScale) == 20);
static_assert(offsetof(DRAFrameRecordHeader, PixelVScale) == 28);
static_assert(offsetof(DRAFrameRecordHeader, FrameTime) == 36);
static_assert(offsetof(DRAFrameRecordHeader, CursorX) == 44);
static_assert(offsetof(DRAFrameRecordHeader, CrosshairX) == 68);
static_assert(offsetof(DRAFrameRecordHeader, CrosshairZ) == 84);
static_assert(offsetof(DRAFrameRecordHeader, CursorDelta) == 92);
static_assert(sizeof(DRAFrameRecordHeader) == 100);

inline constexpr std::size_t kRecordHeaderBytes = sizeof(DRAFrameRecordHeader);
inline constexpr std::size_t kBitmapInfoBytes = 40;
inline constexpr std::size_t kBitmapSizeImageOffset = 20;  // biSizeImage in the info header
inline constexpr std::size_t kColorTableBytes = 1024;

// The record's tail: results (int32 FrameNumber and 52 doubles), statistics (int32
// NumberFrames and one accumulator per result double) and pass/fail flags (int32 overall,
// one int32 per result double).
inline constexpr int kRecordResultDoubles = 52;
inline constexpr std::size_t kResultsBytes = 4 + 8 * kRecordResultDoubles;
inline constexpr std::size_t kStatisticsBytes = 2508;
inline constexpr std::size_t kPassFailBytes = 4 + 4 * kRecordResultDoubles;
inline constexpr std::size_t kRecordTailBytes = kResultsBytes + kStatisticsBytes + kPassFailBytes;
static_assert(kResultsBytes == 420 && kPassFailBytes == 212 && kRecordTailBytes == 3140);

// The accumulators of the statistics block in record order: extended sums (52 bytes: two
// 10-byte extended sums, Mean, Dev, Min, Max), one double (48 bytes: Sum, SumSqr, Mean, Dev,
// Min, Max) or an x and y pair (96 bytes).
enum class StatKind : std::uint8_t { Long, Single, Point };
inline constexpr std::size_t StatBytes(StatKind k) { return k == StatKind::Long ? 52 : k == StatKind::Single ? 48 : 96; }
inline constexpr std::size_t StatDoubles(StatKind k) { return k == StatKind::Point ? 2 : 1; }
inline constexpr std::size_t StatMeanOffset(StatKind k) { return k == StatKind::Long ? 20 : 16; }
inline constexpr std::array<StatKind, 46> kStatLayout = [] {
  using K = StatKind;
  return std::array<K, 46>{
      K::Long,   K::Long,   K::Single, K::Single, K::Single, K::Point,  K::Point,  K::Single,  // Quant
      K::Point,  K::Single,                                                                 // width, diameter
      K::Single, K::Single,                                                                 // Ellip
      K::Point,  K::Point,  K::Single, K::Single, K::Single,                                // Gauss Whole
      K::Single, K::Single, K::Single, K::Single, K::Single,                                // Gauss Major
      K::Single, K::Single, K::Single, K::Single, K::Single,                                // Gauss Minor
      K::Single, K::Single, K::Single, K::Single, K::Single,                                // Tophat Whole
      K::Single, K::Single, K::Single, K::Single, K::Single,                                // Tophat Major
      K::Single, K::Single, K::Single, K::Single, K::Single,                                // Tophat Minor
      K::Single, K::Single, K::Single,                                                      // Factor, areas
      K::Point};                                                                            // Divergence
}();
constexpr std::size_t StatLayoutBytes() {
  std::size_t n = 4;
  for (StatKind k : kStatLayout) n += StatBytes(k);
  return n;
}
constexpr std::size_t StatLayoutDoubles() {
  std::size_t n = 0;
  for (StatKind k : kStatLayout) n += StatDoubles(k);
  return n;
}
static_assert(StatLayoutBytes() == kStatisticsBytes);
static_assert(StatLayoutDoubles() == kRecordResultDoubles);

// Bytes of a record with a w x h frame and a bitmap of `bitmapBytes` pixel bytes; 0 when a size
// is negative or the total does not fit 64 bits.
std::size_t FrameRecordBytes(std::int64_t w, std::int64_t h, std::int64_t bitmapBytes);

// ---- Time stamps ----------------------------------------------------------------------------------
// The calendar time (no time-zone change) as a FILETIME: 100 ns units since 1601-01-01.
// Zero for a date or time that is not a valid calendar time.
DRAFileTime CalendarToFileTime(int year, int month, int day, int hour, int minute, int second,
                               int milliseconds);

// Calendar fields of a FILETIME, 16 bits each; DayOfWeek 0 is Sunday.
struct DRASystemTime {
  std::uint16_t Year = 0, Month = 0, DayOfWeek = 0, Day = 0, Hour = 0, Minute = 0, Second = 0,
                Milliseconds = 0;
};
// False (and all fields 0) for a time beyond the calendar's range (top bit set).
bool FileTimeToCalendar(DRAFileTime t, DRASystemTime* out);

// ---- Reading a record --------------------------------------------------------------------------
// Where the parts of a record lie, checked against the bytes that hold it.
struct RecordParts {
  DRAFrameRecordHeader Header{};
  const std::uint8_t* Pixels = nullptr;      // Height rows of Width int16 values
  const std::uint8_t* Dib = nullptr;         // info header, colour table, 8-bit pixels
  std::size_t DibBytes = 0;                  // 1064 + biSizeImage
  const std::uint8_t* Results = nullptr;     // kResultsBytes
  const std::uint8_t* Statistics = nullptr;  // kStatisticsBytes
  const std::uint8_t* PassFail = nullptr;    // kPassFailBytes
};

enum class RecordError { None, TooSmall, BadGeometry, BadFraction, BadBitmap, PastEnd, TooLarge };
const char* RecordErrorText(RecordError e);

// Locates the parts of the record in `size` bytes at `data`. Every offset is computed in 64
// bits and checked before anything is read: a damaged header (negative sizes, PixelBytes that
// is not 2 x Width x Height, a fraction outside 0..31, a bitmap size that would reach past
// the end, a record larger than kFrameRecordSize however large its mapping) gives an error and
// leaves *out alone.
RecordError LocateRecordParts(const void* data, std::size_t size, RecordParts* out);

}  // namespace dra::client
