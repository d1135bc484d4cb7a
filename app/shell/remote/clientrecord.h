// The shared layouts of the client protocol: the instance table "DRAUSBHandle" that lists the
// running DRA-USB instances, the frame record "DrausbData%.2d" that a subscribed client reads
// after every processed frame, and the numbers of the protocol's notices, commands and
// copy-data kinds. Client programs read these bytes, so every layout is packed, little-endian
// and checked below; nothing here depends on windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "app/dialogs/lib/dblgeom.h"
#include "app/engine/compute/results.h"
#include "app/engine/hub/pfproc.h"

namespace dra::client {

// ---- Names and sizes ---------------------------------------------------------------------
inline constexpr char kInstanceTableName[] = "DRAUSBHandle";
inline constexpr char kClientMessageName[] = "GetHalvickBuffers";
inline constexpr char kFrameWindowClass[] = "DRAPCFrame";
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
static_assert(sizeof(DRAPassFailFlagStruct) == 212);

inline constexpr std::size_t kRecordHeaderBytes = sizeof(DRAFrameRecordHeader);
inline constexpr std::size_t kBitmapInfoBytes = 40;
inline constexpr std::size_t kColorTableBytes = 1024;
// What follows the bitmap: results, statistics and pass/fail flags.
inline constexpr std::size_t kRecordTailBytes =
    sizeof(DRAResultsStruct) + sizeof(DRAStatisticsStruct) + sizeof(DRAPassFailFlagStruct);
static_assert(kRecordTailBytes == 3140);

// Bytes of a record with a w x h frame and a bitmap of `bitmapBytes` pixel bytes; 0 when a size
// is negative or the total does not fit 64 bits.
std::size_t FrameRecordBytes(std::int64_t w, std::int64_t h, std::int64_t bitmapBytes);

// The calendar time (no time-zone change) as a FILETIME: 100 ns units since 1601-01-01.
// Zero for a date or time that is not a valid calendar time.
DRAFileTime CalendarToFileTime(int year, int month, int day, int hour, int minute, int second,
                               int milliseconds);

// How results and statistics are turned into the user's units for the record.
struct TRecordUnits {
  int Resolution = 0;       // r: a frame pixel spans 2^r sensor pixels
  double H = 1, V = 1;      // the camera's pixel scales
  double RotationDeg = 0;   // ellipse rotation of the latest results
  bool Energy = false;      // a beam energy is set
  double EnergyConv = 1, DensityConv = 1;
  // A point in frame pixels to origin coordinates (before the pixel scales).
  std::function<TDblPoint(TDblPoint)> ToOrigin;
};

DRAResultsStruct ConvertResults(const DRAResultsStruct& r, const TRecordUnits& u);
DRAStatisticsStruct ConvertStatistics(const DRAStatisticsStruct& s, const TRecordUnits& u);

}  // namespace dra::client
