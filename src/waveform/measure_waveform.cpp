#include "waveform/measure_waveform.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/flicker.h"
#include "config/queries.h"
#include "config/configuration.h"
#include "device/numtext.h"
#include "waveform/helper_thread.h"
#include "waveform/sample_text.h"
#include "analysis/weighting.h"

namespace vorel2 {
namespace {


// Data offsets of the replies: after "OK00," and a three-character prefix,
// or after the twelve characters of a reply that names "JAA:".
constexpr std::size_t kDataOffset = offset::kSamples;
constexpr std::size_t kLabelledDataOffset = offset::kLabelledSamples;

// Sends "MDS,<mode>\r"; true when the instrument acknowledged it. Unanswered,
// the host no longer knows the mode.
bool SelectDisplayMode(Instrument& device, std::int32_t mode) {
  const Reply reply = device.Transact(command::SelectMode(mode));
  if (!reply.Complete()) {
    device.measureMode = -1;
  }
  return reply.Status().acknowledged;
}

// A reply that came whole but whose CR was dropped because it held more than
// its room.
bool Overflowed(const Reply& reply) {
  const std::string_view text = reply.Text();
  return reply.Complete() && text.size() == reply.text.size() &&
         text.find(kCR) == std::string_view::npos;
}

std::string OverflowMessage(std::string_view command, const ReplyLimits& limits) {
  return "the reply to " + std::string(command) + " holds more than its room of " +
         std::to_string(limits.capacity - 1) + " bytes";
}

}  // namespace

ModeSetBack::~ModeSetBack() {
  try {
    Restore();
  } catch (...) {
    // Nothing of the set-back may escape while an exception is on its way.
  }
}

void ModeSetBack::Restore() {
  if (done_) {
    return;
  }
  done_ = true;
  Restoring restoring(device_.control);
  const Reply reply = device_.Transact(command::SelectMode(savedMode_));
  if (reply.Status().acknowledged) {
    device_.measureMode = savedMode_;
    return;
  }
  device_.measureMode = -1;  // the host no longer knows it: it asks next time
  if (reply.ending == Ending::Interrupted || reply.ending == Ending::Cancelled) {
    return;  // kept for the next operation, which sends it first
  }
  note_ = "the measurement mode could not be set back to " + std::to_string(savedMode_) + " (" +
          (reply.Complete() ? "answered '" + EscapeBytes(reply.Line(), 40) + "'"
                            : std::string(EndingName(reply.ending))) +
          ")";
}

namespace {

// Sends `command` as SendRecvCommand does and leaves the reply line (before
// its CR; all that arrived when none came) in `line`, a view into `storage`.
// True when the CR arrived and the line holds "OK".
bool SendRecv(Instrument& device, const Command& command, std::string& storage,
              std::string_view& line, bool* overflowed = nullptr) {
  Reply reply = device.Transact(command);
  if (overflowed != nullptr) {
    *overflowed = Overflowed(reply);
  }
  storage = std::move(reply.text);
  const std::string_view received(storage.data(), strnlen(storage.data(), storage.size()));
  const std::size_t cr = received.find(kCR);
  line = received.substr(0, cr);
  return cr != std::string_view::npos && ClassifyReply(line, true).answered;
}

// A capture stopped at `step`: the core's words for it in `error`.
void Stop(CaptureStep step, std::string& error, CaptureStep& failedStep) {
  failedStep = step;
  error = CaptureStepText(step);
}

std::string CapacityMessage(std::string_view array, std::size_t capacity, std::size_t needed) {
  return std::string(array) + " holds " + std::to_string(capacity) + " entries; " +
         std::to_string(needed) + " are needed!";
}

std::string NoSpectrumMessage(std::size_t count) {
  return "Too few samples for a flicker spectrum: " + std::to_string(count) +
         " received, at least 4 needed!";
}

// Seconds from the first sample to sample i.
float SampleTime(std::size_t i, std::int32_t sampleStep, double baseRate) {
  const auto periods = static_cast<std::int64_t>(i) * sampleStep;
  return static_cast<float>(static_cast<double>(periods) / baseRate);
}

// While one long reply arrives: its samples counted by their separators, as
// progress towards the `expected` samples asked for. Set only when someone
// wants to know; ends with the exchange.
class ReplyProgress {
 public:
  ReplyProgress(Instrument& device, char separator, std::int32_t expected) : control_(device.control) {
    if (control_.hooks == nullptr || !control_.hooks->ProgressWanted() || expected <= 0) {
      return;
    }
    const auto total = static_cast<std::size_t>(expected);
    control_.replyWatcher = [this, separator, total](std::string_view piece) {
      for (const char c : piece) {
        seen_ += c == separator ? 1 : 0;
      }
      control_.Progress(std::min(seen_, total - 1), total);
    };
  }
  ReplyProgress(const ReplyProgress&) = delete;
  ReplyProgress& operator=(const ReplyProgress&) = delete;
  ~ReplyProgress() { control_.replyWatcher = nullptr; }

 private:
  LineControl& control_;
  std::size_t seen_ = 0;
};

// The measurement mode in force (ReadMode) into `mode`: false when it could
// not be read, with why in `problem` for a reply that could not be read, and
// `lineGone` set when that reply was cut off by the line going (which
// `problem` then says).
bool ReadModeInto(Instrument& device, std::int32_t& mode, std::string& problem,
                  bool& lineGone) {
  const Result<std::int32_t> read = ReadMode(device);
  if (!read) {
    if (!read.Message().empty()) {
      problem = read.Message();
      lineGone = read.Why().kind == FailureKind::LineGone;
    }
    return false;
  }
  mode = *read;
  return true;
}

// Chooses the protocol: true for the chunked capture. A mode reply that
// cannot be read leaves why in `problem` (and the capture is not made), with
// `lineGone` as ReadModeInto sets it.
bool UsesChunkedCapture(Instrument& device, std::int32_t& savedMode, std::string& problem,
                        bool& lineGone) {
  if (!ReadModeInto(device, savedMode, problem, lineGone)) {
    return false;
  }
  if (savedMode == kChunkedCaptureMode) {
    return true;
  }
  std::string buffer;
  std::string_view line;
  if (SendRecv(device, command::AskCapture(), buffer, line)) {
    return false;
  }
  return ClassifyReply(line, true).Holds("ER76");
}

// "WCS", "FCS,2,0", "MMS,2", "MES,1", "WDR,0", then one "WDR,k" per 64
// requested samples. The settings stay in force afterwards.
bool CaptureInChunks(Instrument& device, std::int32_t sampleCount, std::int32_t sampleStep,
                     std::vector<std::string>& tokens, std::string& error, CaptureStep& step) {
  const auto exponent = static_cast<std::int32_t>(std::log2(static_cast<double>(sampleCount)));
  if (!device.Acknowledges(command::SetUpChunkedCapture(exponent, sampleStep))) {
    Stop(CaptureStep::SetUp, error, step);
    return false;
  }
  if (!device.Acknowledges(command::CaptureSource())) {
    Stop(CaptureStep::Source, error, step);
    return false;
  }
  if (!device.Acknowledges(command::CaptureMemory())) {
    Stop(CaptureStep::Memory, error, step);
    return false;
  }
  std::string buffer;
  std::string_view line;
  if (!SendRecv(device, command::TriggerCapture(), buffer, line)) {
    Stop(CaptureStep::Sampling, error, step);
    return false;
  }
  device.Acknowledges(command::RewindCapture());  // rewinds the instrument's read-out; its answer does not matter

  // Each chunk reply is short: a buffer of the chunk capacity serves every one.
  const std::int32_t chunks = sampleCount / kSamplesPerChunk;
  for (std::int32_t k = 1; k <= chunks; ++k) {
    if (!SendRecv(device, command::ReadChunk(k), buffer, line)) {
      Stop(CaptureStep::Read, error, step);
      tokens.clear();
      return false;
    }
    // Every chunk holds its 64 samples: one more or less would shift the
    // time of every sample after it.
    const std::size_t held = CountSampleTokens(DataFrom(line, kDataOffset));
    if (held != static_cast<std::size_t>(kSamplesPerChunk)) {
      error = "chunk " + std::to_string(k) + " holds " + std::to_string(held) + " samples, not " +
              std::to_string(kSamplesPerChunk);
      tokens.clear();
      return false;
    }
    AppendSampleTokens(DataFrom(line, kDataOffset), tokens);
    device.control.Progress(static_cast<std::size_t>(k * kSamplesPerChunk),
                            static_cast<std::size_t>(chunks * kSamplesPerChunk));
  }
  return true;
}

// The samples of a chunked capture, from all chunks' tokens.
bool ConvertTokens(const std::vector<std::string>& tokens, LvSamples& samples,
                   std::string& problem) {
  samples.values.reserve(tokens.size());
  samples.precise.reserve(tokens.size());
  for (const std::string& token : tokens) {
    if (!AppendSample(token, samples, problem)) {
      return false;
    }
  }
  return true;
}

struct FlickerResult {
  bool computed = false;
  std::vector<FlickerSpectrumPoint> spectrum;
  double peakFlicker = 0.0;
  double peakFreq = 0.0;
};

FlickerResult EvaluateFlicker(const std::vector<double>& samples, double sampleRate) {
  FlickerResult result;
  result.computed = AnalyzeFlicker(samples, sampleRate, result.spectrum, result.peakFlicker,
                                   result.peakFreq);
  return result;
}

// True when the n samples and their spectrum fit the room; otherwise the
// message names the capacity needed. Checked before any analysis, so that a
// reply with more samples than asked for costs no transform.
template <typename Sample>
bool SamplesFit(Capture<Sample>& capture, std::size_t n, double sampleRate,
                const CaptureRoom& room) {
  if (n > room.samples) {
    capture.error = CapacityMessage(room.samplesName, room.samples, n);
    return false;
  }
  const std::size_t points = FlickerSpectrumLength(n, sampleRate);
  if (points > room.spectrum) {
    capture.error = CapacityMessage(room.spectrumName, room.spectrum, points);
    return false;
  }
  return true;
}

// The spectrum and its peak into the capture, when the spectrum fits.
template <typename Sample>
bool StoreFlicker(Capture<Sample>& capture, const FlickerResult& flicker, std::size_t n,
                  const CaptureRoom& room) {
  if (flicker.spectrum.size() > room.spectrum) {
    capture.error = CapacityMessage(room.spectrumName, room.spectrum, flicker.spectrum.size());
    return false;
  }
  capture.peakLevel = static_cast<float>(flicker.peakFlicker);
  capture.peakFreq = static_cast<float>(flicker.peakFreq);
  capture.spectrum.reserve(flicker.spectrum.size());
  for (const FlickerSpectrumPoint& point : flicker.spectrum) {
    capture.spectrum.push_back(SpectrumPoint{point.freq, point.flicker});
  }
  if (!flicker.computed) {
    capture.error = NoSpectrumMessage(n);
  }
  return true;
}

// A capture that failed after its analysis began: nothing of it is kept but why.
template <typename Sample>
void Fail(Capture<Sample>& capture, std::string message) {
  capture = Capture<Sample>{};
  capture.error = std::move(message);
}

// The largest, smallest and mean luminance of the samples.
struct Summary {
  float high = kStartMax;
  float low = kStartMin;
  float mean = 0.0F;
};

template <typename Sample>
Summary Summarise(const std::vector<Sample>& samples) {
  Summary summary;
  float sum = 0.0F;
  for (const Sample& sample : samples) {
    summary.high = sample.Lv > summary.high ? sample.Lv : summary.high;
    summary.low = sample.Lv < summary.low ? sample.Lv : summary.low;
    sum += sample.Lv;
  }
  summary.mean = sum / static_cast<float>(samples.size());
  return summary;
}

// The summary into the capture. False, with why in the capture's error, when
// the mean comes out as no finite number (a sum beyond the range of a float).
template <typename Sample>
bool Keep(const Summary& summary, Capture<Sample>& capture) {
  capture.lvMax = summary.high;
  capture.lvMin = summary.low;
  capture.lvMean = summary.mean;
  if (!std::isfinite(capture.lvMean)) {
    Fail(capture, "The mean luminance of the samples is not a finite number!");
    return false;
  }
  return true;
}

LvCapture CaptureLv(Instrument& device, std::int32_t sampleCount, std::int32_t sampleStep,
                    const CaptureRoom& room, std::string& setBack) {
  LvCapture capture;
  std::int32_t savedMode = 0;
  std::size_t n = 0;
  LvSamples samples;
  int baseRate = 0;

  const bool chunked = UsesChunkedCapture(device, savedMode, capture.error, capture.saysLineGone);
  if (!capture.error.empty()) {
    return capture;  // the mode reply could not be read
  }
  // Once a chunked capture is set up, the mode read before is selected again
  // on every way out: that ends the set-up, and "MES,1" measures again.
  std::optional<ModeSetBack> chunkedSetBack;
  if (chunked) {
    chunkedSetBack.emplace(device, savedMode, setBack);
    std::vector<std::string> tokens;
    const bool captured =
        CaptureInChunks(device, sampleCount, sampleStep, tokens, capture.error, capture.failedStep);
    chunkedSetBack->Restore();
    if (!captured) {
      return capture;
    }
    n = tokens.size();
    if (!ConvertTokens(tokens, samples, capture.error)) {
      return capture;
    }
    baseRate = kChunkedBaseRate;
  } else {
    if (sampleCount > kMaxLuminanceReplySamples) {
      capture.error = "A single-reply capture holds at most " +
                      std::to_string(kMaxLuminanceReplySamples) + " samples, not " +
                      std::to_string(sampleCount) + " (the chunked capture of mode " +
                      std::to_string(kChunkedCaptureMode) + " takes up to " +
                      std::to_string(kMaxCaptureSamples) + ")!";
      return capture;
    }
    if (!SelectDisplayMode(device, kWaveformDisplayMode)) {
      Stop(CaptureStep::DisplayMode, capture.error, capture.failedStep);
      return capture;
    }
    device.measureMode = kWaveformDisplayMode;
    ModeSetBack restore(device, savedMode, setBack);

    std::string buffer;
    std::string_view line;
    const Command request = command::CaptureLuminance(sampleCount, sampleStep);
    bool received;
    bool overflowed = false;
    {
      const ReplyProgress progress(device, ',', sampleCount);
      received = SendRecv(device, request, buffer, line, &overflowed);
    }
    if (!received) {
      Stop(CaptureStep::Sampling, capture.error, capture.failedStep);
      if (overflowed) {
        capture.why = OverflowMessage("JAA", kSingleCaptureReply);
      }
      return capture;
    }
    const std::size_t offset =
        line.find("JAA:") != std::string_view::npos ? kLabelledDataOffset : kDataOffset;
    if (line.size() < offset) {
      capture.error = "JAA reply of " + std::to_string(line.size()) +
                      " characters holds no data: '" + EscapeBytes(line) + "'";
      return capture;
    }
    // The samples are read while the reply they come from is at hand, and
    // the instrument goes back to its display mode meanwhile.
    if (!AppendSamples(line.substr(offset), samples, capture.error,
                       [&restore] { restore.Restore(); })) {
      return capture;
    }
    n = samples.values.size();
    baseRate = kSingleReplyBaseRate;
  }

  if (n == 0) {
    Stop(CaptureStep::NoSamples, capture.error, capture.failedStep);
    return capture;
  }
  const double sampleRate = static_cast<double>(baseRate) / static_cast<double>(sampleStep);
  if (!SamplesFit(capture, n, sampleRate, room)) {
    return capture;
  }
  // The flicker spectrum goes to the helper thread while this one weights
  // the samples and makes their times and summary.
  FlickerResult flicker;
  HelperJob spectrum([&] { flicker = EvaluateFlicker(samples.precise, sampleRate); },
                      n >= kHelperWorthSamples);
  const std::vector<float> weighted = WeightLvWaveform(samples.values, sampleRate);
  capture.samples.resize(n);
  std::size_t notFinite = n;  // the first sample whose weighted luminance is no finite number
  for (std::size_t i = 0; i < n; ++i) {
    LvSample& entry = capture.samples[i];
    entry.time = SampleTime(i, sampleStep, static_cast<double>(baseRate));
    entry.Lv = samples.values[i];
    entry.weightedLv = weighted.empty() ? 0.0F : weighted[i];
    if (!std::isfinite(entry.weightedLv) && notFinite == n) {
      notFinite = i;
    }
  }
  const Summary summary = Summarise(capture.samples);
  spectrum.Wait();
  if (!StoreFlicker(capture, flicker, n, room)) {
    return capture;
  }
  if (notFinite < n) {
    Fail(capture, "The weighted luminance of sample " + std::to_string(notFinite + 1) +
                      " is not a finite number!");
    return capture;
  }
  if (!Keep(summary, capture)) {
    return capture;
  }
  capture.ok = true;
  device.control.Progress(n, n);
  return capture;
}

XyLvCapture CaptureXyLv(Instrument& device, std::int32_t sampleCount, std::int32_t sampleStep,
                        const CaptureRoom& room, std::string& setBack) {
  XyLvCapture capture;
  std::int32_t savedMode = 0;
  // When the instrument refuses the query the mode to go back to is 0; a
  // reply that cannot be read stops the capture before anything else is sent.
  if (!ReadModeInto(device, savedMode, capture.error, capture.saysLineGone) &&
      !capture.error.empty()) {
    return capture;
  }

  if (sampleCount > kMaxColourSamples) {
    capture.error = "A colour capture holds at most " + std::to_string(kMaxColourSamples) +
                    " samples, not " + std::to_string(sampleCount) + "!";
    return capture;
  }
  if (!SelectDisplayMode(device, kWaveformDisplayMode)) {
    Stop(CaptureStep::DisplayMode, capture.error, capture.failedStep);
    return capture;
  }
  device.measureMode = kWaveformDisplayMode;
  ModeSetBack restore(device, savedMode, setBack);

  std::string buffer;
  std::string_view line;
  const Command request = command::CaptureTristimulus(sampleCount, sampleStep);
  bool received;
  bool overflowed = false;
  {
    const ReplyProgress progress(device, ';', sampleCount);
    received = SendRecv(device, request, buffer, line, &overflowed);
  }
  if (!received) {
    Stop(CaptureStep::ColourSampling, capture.error, capture.failedStep);
    if (overflowed) {
      capture.why = OverflowMessage("JWA", kSingleCaptureReply);
    }
    return capture;
  }
  if (line.size() <= kDataOffset) {
    Stop(CaptureStep::ColourReply, capture.error, capture.failedStep);
    return capture;
  }
  std::string_view text = line.substr(kDataOffset);
  if (text.back() == ';') {
    text.remove_suffix(1);
  }

  // Every sample is converted and checked before anything is kept.
  struct Tristimulus {
    double X;
    double Y;
    double Z;
  };
  // X, Y and Z must be numbers that fit a float (they are kept as floats);
  // a sample's further fields must be numbers too.
  static constexpr const char* kComponents[] = {"X", "Y", "Z"};
  std::vector<Tristimulus> values;
  std::vector<std::string_view> fields;  // of one sample, kept for the next
  for (const std::string_view sample : Split(text, ';', EmptyPieces::Drop)) {
    fields.clear();
    ForEachPiece(sample, ',', EmptyPieces::Drop, [&fields](std::string_view field) {
      fields.push_back(field);
    });
    if (fields.size() < 3) {
      Stop(CaptureStep::ColourSample, capture.error, capture.failedStep);
      return capture;
    }
    double numbers[3] = {};
    for (std::size_t f = 0; f < fields.size(); ++f) {
      // X, Y and Z read once as both a double and a float; the other fields
      // only as numbers.
      std::optional<double> number;
      if (f < 3) {
        const auto both = numtext::ParseFiniteDoubleAndFloat(fields[f]);
        if (both) {
          number = both->precise;
        }
      } else {
        number = numtext::ParseFinite(fields[f]);
      }
      if (!number) {
        const std::string field = f < 3 ? std::string(kComponents[f]) : "field " + std::to_string(f + 1);
        capture.error = numtext::FieldProblem(
            field + " of sample " + std::to_string(values.size() + 1), fields[f]);
        return capture;
      }
      if (f < 3) {
        numbers[f] = *number;
      }
    }
    values.push_back({numbers[0], numbers[1], numbers[2]});
  }

  const std::size_t n = values.size();
  if (n == 0) {
    Stop(CaptureStep::NoSamples, capture.error, capture.failedStep);
    return capture;
  }
  const double sampleRate =
      static_cast<double>(kSingleReplyBaseRate) / static_cast<double>(sampleStep);
  if (!SamplesFit(capture, n, sampleRate, room)) {
    return capture;
  }
  std::vector<double> luminance;
  luminance.reserve(n);
  for (const auto& value : values) {
    luminance.push_back(value.Y);
  }
  const FlickerResult flicker = EvaluateFlicker(luminance, sampleRate);
  if (!StoreFlicker(capture, flicker, n, room)) {
    return capture;
  }

  capture.samples.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [X, Y, Z] = values[i];
    const double total = X + Y + Z;
    ColourSample& sample = capture.samples[i];
    sample.time = SampleTime(i, sampleStep, static_cast<double>(kSingleReplyBaseRate));
    sample.x = total > 0.0 ? static_cast<float>(X / total) : 0.0F;
    sample.y = total > 0.0 ? static_cast<float>(Y / total) : 0.0F;
    sample.Lv = static_cast<float>(Y);
    sample.X = static_cast<float>(X);
    sample.Y = static_cast<float>(Y);
    sample.Z = static_cast<float>(Z);
  }
  if (!Keep(Summarise(capture.samples), capture)) {
    return capture;
  }
  restore.Restore();
  capture.ok = true;
  device.control.Progress(n, n);
  return capture;
}

// A capture that failed because its line is gone says so; a set-back that
// failed is told after the capture's text.
template <typename Sample>
Capture<Sample> Noting(const Instrument& device, Capture<Sample> capture, std::string setBack) {
  if (!capture.ok && device.control.gone && !capture.saysLineGone) {
    capture.error = kLineGoneMessage;
    capture.failedStep = CaptureStep::None;
  }
  if (!setBack.empty()) {
    capture.error = capture.error.empty() ? setBack : capture.error + "; " + setBack;
    capture.setBack = std::move(setBack);
  }
  return capture;
}

}  // namespace

const char* CaptureStepText(CaptureStep step) {
  switch (step) {
    case CaptureStep::None:
      return "";
    case CaptureStep::SetUp:
      return "the capture set-up (WCS) was not acknowledged";
    case CaptureStep::Source:
      return "the capture source (FCS) was not acknowledged";
    case CaptureStep::Memory:
      return "the capture memory (MMS) was not acknowledged";
    case CaptureStep::Sampling:
      return "the instrument did not sample: no whole reply holding OK";
    case CaptureStep::Read:
      return "a block of samples (WDR) was not answered whole with OK";
    case CaptureStep::DisplayMode:
      return "the display mode (MDS) was not acknowledged";
    case CaptureStep::ColourSampling:
      return "the colour capture (JWA) was not answered whole with OK";
    case CaptureStep::ColourReply:
      return "the colour capture's reply holds no data";
    case CaptureStep::ColourSample:
      return "a colour sample holds fewer than three values";
    case CaptureStep::NoSamples:
      return "the reply holds no samples";
    case CaptureStep::Unsupported:
      return "the instrument does not take the frequency resolution (ACS)";
  }
  return "";
}

LvCapture CaptureLvWaveform(Instrument& device, std::int32_t sampleCount, std::int32_t sampleStep,
                            const CaptureRoom& room) {
  std::string setBack;
  LvCapture capture = CaptureLv(device, sampleCount, sampleStep, room, setBack);
  return Noting(device, std::move(capture), std::move(setBack));
}

XyLvCapture CaptureXyLvWaveform(Instrument& device, std::int32_t sampleCount,
                                std::int32_t sampleStep, const CaptureRoom& room) {
  std::string setBack;
  XyLvCapture capture = CaptureXyLv(device, sampleCount, sampleStep, room, setBack);
  return Noting(device, std::move(capture), std::move(setBack));
}

}  // namespace vorel2
