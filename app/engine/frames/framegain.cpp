// Reference, calibration and gain frames, gain files and the bad-pixel list.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/engine/frames/framebuf.h"
#include "app/engine/frames/framefile.h"
#include "platform/base/files.h"

namespace {

// The stored BIN image is 316 by 252 values, and the 314 by 250 gain image is read from column 1
// and rows 1 to 250 of it, so a one-value border is never used.
constexpr int kBinCols = 316, kBinRows = 252;
constexpr long long kBinBlock = static_cast<long long>(kBinCols) * kBinRows * 2;  // 159264 bytes

// Gives a bit count's absolute value, capped at 31; for example -12 gives 12, while both -40 and
// 40 give 31. Testing below -31 first keeps the most negative int away from negation.
int Magnitude(int bits) { return bits < 0 ? (bits < -31 ? 31 : -bits) : std::min(bits, 31); }

short ToPixel(double v) { return static_cast<short>(std::clamp(v, -32768.0, 32767.0)); }

// Orders bad pixels by row, then column. This is the order in which LoadGain fills the list, so
// std::lower_bound in InBadPixList can search it.
bool BadPixLess(const TFrameBuffer::_BadPixStruct& a, const DRAPoint& b) {
  return a.p.y != b.y ? a.p.y < b.y : a.p.x < b.x;
}

}  // namespace

// ---- Reference and calibration frames ----------------------------------------------------

void TFrameBuffer::SetReference(int source, int n) {
  TFrame<short>* f = GetFramePtr(n);
  if (!f || !ReferenceFrame) return;
  const int w = f->header->Capture.CaptureSize.x, h = f->header->Capture.CaptureSize.y;
  if (!ReferenceFrame->Fits(w, h)) return;
  // Source 0 copies the pixels and header of frame n as they are. Sources 1 and 2 instead build a
  // Gaussian spot from the last fit results.
  if (source == 0) {
    if (f != ReferenceFrame)
      for (int y = 0; y < h; ++y) std::memcpy(ReferenceFrame->p[y], f->p[y], static_cast<std::size_t>(w) * 2);
    std::memcpy(ReferenceFrame->header, f->header, sizeof(DRAHeader));
    return;
  }
  if (source != 1 && source != 2) return;
  std::memcpy(ReferenceFrame->header, f->header, sizeof(DRAHeader));
  const FrameGaussResults g = Config->GetGaussResults();
  const DRAComputationsStruct comp = Config->GetComputations();
  double height = g.Height;
  // Height falls to 0 when Gauss fitting is off, when GaussMethod is 1, or when the fitted height
  // is not positive (NaN included). With height 0 the frame is all zeros.
  if (!comp.Gauss || comp.GaussMethod == 1 || !(height > 0)) height = 0;
  // Each axis term is exp(-d²/s²) times the square root of the height, so their product is exactly
  // the fitted height at the centroid.
  const double sx = g.WidthX / (2 * std::sqrt(2.0)), sy = g.WidthY / (2 * std::sqrt(2.0));
  // With a zero or NaN width the header has already been replaced, but the old pixels stay.
  if (sx == 0 || sy == 0 || std::isnan(sx) || std::isnan(sy)) return;
  std::vector<double> xs(static_cast<std::size_t>(w)), ys(static_cast<std::size_t>(h));
  for (int x = 0; x < w; ++x) xs[x] = std::exp(-(x - g.CentroidX) * (x - g.CentroidX) / (sx * sx)) * std::sqrt(height);
  for (int y = 0; y < h; ++y) ys[y] = std::exp(-(y - g.CentroidY) * (y - g.CentroidY) / (sy * sy)) * std::sqrt(height);
  const int bits = Magnitude(ReferenceFrame->header->Camera.PixelBits);
  const int shift = std::clamp(15 - bits, 0, 15);
  // For 12-bit pixels, top is 4095 and shift is 3, so the peak is stored as 32760. For 16-bit
  // pixels the shift is 0, and ToPixel clips anything above 32767.
  const double top = std::ldexp(1.0, std::min(bits, 16)) - 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double v = std::min(std::floor(xs[x] * ys[y] + 0.5), top);
      if (std::isnan(v)) v = 0;
      ReferenceFrame->p[y][x] = ToPixel(std::ldexp(v, shift));
    }
}

bool TFrameBuffer::SetCalibrationFrame(int n, int calibration) {
  // Calibration codes are negative, and -calibration - 2 turns them into array slots; for example
  // a code of -3 selects slot 1.
  if (calibration < kCalibrationFrame4 || calibration > kCalibrationFrame1) return false;
  TFrame<short>* cal = CalibrationFrameArray[-calibration - 2];
  if (!cal) return false;
  TFrame<short>* f = GetFramePtr(n);
  if (!f) {
    // With no source frame, the slot's stored capture size is negated rather than cleared.
    cal->header->Capture.CaptureSize.x = -cal->header->Capture.CaptureSize.x;
    cal->header->Capture.CaptureSize.y = -cal->header->Capture.CaptureSize.y;
    return false;
  }
  const int w = f->header->Capture.CaptureSize.x, h = f->header->Capture.CaptureSize.y;
  if (!cal->Fits(w, h)) return false;
  std::memcpy(cal->header, f->header, sizeof(DRAHeader));
  long long sum = 0;
  for (int y = 0; y < h; ++y) {
    if (f != cal) std::memcpy(cal->p[y], f->p[y], static_cast<std::size_t>(w) * 2);
    for (int x = 0; x < w; ++x) sum += cal->p[y][x];
  }
  const long long area = static_cast<long long>(w) * h;
  // The mean is scaled down by the fraction bits. For example, a sum of 4,000,000 over 1000×1000
  // pixels is 4.0, and with fraction 2 it becomes 1.0.
  const double mean = area > 0 ? std::ldexp(static_cast<double>(sum) / area, -std::clamp(int{cal->header->PixelBitsFraction}, -16, 16)) : 0;
  // The rounded mean is kept in AC and is never below 1.
  cal->header->AC = std::max(1, static_cast<int>(std::clamp(std::trunc(mean + 0.5), -2e9, 2e9)));
  return true;
}

// ---- Gain frame ------------------------------------------------------------------------------

void TFrameBuffer::SetGainFrame(int n) {
  TFrame<short>* f = GetFramePtr(n);
  if (!f || !TemporaryFrame || !GainFrame) return;
  const int w = f->header->Capture.CaptureSize.x, h = f->header->Capture.CaptureSize.y;
  if (w <= 0 || h <= 0 || !f->Fits(w, h) || !TemporaryFrame->Fits(w, h) || !GainFrame->Fits(w, h)) return;
  const int fraction = std::clamp(int{f->header->PixelBitsFraction}, -16, 16);
  if (f != TemporaryFrame) std::memcpy(TemporaryFrame->header, f->header, sizeof(DRAHeader));
  // The mean is the last frame total per pixel, moved up by the source's fraction bits so that it
  // is on the same scale as the raw pixels.
  const double mean = Config->GetLastFrameTotal() / (static_cast<double>(w) * h) * std::ldexp(1.0, fraction);
  TemporaryFrame->header->Camera.PixelBits = 10;
  // Five fraction bits make 32 stand for unity gain, so a limit of 64 means a gain of 2. For
  // example, a mean of 1000 over a pixel of 800 gives 40.
  TemporaryFrame->header->PixelBitsFraction = 5;
  const double limit = 64;
  bool over = false, under = false;
  // The outer loop stops too once an inner break has set a flag, so scanning ends at the first
  // value out of range.
  for (int y = 0; y < h && !over && !under; ++y)
    for (int x = 0; x < w; ++x) {
      const short pixel = f->p[y][x];
      if (pixel == 0) {
        Config->HalvickMessageBox("Some value in the Gain frame is 0.  Generate Gain Aborted.", "Generate Gain",
                                  kFrameBoxError);
        return;
      }
      // Checked before it is narrowed to a 16-bit pixel.
      const double g = std::trunc(mean / pixel * 32 + 0.5);
      if (g < 0 || std::isnan(g)) {
        under = true;
        break;
      }
      if (g > limit) {
        over = true;
        break;
      }
      // Results go into TemporaryFrame only, and GainFrame is overwritten only after every pixel
      // passes. A rejected run therefore leaves the previous gain in place.
      TemporaryFrame->p[y][x] = static_cast<short>(g);
    }
  if (over || under) {
    Config->HalvickMessageBox(
        over ? "Some value in the Gain frame is greater than maximum allowed value of 2.  Generate Gain Aborted."
             : "Some value in the Gain frame is less than 0.  Generate Gain aborted.",
        "Generate Gain", kFrameBoxError);
    return;
  }
  std::memcpy(GainFrame->header, TemporaryFrame->header, sizeof(DRAHeader));
  for (int y = 0; y < h; ++y) std::memcpy(GainFrame->p[y], TemporaryFrame->p[y], static_cast<std::size_t>(w) * 2);
}

int TFrameBuffer::LoadGain(const char* file) {
  if (!TemporaryFrame || !GainFrame) return kLoadCannotOpen;
  const std::string path = file ? file : "";
  // Loads into TemporaryFrame. If the file is not a data file, it is tried again as a BIN gain
  // file.
  int code = TemporaryFrame->Load(file, 1);
  if (code == kLoadSensorDiffers || code == kLoadNotDemo) {
    Config->OwnerlessMessageBox(code == kLoadSensorDiffers ? "File record header does not match current configuration."
                                                           : "This is not a Demo file.",
                                path, kFrameBoxWarning);
    return code;
  }
  if (code == kLoadNotDataFile) {
    if (!LoadGainBIN(file)) {
      Config->OwnerlessMessageBox("This is not a valid DRA-PC gain file.", path, kFrameBoxWarning);
      return code;
    }
    code = 0;
  }
  if (code != 0) return code;
  const DRAHeader* th = TemporaryFrame->header;
  // The limit is twice unity at the file's own fraction: 64 at fraction 5, or 2048 at the fraction
  // 10 used for BIN files.
  const int limit = 1 << std::clamp(int{th->PixelBitsFraction} + 1, 0, 16);
  const int w = th->Capture.CaptureSize.x, h = th->Capture.CaptureSize.y;
  // A gain file without pixels would leave no gain frame behind a success code.
  if (w <= 0 || h <= 0 || !TemporaryFrame->Fits(w, h) || !GainFrame->Fits(w, h)) return kLoadBadHeader;
  bool over = false, under = false;
  for (int y = 0; y < h && !over && !under; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = TemporaryFrame->p[y][x];
      if (v < 0) under = true;
      if (v > limit) over = true;
    }
  // The bad-pixel list is emptied before validation, so a rejected file leaves no bad pixels while
  // GainFrame keeps its old contents.
  BadPixList.clear();
  BadPixCount = 0;
  if (over || under) {
    Config->HalvickMessageBox(
        over ? "Some value in the Gain file is greater than maximum allowed value of 2.  Load Gain Aborted."
             : "Some value in the Gain file is less than 0.  Load Gain Aborted.",
        "Load Gain", kFrameBoxError);
    return kLoadSensorDiffers;
  }
  std::memcpy(GainFrame->header, th, sizeof(DRAHeader));
  // Every gain of 0 marks a bad pixel. They are recorded in row-major order, which keeps the list
  // sorted for binary search. The list starts with 512 slots and doubles when full.
  BadPixList.assign(512, _BadPixStruct{{0, 0}, false});
  for (int y = 0; y < h; ++y) {
    std::memcpy(GainFrame->p[y], TemporaryFrame->p[y], static_cast<std::size_t>(w) * 2);
    for (int x = 0; x < w; ++x)
      if (TemporaryFrame->p[y][x] == 0) {
        if (BadPixCount == static_cast<int>(BadPixList.size()))
          BadPixList.resize(BadPixList.size() * 2, _BadPixStruct{{0, 0}, false});
        BadPixList[static_cast<std::size_t>(BadPixCount++)] = {{x, y}, false};
      }
  }
  // Only after every entry exists can this be marked. A pixel is flagged for plain averaging when
  // any of its eight neighbours is bad or lies off the sensor.
  for (int i = 0; i < BadPixCount; ++i) {
    _BadPixStruct& e = BadPixList[static_cast<std::size_t>(i)];
    for (int dy = -1; dy <= 1 && !e.Average; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if ((dx || dy) && InBadPixList({e.p.x + dx, e.p.y + dy})) {
          e.Average = true;
          break;
        }
  }
  // The lens setting at load time is kept, so that FixBadPix can flip rows for frames taken with
  // the other setting.
  BadPixLens = Config->GetCamera().Lens;
  return 0;
}

bool TFrameBuffer::LoadGainBIN(const char* file) {
  const DRACameraStruct camera = Config->GetCamera();
  if (camera.Resolution > 0) {
    Config->OwnerlessMessageBox("Alpha NIR BIN files are valid only when Camera Resolution is x1.", "Load Gain File",
                                kFrameBoxError);
    return false;
  }
  if (!file || !TemporaryFrame) return false;
  int fd = -1;
  if (dra::OpenRegularFile(file, fd) != 0) return false;
  unsigned char head[128];
  if (ReadFully(fd, head, sizeof head, 0) != static_cast<long long>(sizeof head)) {
    ::close(fd);
    return false;
  }
  // Bytes 4 and 5 hold a big-endian element count. Two bytes per element give the offset of the
  // pixel blocks.
  const long long offset = static_cast<long long>((head[4] << 8) | head[5]) * 2;  // NumHeaderElements
  const DRACameraSpecialStruct special = Config->GetCameraSpecial();
  if (special.HorizontalSize != 314 || special.VerticalSize != 250) {
    ::close(fd);
    Config->OwnerlessMessageBox("Alpha NIR BIN files are valid only for Alpha NIR cameras.", "Load Gain File",
                                kFrameBoxError);
    return false;
  }
  // Three blocks are read back to back. Block 0 holds gains in thousandths, and a nonzero value in
  // block 2 marks a bad pixel.
  std::vector<unsigned char> blocks(static_cast<std::size_t>(3 * kBinBlock));
  const bool ok = ReadFully(fd, blocks.data(), 3 * kBinBlock, offset) == 3 * kBinBlock;
  ::close(fd);
  if (!ok || !TemporaryFrame->Fits(314, 250)) return false;
  auto value = [&blocks](int block, int row, int col) {
    const std::size_t at = static_cast<std::size_t>(block * kBinBlock + (static_cast<long long>(row) * kBinCols + col) * 2);
    return static_cast<unsigned>((blocks[at] << 8) | blocks[at + 1]);  // big-endian
  };
  DRAHeader* th = TemporaryFrame->header;
  th->Camera.PixelBits = 5;
  th->PixelBitsFraction = 10;
  th->Camera.Lens = camera.Lens;
  // The converted image sits at the top left of the frame.
  th->Capture.CaptureSize = {314, 250};
  th->Capture.CaptureLoc = {0, 0};
  for (int y = 0; y < 250; ++y) {
    // With Lens set, rows are read top-down as 1 to 250. Otherwise they are read from 250 down to
    // 1, which flips the image vertically.
    const int g = camera.Lens ? 1 + y : 250 - y;
    for (int x = 0; x < 314; ++x) {
      // Thousandths become fraction-10 values, so 1000 becomes 1024, which is unity.
      const double gain = std::floor(value(0, g, x + 1) * 0.001 * 1024 + 0.5);
      // Gains above the 16-bit range stay above every accepted limit.
      TemporaryFrame->p[y][x] = value(2, g, x + 1) != 0 ? 0 : ToPixel(gain);
    }
  }
  return true;
}

// ---- Bad pixels --------------------------------------------------------------------------

bool TFrameBuffer::InBadPixList(DRAPoint p) const {
  // Positions off the sensor count as bad, so neither the neighbour test in LoadGain nor averaging
  // in FixBadPix ever uses them.
  if (p.x < 0 || p.x >= Capture.MaxHorizontal || p.y < 0 || p.y >= Capture.MaxVertical) return true;
  const auto end = BadPixList.begin() + BadPixCount;
  const auto it = std::lower_bound(BadPixList.begin(), end, p, BadPixLess);
  return it != end && it->p.x == p.x && it->p.y == p.y;
}

void TFrameBuffer::FixBadPix(int n) {
  TFrame<short>* f = GetFramePtr(n);
  if (!f) return;
  const int w = std::clamp(int{f->header->Capture.CaptureSize.x}, 0, f->Cols);
  const int h = std::clamp(int{f->header->Capture.CaptureSize.y}, 0, f->Rows);
  // The list is in the lens orientation of the gain file. For a frame with the other lens setting,
  // each row is mirrored within the frame's capture height.
  const bool mirror = BadPixLens != f->header->Camera.Lens;
  auto inside = [w, h](int x, int y) { return x >= 0 && x < w && y >= 0 && y < h; };
  for (int i = 0; i < BadPixCount; ++i) {
    const _BadPixStruct& e = BadPixList[static_cast<std::size_t>(i)];
    const int x = e.p.x;
    const int yy = mirror ? f->header->Capture.CaptureSize.y - 1 - e.p.y : e.p.y;
    // Repair never writes or reads outside the frame's capture area.
    if (!inside(x, yy)) continue;
    bool average = e.Average;
    if (!average) {
      if (inside(x - 1, yy) && inside(x + 1, yy) && inside(x, yy - 1) && inside(x, yy + 1)) {
        const int l = f->p[yy][x - 1], r = f->p[yy][x + 1], u = f->p[yy - 1][x], d = f->p[yy + 1][x];
        // The horizontal pair is weighted by the vertical change and the vertical pair by the
        // horizontal change, which favours the smoother direction. For example, l=r=100, u=0 and
        // d=200 give 100.
        const int dx = std::abs(r - l), dy = std::abs(u - d), s = dx + dy;
        if (s != 0)
          f->p[yy][x] = ToPixel(std::trunc((static_cast<double>(l + r) * dy / s + static_cast<double>(u + d) * dx / s) * 0.5 + 0.5));
        else
          f->p[yy][x] = static_cast<short>((l + d) / 2);
      } else {
        // Pixels on the capture edge lack four neighbours, so they fall back to averaging.
        average = true;
      }
    }
    if (average) {
      long long sum = 0;
      int count = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (!dx && !dy) continue;
          // Neighbours are checked against the list in list coordinates, while reads use frame
          // coordinates, where dy is reversed when the frame is mirrored.
          if (InBadPixList({x + dx, e.p.y + dy})) continue;
          const int fx = x + dx, fy = mirror ? yy - dy : yy + dy;
          if (!inside(fx, fy)) continue;
          sum += f->p[fy][fx];
          ++count;
        }
      // A pixel with no usable neighbour is set to 0.
      f->p[yy][x] = count > 0 ? ToPixel(std::trunc(static_cast<double>(sum) / count + 0.5)) : 0;
    }
  }
}

TFrame<short>* TFrameBuffer::ColRowSum(TFrame<short>* frame) {
  if (!frame || !frame->HasBlock() || !TemporaryFrame) return TemporaryFrame;
  const int w = std::clamp(int{frame->header->Capture.CaptureSize.x}, 0, frame->Cols);
  const int h = std::clamp(int{frame->header->Capture.CaptureSize.y}, 0, frame->Rows);
  // Sums the capture area's columns and rows, then scales both profiles so that the largest sum
  // reaches full scale.
  std::vector<long long> cols(static_cast<std::size_t>(w), 0), rows(static_cast<std::size_t>(h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      cols[x] += frame->p[y][x];
      rows[y] += frame->p[y][x];
    }
  long long m = 0;
  for (long long c : cols) m = std::max(m, c);
  for (long long r : rows) m = std::max(m, r);
  // Full scale is the header's maximum pixel shifted by its fraction bits, minus 1. For example,
  // with a full scale of 4095 and a largest sum of 5000, the scale is 0.819.
  const double full = std::ldexp(static_cast<double>(MaxPixelOf(*frame->header)),
                                 std::clamp(int{frame->header->PixelBitsFraction}, -16, 16)) - 1;
  const double scale = m != 0 ? full / static_cast<double>(m) : 0;
  if (TemporaryFrame->Rows < 2) return TemporaryFrame;
  const int cw = std::min(w, TemporaryFrame->Cols), ch = std::min(h, TemporaryFrame->Cols);
  // Row 0 of TemporaryFrame receives the column profile and row 1 receives the row profile. Each
  // is cut to the temporary frame's width.
  for (int x = 0; x < cw; ++x) TemporaryFrame->p[0][x] = ToPixel(std::trunc(cols[x] * scale + 0.5));
  for (int y = 0; y < ch; ++y) TemporaryFrame->p[1][y] = ToPixel(std::trunc(rows[y] * scale + 0.5));
  return TemporaryFrame;
}
