#include "waveform/jeita_measure.h"

#include <string_view>

#include "analysis/jeita.h"
#include "device/numtext.h"
#include "device/reply_text.h"
#include "waveform/measure_waveform.h"
#include "waveform/sample_text.h"

namespace vorel2 {
namespace {

// "OK00," precedes the frequencies of the resolution reply; the samples of a
// block reply follow its first eight characters.
constexpr std::size_t kFrequencyOffset = 5;
constexpr std::size_t kBlockDataOffset = 8;

// Start, stop and interval from the resolution reply, each read as a float; a
// field that is missing is not reported.
void ReadFrequencies(std::string_view reply, JEITAMeasurement& measurement) {
  const std::vector<std::string_view> fields = Split(DataFrom(reply, kFrequencyOffset), ',');
  std::optional<double>* targets[] = {&measurement.freqStart, &measurement.freqStop,
                                      &measurement.freqInterval};
  for (std::size_t i = 0; i < fields.size() && i < 3; ++i) {
    *targets[i] = static_cast<double>(numtext::Stof(fields[i]));
  }
}

}  // namespace

std::string UnsupportedResolutionMessage(double resolution) {
  return "FreqResolution " + numtext::Fixed(resolution) + " is not supported!";
}

JEITAMeasurement RunJEITAMeasurement(ktVorel2& device, double resolution,
                                     const JEITAFrequencies& known) {
  JEITAMeasurement measurement;
  const int code = ResolutionCode(resolution);
  const std::string command =
      "ACS," + numtext::Fixed(resolution, 2) + "," + std::to_string(code) + "\r";
  const Reply reply = device.Transact(command, kResolutionReply);
  if (!reply.Has("OK00,")) {
    measurement.error = "MeasureJEITAByFreqResolution is not supported by this device!";
    return measurement;
  }
  ReadFrequencies(reply.Text(), measurement);

  // Every reply is short, so one buffer of the block capacity serves the
  // trigger and all the blocks; nothing per block depends on more than that.
  std::vector<char> buffer(static_cast<std::size_t>(kChunkReply.capacity), '\0');
  if (!device.SendRecvCommand("MES,1", buffer.data(), kCaptureTriggerReply.capacity,
                              kCaptureTriggerReply.timeoutSeconds)) {
    measurement.error = "Sampling measure is failed!";
    return measurement;
  }

  std::vector<double> samples;
  std::vector<std::string> tokens;
  const int blocks = JEITABlockCount(code);
  // What the resolution asks for, 64 samples a block: an instrument that sends
  // more is stopped before they cost a conversion or a transform.
  const std::size_t expected =
      static_cast<std::size_t>(blocks) * static_cast<std::size_t>(kSamplesPerChunk);
  for (int b = 1; b <= blocks; ++b) {
    const std::string block = "WDR," + std::to_string(b) + ",0";
    if (!device.SendRecvCommand(block.c_str(), buffer.data(), kChunkReply.capacity,
                                kChunkReply.timeoutSeconds)) {
      measurement.error = "Send WDR cmd failed!";
      return measurement;
    }
    const std::string_view line(buffer.data(), strnlen(buffer.data(), buffer.size()));
    tokens.clear();
    AppendSampleTokens(DataFrom(line, kBlockDataOffset), tokens);
    if (tokens.size() > expected - samples.size()) {
      measurement.error = TooManyJEITASamplesMessage(samples.size() + tokens.size(), expected);
      return measurement;
    }
    for (const auto& token : tokens) {
      samples.push_back(numtext::Stod(token));
    }
    device.control.Progress(static_cast<std::size_t>(b), static_cast<std::size_t>(blocks));
  }

  JEITASpectrum spectrum;
  if (!ComputeJEITA(samples, measurement.freqStart.value_or(known.start),
                    measurement.freqStop.value_or(known.stop),
                    measurement.freqInterval.value_or(known.interval), spectrum,
                    measurement.error)) {
    return measurement;
  }
  measurement.jeita = spectrum.jeita;
  measurement.levels = std::move(spectrum.levels);
  measurement.lastFreq = spectrum.freqStop;
  measurement.ok = true;
  return measurement;
}

bool ApplyJEITAMeasurement(const JEITAMeasurement& measurement, JEITAResult& record) {
  if (measurement.freqStart) {
    record.FreqStart = *measurement.freqStart;
  }
  if (measurement.freqStop) {
    record.FreqStop = *measurement.freqStop;
  }
  if (measurement.freqInterval) {
    record.FreqInterval = *measurement.freqInterval;
  }
  if (!measurement.error.empty()) {
    SetText(record.ErrorCode, measurement.error);
  }
  if (!measurement.ok) {
    return false;
  }
  record.JEITA = measurement.jeita;
  AssignFreqResult(record, measurement.levels);
  record.FreqStop = measurement.lastFreq;
  return true;
}

bool MeasureJEITAByFreqResolution(ktVorel2& device, double resolution, JEITAResult* result) {
  if (!IsJEITAResolutionInRange(resolution)) {
    if (result != nullptr) {
      SetText(result->ErrorCode, UnsupportedResolutionMessage(resolution));
    }
    return false;
  }
  if (result == nullptr) {
    return false;
  }
  const JEITAFrequencies known{result->FreqStart, result->FreqStop, result->FreqInterval};
  return ApplyJEITAMeasurement(RunJEITAMeasurement(device, resolution, known), *result);
}

bool IsJEITAFreqResolutionSupported(ktVorel2& device) {
  return device.Transact("ACS,0.07,15\r", kResolutionReply).Has("OK00,0.42");
}

}  // namespace vorel2
