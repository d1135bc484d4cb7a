// Frame data files of every known version: recognising a file's type, counting its frames and
// reading one frame header of any type into a VCLHeader.
//
// Types (DetectFrameFileType): 0 not recognised; 1-3 "m2.90", "m3.00", "m3.01" and 5-8 "v0.80",
// "v1.00", "v2.00", "v2.50" (binary 2048-byte headers, 16-bit pixels, first frame at 0);
// 4 "m4.00" and 9 "v4.00" (INI headers of 16,384 bytes, 16-bit pixels, first frame at 0);
// 10 and 12 "y2.90" and "h2.90" with 2096-byte header images, 11 and 13 the same tags with INI
// headers of 16,384 bytes (all four 16-bit, first frame at 16,384 behind a setup block);
// 14 "f3.00", the version written today: 65,536-byte setup block, then per frame a 65,536-byte
// INI header slot and Height x Width int32 pixels.
//
// INI header slots are parsed in memory straight from the file's bytes (up to the first zero
// byte); no temporary files are involved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "complib/capture/vclframe.h"

namespace dra {
class IniDocument;
}

namespace complib::capture {

inline constexpr int kFrameFileTypes = 15;  // 0..14
inline constexpr int kTypeF300 = 14;
inline constexpr int64_t kSetupBlockSize = 65536;  // of type 14
inline constexpr std::size_t kIniSlotSize = 65536;  // header slot of type 14

// Where frames lie in a file of one type (type 0 has no frames: all zero).
struct FrameLayout {
  int64_t firstFrame = 0;  // offset of the first frame's header
  int64_t headerSize = 0;  // one frame's header slot
  int pixelBytes = 0;      // 2 (int16) or 4 (int32)
};
FrameLayout LayoutOfType(int type);
// The version tag of a type ("f3.00"), "" for 0 or an unknown type.
const char* VersionOfType(int type);

// Read error of a frame file (a header slot or record that runs past the end of the file) and
// write error. `error()` is the system's errno when a system call failed (EFBIG or ENOSPC for a
// full disk), 0 otherwise.
class EStreamError : public std::runtime_error {
 public:
  explicit EStreamError(const std::string& what, int error = 0) : std::runtime_error(what), error_(error) {}
  int error() const { return error_; }

 private:
  int error_ = 0;
};
// A file that cannot be opened: "Cannot open file "NAME". <reason>".
class EFOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raises EFOpenError for a file that could not be opened with errno `err`.
[[noreturn]] void ThrowOpenError(const std::string& fileName, int err);

// A frame file open for reading (regular files only; no FIFO or device is ever waited on).
class TFrameStream {
 public:
  // Raises EFOpenError when the file cannot be opened or is not a regular file.
  explicit TFrameStream(const std::string& fileName);
  ~TFrameStream();
  TFrameStream(const TFrameStream&) = delete;
  TFrameStream& operator=(const TFrameStream&) = delete;

  int64_t Size() const { return size_; }
  int64_t Position() const { return pos_; }
  void Seek(int64_t pos) { pos_ = pos; }
  // Reads up to n bytes at the position and moves past them; returns the bytes read (fewer at
  // the end of the file). Raises EStreamError on an error of the file system.
  std::size_t Read(void* buffer, std::size_t n);
  // Reads exactly n bytes; EStreamError "Stream read error" when the file ends before.
  void ReadExact(void* buffer, std::size_t n);
  // Reads n bytes, zero-filling what lies beyond the end of the file.
  void ReadZeroFilled(void* buffer, std::size_t n);
  // The offset of the first byte at or after `from` that is not in a hole of a sparse file
  // (the file's size when only holes follow; `from` when the file system cannot tell).
  int64_t NextData(int64_t from) const;
  // The offset of the first byte at or after `from` that is in a hole (the file's size when
  // none follows before the end; `from` when the file system cannot tell).
  int64_t NextHole(int64_t from) const;

 private:
  int fd_ = -1;
  int64_t size_ = 0;
  int64_t pos_ = 0;
};

// Type 0..14 of a file. Never raises: a file that cannot be read is 0, and a failure while
// reading lets the tags found so far decide.
int DetectFrameFileType(const std::string& fileName);

// Distance from the header of a frame to the next frame's header, for a header `h` read from a
// file of the given type. Raises EFrameError 161 for a geometry the file cannot hold: for type 14
// one FrameGeometryValid refuses; for the other types a negative side or more than
// kMaxFramePixels pixels (a header without pixels takes its slot alone).
int64_t FrameStride(int type, const VCLHeader& h);

// Number of whole frames (type 14) or frame headers (other types) of a file; 0 for a missing
// file or type 0. Raises EFrameError 161 when a header names an impossible geometry, and the
// stream and date errors of ReadFrameHeader.
int CountFileFrames(const std::string& fileName);

// The first frame header of a file of the given type (the geometry a frame to load it into
// needs); false when the file ends before it. Raises what TFrameStream and ReadFrameHeader raise.
bool ReadFirstHeader(const std::string& fileName, int type, VCLHeader& header);

// Fills `header` (reset first) from the frame header of the given type at the stream's position
// and moves the stream past the header slot. The pixels are not read.
void ReadFrameHeader(TFrameStream& stream, uint8_t type, VCLHeader* header);

// Fills `header` from section Header of an INI text (it is not reset first); the file form
// reads a file of at most 64 MiB.
void ReadIniFrameHeader(VCLHeader* header, const dra::IniDocument& ini);
void ReadIniFrameHeader(VCLHeader* header, const std::string& iniFileName);

// The binary header layouts.
enum class BinaryLayout { kM290, kM300, kM301, kV080, kV100, kV200, kV250, kImage };
inline constexpr std::size_t kBinaryRecordSize = 2096;  // buffers handed in hold at least this
// Copies the fields a layout holds into `header` (every other member untouched); the old
// layouts (all but kImage) add bit 0x10 to Flags. Raises EConvertError for an invalid date or
// time in a "v2.50" record.
void ConvertBinaryHeader(VCLHeader* header, BinaryLayout layout, const uint8_t* record);

// Zero-fills the first 1499 bytes of a "v2.50" record and fills it from the keys of an old INI
// header (sections Header, Capture, Camera).
inline constexpr std::size_t kV250RecordSize = 1499;
void ConvertOldIniHeader(uint8_t* record, const dra::IniDocument& ini);

}  // namespace complib::capture
