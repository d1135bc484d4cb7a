// Runs a test body once for each build of the pixel loops. Header only.
#pragma once

#include <gtest/gtest.h>

#include "platform/base/cpu.h"

namespace dra::testing {

// Runs f(set) with the pixel loops limited to each build in turn (AVX-512, AVX2, the base
// set; a build the processor lacks runs as the best one it has), under a trace that names the
// build, and lifts the limit afterwards, also when a failed assertion ends the test early.
template <class F>
void ForEachPixelLoops(F&& f) {
  struct Lift {
    ~Lift() { LimitPixelLoops(PixelInstructions::Avx512); }
  } lift;
  for (PixelInstructions set : {PixelInstructions::Avx512, PixelInstructions::Avx2, PixelInstructions::Base}) {
    LimitPixelLoops(set);
    SCOPED_TRACE(::testing::Message() << "pixel loops " << static_cast<int>(set));
    f(set);
  }
}

}  // namespace dra::testing
