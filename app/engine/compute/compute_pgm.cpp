/*
 * Reads a binary PGM byte buffer into a fixed-point frame. ParsePgmHeader walks the three decimal
 * header fields past white space and # comments and checks their limits. ParsePgm uses the
 * header's data offset to turn each sample into a 16-bit value whose top bit lands at bit 14.
 * PgmImage::View then exposes those pixels as a FrameView with the matching fraction bits.
 */
#include "app/engine/compute/compute_pgm.h"

#include <algorithm>
#include <cctype>

dra::compute::FrameView PgmImage::View() const {
  dra::compute::FrameView v;
  v.pixels = pixels.data();
  v.stride = width;
  v.width = width;
  v.height = height;
  // An 8-bit image (maxval 255, bits 8) gets 7 fraction bits, so a stored 32640 reads back as
  // 32640 / 2^7 = 255.
  v.fractionBits = 15 - bits;
  v.pixelBits = bits;
  return v;
}

bool ParsePgmHeader(std::string_view data, PgmHeader& header, std::string& error) {
  if (data.size() < 2 || data[0] != 'P' || data[1] != '5') {
    error = "not a binary PGM image";
    return false;
  }
  size_t pos = 2;
  long fields[3] = {0, 0, 0};
  for (long& f : fields) {
    // A comment runs only up to its newline; the newline is then consumed as ordinary white space
    // on the next round.
    while (pos < data.size() && (std::isspace(static_cast<unsigned char>(data[pos])) || data[pos] == '#')) {
      if (data[pos] == '#')
        while (pos < data.size() && data[pos] != '\n') ++pos;
      else
        ++pos;
    }
    size_t digits = 0;
    f = 0;
    while (pos < data.size() && std::isdigit(static_cast<unsigned char>(data[pos]))) {
      // Six digits cap a field at 999999, so f cannot overflow a long; sizes above 4096 are still
      // rejected further down.
      if (++digits > 6) {
        error = "PGM header value too large";
        return false;
      }
      f = f * 10 + (data[pos++] - '0');
    }
    if (digits == 0) {
      error = "bad PGM header";
      return false;
    }
  }
  // Exactly one white-space character must follow maxval, because the samples may themselves start
  // with white-space byte values.
  if (pos >= data.size() || !std::isspace(static_cast<unsigned char>(data[pos]))) {
    error = "bad PGM header";
    return false;
  }
  ++pos;  // the single white-space character before the samples
  const long w = fields[0], h = fields[1], maxval = fields[2];
  if (w < 1 || h < 1 || w > 4096 || h > 4096) {
    error = "PGM size out of range (1 to 4096 pixels each way)";
    return false;
  }
  if (maxval < 1 || maxval > 65535) {
    error = "PGM maximum value out of range (1 to 65535)";
    return false;
  }
  header.width = w;
  header.height = h;
  header.maxval = maxval;
  header.dataOffset = pos;
  return true;
}

bool ParsePgm(std::string_view data, PgmImage& image, std::string& error) {
  PgmHeader header;
  if (!ParsePgmHeader(data, header, error)) return false;
  const long w = header.width, h = header.height, maxval = header.maxval;
  const size_t pos = header.dataOffset;
  const size_t bytesPer = maxval < 256 ? 1 : 2;
  if (data.size() < header.ImageBytes()) {
    error = "PGM samples shorter than the header says";
    return false;
  }
  int depth = 0;
  while ((1L << depth) <= maxval) ++depth;
  const int bits = std::min(depth, 15);
  // Only a 16-bit maxval gives drop 1 and shift 0, losing the lowest bit; maxval 255 gives drop 0
  // and shift 7.
  const int drop = depth - bits;
  const int shift = 15 - bits;
  std::vector<int16_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data()) + pos;
  for (size_t i = 0; i < pixels.size(); ++i) {
    long v = bytesPer == 1 ? p[i] : (static_cast<long>(p[2 * i]) << 8) | p[2 * i + 1];
    // Samples above maxval are clamped first, so every shifted value stays at or below 32767 and
    // fits int16_t.
    v = std::min(v, maxval) >> drop;
    pixels[i] = static_cast<int16_t>(v << shift);
  }
  image.width = static_cast<int>(w);
  image.height = static_cast<int>(h);
  image.bits = bits;
  image.pixels = std::move(pixels);
  return true;
}
