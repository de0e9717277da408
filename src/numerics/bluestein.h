#pragma once
// Bluestein's chirp transform, for the lengths that are no power of two.

#include <cstdint>

#include "numerics/fft_plan.h"

namespace vorel2::fft {

// The transform of the n values of `in` into `out` (n values; out may be in),
// for any n from 2 on, by power-of-two transforms of the next power of two at
// or above 2n - 1. The chirp and the kernel's transform are kept for the few
// lengths used last.
void ChirpTransform(const Complex* in, std::uint32_t n, Complex* out);

}  // namespace vorel2::fft
