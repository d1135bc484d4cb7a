/*
 * Writes frames into "f3.00" data files and loads one frame from a file of any recognised type.
 * HeaderSection turns a VCLHeader into an INI section Header; IniFrameHeaderText serialises it for
 * SaveFrame's header slot, and WriteIniFrameHeader merges it into an existing INI file. SaveFrame
 * writes a zero-padded 65,536-byte slot and then the int32 pixels with positioned writes through
 * WriteFile. LoadFrame walks the headers by FrameStride up to frame n, checks that frame's
 * geometry and depth before touching the target, then copies in the header and the pixels,
 * widening 16-bit samples.
 */
#include "complib/capture/framesave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "complib/capture/framefile.h"
#include "complib/capture/textvalue.h"
#include "platform/base/pixeldepth.h"
#include "platform/profile/profile.h"

namespace complib::capture {

namespace {

constexpr char kHeader[] = "Header";

std::string Int(int64_t v) { return std::to_string(v); }

// The keys of a header in writing order.
dra::IniDocument HeaderSection(const VCLHeader& h) {
  dra::IniDocument ini;
  // S sets one key of section Header, R formats a real with FormatReal and T writes
  // TruncateToInt's integer; the order of the calls below is the order of the keys in the slot
  // text.
  const auto S = [&](std::string_view key, const std::string& value) { ini.Set(kHeader, key, value); };
  const auto R = [&](std::string_view key, double v) { S(key, FormatReal(v)); };
  const auto T = [&](std::string_view key, double v) { S(key, Int(TruncateToInt(v))); };

  S("Version", std::string(h.VersionText()));
  S("DateTime", FormatHeaderDateTime(h.DateTime));
  S("Height", Int(h.Height));
  S("Width", Int(h.Width));
  S("PixelBits", Int(h.PixelBits));
  S("CaptureResolution", Int(h.CaptureResolution));
  R("PixelHScale", h.PixelHScale);
  R("PixelVScale", h.PixelVScale);
  S("Interlaced", Int(h.Interlaced));
  const auto& q = h.Results.Quant;
  R("FrameTotal", q.FrameTotal.Pixel);
  R("ApertureTotal", q.ApertureTotal.Pixel);
  R("ApertureFrac", q.ApertureFrac.Pixel);
  R("Peak", q.Peak.Pixel);
  R("Valley", q.Valley.Pixel);
  // Peak location, Z location and filter numbers are written as truncated integers, while the
  // other results keep their fraction.
  T("PeakLocX", q.PeakLoc.X.Pixel);
  T("PeakLocY", q.PeakLoc.Y.Pixel);
  R("CentroidX", q.Centroid.X.Pixel);
  R("CentroidY", q.Centroid.Y.Pixel);
  R("BeamWidthX", q.BeamWidth.X.Pixel);
  R("BeamWidthY", q.BeamWidth.Y.Pixel);
  R("Diameter", q.Diameter.Pixel);
  const auto& m2 = h.Results.M2;
  T("ZLocation", m2.ZLocation.Pixel);
  S("WheelA", Int(m2.WheelA.Pixel));
  T("FilterA", m2.FilterA.Pixel);
  S("WheelB", Int(m2.WheelB.Pixel));
  T("FilterB", m2.FilterB.Pixel);
  T("Filter", m2.Filter.Pixel);
  R("DivergenceX", h.Results.Divergence.X.Pixel);
  R("DivergenceY", h.Results.Divergence.Y.Pixel);
  const auto& t = h.Results.Tophat;
  R("EffectivePower", t.EffectivePower.Pixel);
  R("FractionalPower", t.FractionalPower.Pixel);
  R("CrossSectionalArea", t.CrossSectionalArea.Pixel);
  R("EffectiveIrradiationArea", t.EffectiveIrradiationArea.Pixel);
  R("EffectiveAveragePower", t.EffectiveAveragePower.Pixel);
  R("FlatnessFactor", t.FlatnessFactor.Pixel);
  R("BeamUniformity", t.BeamUniformity.Pixel);
  R("PlateauUniformity", t.PlateauUniformity.Pixel);
  R("EdgeSteepness", t.EdgeSteepness.Pixel);
  R("Min", t.Min.Pixel);
  R("Max", t.Max.Pixel);
  const auto& f = h.MonitorFlags;
  S("FlagPass", Int(f.FlagPass));
  S("FlagFail", Int(f.FlagFail));
  S("FlagFrameTotal", Int(f.FlagFrameTotal));
  S("FlagBeamWidthX", Int(f.FlagBeamWidthX));
  S("FlagBeamWidthY", Int(f.FlagBeamWidthY));
  S("FlagDivergenceX", Int(f.FlagDivergenceX));
  S("FlagDivergenceY", Int(f.FlagDivergenceY));
  S("FlagEffectiveArea", Int(f.FlagEffectiveArea));
  R("CenterXLoc", h.Aperture.CenterXLoc);
  R("CenterYLoc", h.Aperture.CenterYLoc);
  R("Major", h.Aperture.Major);
  R("Minor", h.Aperture.Minor);

  // One key per line of the notes (CR LF, LF or CR end a line).
  std::string_view notes = h.NotesText();
  // Counts only the lines that are written, so the Notes keys stay numbered without gaps:
  // "a\r\n\r\nb" gives Notes0=a and Notes1=b, because the empty middle line is skipped.
  int index = 0;
  while (!notes.empty()) {
    const std::size_t end = notes.find_first_of("\r\n");
    const std::string_view line = notes.substr(0, end);
    if (!line.empty()) S("Notes" + std::to_string(index++), std::string(line));
    if (end == std::string_view::npos) break;
    // A CR LF pair is taken as one line end; after a final line end the rest is empty and the loop
    // stops, so no trailing key is written.
    notes.remove_prefix(end + (notes.compare(end, 2, "\r\n") == 0 ? 2 : 1));
  }

  S("Flags", Int(h.Flags));
  S("AC", Int(h.AC));
  S("RS", Int(h.RS));
  R("Mean", h.Mean);
  R("Deviation", h.Deviation);
  S("Exclude", h.Exclude ? "1" : "0");
  return ini;
}

// Opens an existing file without creating or truncating it; O_NONBLOCK keeps the open from waiting
// on a FIFO, and fstat turns anything that is not a regular file into EINVAL.
class WriteFile {
 public:
  WriteFile(const std::string& name) : name_(name) {
    fd_ = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    // errno is taken right after open, before any later call can overwrite it.
    int err = errno;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) err = EINVAL;
    else if (fd_ >= 0) return;
    if (fd_ >= 0) ::close(fd_);
    ThrowOpenError(name, err);
  }
  ~WriteFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Writes at absolute offsets with pwrite, so the file position plays no part; a call interrupted
  // by a signal is retried.
  void At(int64_t pos, const void* data, std::size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
      const ssize_t w = ::pwrite(fd_, p, n, static_cast<off_t>(pos));
      if (w < 0 && errno == EINTR) continue;
      // A write that stores nothing is reported as ENOSPC, because it sets no errno of its own.
      if (w <= 0) throw EStreamError("Stream write error", w < 0 ? errno : ENOSPC);
      p += w;
      n -= static_cast<std::size_t>(w);
      pos += w;
    }
  }
  // fd_ is cleared first, so the destructor never closes the descriptor twice, even when close
  // fails and this raises.
  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw EStreamError("Stream write error", errno);
  }

 private:
  std::string name_;
  int fd_ = -1;
};

}  // namespace

std::string IniFrameHeaderText(const VCLHeader& header) {
  // The extra CR LF is the empty line that ends the slot text.
  return HeaderSection(header).Serialize() + "\r\n";
}

void WriteIniFrameHeader(const TVCLFrame<int>* frame, const std::string& iniFileName) {
  const VCLHeader* h = frame ? frame->GetHeader() : nullptr;
  if (!h) throw std::invalid_argument("WriteIniFrameHeader: frame without storage");
  dra::IniDocument doc;
  const int rc = dra::LoadIniFile(iniFileName, doc);
  // Only a missing file (ENOENT) starts from an empty document; any other load failure raises
  // before the save, so the file's other sections are never overwritten.
  if (rc != 0 && rc != ENOENT) throw EStreamError("Stream read error");  // never lose its content
  // The old section goes whole, so keys that the new header lacks do not survive.
  doc.DeleteSection(kHeader);
  const dra::IniDocument section = HeaderSection(*h);
  for (const std::string& key : section.Keys(kHeader)) doc.Set(kHeader, key, *section.Get(kHeader, key));
  if (const int rc = dra::SaveIniFile(iniFileName, doc); rc != 0) throw EStreamError("Stream write error", rc);
}

void SaveFrame(const TVCLFrame<int>* frame, const std::string& fileName, bool append) {
  const VCLHeader* h = frame ? frame->GetHeader() : nullptr;
  if (!h) throw std::invalid_argument("SaveFrame: frame without storage");
  // The product is taken in int64 so that large sides cannot overflow before it is compared with
  // the storage's capacity.
  if (!FrameGeometryValid(h->Height, h->Width) ||
      int64_t{h->Height} * h->Width > frame->Capacity())
    throw EFrameError(kErrFrameSize,
                      FrameSizeMessage(h->Width, h->Height, frame->Width, frame->Height));

  // Without append, or when stat fails, the frame goes straight behind the setup block; a missing
  // file then makes WriteFile raise EFOpenError, since nothing is created.
  int64_t slot = kSetupBlockSize;
  struct stat st {};
  if (append && ::stat(fileName.c_str(), &st) == 0) {
    // A file that holds no more than a setup block takes its first frame at 65,536. Example for a
    // 4x3 frame: after one frame the file has 65,536 + 65,536 + 48 = 131,120 bytes, so the next
    // slot starts there.
    if (st.st_size > kSetupBlockSize && DetectFrameFileType(fileName) != kTypeF300)
      throw EFrameError(kErrFileType, "");
    // Behind the last frame, and never inside the setup block.
    if (st.st_size > slot) slot = st.st_size;
  }
  WriteFile file(fileName);

  const std::string text = IniFrameHeaderText(*h);
  // The whole slot is zero-filled behind the text, which is how a reader finds where the text
  // ends.
  if (text.size() > kIniSlotSize) throw EStreamError("Stream write error");
  std::vector<uint8_t> block(kIniSlotSize, 0);
  std::memcpy(block.data(), text.data(), text.size());
  file.At(slot, block.data(), block.size());
  file.At(slot + static_cast<int64_t>(kIniSlotSize), frame->GetData(),
          static_cast<std::size_t>(int64_t{h->Height} * h->Width) * sizeof(int32_t));
  // Closed explicitly so that a failure of close raises, instead of being lost in the destructor.
  file.Close();
}

void LoadFrame(TVCLFrame<int>* frame, const std::string& fileName, int n) {
  VCLHeader* target = frame ? frame->GetHeader() : nullptr;
  if (!target) throw std::invalid_argument("LoadFrame: frame without storage");
  const int type = DetectFrameFileType(fileName);
  if (type == 0) throw EFrameError(kErrFileType, "");
  TFrameStream file(fileName);
  const FrameLayout layout = LayoutOfType(type);
  const int64_t size = file.Size();
  // The type is checked before n, so an unrecognised file gives 161 even when n is below 1.
  if (n < 1) throw EFrameError(kErrPastEnd, "");

  // Each pass reads header k at p and moves p past frame k; after the loop h is frame n's header
  // and p lies just behind its pixels.
  int64_t p = layout.firstFrame;
  VCLHeader h;
  for (int k = 1; k <= n; ++k) {
    if (p >= size) throw EFrameError(kErrPastEnd, "");
    file.Seek(p);
    ReadFrameHeader(file, static_cast<uint8_t>(type), &h);
    const int64_t stride = FrameStride(type, h);
    // For type 14 the first stride is used for every frame. With n = 5: k = 1 reads frame 1, then
    // k becomes 4 and p moves by 4 strides to frame 5's header, and the next pass reads frame 5. n
    // of 1 or 2 takes no jump.
    if (type == kTypeF300 && k < n - 1) {
      // Every frame has the first one's size: jump straight to the frame asked for.
      k = n - 1;
      p += stride * (n - 1);
    } else {
      p += stride;
    }
  }

  // Frame n: checked whole before anything of the target changes.
  if (!FrameGeometryValid(h.Height, h.Width)) throw EFrameError(kErrFileType, "");
  if (h.Height != frame->Height || h.Width != frame->Width)
    throw EFrameError(kErrFrameSize, FrameSizeMessage(h.Width, h.Height, frame->Width, frame->Height));
  const int64_t count = int64_t{h.Height} * h.Width;
  // bits - 8 is the shift used below, so 16-bit pixels need at least 8 bits.
  const int bits = dra::PixelDepth(h.PixelBits, dra::kMaxPixelDepth + 1);
  // Every analysis shifts by |PixelBits|: no frame of any type gets past with more than 24.
  if (bits > dra::kMaxPixelDepth || (layout.pixelBytes == 2 && bits < 8)) throw EFrameError(kErrFileType, "");

  // SetHeader copies the whole header, FrameNumber included, so the target's own number is saved
  // and put back.
  const int32_t frameNumber = target->FrameNumber;
  frame->SetHeader(h);
  target->FrameNumber = frameNumber;
  target->SetVersion(kFrameVersion);
  target->SetEndVersion(kFrameVersion);

  int32_t* pixels = frame->GetData();
  // The pixels end where the stride ends. Example for frame 1 of a 4x3 type-14 file: p = 131,120,
  // minus 4 x 12 = 48 gives 131,072, just behind the header slot.
  file.Seek(p - layout.pixelBytes * count);
  if (layout.pixelBytes == 4) {
    // Read rather than ReadExact: a block cut short by the end of the file fills only what is
    // there, and the rest of the target keeps its old pixels.
    file.Read(pixels, static_cast<std::size_t>(count) * 4);
    return;
  }
  std::vector<int16_t> samples(static_cast<std::size_t>(count));
  const std::size_t got = file.Read(samples.data(), samples.size() * 2) / 2;
  // PixelBits 12 gives a scale of 16, so a sample of 100 becomes 1,600; only the samples actually
  // read are converted.
  const int32_t scale = int32_t{1} << (bits - 8);
  for (std::size_t i = 0; i < got; ++i) pixels[i] = samples[i] * scale;
}

}  // namespace complib::capture
