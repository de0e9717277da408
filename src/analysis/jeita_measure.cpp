/*
 * Runs the measurement as a dialogue with the instrument: announce the resolution, trigger the
 * sampling, fetch the blocks in order, then evaluate them on the host. The steps depend on each
 * other, since the resolution code fixes how many blocks are read and the frequencies in the first
 * reply place the bins in ComputeJEITA. Each failed step writes its message into the record and
 * ends the measurement.
 */
#include "analysis/jeita_measure.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/jeita.h"
#include "device/exchange.h"
#include "device/numtext.h"
#include "waveform/sample_text.h"

namespace vorel2 {
namespace {

constexpr std::int32_t kResolutionCapacity = 200;
constexpr std::int32_t kResolutionTimeout = 1;
constexpr std::int32_t kTriggerCapacity = 100;
constexpr std::int32_t kTriggerTimeout = 15;
constexpr std::int32_t kBlockCapacity = 1500;
constexpr std::int32_t kBlockTimeout = 10;

// "OK00," precedes the frequencies of the resolution reply; the samples of a
// block reply follow its first eight characters.
constexpr std::size_t kFrequencyOffset = 5;
constexpr std::size_t kBlockDataOffset = 8;

// Goes to the port directly, so the command must bring its own CR, unlike the texts given to
// SendRecvCommand below. The result of Exchange is not looked at: callers judge by the reply text,
// and a reply that never came leaves the zeroed buffer an empty string.
std::string ResolutionExchange(ktVorel2& device, const std::string& command) {
  char reply[kResolutionCapacity] = {};
  Exchange(device.Port(), command.data(), static_cast<std::int32_t>(command.size()), reply,
           kResolutionCapacity, kResolutionTimeout, nullptr, 1);
  return std::string(reply, strnlen(reply, sizeof reply));
}

// Start, stop and interval from the resolution reply, each read as a float; a
// field that is missing leaves its value as it was.
void ReadFrequencies(std::string_view reply, JEITAResult& result) {
  const std::string_view data = DataText(reply, kFrequencyOffset);
  const std::vector<std::string_view> fields = SplitStreamFields(data, ',');
  double* targets[] = {&result.FreqStart, &result.FreqStop, &result.FreqInterval};
  // Fields beyond the third are ignored.
  for (std::size_t i = 0; i < fields.size() && i < 3; ++i) {
    *targets[i] = static_cast<double>(numtext::Stof(fields[i]));
  }
}

}  // namespace

bool MeasureJEITAByFreqResolution(ktVorel2& device, double resolution, JEITAResult* result) {
  // Checked before the null test so that the message is written whenever there is a record to hold
  // it.
  if (!IsJEITAResolutionInRange(resolution)) {
    if (result != nullptr) {
      SetText(result->ErrorCode,
              "FreqResolution " + numtext::Fixed(resolution) + " is not supported!");
    }
    return false;
  }
  if (result == nullptr) {
    return false;
  }
  JEITAResult& record = *result;

  // A resolution of 1 Hz gives code 10, hence 16 blocks to fetch further down.
  const int code = ResolutionCode(resolution);
  const std::string command =
      "ACS," + numtext::Fixed(resolution, 2) + "," + std::to_string(code) + "\r";
  const std::string reply = ResolutionExchange(device, command);
  if (reply.find("OK00,") == std::string::npos) {
    SetText(record.ErrorCode, "MeasureJEITAByFreqResolution is not supported by this device!");
    return false;
  }
  // The record changes from here on, so a later failure leaves the new frequencies in it.
  ReadFrequencies(reply, record);

  // Every reply is short, so one buffer of the block capacity serves the
  // trigger and all the blocks; nothing per block depends on more than that.
  std::vector<char> buffer(kBlockCapacity, '\0');
  if (!device.SendRecvCommand("MES,1", buffer.data(), kTriggerCapacity, kTriggerTimeout)) {
    SetText(record.ErrorCode, "Sampling measure is failed!");
    return false;
  }

  std::vector<double> samples;
  std::vector<std::string> tokens;
  const int blocks = JEITABlockCount(code);
  // Blocks are numbered from 1, and their samples must be appended in this order to form one
  // continuous waveform.
  for (int b = 1; b <= blocks; ++b) {
    const std::string block = "WDR," + std::to_string(b) + ",0";
    if (!device.SendRecvCommand(block.c_str(), buffer.data(), kBlockCapacity, kBlockTimeout)) {
      SetText(record.ErrorCode, "Send WDR cmd failed!");
      return false;
    }
    const std::string_view line(buffer.data(), strnlen(buffer.data(), buffer.size()));
    // The list is reused, so without this the samples of earlier blocks would be added again.
    tokens.clear();
    AppendSampleTokens(DataText(line, kBlockDataOffset), tokens);
    for (const auto& token : tokens) {
      samples.push_back(numtext::Stod(token));
    }
  }

  JEITASpectrum spectrum;
  std::string error;
  if (!ComputeJEITA(samples, record.FreqStart, record.FreqStop, record.FreqInterval, spectrum,
                    error)) {
    SetText(record.ErrorCode, error);
    return false;
  }
  record.JEITA = spectrum.jeita;
  // ComputeJEITA caps the levels at kJEITASpectrumCapacity, which FreqResult must have room for.
  // Entries past FreqResultLen keep their earlier contents.
  std::copy(spectrum.levels.begin(), spectrum.levels.end(), record.FreqResult.begin());
  // Replaces the stop frequency the instrument reported, which ComputeJEITA needed as its upper
  // bound, with that of the last level kept.
  record.FreqStop = spectrum.freqStop;
  record.FreqResultLen = static_cast<std::int32_t>(spectrum.levels.size());
  return true;
}

bool IsJEITAFreqResolutionSupported(ktVorel2& device) {
  // Sends a real resolution command and matches only the beginning of the start frequency; a
  // failed exchange counts as unsupported.
  return ResolutionExchange(device, "ACS,0.07,15\r").find("OK00,0.42") != std::string::npos;
}

}  // namespace vorel2
