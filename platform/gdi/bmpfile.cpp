#include "platform/gdi/bmpfile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/base/files.h"
#include "platform/profile/profile.h"

namespace dra::gdi {
namespace {

void Put16(std::string& b, unsigned v) {
  b.push_back(static_cast<char>(v & 0xff));
  b.push_back(static_cast<char>((v >> 8) & 0xff));
}
void Put32(std::string& b, uint32_t v) {
  Put16(b, v & 0xffff);
  Put16(b, v >> 16);
}

uint32_t Get16(std::string_view b, std::size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8;
}
uint32_t Get32(std::string_view b, std::size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }

BmpReadResult Refuse(std::string why) { return {false, std::move(why)}; }

// The largest file the reader looks at: the biggest bitmap plus a generous header.
constexpr uint64_t kMaxFileSize = uint64_t{Bitmap8::kMaxSide} * Bitmap8::kMaxSide + 65536 + kBmpHeaderSize;

}  // namespace

std::string EncodeBmp(const Bitmap8& bitmap, int factor) {
  if (bitmap.Empty() || factor < 1 || factor > Bitmap8::kMaxSide / bitmap.Width() ||
      factor > Bitmap8::kMaxSide / bitmap.Height())
    return {};
  const uint32_t c = static_cast<uint32_t>(factor);
  const uint32_t w = static_cast<uint32_t>(bitmap.Width()) * c, h = static_cast<uint32_t>(bitmap.Height()) * c;
  const uint32_t pitch = static_cast<uint32_t>(Bitmap8::StrideOf(static_cast<int>(w)));
  const uint32_t image = pitch * h;
  std::string b;
  b.reserve(kBmpHeaderSize + image);
  b += "BM";
  Put32(b, kBmpHeaderSize + image);
  Put32(b, 0);
  Put32(b, kBmpHeaderSize);
  Put32(b, 40);
  Put32(b, w);
  Put32(b, h);
  Put16(b, 1);
  Put16(b, 8);
  Put32(b, 0);
  Put32(b, image);
  for (int i = 0; i < 4; ++i) Put32(b, 0);  // resolutions and colour counts
  const RgbQuad* colours = bitmap.Colours();
  for (int i = 0; i < 256; ++i) {
    b.push_back(static_cast<char>(colours[i].rgbBlue));
    b.push_back(static_cast<char>(colours[i].rgbGreen));
    b.push_back(static_cast<char>(colours[i].rgbRed));
    b.push_back(0);
  }
  std::string row(pitch, '\0');
  for (int y = bitmap.Height() - 1; y >= 0; --y) {
    const uint8_t* src = bitmap.Row(y);
    if (c == 1) {
      std::memcpy(row.data(), src, w);
    } else {
      for (uint32_t x = 0; x < w; ++x) row[x] = static_cast<char>(src[x / c]);
    }
    for (uint32_t k = 0; k < c; ++k) b += row;
  }
  return b;
}

int WriteBmpFile(const std::string& path, const Bitmap8& bitmap, int factor, FileReplacer::Special special) {
  const std::string bytes = EncodeBmp(bitmap, factor);
  if (bytes.empty()) return EINVAL;
  FileReplacer out;
  int rc = out.Open(path, FileReplacer::Mode::kReplace, special);
  if (rc == 0) rc = out.Write(bytes);
  if (rc == 0) rc = out.Commit();
  return rc;
}

BmpReadResult DecodeBmp(std::string_view b, Bitmap8& out) {
  if (b.size() < 54) return Refuse("too short for a bitmap file");
  if (b[0] != 'B' || b[1] != 'M') return Refuse("not a bitmap file (no \"BM\" signature)");
  const uint64_t offBits = Get32(b, 10);
  const uint64_t infoSize = Get32(b, 14);
  if (infoSize < 40 || 14 + infoSize > b.size()) return Refuse("bad info header size");
  const int32_t width = static_cast<int32_t>(Get32(b, 18));
  const int32_t height = static_cast<int32_t>(Get32(b, 22));
  const uint32_t planes = Get16(b, 26), bits = Get16(b, 28), compression = Get32(b, 30);
  uint64_t colours = Get32(b, 46);
  if (planes != 1) return Refuse("bad plane count");
  if (bits != 8) return Refuse("not an 8-bit bitmap");
  if (compression != 0) return Refuse("compressed bitmaps are not supported");
  if (width <= 0 || width > Bitmap8::kMaxSide) return Refuse("bad width");
  if (height == 0 || height == INT32_MIN || height > Bitmap8::kMaxSide || -height > Bitmap8::kMaxSide)
    return Refuse("bad height");
  if (colours == 0) colours = 256;
  if (colours > 256) return Refuse("more than 256 colours");
  const uint64_t tableAt = 14 + infoSize;
  if (tableAt + 4 * colours > b.size()) return Refuse("the colour table is cut short");
  if (offBits < tableAt + 4 * colours) return Refuse("the pixels overlap the headers");
  const bool topDown = height < 0;
  const int rows = topDown ? -height : height;
  const uint64_t pitch = static_cast<uint64_t>(Bitmap8::StrideOf(width));
  if (offBits > b.size() || pitch * static_cast<uint64_t>(rows) > b.size() - offBits)
    return Refuse("the pixels are cut short");

  Bitmap8 bmp(width, rows);
  if (bmp.Empty()) return Refuse("out of memory");
  RgbQuad table[256] = {};
  for (uint64_t i = 0; i < colours; ++i) {
    const std::size_t at = static_cast<std::size_t>(tableAt + 4 * i);
    table[i] = {static_cast<uint8_t>(b[at]), static_cast<uint8_t>(b[at + 1]), static_cast<uint8_t>(b[at + 2]), 0};
  }
  bmp.SetColours(table);
  for (int r = 0; r < rows; ++r) {
    const int y = topDown ? r : rows - 1 - r;
    std::memcpy(bmp.Row(y), b.data() + offBits + pitch * static_cast<uint64_t>(r), static_cast<std::size_t>(width));
  }
  out = std::move(bmp);
  return {true, {}};
}

BmpReadResult ReadBmpFile(const std::string& path, Bitmap8& out) {
  // A FIFO in place of the file is refused at once: its open would wait for a writer.
  std::string bytes;
  if (const int e = dra::ReadRegularFile(path, kMaxFileSize, bytes); e != 0) {
    if (e == EFBIG) return Refuse("too large for a bitmap file");
    if (e == EINVAL || e == EISDIR) return Refuse("not a regular file");
    return Refuse(std::string("cannot read: ") + std::strerror(e));
  }
  return DecodeBmp(bytes, out);
}

}  // namespace dra::gdi
