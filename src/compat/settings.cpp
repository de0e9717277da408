#include "compat/settings.h"

#include <optional>
#include <string_view>
#include <utility>

#include "device/text_buffer.h"

namespace vorel2 {
namespace {

// Why a query failed into `problem`, when it says and the caller asks.
template <typename T>
bool Told(const Result<T>& result, std::string* problem) {
  if (!result && problem != nullptr && !result.Message().empty()) {
    *problem = result.Message();
  }
  return result.Ok();
}

}  // namespace

bool SetMeasureMode(Instrument& device, std::int32_t mode) { return SetMode(device, mode).Ok(); }

bool SetSyncSpeedMode(Instrument& device, std::int32_t syncMode, const char* para,
                      std::int32_t speedMode) {
  const std::optional<std::string_view> text =
      para == nullptr ? std::nullopt : std::optional<std::string_view>(para);
  return SetSyncAndSpeed(device, syncMode, text, speedMode).Ok();
}

bool SetSyncFreq(Instrument& device, const char* freq) {
  return freq != nullptr && SetSyncFrequency(device, freq).Ok();
}

bool SetAvgTimes(Instrument& device, std::int32_t count) { return SetAveraging(device, count).Ok(); }

bool ZeroCalibration(Instrument& device) { return ZeroCalibrate(device).Ok(); }

bool SwitchInnerOuterSensor(Instrument& device, std::int32_t selector) {
  return SetSensor(device, selector).Ok();
}

std::int32_t GetCurrentSensorPosition(Instrument& device, std::string* problem) {
  const Result<std::int32_t> selector = ReadSensor(device);
  return Told(selector, problem) ? *selector : -1;
}

bool GetMeasureMode(Instrument& device, std::int32_t& mode, std::string* problem) {
  const Result<std::int32_t> read = ReadMode(device);
  if (Told(read, problem)) {
    mode = *read;
  }
  return read.Ok();
}

bool GetSpeedMode(Instrument& device, std::int32_t& mode, std::string* problem) {
  const Result<std::int32_t> read = ReadSpeed(device);
  if (Told(read, problem)) {
    mode = *read;
  }
  return read.Ok();
}

bool GetSyncMode(Instrument& device, std::int32_t& mode, std::string& para, std::string* problem) {
  Result<SyncSetting> read = ReadSync(device);
  const bool ok = Told(read, problem);
  if (read->modeRead) {
    mode = read->mode;
  }
  if (ok) {
    para = std::move(read.Value().parameter);
  }
  return ok;
}

bool GetCurrentChannel(Instrument& device, std::int32_t& channel, char (&name)[128],
                       std::string* problem) {
  const Result<ChannelInUse> read = ReadChannel(device);
  const bool ok = Told(read, problem);
  if (read->channelRead) {
    channel = read->channel;
  }
  if (ok) {
    SetText(name, read->name);
  }
  return ok;
}

bool GetCurrentAuxiliaryChannels(Instrument& device, AuxiliaryChannels& result,
                                 std::string* problem) {
  Result<AuxiliaryChannels> read = ReadAuxiliaryChannels(device);
  const bool ok = Told(read, problem);
  result = std::move(read).Value();
  return ok;
}

bool SetChannel(Instrument& device, std::int32_t channel) {
  return ChooseChannel(device, channel).Ok();
}

bool SetAuxiliaryChannels(Instrument& device, const std::vector<std::int32_t>& channels) {
  return DeclareAuxiliaryChannels(device, channels).Ok();
}

bool EnableAuxiliaryChannels(Instrument& device, std::int32_t flag) {
  return SwitchAuxiliaryChannels(device, flag).Ok();
}

std::int32_t CalibrationDevice(Instrument& device, std::int32_t channel, const char* name,
                               Eigen::MatrixXd target, Eigen::MatrixXd measured) {
  return Calibrate(device, channel, name, std::move(target), std::move(measured))->result;
}

}  // namespace vorel2
