#include "complib/capture/vclframe.h"

#include <bit>

namespace complib::capture {

static_assert(std::endian::native == std::endian::little, "frame files are little-endian");

namespace {

std::string_view TextIn(const char* buf, std::size_t size) {
  const void* zero = std::memchr(buf, 0, size);
  return {buf, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - buf) : size};
}

void SetText(char* buf, std::size_t size, std::string_view text) {
  const std::size_t n = text.size() < size ? text.size() : size - 1;
  std::memset(buf, 0, size);
  std::memcpy(buf, text.data(), n);
}

// Reads the members of a packed image one after the other.
class ImageCursor {
 public:
  ImageCursor(const uint8_t* image, std::size_t at) : image_(image), at_(at) {}

  template <class V>
  V Next() {
    V v;
    std::memcpy(&v, image_ + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  void Skip(std::size_t n) { at_ += n; }
  void Double(doubleStruct& d) {
    d.Pixel = Next<double>();
    d.World = Next<double>();
    Skip(4);  // the text's place
  }
  void Int(intStruct& d) {
    d.Pixel = Next<int32_t>();
    d.World = Next<int32_t>();
    Skip(4);
  }
  void Point(TDblPointStruct& p) {
    Double(p.X);
    Double(p.Y);
  }
  std::size_t at() const { return at_; }

 private:
  const uint8_t* image_;
  std::size_t at_;
};

template <class V>
V At(const uint8_t* image, std::size_t offset) {
  V v;
  std::memcpy(&v, image + offset, sizeof v);
  return v;
}

}  // namespace

std::string_view VCLHeader::VersionText() const { return TextIn(Version, sizeof Version); }
std::string_view VCLHeader::EndVersionText() const { return TextIn(EndVersion, sizeof EndVersion); }
std::string_view VCLHeader::NotesText() const { return TextIn(Notes, sizeof Notes); }
void VCLHeader::SetVersion(std::string_view v) { SetText(Version, sizeof Version, v); }
void VCLHeader::SetEndVersion(std::string_view v) { SetText(EndVersion, sizeof EndVersion, v); }
void VCLHeader::SetNotes(std::string_view notes) { SetText(Notes, sizeof Notes, notes); }

void HeaderFromImage(VCLHeader& h, const uint8_t* img) {
  using namespace image;
  h = VCLHeader{};
  h.SetVersion(TextIn(reinterpret_cast<const char*>(img + kVersion), kVersionSize));
  h.DateTime = At<double>(img, kDateTime);
  h.Height = At<int32_t>(img, kHeight);
  h.Width = At<int32_t>(img, kWidth);
  h.PixelBits = At<int32_t>(img, kPixelBits);
  h.CaptureResolution = At<int32_t>(img, kCaptureResolution);
  h.PixelHScale = At<double>(img, kPixelHScale);
  h.PixelVScale = At<double>(img, kPixelVScale);
  h.Interlaced = At<int32_t>(img, kInterlaced);

  ResultsStruct& r = h.Results;
  ImageCursor c(img, kResults);
  r.Reserved = c.Next<int32_t>();
  auto& q = r.Quant;
  c.Double(q.FrameTotal);
  c.Double(q.ApertureTotal);
  c.Double(q.ApertureFrac);
  c.Double(q.Peak);
  c.Point(q.PeakLoc);
  c.Double(q.Valley);
  c.Point(q.ValleyLoc);
  c.Point(q.Centroid);
  c.Point(q.BeamWidth);
  c.Double(q.Diameter);
  auto& m = r.M2;
  c.Double(m.ZLocation);
  c.Int(m.WheelA);
  c.Double(m.FilterA);
  c.Int(m.WheelB);
  c.Double(m.FilterB);
  c.Double(m.Filter);
  r.Ellip.Round = c.Next<uint8_t>() != 0;
  c.Double(r.Ellip.Azimuth);
  c.Double(r.Ellip.Ellipticity);
  c.Double(r.Ellip.Eccentricity);
  auto& g = r.Gauss;
  c.Point(g.Centroid);
  c.Point(g.Width);
  c.Double(g.Height);
  c.Double(g.Deviation);
  c.Double(g.Correlation);
  auto& t = r.Tophat;
  for (doubleStruct* d : {&t.EffectivePower, &t.FractionalPower, &t.CrossSectionalArea,
                          &t.EffectiveIrradiationArea, &t.EffectiveAveragePower, &t.FlatnessFactor,
                          &t.BeamUniformity, &t.PlateauUniformity, &t.EdgeSteepness, &t.Min,
                          &t.Max})
    c.Double(*d);
  c.Point(r.Divergence);
  c.Double(r.BloomTop);
  c.Double(r.BloomBottom);

  ImageCursor f(img, kMonitorFlags);
  auto& mf = h.MonitorFlags;
  for (int32_t* v : {&mf.FlagPass, &mf.FlagFail, &mf.FlagFrameTotal, &mf.FlagBeamWidthX,
                     &mf.FlagBeamWidthY, &mf.FlagDivergenceX, &mf.FlagDivergenceY,
                     &mf.FlagEffectiveArea})
    *v = f.Next<int32_t>();
  ImageCursor a(img, kAperture);
  h.Aperture.Shape = a.Next<int32_t>();
  h.Aperture.CenterXLoc = a.Next<double>();
  h.Aperture.CenterYLoc = a.Next<double>();
  h.Aperture.Major = a.Next<double>();
  h.Aperture.Minor = a.Next<double>();
  h.Aperture.Rotation = a.Next<double>();

  h.SetNotes(TextIn(reinterpret_cast<const char*>(img + kNotes), kNotesSize));
  h.Flags = At<int32_t>(img, kFlags);
  h.AC = At<int32_t>(img, kAC);
  h.RS = At<int32_t>(img, kRS);
  h.Mean = At<double>(img, kMean);
  h.Deviation = At<double>(img, kDeviation);
  h.Exclude = img[kExclude] != 0;
  h.FrameNumber = At<int32_t>(img, kFrameNumber);
  h.CameraInput = At<int32_t>(img, kCameraInput);
  h.SetEndVersion(TextIn(reinterpret_cast<const char*>(img + kEndVersion), kVersionSize));
}

std::string FrameSizeMessage(int fileWidth, int fileHeight, int width, int height) {
  return "File frame size (" + std::to_string(fileWidth) + "x" + std::to_string(fileHeight) +
         ") does not match the current camera (" + std::to_string(width) + "x" +
         std::to_string(height) + ")";
}

}  // namespace complib::capture
