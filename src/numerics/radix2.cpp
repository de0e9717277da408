/*
 * Runs a power-of-two transform through its length's plan, after refusing null pointers and
 * unsuitable lengths.
 */
#include "numerics/radix2.h"

#include "numerics/transforms.h"

namespace vorel2 {
namespace fft {

void RunPlan(const Plan& plan, const Complex* in, std::uint32_t n, Complex* out) {
  RunStages(plan, ComplexSource{in}, n, out);
}

}  // namespace fft

bool IsFFTLength(std::size_t n) {
  if (n < 2 || n > (std::size_t{1} << 30)) {
    return false;
  }
  // A power of two has one set bit: 8 & 7 is 0, 12 & 11 is 8.
  return (n & (n - 1)) == 0;
}

void ComputeFFT(const Complex* in, std::uint32_t n, Complex* out) {
  if (in == nullptr || out == nullptr || !IsFFTLength(n)) {
    // Refused input leaves out unwritten, without any signal.
    return;
  }
  fft::RunPlan(*fft::PlanFor(n), in, n, out);
}

}  // namespace vorel2
