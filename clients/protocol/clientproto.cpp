#include "clients/protocol/clientproto.h"

#include <cstdio>
#include <cstring>

#include "platform/base/civil.h"

namespace dra::client {

std::string FrameRecordName(int slot) {
  char name[32];
  std::snprintf(name, sizeof name, "DrausbData%.2d", slot);
  return name;
}

std::size_t FrameRecordBytes(std::int64_t w, std::int64_t h, std::int64_t bitmapBytes) {
  if (w < 0 || h < 0 || bitmapBytes < 0) return 0;
  // Frames and bitmaps are far below 2^31 a side; anything larger is refused by the caller's
  // comparison with the mapping, which this sum cannot wrap past.
  constexpr std::int64_t kSide = std::int64_t{1} << 31;
  if (w >= kSide || h >= kSide || bitmapBytes >= (std::int64_t{1} << 62)) return 0;
  const std::uint64_t pixels = 2 * static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  return static_cast<std::size_t>(kRecordHeaderBytes + pixels + kBitmapInfoBytes + kColorTableBytes +
                                  static_cast<std::uint64_t>(bitmapBytes) + kRecordTailBytes);
}

namespace {
constexpr std::int64_t kDaysTo1970 = -dra::DaysFromCivil(1601, 1, 1);  // 134,774
constexpr std::int64_t kMsPerDay = 86'400'000;
}  // namespace

DRAFileTime CalendarToFileTime(int year, int month, int day, int hour, int minute, int second,
                               int milliseconds) {
  if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59 || milliseconds < 0 || milliseconds > 999)
    return DRAFileTime{0, 0};
  if (day > dra::DaysInMonth(year, month)) return DRAFileTime{0, 0};
  const std::int64_t days = dra::DaysFromCivil(year, month, day) + kDaysTo1970;
  const std::int64_t ms =
      ((days * 24 + hour) * 60 + minute) * 60'000 + std::int64_t{second} * 1000 + milliseconds;
  const std::uint64_t ticks = static_cast<std::uint64_t>(ms) * 10'000;
  return DRAFileTime{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

bool FileTimeToCalendar(DRAFileTime t, DRASystemTime* out) {
  *out = DRASystemTime{};
  const std::uint64_t ticks = (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
  if (ticks >> 63) return false;
  const std::int64_t ms = static_cast<std::int64_t>(ticks / 10'000);
  const std::int64_t days = ms / kMsPerDay;
  std::int64_t rest = ms % kMsPerDay;
  int y = 0, m = 0, d = 0;
  dra::CivilFromDays(days - kDaysTo1970, y, m, d);
  out->Year = static_cast<std::uint16_t>(y);
  out->Month = static_cast<std::uint16_t>(m);
  out->Day = static_cast<std::uint16_t>(d);
  out->DayOfWeek = static_cast<std::uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  out->Hour = static_cast<std::uint16_t>(rest / 3'600'000);
  rest %= 3'600'000;
  out->Minute = static_cast<std::uint16_t>(rest / 60'000);
  rest %= 60'000;
  out->Second = static_cast<std::uint16_t>(rest / 1000);
  out->Milliseconds = static_cast<std::uint16_t>(rest % 1000);
  return true;
}

const char* RecordErrorText(RecordError e) {
  switch (e) {
    case RecordError::None: return "no error";
    case RecordError::TooSmall: return "record shorter than its header";
    case RecordError::BadGeometry: return "frame size in the record header is damaged";
    case RecordError::BadFraction: return "pixel fraction bits in the record header are damaged";
    case RecordError::BadBitmap: return "bitmap header in the record is damaged";
    case RecordError::PastEnd: return "record reaches past the end of its mapping";
    case RecordError::TooLarge: return "record is larger than the protocol's largest frame record";
  }
  return "unknown record error";
}

RecordError LocateRecordParts(const void* data, std::size_t size, RecordParts* out) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (!bytes || size < kRecordHeaderBytes) return RecordError::TooSmall;
  DRAFrameRecordHeader head;
  std::memcpy(&head, bytes, sizeof head);
  if (head.Width < 0 || head.Height < 0 || head.PixelBytes < 0) return RecordError::BadGeometry;
  const std::uint64_t pixelBytes = 2 * static_cast<std::uint64_t>(head.Width) * static_cast<std::uint64_t>(head.Height);
  if (pixelBytes != static_cast<std::uint64_t>(head.PixelBytes)) return RecordError::BadGeometry;
  if (head.PixelBitsFraction < 0 || head.PixelBitsFraction > 31) return RecordError::BadFraction;
  // A record is never larger than the protocol's record, whatever the mapping it lies in.
  const std::uint64_t dib = kRecordHeaderBytes + pixelBytes;
  if (dib + kBitmapInfoBytes + kColorTableBytes + kRecordTailBytes > kFrameRecordSize) return RecordError::TooLarge;
  if (dib + kBitmapInfoBytes > size) return RecordError::PastEnd;
  std::uint32_t biSize = 0, biSizeImage = 0;
  std::memcpy(&biSize, bytes + dib, sizeof biSize);
  std::memcpy(&biSizeImage, bytes + dib + kBitmapSizeImageOffset, sizeof biSizeImage);
  if (biSize != kBitmapInfoBytes) return RecordError::BadBitmap;
  const std::uint64_t dibBytes = kBitmapInfoBytes + kColorTableBytes + std::uint64_t{biSizeImage};
  if (dib + dibBytes + kRecordTailBytes > kFrameRecordSize) return RecordError::TooLarge;
  if (dib + dibBytes + kRecordTailBytes > size) return RecordError::PastEnd;
  RecordParts p;
  p.Header = head;
  p.Pixels = bytes + kRecordHeaderBytes;
  p.Dib = bytes + dib;
  p.DibBytes = static_cast<std::size_t>(dibBytes);
  p.Results = p.Dib + dibBytes;
  p.Statistics = p.Results + kResultsBytes;
  p.PassFail = p.Statistics + kStatisticsBytes;
  *out = p;
  return RecordError::None;
}

}  // namespace dra::client
