#include "waveform/jeita_measure.h"

#include <optional>
#include <string_view>
#include <utility>

#include "analysis/jeita.h"
#include "config/queries.h"
#include "device/numtext.h"
#include "device/reply_text.h"
#include "device/utf8_text.h"
#include "protocol/reply_status.h"
#include "waveform/measure_waveform.h"
#include "waveform/sample_text.h"

namespace vorel2 {
namespace {

// "OK00," precedes the frequencies of the resolution reply; the samples of a
// block reply follow its first eight characters.
constexpr std::size_t kFrequencyOffset = offset::kData;
constexpr std::size_t kBlockDataOffset = offset::kSamples;

// Start, stop and interval from the line of the resolution reply, each a
// number that fits a float; a field that is missing is not reported. False,
// with why in the measurement's error and none of them reported, for a field
// that is no such number.
bool ReadFrequencies(std::string_view line, JeitaMeasurement& measurement) {
  const std::vector<std::string_view> fields = Split(DataFrom(line, kFrequencyOffset), ',');
  static constexpr const char* kNames[] = {"FreqStart", "FreqStop", "FreqInterval"};
  std::optional<double> values[3];
  for (std::size_t i = 0; i < fields.size() && i < 3; ++i) {
    const std::optional<float> value = numtext::ParseFiniteFloat(fields[i]);
    if (!value) {
      measurement.error = numtext::FieldProblem(kNames[i], fields[i]);
      return false;
    }
    values[i] = static_cast<double>(*value);
  }
  measurement.freqStart = values[0];
  measurement.freqStop = values[1];
  measurement.freqInterval = values[2];
  return true;
}

}  // namespace

namespace {

// The measurement mode in force, to select again after a JEITA set-up: the
// host's, or the instrument's when the host does not know it; mode 0 (what a
// measurement selects without a known mode) when it cannot be read either.
std::int32_t ModeInForce(Instrument& device) {
  std::int32_t mode = device.measureMode;
  if (mode == -1) {
    const Result<std::int32_t> read = ReadMode(device);
    mode = read ? *read : 0;
  }
  return mode;
}

// One exchange of `command` under its capacity and time-out; `line` (a view
// into `storage`) receives the reply line before its CR (all that came when
// none did), cut to the reply's room less one byte at a character boundary.
// True when the CR arrived and the line holds "OK".
bool Exchange(Instrument& device, const Command& command, std::string& storage,
              std::string_view& line) {
  const Reply reply = device.Transact(std::string(command.Line()) + kCR,
                                      ReplyLimits{command.limits.capacity, command.limits.timeoutSeconds});
  const std::string_view received = reply.Text();
  const std::size_t cr = received.find(kCR);
  const std::string_view whole = received.substr(0, cr);
  const std::size_t room = static_cast<std::size_t>(command.limits.capacity) - 1;
  storage.assign(whole.substr(0, Utf8Prefix(whole, room)));
  line = storage;
  return ClassifyReply(whole, true).answered && cr != std::string_view::npos;
}

// A measurement stopped at `step`: the core's words for it in `error`.
void Stop(CaptureStep step, std::string& error, CaptureStep& failedStep) {
  failedStep = step;
  error = CaptureStepText(step);
}

// An "ACS" reply after which the instrument may hold a JEITA set-up: any but
// a refusal that came whole.
bool MaySetUp(const Reply& reply) { return reply.Status().acknowledged || !reply.Complete(); }

JeitaMeasurement Measure(Instrument& device, double resolution, const JeitaFrequencies& known,
                         std::string& setBack) {
  JeitaMeasurement measurement;
  const int code = ResolutionCode(resolution);
  const std::int32_t mode = ModeInForce(device);
  const Reply reply = device.Transact(command::SetResolution(numtext::Fixed(resolution, 2), code));
  // Once set up, the spot measurement is selected again on every way out.
  std::optional<ModeSetBack> restore;
  if (MaySetUp(reply)) {
    restore.emplace(device, mode, setBack);
  }
  if (!reply.Status().Holds("OK00,")) {
    Stop(CaptureStep::Unsupported, measurement.error, measurement.failedStep);
    return measurement;
  }
  if (!reply.Complete()) {
    measurement.error = CutOffMessage(reply);
    measurement.saysLineGone = reply.ending == Ending::LineGone;
    return measurement;
  }
  if (!ReadFrequencies(reply.Line(), measurement)) {
    return measurement;
  }

  std::string storage;
  std::string_view line;
  if (!Exchange(device, command::TriggerCapture(), storage, line)) {
    Stop(CaptureStep::Sampling, measurement.error, measurement.failedStep);
    return measurement;
  }

  std::vector<double> samples;
  std::vector<std::string> tokens;
  const int blocks = JeitaBlockCount(code);
  // What the resolution asks for, 64 samples a block: an instrument that sends
  // more is stopped before they cost a conversion or a transform.
  const std::size_t expected =
      static_cast<std::size_t>(blocks) * static_cast<std::size_t>(kSamplesPerChunk);
  for (int b = 1; b <= blocks; ++b) {
    if (!Exchange(device, command::ReadJeitaBlock(b), storage, line)) {
      Stop(CaptureStep::Read, measurement.error, measurement.failedStep);
      return measurement;
    }
    tokens.clear();
    AppendSampleTokens(DataFrom(line, kBlockDataOffset), tokens);
    if (tokens.size() > expected - samples.size()) {
      measurement.error = TooManyJeitaSamplesMessage(samples.size() + tokens.size(), expected);
      return measurement;
    }
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const std::optional<double> sample = numtext::ParseFinite(tokens[i]);
      if (!sample) {
        measurement.error = numtext::FieldProblem(
            "sample " + std::to_string(i + 1) + " of block " + std::to_string(b), tokens[i]);
        return measurement;
      }
      samples.push_back(*sample);
    }
    device.control.Progress(static_cast<std::size_t>(b), static_cast<std::size_t>(blocks));
  }

  JeitaSpectrum spectrum;
  if (!ComputeJeita(samples, measurement.freqStart.value_or(known.start),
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

}  // namespace

JeitaMeasurement RunJeitaMeasurement(Instrument& device, double resolution,
                                     const JeitaFrequencies& known) {
  std::string setBack;
  JeitaMeasurement measurement = Measure(device, resolution, known, setBack);
  // A failure that does not say already that the line went says so now.
  if (!measurement.ok && device.control.gone && !measurement.saysLineGone) {
    measurement.error = kLineGoneMessage;
    measurement.failedStep = CaptureStep::None;
  }
  if (!setBack.empty()) {
    measurement.error = measurement.error.empty() ? setBack : measurement.error + "; " + setBack;
    measurement.setBack = std::move(setBack);
  }
  return measurement;
}

bool IsJEITAFreqResolutionSupported(Instrument& device) {
  const std::int32_t mode = ModeInForce(device);
  const Reply reply = device.Transact(command::SetResolution("0.07", 15));
  if (MaySetUp(reply)) {
    std::string setBack;
    ModeSetBack(device, mode, setBack).Restore();
  }
  // A reply cut off before its CR ("OK00,0.42,70.00,0") says nothing for sure.
  return reply.Complete() && reply.Status().Holds("OK00,0.42");
}

}  // namespace vorel2
