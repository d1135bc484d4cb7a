#include "complib/capture/framefile.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "complib/capture/textvalue.h"
#include "platform/base/errors.h"
#include "platform/base/files.h"
#include "platform/profile/profile.h"

namespace complib::capture {

namespace {

constexpr char kHeader[] = "Header";

// Up to `maxDigits` digits after optional blanks and sign; false when there is no digit.
bool ScanInt(std::string_view& s, int maxDigits, int32_t& out) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int digits = 0;
  int64_t v = 0;
  while (!s.empty() && digits < maxDigits && std::isdigit(static_cast<unsigned char>(s.front()))) {
    if (v < 1000000000) v = v * 10 + (s.front() - '0');
    s.remove_prefix(1);
    ++digits;
  }
  if (digits == 0) return false;
  out = static_cast<int32_t>(negative ? -v : v);
  return true;
}

// ---- Tags ----------------------------------------------------------------------------------

struct BinaryTag {
  char letter = 0;
  int major = -1;
  int minor = -1;
};

// Reads "<letter><int>.<int>" as the C scanf forms "%c%d.%d" (or "%*c%d.%d") do: blanks before
// each number are skipped and a number may have a sign. Numbers that do not parse stay -1.
BinaryTag ParseBinaryTag(const uint8_t* bytes, std::size_t size) {
  BinaryTag t;
  std::string_view s(reinterpret_cast<const char*>(bytes), size);
  s = s.substr(0, s.find('\0'));
  if (s.empty()) return t;
  t.letter = s.front();
  s.remove_prefix(1);
  auto number = [&](int& out) {
    int32_t v = 0;
    if (!ScanInt(s, 9, v)) return false;
    out = v;
    return true;
  };
  if (!number(t.major)) return t;
  if (s.empty() || s.front() != '.') return t;
  s.remove_prefix(1);
  number(t.minor);
  return t;
}

bool Is(const BinaryTag& t, char letter, int major, int minor) {
  return t.letter == letter && t.major == major && t.minor == minor;
}

std::string VersionKey(const dra::IniDocument& ini) {
  return ini.Get(kHeader, "Version").value_or("");
}

// ---- Little-endian fields ------------------------------------------------------------------

template <class V>
V Field(const uint8_t* rec, std::size_t offset) {
  V v;
  std::memcpy(&v, rec + offset, sizeof v);
  return v;
}

template <class V>
void PutField(uint8_t* rec, std::size_t offset, V v) {
  std::memcpy(rec + offset, &v, sizeof v);
}

// ---- INI values ----------------------------------------------------------------------------

int32_t IniInt(const dra::IniDocument& ini, std::string_view section, std::string_view key) {
  const auto v = ini.Get(section, key);
  return v ? ParseInteger(*v).value_or(0) : 0;
}

double IniReal(const dra::IniDocument& ini, std::string_view section, std::string_view key) {
  const auto v = ini.Get(section, key);
  return v ? ParseReal(*v).value_or(0.0) : 0.0;
}

bool ScanLiteral(std::string_view& s, std::string_view allowed) {
  if (s.empty() || allowed.find(s.front()) == std::string_view::npos) return false;
  s.remove_prefix(1);
  return true;
}

// The stream position of every read in one place, with the reasons for a short file.
std::vector<uint8_t> ReadSlot(TFrameStream& s, std::size_t n) {
  std::vector<uint8_t> slot(n);
  s.ReadExact(slot.data(), n);
  return slot;
}

dra::IniDocument ParseSlot(const std::vector<uint8_t>& slot) {
  return dra::IniDocument::Parse(slot.data(), slot.size());
}

}  // namespace

// ---- Layouts ---------------------------------------------------------------------------------

FrameLayout LayoutOfType(int type) {
  switch (type) {
    case 1: case 2: case 3: case 5: case 6: case 7: case 8: return {0, 2048, 2};
    case 4: case 9: return {0, 16384, 2};
    case 10: case 12: return {16384, 2096, 2};
    case 11: case 13: return {16384, 16384, 2};
    case 14: return {kSetupBlockSize, static_cast<int64_t>(kIniSlotSize), 4};
    default: return {};
  }
}

const char* VersionOfType(int type) {
  static const char* const kTags[kFrameFileTypes] = {
      "", "m2.90", "m3.00", "m3.01", "m4.00", "v0.80", "v1.00", "v2.00",
      "v2.50", "v4.00", "y2.90", "y2.90", "h2.90", "h2.90", "f3.00"};
  return type >= 0 && type < kFrameFileTypes ? kTags[type] : "";
}

void ThrowOpenError(const std::string& fileName, int err) {
  throw EFOpenError("Cannot open file \"" + fileName + "\". " +
                    dra::ErrorText(dra::WinErrorForPath(err, fileName)));
}

// ---- Stream ----------------------------------------------------------------------------------

TFrameStream::TFrameStream(const std::string& fileName) {
  // Only a regular file: a FIFO put in a file's place cannot stall the open.
  long long size = 0;
  if (const int err = dra::OpenRegularFile(fileName, fd_, &size); err != 0) ThrowOpenError(fileName, err);
  size_ = size;
}

TFrameStream::~TFrameStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t TFrameStream::Read(void* buffer, std::size_t n) {
  std::size_t done = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (done < n && pos_ >= 0) {
    const ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(pos_));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw EStreamError("Stream read error");
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
    pos_ += r;
  }
  return done;
}

void TFrameStream::ReadExact(void* buffer, std::size_t n) {
  if (Read(buffer, n) != n) throw EStreamError("Stream read error");
}

void TFrameStream::ReadZeroFilled(void* buffer, std::size_t n) {
  const std::size_t got = Read(buffer, n);
  std::memset(static_cast<uint8_t*>(buffer) + got, 0, n - got);
  pos_ += static_cast<int64_t>(n - got);
}

namespace {

// lseek's SEEK_DATA or SEEK_HOLE from `from` within a file of `size` bytes, as NextData and
// NextHole answer.
int64_t SeekRegion(int fd, int64_t size, int64_t from, int whence) {
  if (from >= size) return from;
  const off_t at = ::lseek(fd, static_cast<off_t>(from), whence);
  if (at >= 0) return std::min<int64_t>(at, size);
  return errno == ENXIO ? size : from;
}

}  // namespace

int64_t TFrameStream::NextData(int64_t from) const { return SeekRegion(fd_, size_, from, SEEK_DATA); }

int64_t TFrameStream::NextHole(int64_t from) const { return SeekRegion(fd_, size_, from, SEEK_HOLE); }

// ---- Detection -------------------------------------------------------------------------------

int DetectFrameFileType(const std::string& fileName) {
  std::optional<TFrameStream> file;
  try {
    file.emplace(fileName);
  } catch (const std::exception&) {
    return 0;
  }
  std::vector<uint8_t> m(1770), v(1499), y(kHeaderImageSize);
  std::string tagA, tagB, tagC;
  try {
    file->Seek(0);
    file->ReadZeroFilled(m.data(), m.size());
    file->Seek(0);
    file->ReadZeroFilled(v.data(), v.size());
    file->Seek(16384);
    file->ReadZeroFilled(y.data(), y.size());
    // The INI tags, each only when the one before could be taken.
    file->Seek(16384);
    tagA = VersionKey(ParseSlot(ReadSlot(*file, 16384)));
    file->Seek(65536);
    tagB = VersionKey(ParseSlot(ReadSlot(*file, 65536)));
    // The file itself read as INI text: its start, up to the first zero byte.
    std::vector<uint8_t> start(static_cast<std::size_t>(std::min<int64_t>(file->Size(), 65536)));
    file->Seek(0);
    file->ReadExact(start.data(), start.size());
    tagC = VersionKey(ParseSlot(start));
  } catch (const std::exception&) {
    // The tags found so far decide.
  }

  if (!tagB.empty()) return tagB == "f3.00" ? 14 : tagB == "m4.00" ? 4 : 0;
  if (!tagA.empty()) return tagA == "y2.90" ? 11 : tagA == "h2.90" ? 13 : 0;
  // The first frame's header image: a leading tag and a second one at its end ("%*c%d.%d").
  const BinaryTag lead = ParseBinaryTag(y.data(), 16);
  if (Is(lead, 'y', 2, 90) || Is(lead, 'h', 2, 90)) {
    const BinaryTag trail = ParseBinaryTag(y.data() + image::kEndVersion, kVersionSize + 4);
    if (trail.major == 2 && trail.minor == 90) return lead.letter == 'y' ? 10 : 12;
    return 0;
  }
  if (!tagC.empty() && tagC.front() == 'm') return tagC == "m4.00" ? 4 : 0;
  const BinaryTag mTag = ParseBinaryTag(m.data(), 16);
  if (Is(mTag, 'm', 2, 90)) return 1;
  if (Is(mTag, 'm', 3, 0)) return 2;
  if (Is(mTag, 'm', 3, 1)) return 3;
  if (!tagC.empty() && tagC.front() == 'v') return tagC == "v4.00" ? 9 : 0;
  const BinaryTag vTag = ParseBinaryTag(v.data(), 16);
  if (Is(vTag, 'v', 0, 80)) return 5;
  if (Is(vTag, 'v', 1, 0)) return 6;
  if (Is(vTag, 'v', 2, 0)) return 7;
  if (Is(vTag, 'v', 2, 50)) return 8;
  return 0;
}

// ---- Counting --------------------------------------------------------------------------------

int64_t FrameStride(int type, const VCLHeader& h) {
  const bool valid = type == kTypeF300 ? FrameGeometryValid(h.Height, h.Width)
                                       : h.Height >= 0 && h.Width >= 0 &&
                                             int64_t{h.Height} * h.Width <= kMaxFramePixels;
  if (!valid) throw EFrameError(kErrFileType, "");
  const FrameLayout layout = LayoutOfType(type);
  return layout.headerSize + layout.pixelBytes * int64_t{h.Height} * h.Width;
}

bool ReadFirstHeader(const std::string& fileName, int type, VCLHeader& header) {
  TFrameStream file(fileName);
  const int64_t first = LayoutOfType(type).firstFrame;
  if (type <= 0 || first >= file.Size()) return false;
  file.Seek(first);
  ReadFrameHeader(file, static_cast<uint8_t>(type), &header);
  return true;
}

int CountFileFrames(const std::string& fileName) {
  const int type = DetectFrameFileType(fileName);
  if (type == 0) return 0;
  TFrameStream file(fileName);
  const int64_t size = file.Size();
  int64_t p = LayoutOfType(type).firstFrame;
  VCLHeader h;
  int64_t count = 0;
  int64_t dataEnd = p;  // [p, dataEnd) is known to hold no hole
  while (p < size) {
    file.Seek(p);
    ReadFrameHeader(file, static_cast<uint8_t>(type), &h);
    const int64_t stride = FrameStride(type, h);
    // Every frame of type 14 has the first one's size; only whole frames count.
    if (type == kTypeF300) {
      count = (size - p) / stride;
      break;
    }
    // A header that lies in a hole of a sparse file reads as zeros, and so does every later
    // one of the hole: they are counted at once, not read one by one. Where the file is asked
    // for its holes, it is asked once per region, not once per header.
    if (stride > 0 && p >= dataEnd) {
      const int64_t data = file.NextData(p);
      const int64_t same = data > p ? (data - p) / stride : 0;
      if (same > 1) {
        count += same;
        p += same * stride;
        continue;
      }
      if (data == p) dataEnd = file.NextHole(p);
    }
    ++count;
    p += stride;
  }
  return count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
}

// ---- Header readers --------------------------------------------------------------------------

void ReadFrameHeader(TFrameStream& stream, uint8_t type, VCLHeader* header) {
  *header = VCLHeader{};
  const int64_t start = stream.Position();
  std::vector<uint8_t> record(kBinaryRecordSize);
  switch (type) {
    case 1: case 2: case 3:
    case 5: case 6: case 7: case 8: {
      stream.ReadZeroFilled(record.data(), 2048);
      static const BinaryLayout kLayouts[] = {
          BinaryLayout::kM290, BinaryLayout::kM290, BinaryLayout::kM300, BinaryLayout::kM301,
          BinaryLayout::kM290, BinaryLayout::kV080, BinaryLayout::kV100, BinaryLayout::kV200,
          BinaryLayout::kV250};
      ConvertBinaryHeader(header, kLayouts[type], record.data());
      break;
    }
    case 9:
      ConvertOldIniHeader(record.data(), ParseSlot(ReadSlot(stream, 16384)));
      ConvertBinaryHeader(header, BinaryLayout::kV250, record.data());
      break;
    case 10: case 12:
      stream.ReadZeroFilled(record.data(), kHeaderImageSize);
      HeaderFromImage(*header, record.data());
      break;
    case 11: case 13:
      ReadIniFrameHeader(header, ParseSlot(ReadSlot(stream, 16384)));
      break;
    case 14:
      ReadIniFrameHeader(header, ParseSlot(ReadSlot(stream, kIniSlotSize)));
      break;
    default:
      break;
  }
  const int64_t slot = LayoutOfType(type).headerSize;
  stream.Seek(start + slot);
}

void ReadIniFrameHeader(VCLHeader* h, const dra::IniDocument& ini) {
  const auto I = [&](std::string_view key) { return IniInt(ini, kHeader, key); };
  const auto R = [&](std::string_view key) { return IniReal(ini, kHeader, key); };

  const auto dt = ini.Get(kHeader, "DateTime");
  h->DateTime = dt ? ParseHeaderDateTime(*dt) : NowDateTime();
  h->Height = I("Height");
  h->Width = I("Width");
  h->PixelBits = I("PixelBits");
  h->CaptureResolution = I("CaptureResolution");
  h->Interlaced = I("Interlaced");
  h->PixelHScale = R("PixelHScale");
  h->PixelVScale = R("PixelVScale");

  auto& q = h->Results.Quant;
  q.FrameTotal.Pixel = R("FrameTotal");
  q.ApertureTotal.Pixel = R("ApertureTotal");
  q.ApertureFrac.Pixel = R("ApertureFrac");
  q.Peak.Pixel = R("Peak");
  q.Valley.Pixel = R("Valley");
  q.PeakLoc.X.Pixel = I("PeakLocX");
  q.PeakLoc.Y.Pixel = I("PeakLocY");
  q.Centroid.X.Pixel = R("CentroidX");
  q.Centroid.Y.Pixel = R("CentroidY");
  q.BeamWidth.X.Pixel = R("BeamWidthX");
  q.BeamWidth.Y.Pixel = R("BeamWidthY");
  q.Diameter.Pixel = R("Diameter");
  auto& m2 = h->Results.M2;
  m2.ZLocation.Pixel = I("ZLocation");
  m2.WheelA.Pixel = I("WheelA");
  m2.WheelB.Pixel = I("WheelB");
  m2.FilterA.Pixel = R("FilterA");
  m2.FilterB.Pixel = R("FilterB");
  m2.Filter.Pixel = R("Filter");
  auto& t = h->Results.Tophat;
  t.EffectivePower.Pixel = R("EffectivePower");
  t.FractionalPower.Pixel = R("FractionalPower");
  t.CrossSectionalArea.Pixel = R("CrossSectionalArea");
  t.EffectiveIrradiationArea.Pixel = R("EffectiveIrradiationArea");
  t.EffectiveAveragePower.Pixel = R("EffectiveAveragePower");
  t.FlatnessFactor.Pixel = R("FlatnessFactor");
  t.BeamUniformity.Pixel = R("BeamUniformity");
  t.PlateauUniformity.Pixel = R("PlateauUniformity");
  t.EdgeSteepness.Pixel = R("EdgeSteepness");
  t.Min.Pixel = R("Min");
  t.Max.Pixel = R("Max");
  h->Results.Divergence.X.Pixel = R("DivergenceX");
  h->Results.Divergence.Y.Pixel = R("DivergenceY");

  auto& f = h->MonitorFlags;
  f.FlagPass = I("FlagPass");
  f.FlagFail = I("FlagFail");
  f.FlagFrameTotal = I("FlagFrameTotal");
  f.FlagBeamWidthX = I("FlagBeamWidthX");
  f.FlagBeamWidthY = I("FlagBeamWidthY");
  f.FlagDivergenceX = I("FlagDivergenceX");
  f.FlagDivergenceY = I("FlagDivergenceY");
  f.FlagEffectiveArea = I("FlagEffectiveArea");
  h->Aperture.CenterXLoc = R("CenterXLoc");
  h->Aperture.CenterYLoc = R("CenterYLoc");
  h->Aperture.Major = R("Major");
  h->Aperture.Minor = R("Minor");

  // Notes: one key per line, up to the first missing or empty key; lines joined by CR LF.
  std::string notes;
  for (int i = 0;; ++i) {
    const auto line = ini.Get(kHeader, "Notes" + std::to_string(i));
    if (!line || line->empty()) break;
    if (i > 0) notes += "\r\n";
    notes += *line;
    if (notes.size() >= 1000) break;
  }
  h->SetNotes(std::string_view(notes).substr(0, 1000));

  h->Flags = I("Flags");
  h->AC = I("AC");
  h->RS = I("RS");
  h->Mean = R("Mean");
  h->Deviation = R("Deviation");
  h->Exclude = I("Exclude") != 0;
}

void ReadIniFrameHeader(VCLHeader* header, const std::string& iniFileName) {
  dra::IniDocument ini;
  dra::LoadIniFile(iniFileName, ini);
  ReadIniFrameHeader(header, ini);
}

// ---- Binary converters ---------------------------------------------------------------------

namespace {

// Where the fields every old binary layout holds lie. AC follows Flags at once; a layout without
// a capture resolution has 0 there (offset 0 always holds the version tag).
struct OldFields {
  bool narrow;  // int16 integers (v0.80) instead of int32
  std::size_t bits, hScale, vScale, width, height, resolution, flags;
};

// Indexed by BinaryLayout, kM290 .. kV250.
constexpr OldFields kOldFields[] = {
    {false, 593, 597, 605, 1187, 1191, 0, 1489},     // m2.90
    {false, 593, 597, 605, 1187, 1191, 0, 1542},     // m3.00
    {false, 593, 597, 605, 1187, 1191, 0, 1493},     // m3.01
    {true, 222, 224, 232, 578, 580, 582, 606},       // v0.80
    {false, 590, 594, 602, 1218, 1222, 1226, 1258},  // v1.00
    {false, 593, 597, 605, 1182, 1186, 1190, 1222},  // v2.00
    {false, 593, 597, 605, 1182, 1186, 1190, 1222},  // v2.50: v2.00 plus the date and time
};
constexpr const OldFields& kV250Fields = kOldFields[static_cast<int>(BinaryLayout::kV250)];

}  // namespace

void ConvertBinaryHeader(VCLHeader* h, BinaryLayout layout, const uint8_t* rec) {
  using L = BinaryLayout;
  if (layout == L::kImage) {
    HeaderFromImage(*h, rec);
    return;
  }
  const OldFields& f = kOldFields[static_cast<int>(layout)];
  const auto I = [&](std::size_t at) -> int32_t {
    return f.narrow ? Field<int16_t>(rec, at) : Field<int32_t>(rec, at);
  };
  h->PixelBits = I(f.bits);
  h->PixelHScale = Field<double>(rec, f.hScale);
  h->PixelVScale = Field<double>(rec, f.vScale);
  h->Width = I(f.width);
  h->Height = I(f.height);
  if (f.resolution != 0) h->CaptureResolution = I(f.resolution);
  h->Flags = I(f.flags) | kFlagHasData;
  h->AC = I(f.flags + (f.narrow ? 2 : 4));

  if (layout == L::kM290 || layout == L::kM300 || layout == L::kM301) {
    auto& q = h->Results.Quant;
    q.FrameTotal.Pixel = Field<double>(rec, 1389);
    q.ApertureTotal.Pixel = Field<double>(rec, 1397);
    q.ApertureFrac.Pixel = Field<double>(rec, 1405);
    q.Peak.Pixel = Field<double>(rec, 1413);
    q.Valley.Pixel = Field<double>(rec, 1421);
    q.PeakLoc.X.Pixel = Field<int32_t>(rec, 1429);
    q.PeakLoc.Y.Pixel = Field<int32_t>(rec, 1433);
    q.Centroid.X.Pixel = Field<double>(rec, 1437);
    q.Centroid.Y.Pixel = Field<double>(rec, 1445);
    q.BeamWidth.X.Pixel = Field<double>(rec, 1453);
    q.BeamWidth.Y.Pixel = Field<double>(rec, 1461);
    q.Diameter.Pixel = Field<double>(rec, 1469);
    h->Results.M2.ZLocation.Pixel = Field<int32_t>(rec, 1477);
    h->Results.M2.WheelA.Pixel = Field<int32_t>(rec, 1481);
    h->Results.M2.WheelB.Pixel = Field<int32_t>(rec, 1485);
  }
  if (layout == L::kV250) {
    DateTimeParts p;
    p.year = Field<int32_t>(rec, 8) & 0xFFFF;
    p.day = Field<int32_t>(rec, 12) & 0xFFFF;
    p.month = Field<int32_t>(rec, 16) & 0xFFFF;
    p.minute = rec[20];
    p.hour = rec[21];
    p.millisecond = rec[22] * 10;
    p.second = rec[23];
    h->DateTime = EncodeDateTime(p);
  }
}

void ConvertOldIniHeader(uint8_t* rec, const dra::IniDocument& ini) {
  std::memset(rec, 0, kV250RecordSize);
  if (const auto date = ini.Get(kHeader, "Date")) {
    // "%2d/%2d/%2d": month, day, year.
    std::string_view s = *date;
    int32_t month = 0, day = 0, year = 0;
    if (ScanInt(s, 2, month)) {
      PutField(rec, 16, month);
      if (ScanLiteral(s, "/") && ScanInt(s, 2, day)) {
        PutField(rec, 12, day);
        if (ScanLiteral(s, "/") && ScanInt(s, 2, year)) PutField(rec, 8, year);
      }
    }
  }
  if (const auto time = ini.Get(kHeader, "Time")) {
    // hours ":" minutes ":" seconds "." hundredths.
    std::string_view s = *time;
    int32_t v = 0;
    const std::size_t offsets[] = {21, 20, 23, 22};
    const char* separators[] = {":", ":", ".", ""};
    for (int i = 0; i < 4; ++i) {
      if (!ScanInt(s, 9, v)) break;
      rec[offsets[i]] = static_cast<uint8_t>(v);
      if (i < 3 && !ScanLiteral(s, separators[i])) break;
    }
  }
  const OldFields& f = kV250Fields;
  if (const auto size = ini.Get("Capture", "CaptureSize")) {
    std::string_view s = *size;
    int32_t w = 0, hgt = 0;
    if (ScanInt(s, 9, w)) {
      PutField(rec, f.width, w);
      if (ScanLiteral(s, ",") && ScanInt(s, 9, hgt)) PutField(rec, f.height, hgt);
    }
  }
  PutField(rec, f.bits, IniInt(ini, "Camera", "PixelBits"));
  PutField(rec, f.resolution, IniInt(ini, "Capture", "CaptureResolution"));
  PutField(rec, f.hScale, IniReal(ini, "Camera", "PixelHScale"));
  PutField(rec, f.vScale, IniReal(ini, "Camera", "PixelVScale"));
  PutField(rec, f.flags, IniInt(ini, kHeader, "Flags"));
  PutField(rec, f.flags + 4, IniInt(ini, kHeader, "AC"));
}

}  // namespace complib::capture
