#include "platform/gdi/palette.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/files.h"

namespace dra::gdi {
namespace {

// The twenty static colours of the system palette: ten at the bottom, ten at the top.
constexpr PaletteEntry kStaticLow[10] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
};
constexpr PaletteEntry kStaticHigh[10] = {
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

}  // namespace

Palette::Palette() {
  for (int i = 0; i < 10; ++i) {
    entries_[static_cast<std::size_t>(i)] = kStaticLow[i];
    entries_[static_cast<std::size_t>(246 + i)] = kStaticHigh[i];
  }
}

const Palette& Palette::System() {
  static const Palette system;
  return system;
}

uint8_t Palette::NearestIndex(uint8_t r, uint8_t g, uint8_t b) const {
  RgbQuad table[256];
  ToColourTable(table);
  return gdi::NearestIndex(table, r, g, b);
}

void Palette::ToColourTable(RgbQuad (&table)[256]) const {
  for (std::size_t i = 0; i < 256; ++i)
    table[i] = {entries_[i].peBlue, entries_[i].peGreen, entries_[i].peRed, entries_[i].peFlags};
}

Palette Palette::FromColourTable(const RgbQuad (&table)[256]) {
  Palette p;
  for (std::size_t i = 0; i < 256; ++i)
    p.entries_[i] = {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, table[i].rgbReserved};
  return p;
}

std::array<uint8_t, 1032> Palette::ToBlock() const {
  std::array<uint8_t, 1032> block{};
  block[0] = 0x00;
  block[1] = 0x03;  // version 0x300
  block[2] = 0x00;
  block[3] = 0x01;  // 256 entries
  for (std::size_t i = 0; i < 256; ++i) {
    block[4 + 4 * i] = entries_[i].peRed;
    block[5 + 4 * i] = entries_[i].peGreen;
    block[6 + 4 * i] = entries_[i].peBlue;
    block[7 + 4 * i] = entries_[i].peFlags;
  }
  return block;
}

Palette Palette::FromBlock(const std::array<uint8_t, 1032>& block) {
  Palette p;
  for (std::size_t i = 0; i < 256; ++i)
    p.entries_[i] = {block[4 + 4 * i], block[5 + 4 * i], block[6 + 4 * i], block[7 + 4 * i]};
  return p;
}

long ReadPaletteFile(const std::string& path, PaletteBlock& block) {
  int fd = -1;
  if (dra::OpenRegularFile(path, fd) != 0) return -1;
  std::size_t n = 0;
  bool failed = false;
  while (n < block.size()) {
    const ssize_t r = ::read(fd, block.data() + n, block.size() - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) failed = true;
    if (r <= 0) break;
    n += static_cast<std::size_t>(r);
  }
  ::close(fd);
  return failed ? -1 : static_cast<long>(n);
}

int WritePaletteFile(const std::string& path, const PaletteBlock& block) {
  return ReplaceFileAtomically(path, std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
}

void Palette::SetFixedColours(PaletteEntry above, PaletteEntry below, PaletteEntry saturation) {
  (*this)[kAboveRange] = above;
  (*this)[kBelowRange] = below;
  (*this)[kSaturation] = saturation;
  for (std::size_t i = 0; i < kDrawingColours.size(); ++i) (*this)[kSaturation + 1 + static_cast<int>(i)] = kDrawingColours[i];
}

}  // namespace dra::gdi
