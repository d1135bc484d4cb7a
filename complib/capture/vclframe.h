// The component library's frame: a header (VCLHeader, with the frame's results in
// ResultsStruct) and Height x Width signed 32-bit pixels, and the library's frame error.
//
// The header's members follow the 2096-byte binary image that old frame files (types 10 and
// 12) hold; kImage* below give each member's byte offset in that image. In memory the texts
// are std::string and the record is an ordinary struct: copying a header copies every member,
// texts by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace complib::capture {

// ---- Result records ------------------------------------------------------------------------

// One result: the value computed on the pixels, its world-unit conversion and the display text
// of the world value ("---" when the value is not valid).
struct doubleStruct {
  double Pixel = 0;
  double World = 0;
  std::string Text;
};

// An integer result; the second int is only carried along.
struct intStruct {
  int32_t Pixel = 0;
  int32_t World = 0;
  std::string Text;
};

struct TDblPointStruct {
  doubleStruct X;
  doubleStruct Y;
};

// Every result of one frame. The frame-file key of each Pixel value is noted beside it.
struct ResultsStruct {
  int32_t Reserved = 0;

  struct QuantStruct {
    doubleStruct FrameTotal;     // "FrameTotal"
    doubleStruct ApertureTotal;  // "ApertureTotal"
    doubleStruct ApertureFrac;   // "ApertureFrac"
    doubleStruct Peak;           // "Peak"
    TDblPointStruct PeakLoc;     // "PeakLocX", "PeakLocY"
    doubleStruct Valley;         // "Valley"
    TDblPointStruct ValleyLoc;
    TDblPointStruct Centroid;   // "CentroidX", "CentroidY"
    TDblPointStruct BeamWidth;  // "BeamWidthX", "BeamWidthY"
    doubleStruct Diameter;      // "Diameter"
  } Quant;

  struct M2Struct {
    doubleStruct ZLocation;  // "ZLocation"
    intStruct WheelA;        // "WheelA"
    doubleStruct FilterA;    // "FilterA"
    intStruct WheelB;        // "WheelB"
    doubleStruct FilterB;    // "FilterB"
    doubleStruct Filter;     // "Filter"
  } M2;

  struct EllipStruct {
    bool Round = false;  // ellipticity at least 0.87
    doubleStruct Azimuth;
    doubleStruct Ellipticity;
    doubleStruct Eccentricity;
  } Ellip;

  struct GaussStruct {
    TDblPointStruct Centroid;
    TDblPointStruct Width;
    doubleStruct Height;
    doubleStruct Deviation;
    doubleStruct Correlation;
  } Gauss;

  struct TophatStruct {  // each under the key of its own name
    doubleStruct EffectivePower;
    doubleStruct FractionalPower;
    doubleStruct CrossSectionalArea;
    doubleStruct EffectiveIrradiationArea;
    doubleStruct EffectiveAveragePower;
    doubleStruct FlatnessFactor;
    doubleStruct BeamUniformity;
    doubleStruct PlateauUniformity;
    doubleStruct EdgeSteepness;
    doubleStruct Min;
    doubleStruct Max;
  } Tophat;

  TDblPointStruct Divergence;  // "DivergenceX", "DivergenceY"
  doubleStruct BloomTop;
  doubleStruct BloomBottom;
};

// Monitor pass/fail of a frame against the reference frame: FlagPass counts the tests passed,
// FlagFail is minus the number failed; each quantity flag is 1 pass, -1 fail, 0 not tested.
struct MonitorFlagsStruct {
  int32_t FlagPass = 0;
  int32_t FlagFail = 0;
  int32_t FlagFrameTotal = 0;
  int32_t FlagBeamWidthX = 0;
  int32_t FlagBeamWidthY = 0;
  int32_t FlagDivergenceX = 0;
  int32_t FlagDivergenceY = 0;
  int32_t FlagEffectiveArea = 0;
};

// The automatic aperture: Shape 0 ellipse, 1 rectangle.
struct ApertureStruct {
  int32_t Shape = 0;
  double CenterXLoc = 0;
  double CenterYLoc = 0;
  double Major = 0;
  double Minor = 0;
  double Rotation = 0;
};

// ---- Frame header --------------------------------------------------------------------------

inline constexpr char kFrameVersion[] = "f3.00";  // the version of every header we make

// Flags bits.
inline constexpr int32_t kFlagFocalPlane = 0x08;  // looked for by the M-squared fit
inline constexpr int32_t kFlagHasData = 0x10;     // the frame holds valid data
inline constexpr int32_t kFlagThermivo = 0x20;    // pyroelectric-camera console state

inline constexpr std::size_t kVersionSize = 8;
inline constexpr std::size_t kNotesSize = 1024;

struct VCLHeader {
  char Version[kVersionSize] = {};  // zero-terminated
  double DateTime = 0;              // days since 30 December 1899, fraction = time of day
  int32_t Height = 0;
  int32_t Width = 0;
  int32_t PixelBits = 0;  // its magnitude counts
  int32_t CaptureResolution = 0;
  double PixelHScale = 0;
  double PixelVScale = 0;
  int32_t Interlaced = 0;
  ResultsStruct Results;
  MonitorFlagsStruct MonitorFlags;
  ApertureStruct Aperture;
  char Notes[kNotesSize] = {};  // zero-terminated; lines separated by CR LF
  int32_t Flags = 0;
  int32_t AC = 0;  // Veltrim baseline applied (0 = none)
  int32_t RS = 0;
  double Mean = 0;
  double Deviation = 0;
  bool Exclude = false;      // left out of the M-squared fit
  int32_t FrameNumber = 0;   // index in the capture component's frame table
  int32_t CameraInput = 0;   // the frame grabber's camera input
  char EndVersion[kVersionSize] = {};  // second copy of the version tag

  std::string_view VersionText() const;
  std::string_view EndVersionText() const;
  std::string_view NotesText() const;
  void SetVersion(std::string_view v);     // cut to 7 characters
  void SetEndVersion(std::string_view v);  // cut to 7 characters
  void SetNotes(std::string_view notes);   // cut to 1023 characters
};

// Size and member offsets of the binary header image (file types 10 and 12).
inline constexpr std::size_t kHeaderImageSize = 2096;
namespace image {
inline constexpr std::size_t kVersion = 0, kDateTime = 8, kHeight = 16, kWidth = 20,
                             kPixelBits = 24, kCaptureResolution = 28, kPixelHScale = 32,
                             kPixelVScale = 40, kInterlaced = 48, kResults = 52,
                             kMonitorFlags = 941, kAperture = 973, kNotes = 1017, kFlags = 2044,
                             kAC = 2048, kRS = 2052, kMean = 2056, kDeviation = 2064,
                             kExclude = 2072, kFrameNumber = 2076, kCameraInput = 2080,
                             kEndVersion = 2084;
inline constexpr std::size_t kDoubleStructSize = 20, kIntStructSize = 12;
}  // namespace image

// Fills every member of `h` from a 2096-byte image; the result texts stay empty (their places
// in an image hold nothing usable). `h` is reset first.
void HeaderFromImage(VCLHeader& h, const uint8_t* image);

// ---- Errors ---------------------------------------------------------------------------------

// Error of frame storage and frame files; code() tells which:
inline constexpr int kErrFrameSize = 160;    // file frame size differs from the frames'
inline constexpr int kErrFileType = 161;     // file type not recognised, not accepted, or corrupt
inline constexpr int kErrPastEnd = 162;      // frame asked for lies beyond the end of the file
inline constexpr int kErrFrameCount = 164;   // the file's frame count does not suit the load
inline constexpr int kErrFrameIndex = 165;   // frame index outside the frames that exist

class EFrameError : public std::runtime_error {
 public:
  EFrameError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// The size message of code 160.
std::string FrameSizeMessage(int fileWidth, int fileHeight, int width, int height);

// Row access outside the frame.
class EAccessViolation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Largest frame the library takes from a file or builds (64 Mi pixels, 256 MiB).
inline constexpr int64_t kMaxFramePixels = int64_t{1} << 26;

// True for a geometry that can be stored: both sides above 0 and H x W within the limit.
inline bool FrameGeometryValid(int64_t height, int64_t width) {
  return height > 0 && width > 0 && height <= kMaxFramePixels && width <= kMaxFramePixels &&
         height * width <= kMaxFramePixels;
}

// ---- Frame ------------------------------------------------------------------------------------

// A header and Height x Width pixels of type T (the library uses T = int). A frame whose storage
// could not be had (no memory, or a geometry FrameGeometryValid refuses) exists without header
// and pixels: GetHeader() returns nullptr. New pixels read as 0.
template <class T>
class TVCLFrame {
 public:
  TVCLFrame(int height, int width) : Height(height), Width(width) {
    if (!FrameGeometryValid(height, width)) return;
    try {
      auto header = std::make_unique<VCLHeader>();
      T* pixels = static_cast<T*>(std::calloc(static_cast<std::size_t>(height) * width, sizeof(T)));
      if (!pixels) return;
      pixels_.reset(pixels);
      header->SetVersion(kFrameVersion);
      header->Height = height;
      header->Width = width;
      header_ = std::move(header);
    } catch (const std::bad_alloc&) {
      pixels_.reset();
    }
  }
  ~TVCLFrame() = default;
  TVCLFrame(const TVCLFrame&) = delete;
  TVCLFrame& operator=(const TVCLFrame&) = delete;

  VCLHeader* GetHeader() { return header_.get(); }
  const VCLHeader* GetHeader() const { return header_.get(); }
  T* GetData() { return header_ ? pixels_.get() : nullptr; }
  const T* GetData() const { return header_ ? pixels_.get() : nullptr; }

  // Row y of the header's geometry; EAccessViolation "Invalid y index" when y is outside the
  // header's rows or the row would lie outside the storage.
  T* GetRow(int y) {
    if (!header_ || y < 0 || y >= header_->Height || header_->Width < 0 ||
        (int64_t{y} + 1) * header_->Width > Capacity())
      throw EAccessViolation("Invalid y index");
    return pixels_.get() + static_cast<std::size_t>(y) * header_->Width;
  }

  // Copies every member of `h` into the frame's header. Height and Width of the object stay.
  void SetHeader(const VCLHeader& h) {
    if (header_) *header_ = h;
  }

  // Copies header Height x header Width pixels, never more than the storage holds.
  void SetData(const T* source) {
    const int64_t n = PixelCount();
    if (n > 0) std::memcpy(pixels_.get(), source, static_cast<std::size_t>(n) * sizeof(T));
  }

  // Pixels the header's geometry names, bounded by the storage (0 without storage).
  int64_t PixelCount() const {
    if (!header_ || header_->Height <= 0 || header_->Width <= 0) return 0;
    const int64_t n = int64_t{header_->Height} * header_->Width;
    return n < Capacity() ? n : Capacity();
  }
  // Pixels the storage holds.
  int64_t Capacity() const { return header_ ? int64_t{Height} * Width : 0; }

  const int Height;  // as given to the constructor
  const int Width;

 private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  std::unique_ptr<VCLHeader> header_;
  std::unique_ptr<T, Free> pixels_;
};

}  // namespace complib::capture
