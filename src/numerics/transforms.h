#pragma once
// The discrete Fourier transforms: power-of-two lengths by radix 2, any other
// length by Bluestein's chirp transform, and the half-length transforms of
// real data.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorel2 {

// A complex value as the transforms see it: real part first, then imaginary part.
using Complex = std::complex<double>;

// Forward discrete Fourier transform of n complex values by iterative radix-2
// decimation in time:
//     out[k] = sum over m of in[m] * exp(-2*pi*i*k*m/n),  k = 0 .. n-1,
// unscaled and in natural order (bin 0 first). n must be a power of two from 2
// up to 2^30; for any other n, or a null pointer, the call returns at once and
// out keeps what it held. out may be the same array as in: the input is copied
// before any output is written.
void ComputeFFT(const Complex* in, std::uint32_t n, Complex* out);

// True when n is a length that ComputeFFT accepts.
bool IsFFTLength(std::size_t n);

// Forward transform of any length with the same sign and scaling as ComputeFFT,
// in O(n log n) for every length. Power-of-two lengths go through ComputeFFT;
// every other length through Bluestein's chirp transform, a convolution done by
// ComputeFFT's transforms of the next power of two at or above 2n - 1. An
// empty input gives an empty spectrum. Lengths above kLargestAnyLength are
// refused with std::length_error.
std::vector<Complex> TransformAnyLength(const std::vector<Complex>& in);
inline constexpr std::size_t kLargestAnyLength = std::size_t{1} << 29;

// TransformAnyLength of n real values (imaginary parts 0), bit for bit, read
// straight from the samples: its lowest `bins` values (all n when bins is n or
// more). A power-of-two transform asked for no more than its last pass gives
// from its first butterflies (n/4 of them from 2^13 values on, n/2 below)
// leaves out the butterflies of that pass that only the others need.
std::vector<Complex> TransformRealAnyLength(const std::vector<double>& samples,
                                           std::size_t bins = SIZE_MAX);

// The transforms of the weighting filter, for n real values where n is a power
// of two of at least 4, each through one transform of n/2 complex values
// (their results agree with the full transforms within rounding, not bit for
// bit). HalfSpectrumOfReal gives bins 0 .. n/2 of the forward transform (same
// sign and scaling as ComputeFFT); RealFromHalfSpectrum takes such n/2 + 1
// bins, the others being their conjugate mirrors and only the real parts of
// bins 0 and n/2 counting, and gives the n real values of the inverse
// transform, divided by n and rounded to float. Other sizes are refused with
// std::invalid_argument.
//
// Where only the lowest bins matter (a filter that passes nothing above some
// frequency), HalfSpectrumOfReal gives just the lowest `bins` of them (at
// most n/2 + 1), and RealFromLowBins takes such a list for n values, every
// bin above it being 0: both leave out the work on bins that are 0 or not
// wanted, and their results are those of the full lists, value for value.
std::vector<Complex> HalfSpectrumOfReal(const std::vector<float>& samples,
                                        std::size_t bins = SIZE_MAX);
std::vector<float> RealFromHalfSpectrum(const std::vector<Complex>& bins);
std::vector<float> RealFromLowBins(const std::vector<Complex>& bins, std::size_t n);

}  // namespace vorel2
