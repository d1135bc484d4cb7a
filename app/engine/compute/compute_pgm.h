// Binary PGM images ("P5") as frames for the computations (developer tool and tests).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/compute/compute_core.h"

struct PgmImage {
  int width = 0;
  int height = 0;
  int bits = 0;  // camera bits: from the maximum value, at most 15
  std::vector<int16_t> pixels;  // 16-bit fixed point with 15 - bits fraction bits

  dra::compute::FrameView View() const;
};

// The header of a binary PGM image: sizes, maximum value and where the samples start.
struct PgmHeader {
  long width = 0, height = 0, maxval = 0;
  size_t dataOffset = 0;
  // Header and samples: the bytes of the image, whatever follows in its file.
  size_t ImageBytes() const {
    return dataOffset + static_cast<size_t>(width) * static_cast<size_t>(height) * (maxval < 256 ? 1 : 2);
  }
};

// Parses and checks the header alone (the limits below); false with a reason, also when
// `data` ends inside it.
bool ParsePgmHeader(std::string_view data, PgmHeader& header, std::string& error);

// Parses "P5 width height maxval" (with # comments) and the samples (one byte each below 256,
// else two bytes big-endian). Sizes up to 4096 x 4096, maxval 1..65535; a 16-bit image loses
// its lowest bit. False with a reason for anything else, the image untouched.
bool ParsePgm(std::string_view bytes, PgmImage& image, std::string& error);
