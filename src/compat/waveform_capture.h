#pragma once
// The waveform captures of the compatible face: a capture of the core put
// into a waveform record.

#include <cstdint>

#include "compat/waveform_records.h"
#include "device/instrument.h"
#include "waveform/measure_waveform.h"

namespace vorel2 {

// The three steps of a capture into a record: Prepare resets the record's
// statistics and says whether it can take a capture at all (false with its
// message in ErrorCode otherwise); the core's Capture talks to the instrument
// and analyses the samples without touching any record; Apply puts the result
// into the record. A program with other threads reading the record runs only
// the middle step unlocked.
bool PrepareLvWaveform(WaveformData& data, std::int32_t sampleCount, std::int32_t sampleStep);
bool ApplyCapture(const LvCapture& capture, WaveformData& data);

bool PrepareXyLvWaveform(WaveformxyLvData& data, std::int32_t sampleCount,
                         std::int32_t sampleStep);
bool ApplyCapture(const XyLvCapture& capture, WaveformxyLvData& data);

// Runs a capture directly (the plain C++ caller's way; a binding runs it
// under its operation).
struct RunDirectly {
  template <typename Capture>
  auto operator()(Capture&& capture) const {
    return capture();
  }
};

// CaptureLvWaveform into `record`, with room for what its arrays hold:
// false with a message in ErrorCode on failure (the capture's error text, a
// failed set-back after it), and false without touching anything for a null
// record. A successful capture of fewer than 4 samples stores them with an
// empty spectrum and says why in ErrorCode. `run(capture)` runs the capture,
// which touches no record, and returns what it returns.
template <typename Run = RunDirectly>
bool MeasureWaveForm(Instrument& device, std::int32_t sampleCount, std::int32_t sampleStep,
                     WaveformData* record, Run&& run = {}) {
  if (record == nullptr || !PrepareLvWaveform(*record, sampleCount, sampleStep)) {
    return false;
  }
  const CaptureRoom room{record->LvDatas.Capacity(), record->FlickerDatas.Capacity(), "LvDatas",
                         "FlickerDatas"};
  return ApplyCapture(
      run([&] { return CaptureLvWaveform(device, sampleCount, sampleStep, room); }), *record);
}

// CaptureXyLvWaveform into `record`, as MeasureWaveForm does.
template <typename Run = RunDirectly>
bool MeasureWaveformWithxyLv(Instrument& device, std::int32_t sampleCount, std::int32_t sampleStep,
                             WaveformxyLvData* record, Run&& run = {}) {
  if (record == nullptr || !PrepareXyLvWaveform(*record, sampleCount, sampleStep)) {
    return false;
  }
  const CaptureRoom room{record->Samples.Capacity(), record->FlickerDatas.Capacity(), "Samples",
                         "FlickerDatas"};
  return ApplyCapture(
      run([&] { return CaptureXyLvWaveform(device, sampleCount, sampleStep, room); }), *record);
}

}  // namespace vorel2
