#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "device/text_buffer.h"
#include "waveform/samples.h"

namespace vorel2 {

// Size of the error text buffer of every result record: at most 255 bytes of
// text and the terminating NUL (written with SetText, read with GetText).
inline constexpr std::size_t kErrorCodeSize = 256;

// The entries of the records' arrays are the capture's own values.
using WaveformLvData = LvSample;
using WaveformFlickerData = SpectrumPoint;
using WaveformxyLvSample = ColourSample;

template <typename T>
class RecordArray {
 public:
  bool Exists() const noexcept { return !items_.empty(); }
  std::size_t Capacity() const noexcept { return items_.size(); }

  // Creates the array with room for count entries (at least one) unless it
  // exists already.
  void Create(std::size_t count) {
    if (items_.empty()) {
      items_.assign(std::max<std::size_t>(count, 1), T{});
    }
  }

  // Checked access: an index at or beyond the capacity throws std::out_of_range.
  T& at(std::size_t index) { return items_.at(index); }
  const T& at(std::size_t index) const { return items_.at(index); }

 private:
  std::vector<T> items_;
};

// Fills a list property of a result record from assigned items: the array is
// created on first use with room for all of them (at least one entry), count
// becomes the number of items and the items are copied into the leading
// entries; entries behind them keep their contents. Items that do not fit an
// existing array are refused with std::length_error naming the capacity, and
// the record is left unchanged.
template <typename T>
void AssignRecordArray(RecordArray<T>& array, std::int32_t& count, const std::vector<T>& items,
                       std::string_view name) {
  const std::size_t n = items.size();
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error(std::string(name) + " cannot take " + std::to_string(n) +
                            " entries");
  }
  if (array.Exists() && n > array.Capacity()) {
    throw std::length_error(std::string(name) + " holds " + std::to_string(array.Capacity()) +
                            " entries; " + std::to_string(n) + " were assigned");
  }
  array.Create(n);
  for (std::size_t i = 0; i < n; ++i) {
    array.at(i) = items[i];
  }
  count = static_cast<std::int32_t>(n);
}

// The valid leading entries of a list property as copies: count entries, but
// none when count is below 1 or the array is absent, and never more than the
// array holds.
template <typename T>
std::vector<T> ReadRecordArray(const RecordArray<T>& array, std::int32_t count) {
  if (count < 1) {
    return {};
  }
  const std::size_t n = std::min(static_cast<std::size_t>(count), array.Capacity());
  std::vector<T> items;
  items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    items.push_back(array.at(i));
  }
  return items;
}

// A luminance waveform with its statistics and flicker spectrum.
struct WaveformData {
  float flicker_max = 0.0F;  // level of the spectrum's peak, dB
  float freq = 0.0F;         // frequency of the peak, Hz
  float Lv_max = 0.0F;
  float Lv_min = 0.0F;
  float Lv_ave = 0.0F;  // mean over the samples received
  RecordArray<WaveformLvData> LvDatas;
  std::int32_t lvLen = 0;
  RecordArray<WaveformFlickerData> FlickerDatas;
  std::int32_t flickerLen = 0;
  char ErrorCode[kErrorCodeSize] = {};
};

// A colour waveform with the luminance statistics and flicker spectrum.
struct WaveformxyLvData {
  float flicker_max = 0.0F;
  float freq = 0.0F;
  float Lv_max = 0.0F;
  float Lv_min = 0.0F;
  float Lv_ave = 0.0F;
  RecordArray<WaveformxyLvSample> Samples;
  std::int32_t sampleLen = 0;
  RecordArray<WaveformFlickerData> FlickerDatas;
  std::int32_t flickerLen = 0;
  char ErrorCode[kErrorCodeSize] = {};
};

}  // namespace vorel2
