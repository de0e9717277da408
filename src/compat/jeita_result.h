#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "analysis/jeita.h"
#include "compat/waveform_records.h"

namespace vorel2 {

// Entries of the weighted spectrum a JEITAResult holds.
inline constexpr std::size_t kJEITAResultCapacity = kJeitaSpectrumCapacity;

// The JEITA flicker value with its weighted spectrum; all storage lives inside
// the record.
struct JEITAResult {
  double JEITA = 0.0;         // the largest weighted flicker level, dB
  double FreqInterval = 0.0;  // spectrum spacing as the instrument reports it, Hz
  double FreqStart = 0.0;     // first spectrum frequency as the instrument reports it, Hz
  double FreqStop = 0.0;      // frequency of the last FreqResult entry after a measurement
  std::int32_t FreqResultLen = 0;
  char ErrorCode[kErrorCodeSize] = {};
  std::array<double, kJEITAResultCapacity> FreqResult{};  // entry m at FreqStart + m * FreqInterval
};

// Copies the first min(size, 4000) values into FreqResult and sets
// FreqResultLen to that number; the frequency fields are not touched.
inline void AssignFreqResult(JEITAResult& result, const std::vector<double>& values) {
  const std::size_t n = std::min(values.size(), kJEITAResultCapacity);
  std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n),
            result.FreqResult.begin());
  result.FreqResultLen = static_cast<std::int32_t>(n);
}

// Copies of the first FreqResultLen entries, at most the 4000 the record holds.
// A negative FreqResultLen is refused with std::length_error.
inline std::vector<double> ReadFreqResult(const JEITAResult& result) {
  if (result.FreqResultLen < 0) {
    throw std::length_error("FreqResultLen is negative: " +
                            std::to_string(result.FreqResultLen));
  }
  const std::size_t n =
      std::min(static_cast<std::size_t>(result.FreqResultLen), kJEITAResultCapacity);
  return std::vector<double>(result.FreqResult.begin(),
                             result.FreqResult.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace vorel2
