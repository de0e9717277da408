#include "waveform/measure_waveform.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/flicker.h"
#include "config/queries.h"
#include "device/exchange.h"
#include "device/numtext.h"
#include "waveform/sample_text.h"
#include "waveform/weighting.h"

namespace vorel2 {
namespace {

constexpr float kStartMax = -1e9F;
constexpr float kStartMin = 1e9F;

// Reply capacities and time-outs of the capture commands.
constexpr std::int32_t kProbeCapacity = 50;
constexpr std::int32_t kProbeTimeout = 5;
constexpr std::int32_t kTriggerCapacity = 100;
constexpr std::int32_t kTriggerTimeout = 15;
constexpr std::int32_t kChunkCapacity = 1500;
constexpr std::int32_t kChunkTimeout = 10;
constexpr std::int32_t kCaptureCapacity = 1000000;
constexpr std::int32_t kCaptureTimeout = 20;
constexpr std::int32_t kDisplayCapacity = 50;
constexpr std::int32_t kDisplayTimeout = 1;

// Data offsets of the replies: after "OK00," and a three-character prefix,
// or after the twelve characters of a reply that names "JAA:".
constexpr std::size_t kDataOffset = 8;
constexpr std::size_t kLabelledDataOffset = 12;

// Sends "MDS,<mode>\r"; true when the instrument acknowledged it.
bool SelectDisplayMode(ktVorel2& device, std::int32_t mode) {
  const std::string command = "MDS," + std::to_string(mode) + "\r";
  char reply[kDisplayCapacity] = {};
  Exchange(device.Port(), command.data(), static_cast<std::int32_t>(command.size()), reply,
           kDisplayCapacity, kDisplayTimeout, nullptr, 1);
  return ReplyHas(reply, "OK00");
}

// Puts the instrument back into the mode it had before the capture, once:
// explicitly, or when the capture leaves early (a failure or an exception).
class DisplayModeRestore {
 public:
  DisplayModeRestore(ktVorel2& device, std::int32_t savedMode)
      : device_(device), savedMode_(savedMode) {}
  DisplayModeRestore(const DisplayModeRestore&) = delete;
  DisplayModeRestore& operator=(const DisplayModeRestore&) = delete;
  ~DisplayModeRestore() {
    try {
      Restore();
    } catch (...) {
      // Nothing of the set-back may escape while an exception is on its way.
    }
  }

  void Restore() {
    if (done_) {
      return;
    }
    done_ = true;
    if (SelectDisplayMode(device_, savedMode_)) {
      device_.measureMode = savedMode_;
    }
  }

 private:
  ktVorel2& device_;
  std::int32_t savedMode_;
  bool done_ = false;
};

// Sends text with SendRecvCommand into a reply buffer of the given capacity;
// the reply line comes back in line.
bool SendRecv(ktVorel2& device, const std::string& text, std::vector<char>& buffer,
              std::int32_t capacity, std::int32_t timeout, std::string_view& line) {
  buffer.assign(static_cast<std::size_t>(capacity), '\0');
  const bool ok = device.SendRecvCommand(text.c_str(), buffer.data(), capacity, timeout);
  line = std::string_view(buffer.data(), strnlen(buffer.data(), buffer.size()));
  return ok;
}

std::string CapacityMessage(std::string_view array, std::size_t capacity, std::size_t needed) {
  return std::string(array) + " holds " + std::to_string(capacity) + " entries; " +
         std::to_string(needed) + " are needed!";
}

std::string NoSpectrumMessage(std::size_t count) {
  return "Too few samples for a flicker spectrum: " + std::to_string(count) +
         " received, at least 4 needed!";
}

constexpr const char* kNoSamples = "No samples received!";

// Seconds from the first sample to sample i.
float SampleTime(std::size_t i, std::int32_t sampleStep, double baseRate) {
  const auto periods = static_cast<std::int64_t>(i) * sampleStep;
  return static_cast<float>(static_cast<double>(periods) / baseRate);
}

// Chooses the protocol: true for the chunked capture.
bool UsesChunkedCapture(ktVorel2& device, std::int32_t& savedMode) {
  if (!GetMeasureMode(device, savedMode)) {
    return false;
  }
  if (savedMode == kChunkedCaptureMode) {
    return true;
  }
  std::vector<char> buffer;
  std::string_view line;
  if (SendRecv(device, "WDR", buffer, kProbeCapacity, kProbeTimeout, line)) {
    return false;
  }
  return line.find("ER76") != std::string_view::npos;
}

// "WCS", "FCS,2,0", "MMS,2", "MES,1", "WDR,0", then one "WDR,k" per 64
// requested samples. The settings stay in force afterwards.
bool CaptureInChunks(ktVorel2& device, std::int32_t sampleCount, std::int32_t sampleStep,
                     std::vector<std::string>& tokens, std::string& error) {
  const auto exponent = static_cast<std::int32_t>(std::log2(static_cast<double>(sampleCount)));
  const std::string setup =
      "WCS,0,0," + std::to_string(exponent) + "," + std::to_string(sampleStep) + ",1";
  if (!device.Command(setup.c_str())) {
    error = "Send WCS cmd failed!";
    return false;
  }
  if (!device.Command("FCS,2,0")) {
    error = "Set factory mode failed!";
    return false;
  }
  if (!device.Command("MMS,2")) {
    error = "Send MMS cmd failed!";
    return false;
  }
  std::vector<char> buffer;
  std::string_view line;
  if (!SendRecv(device, "MES,1", buffer, kTriggerCapacity, kTriggerTimeout, line)) {
    error = "Sampling measure is failed!";
    return false;
  }
  device.Command("WDR,0");  // rewinds the instrument's read-out; its answer does not matter

  // Each chunk reply is short: a buffer of the chunk capacity serves every one.
  const std::int32_t chunks = sampleCount / kSamplesPerChunk;
  for (std::int32_t k = 1; k <= chunks; ++k) {
    if (!SendRecv(device, "WDR," + std::to_string(k), buffer, kChunkCapacity, kChunkTimeout,
                  line)) {
      error = "Send WDR cmd failed!";
      tokens.clear();
      return false;
    }
    AppendSampleTokens(DataText(line, kDataOffset), tokens);
  }
  return true;
}

// Samples converted once: as floats for the record and the weighting, as
// doubles for the flicker spectrum. A token that is no number raises here,
// before the record is written.
struct LvSamples {
  std::vector<float> values;
  std::vector<double> precise;
};

LvSamples ConvertTokens(const std::vector<std::string>& tokens) {
  LvSamples samples;
  samples.values.reserve(tokens.size());
  samples.precise.reserve(tokens.size());
  for (const auto& token : tokens) {
    samples.values.push_back(numtext::Stof(token));
    samples.precise.push_back(numtext::Stod(token));
  }
  return samples;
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

// What both waveform records start every measurement with: extremes far out
// of reach and no flicker peak yet.
template <typename Record>
void ResetStatistics(Record& data) {
  data.Lv_max = kStartMax;
  data.Lv_min = kStartMin;
  data.flicker_max = 0.0F;
}

// True when the n samples and the spectrum fit the record's arrays; otherwise
// the message names the capacity needed and nothing is written.
template <typename Record, typename Sample>
bool FitsRecord(Record& data, const RecordArray<Sample>& samples, std::string_view samplesName,
                std::size_t n, const FlickerResult& flicker) {
  if (n > samples.Capacity()) {
    SetText(data.ErrorCode, CapacityMessage(samplesName, samples.Capacity(), n));
    return false;
  }
  if (flicker.spectrum.size() > data.FlickerDatas.Capacity()) {
    SetText(data.ErrorCode, CapacityMessage("FlickerDatas", data.FlickerDatas.Capacity(),
                                            flicker.spectrum.size()));
    return false;
  }
  return true;
}

// Adds one luminance to the running extremes and sum.
template <typename Record>
void Track(Record& data, float lv, float& sum) {
  if (lv > data.Lv_max) {
    data.Lv_max = lv;
  }
  if (lv < data.Lv_min) {
    data.Lv_min = lv;
  }
  sum += lv;
}

// The peak, and the spectrum into FlickerDatas (whose capacity was checked);
// too few samples for a spectrum are noted in ErrorCode.
template <typename Record>
void StoreFlicker(Record& data, const FlickerResult& flicker, std::size_t n) {
  data.flicker_max = static_cast<float>(flicker.peakFlicker);
  data.freq = static_cast<float>(flicker.peakFreq);
  for (std::size_t k = 0; k < flicker.spectrum.size(); ++k) {
    const FlickerSpectrumPoint& point = flicker.spectrum[k];
    data.FlickerDatas.at(k) = WaveformFlickerData{point.freq, point.flicker};
  }
  data.flickerLen = static_cast<std::int32_t>(flicker.spectrum.size());
  if (!flicker.computed) {
    SetText(data.ErrorCode, NoSpectrumMessage(n));
  }
}

}  // namespace

bool MeasureWaveForm(ktVorel2& device, std::int32_t sampleCount, std::int32_t sampleStep,
                     WaveformData* record) {
  if (record == nullptr) {
    return false;
  }
  WaveformData& data = *record;
  ResetStatistics(data);
  if (sampleCount <= 0 || sampleStep <= 0 || !data.LvDatas.Exists() ||
      !data.FlickerDatas.Exists()) {
    SetText(data.ErrorCode, "Invalide input data!");
    return false;
  }

  std::int32_t savedMode = 0;
  std::vector<std::string> tokens;
  int baseRate = 0;

  if (UsesChunkedCapture(device, savedMode)) {
    std::string error;
    if (!CaptureInChunks(device, sampleCount, sampleStep, tokens, error)) {
      SetText(data.ErrorCode, error);
      return false;
    }
    baseRate = kChunkedBaseRate;
  } else {
    if (!SelectDisplayMode(device, kWaveformDisplayMode)) {
      SetText(data.ErrorCode, "Set display mode failed!");
      return false;
    }
    device.measureMode = kWaveformDisplayMode;
    DisplayModeRestore restore(device, savedMode);

    std::vector<char> buffer;
    std::string_view line;
    const std::string capture =
        "JAA," + std::to_string(sampleCount) + "," + std::to_string(sampleStep);
    if (!SendRecv(device, capture, buffer, kCaptureCapacity, kCaptureTimeout, line)) {
      SetText(data.ErrorCode, "Sampling measure is failed!");
      return false;
    }
    const std::size_t offset =
        line.find("JAA:") != std::string_view::npos ? kLabelledDataOffset : kDataOffset;
    if (line.size() < offset) {
      throw std::out_of_range("JAA reply of " + std::to_string(line.size()) +
                              " characters holds no data");
    }
    AppendSampleTokens(line.substr(offset), tokens);
    restore.Restore();
    baseRate = kSingleReplyBaseRate;
  }

  const std::size_t n = tokens.size();
  if (n == 0) {
    SetText(data.ErrorCode, kNoSamples);
    return false;
  }
  const LvSamples samples = ConvertTokens(tokens);
  const double sampleRate = static_cast<double>(baseRate) / static_cast<double>(sampleStep);
  const FlickerResult flicker = EvaluateFlicker(samples.precise, sampleRate);

  if (!FitsRecord(data, data.LvDatas, "LvDatas", n, flicker)) {
    return false;
  }

  const std::vector<float> weighted = WeightLvWaveform(samples.values, sampleRate);
  float sum = 0.0F;
  for (std::size_t i = 0; i < n; ++i) {
    const float lv = samples.values[i];
    WaveformLvData& entry = data.LvDatas.at(i);
    entry.time = SampleTime(i, sampleStep, static_cast<double>(baseRate));
    entry.Lv = lv;
    entry.weightedLv = weighted.empty() ? 0.0F : weighted[i];
    Track(data, lv, sum);
  }
  data.lvLen = static_cast<std::int32_t>(n);
  data.Lv_ave = sum / static_cast<float>(n);

  StoreFlicker(data, flicker, n);
  return true;
}

bool MeasureWaveformWithxyLv(ktVorel2& device, std::int32_t sampleCount, std::int32_t sampleStep,
                             WaveformxyLvData* record) {
  if (record == nullptr) {
    return false;
  }
  WaveformxyLvData& data = *record;
  ResetStatistics(data);
  if (sampleCount <= 0 || sampleStep <= 0 || !data.Samples.Exists() ||
      !data.FlickerDatas.Exists()) {
    SetText(data.ErrorCode, "Invalid input data!");
    return false;
  }

  std::int32_t savedMode = 0;
  GetMeasureMode(device, savedMode);  // on failure the mode to go back to is 0

  if (!SelectDisplayMode(device, kWaveformDisplayMode)) {
    SetText(data.ErrorCode, "Set display mode failed!");
    return false;
  }
  device.measureMode = kWaveformDisplayMode;
  DisplayModeRestore restore(device, savedMode);

  std::vector<char> buffer;
  std::string_view line;
  const std::string capture =
      "JWA," + std::to_string(sampleCount) + "," + std::to_string(sampleStep);
  if (!SendRecv(device, capture, buffer, kCaptureCapacity, kCaptureTimeout, line)) {
    SetText(data.ErrorCode, "JWA sampling measure failed!");
    return false;
  }
  if (line.size() <= kDataOffset) {
    SetText(data.ErrorCode, "Invalid JWA response!");
    return false;
  }
  std::string_view text = line.substr(kDataOffset);
  if (text.back() == ';') {
    text.remove_suffix(1);
  }

  // Every sample is converted and checked before the record is written.
  struct Tristimulus {
    double X;
    double Y;
    double Z;
  };
  std::vector<Tristimulus> values;
  for (const std::string_view sample : SplitNonEmpty(text, ';')) {
    const std::vector<std::string_view> fields = SplitNonEmpty(sample, ',');
    if (fields.size() < 3) {
      SetText(data.ErrorCode, "Invalid XYZ data format!");
      return false;
    }
    std::vector<double> numbers;
    for (const std::string_view field : fields) {
      numbers.push_back(numtext::Stod(field));
    }
    values.push_back({numbers[0], numbers[1], numbers[2]});
  }

  const std::size_t n = values.size();
  if (n == 0) {
    SetText(data.ErrorCode, kNoSamples);
    return false;
  }
  std::vector<double> luminance;
  luminance.reserve(n);
  for (const auto& value : values) {
    luminance.push_back(value.Y);
  }
  const double sampleRate =
      static_cast<double>(kSingleReplyBaseRate) / static_cast<double>(sampleStep);
  const FlickerResult flicker = EvaluateFlicker(luminance, sampleRate);

  if (!FitsRecord(data, data.Samples, "Samples", n, flicker)) {
    return false;
  }

  float sum = 0.0F;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [X, Y, Z] = values[i];
    const double total = X + Y + Z;
    WaveformxyLvSample& sample = data.Samples.at(i);
    sample.time = SampleTime(i, sampleStep, static_cast<double>(kSingleReplyBaseRate));
    sample.x = total > 0.0 ? static_cast<float>(X / total) : 0.0F;
    sample.y = total > 0.0 ? static_cast<float>(Y / total) : 0.0F;
    sample.Lv = static_cast<float>(Y);
    sample.X = static_cast<float>(X);
    sample.Y = static_cast<float>(Y);
    sample.Z = static_cast<float>(Z);
    Track(data, sample.Lv, sum);
  }
  data.sampleLen = static_cast<std::int32_t>(n);
  data.Lv_ave = sum / static_cast<float>(n);

  StoreFlicker(data, flicker, n);
  restore.Restore();
  return true;
}

}  // namespace vorel2
