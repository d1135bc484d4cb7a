#include "complib/analysis/display/palettemap.h"

#include <cstdio>
#include <cstdlib>

#include "platform/base/files.h"

namespace complib::display {

namespace gdi = dra::gdi;

void TPaletteMap::BuildLines() {
  lines_.clear();
  lines_.reserve(256);
  for (int i = 0; i < 256; ++i) {
    const uint8_t* e = block_.data() + 4 + 4 * i;
    lines_.push_back(std::to_string(i) + " " + std::to_string(e[0]) + " " + std::to_string(e[1]) + " " +
                     std::to_string(e[2]));
  }
}

const gdi::PaletteBlock* TPaletteMap::LoadPalette(const std::string& name) {
  lines_.clear();
  if (gdi::ReadPaletteFile(name, block_) < 0) return nullptr;
  BuildLines();
  return &block_;
}

int TPaletteMap::SavePalette(const std::string& name) const {
  return gdi::WritePaletteFile(name, block_);
}

bool TPaletteMap::SaveToFile(const std::string& name) const {
  std::string text;
  for (const std::string& l : lines_) text += l + "\r\n";
  return dra::ReplaceFileAtomically(name, text) == 0;
}

void TPaletteMap::SetPalette(const gdi::PaletteBlock& record) {
  lines_.clear();
  block_ = record;
  BuildLines();
}

namespace {

// The numbers of a line, as the list's reader takes them: an optional sign and digits, each
// number's integer part; text without a number reads 0.
long NextNumber(const char*& p) {
  while (*p && !(*p == '-' || *p == '+' || (*p >= '0' && *p <= '9'))) ++p;
  if (!*p) return 0;
  char* end = nullptr;
  const double v = std::strtod(p, &end);
  if (end == p) {
    ++p;
    return 0;
  }
  p = end;
  if (!(v > -1e9 && v < 1e9)) return 0;
  return static_cast<long>(v);
}

}  // namespace

void TPaletteMap::FixUpPalette() {
  for (const std::string& line : lines_) {
    const char* p = line.c_str();
    const long index = NextNumber(p);
    const long r = NextNumber(p), g = NextNumber(p), b = NextNumber(p);
    // A line whose index lies outside the palette names no entry and is left out.
    if (index < 0 || index > 255) continue;
    uint8_t* e = block_.data() + 4 + 4 * index;
    e[0] = static_cast<uint8_t>(r);
    e[1] = static_cast<uint8_t>(g);
    e[2] = static_cast<uint8_t>(b);
    e[3] = gdi::kPcNoCollapse;
  }
  block_[0] = 0x00;
  block_[1] = 0x03;
  block_[2] = 0x00;
  block_[3] = 0x01;
}

PaletteHandle TPaletteMap::GetAPalette() {
  if (!handle_) {
    FixUpPalette();
    handle_ = std::make_unique<gdi::Palette>(gdi::Palette::FromBlock(block_));
  }
  ++users_;
  return handle_.get();
}

void TPaletteMap::ReturnPalette(PaletteHandle handle) {
  if (handle && handle == handle_.get()) --users_;
  if (users_ <= 0 && handle_) {
    handle_.reset();
    users_ = 0;
  }
}

void TPaletteMap::FreePalette() {
  handle_.reset();
  users_ = 0;
}

const gdi::PaletteBlock* TPaletteMap::GetLogPalette() {
  if (!handle_) GetAPalette();
  return &block_;
}

int TPaletteMap::GetPaletteEntries() {
  if (!handle_) GetAPalette();
  return 128;
}

TColor TPaletteMap::MakeColor(int index) const {
  const uint8_t* e = block_.data() + 4 + 4 * static_cast<uint8_t>(index);
  return RgbColor(e[0], e[1], e[2]);
}

TColor TPaletteMap::GetPaletteColor(int level) {
  if (!handle_) GetAPalette();
  return MakeColor(level + kFirstLevel);
}

TColor TPaletteMap::GetColor(int entry) {
  if (!handle_) GetAPalette();
  return MakeColor(entry);
}

void TPaletteMap::SetDark2DBackground(bool dark) {
  if (dark == dark2D_) return;
  if (dark3D_) SetDark3DBackground(false);
  dark2D_ = dark;
  if (lines_.size() <= static_cast<std::size_t>(kFirstLevel)) return;
  if (dark) {
    lines_[kFirstLevel] = savedLine_;
  } else {
    savedLine_ = lines_[kFirstLevel];
    lines_[kFirstLevel] = "11 192 192 192";
  }
}

void TPaletteMap::SetDark3DBackground(bool dark) {
  if (dark == dark3D_) return;
  if (dark2D_) SetDark2DBackground(false);
  dark3D_ = dark;
  if (lines_.size() <= static_cast<std::size_t>(kFirstLevel)) return;
  if (dark) {
    lines_[kFirstLevel] = savedLine_;
  } else {
    savedLine_ = lines_[kFirstLevel];
    lines_[kFirstLevel] = "11 192 192 192";
  }
}

}  // namespace complib::display
