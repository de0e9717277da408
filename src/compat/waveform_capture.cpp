#include "compat/waveform_capture.h"

#include <cstddef>

#include "compat/fixed_texts.h"
#include "compat/step_texts.h"
#include "device/text_buffer.h"

namespace vorel2 {
namespace {

// What both waveform records start every measurement with: extremes far out
// of reach and no flicker peak yet.
template <typename Record>
void ResetStatistics(Record& data) {
  data.Lv_max = kStartMax;
  data.Lv_min = kStartMin;
  data.flicker_max = 0.0F;
}

template <typename Record, typename Sample>
bool ApplyTo(const Capture<Sample>& capture, Record& data, RecordArray<Sample>& samples,
             std::int32_t& sampleCount) {
  ResetStatistics(data);
  if (!capture.error.empty()) {
    SetText(data.ErrorCode, CompatibleError(capture.failedStep, capture.error, capture.setBack));
  }
  if (!capture.ok) {
    return false;
  }
  for (std::size_t i = 0; i < capture.samples.size(); ++i) {
    samples.at(i) = capture.samples[i];
  }
  sampleCount = static_cast<std::int32_t>(capture.samples.size());
  data.Lv_max = capture.lvMax;
  data.Lv_min = capture.lvMin;
  data.Lv_ave = capture.lvMean;
  data.flicker_max = capture.peakLevel;
  data.freq = capture.peakFreq;
  for (std::size_t k = 0; k < capture.spectrum.size(); ++k) {
    data.FlickerDatas.at(k) = capture.spectrum[k];
  }
  data.flickerLen = static_cast<std::int32_t>(capture.spectrum.size());
  return true;
}

}  // namespace

bool PrepareLvWaveform(WaveformData& data, std::int32_t sampleCount, std::int32_t sampleStep) {
  ResetStatistics(data);
  if (sampleCount <= 0 || sampleStep <= 0 || !data.LvDatas.Exists() ||
      !data.FlickerDatas.Exists()) {
    SetText(data.ErrorCode, fixed_text::kInvalidInput);
    return false;
  }
  return true;
}

bool ApplyCapture(const LvCapture& capture, WaveformData& data) {
  return ApplyTo(capture, data, data.LvDatas, data.lvLen);
}

bool PrepareXyLvWaveform(WaveformxyLvData& data, std::int32_t sampleCount,
                         std::int32_t sampleStep) {
  ResetStatistics(data);
  if (sampleCount <= 0 || sampleStep <= 0 || !data.Samples.Exists() ||
      !data.FlickerDatas.Exists()) {
    SetText(data.ErrorCode, fixed_text::kInvalidInputXyLv);
    return false;
  }
  return true;
}

bool ApplyCapture(const XyLvCapture& capture, WaveformxyLvData& data) {
  return ApplyTo(capture, data, data.Samples, data.sampleLen);
}

}  // namespace vorel2
