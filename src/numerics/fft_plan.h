#pragma once
// The plans of the power-of-two transforms (twiddle factors and the
// bit-reversal of the first stage), made once per length and shared, and the
// workspace between their stages.

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorel2::fft {

using Complex = std::complex<double>;

inline constexpr double kMinusTwoPi = -6.283185307179586;

// Ordinary complex product (a + ib)(c + id) = (ac - bd) + i(ad + bc), without
// the library's special handling of infinities.
inline Complex Multiply(const Complex& a, const Complex& b) {
  return Complex(a.real() * b.real() - a.imag() * b.imag(),
                 a.real() * b.imag() + a.imag() * b.real());
}

// What a transform of one length needs besides its data. The stages work on
// real and imaginary parts held apart, so that the compiler can run their loops
// on several values at once; the arithmetic per value is that of the transform
// as specified (see RunStages).
struct Plan {
  unsigned levels = 0;
  // The first stage joins the values of slots 2i and 2i + 1 after the
  // bit-reversal permutation: the input values at pairSource[i] and at
  // pairSource[i] + n/2 (the reversal of 2i, and of 2i + 1).
  std::vector<std::uint32_t> pairSource;
  // The twiddle factors of each stage. The stage that joins halves of h
  // values uses W[j * n / (2h)], j = 0 .. h-1, kept at index h + j (index 0
  // is unused); the other half of the table, W[(j + h) * n / (2h)], is the
  // same factor negated.
  std::vector<double> twiddleRe;
  std::vector<double> twiddleIm;
};

// The lowest `levels` bits of m in reverse order (bit j becomes bit levels - 1 - j).
inline std::uint32_t ReversedBits(std::uint32_t m, unsigned levels) {
  std::uint32_t reversed = 0;
  for (unsigned bit = 0; bit < levels; ++bit) {
    reversed = (reversed << 1) | ((m >> bit) & 1U);
  }
  return reversed;
}

// Plans are kept for the lengths up to twice the largest capture (2^17
// samples), which the chirp transform of such a capture uses: about 10 MB for
// all of them together. A longer transform makes its own plan.
inline constexpr std::uint32_t kLargestKeptPlan = std::uint32_t{1} << 18;

// The plan for n, made once and shared: transforms on several threads may ask
// for it at the same time, and a plan is never changed once made.
std::shared_ptr<const Plan> PlanFor(std::uint32_t n);

// The values between the stages, real and imaginary parts apart, in arrays
// of n. Each thread keeps its own for the lengths whose plans are kept (4 MB
// for the longest), so that a transform allocates nothing once a length as
// long has been seen; a longer one has its own.
class Workspace {
 public:
  explicit Workspace(std::uint32_t n);
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  double* re = nullptr;
  double* im = nullptr;

 private:
  std::vector<double> own_;
};

}  // namespace vorel2::fft
