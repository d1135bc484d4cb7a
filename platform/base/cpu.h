// Instruction sets of the per-pixel loops.
//
// The loops of frame processing and of the computations are built for several instruction
// sets and pick the best the processor has at run time. Tests lower the limit to run the other
// builds on a processor that has the best; every build gives the same results.
#pragma once

namespace dra {

enum class PixelInstructions {
  Base,    // the base x86-64 set
  Avx2,    // AVX2
  Avx512,  // AVX-512 F and BW
};

// The best set the processor has, no better than the limit.
PixelInstructions PixelLoops();
// Limits the sets the loops may use (Avx512: no limit). For tests.
void LimitPixelLoops(PixelInstructions limit);

}  // namespace dra
