// Synthetic beam frames for the simulated cameras: one frame of samples from a beam shape, the
// signal model of simcam.h and seeded noise. The profile is built row by row from separable
// factors (a Gaussian row is a recurrence of two multiplications per sample), and nothing is
// allocated per frame.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/devices/simcam.h"

namespace dra::devices::sim {

struct RenderParams {
  // Sensor area and how it is read out.
  uint32_t x0 = 0, y0 = 0, width = 0, height = 0;  // sensor pixels
  uint32_t sx = 1, sy = 1;                         // sub-sampling or binning factors
  bool bin_x = false, bin_y = false;               // factor is binning (sum) rather than sub-sampling
  bool sixteen = false;                            // two bytes per sample, left-aligned
  int bits = 12;
  // Signal in counts of `bits`: peak signal of one sensor pixel, and the dark level.
  double amplitude = 0;
  double black = 0;
  double read_noise = 0, shot_noise = 0;
  const uint8_t* lut = nullptr;  // 256 entries for 8-bit output, or null
  // Shape with centre and radii already resolved for this frame (no drift or jitter applied).
  BeamConfig beam;

  uint32_t out_width() const { return sx ? width / sx : 0; }
  uint32_t out_height() const { return sy ? height / sy : 0; }
  uint64_t out_bytes() const { return uint64_t(out_width()) * out_height() * (sixteen ? 2 : 1); }
};

class BeamRenderer {
 public:
  // `max_width`: the widest row (in samples) this renderer will produce.
  BeamRenderer(uint32_t max_width, uint64_t seed);

  // Writes p.out_bytes() bytes into `out`.
  void Render(const RenderParams& p, uint8_t* out);

  // A standard normal deviate from the renderer's generator (used for the centre jitter).
  double Normal();

 private:
  void RowProfile(const RenderParams& p, double y, float* prof);
  uint64_t Next() {
    // xorshift64*
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }

  std::vector<float> prof_;
  std::vector<float> colf_;
  std::vector<float> normals_;
  uint64_t state_;
  bool sep_ = false;  // this frame's Gaussian is axis-aligned: colf_ holds its column factor
  int norm_m_ = -1, norm_n_ = -1;
  double norm_x_ = 1, norm_y_ = 1;
};

}  // namespace dra::devices::sim
