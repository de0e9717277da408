#include "config/configuration.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "config/queries.h"
#include "device/numtext.h"

namespace vorel2 {
namespace {

void RefuseUnfit(const Command& command, const char* what) {
  if (command.problem != nullptr) {
    throw std::invalid_argument(std::string(what) + ": " + command.problem);
  }
}

// The value of an "MVS" reply: the last comma-separated field of its line
// (the CR ends the line; runs of commas count as one, so empty fields are
// skipped), or the whole line when it holds no comma.
std::string_view ReportedValue(std::string_view reply) {
  reply = reply.substr(0, reply.find(kCR));
  const std::size_t last = reply.find_last_not_of(',');
  if (last == std::string_view::npos) {
    return {};
  }
  reply = reply.substr(0, last + 1);
  const std::size_t comma = reply.rfind(',');
  return comma == std::string_view::npos ? reply : reply.substr(comma + 1);
}

}  // namespace

bool SetMeasureMode(Instrument& device, std::int32_t mode) {
  const Reply reply = device.Transact(command::SelectMode(mode));
  if (!reply.Status().Ok()) {
    // Unanswered, the instrument may have switched all the same: the host no
    // longer knows its mode. A refusal leaves the mode as it was.
    if (!reply.Complete()) {
      device.measureMode = -1;
    }
    return false;
  }
  device.measureMode = mode;
  return true;
}

bool SetSyncSpeedMode(Instrument& device, std::int32_t syncMode, const char* para,
                      std::int32_t speedMode) {
  Command sync = command::SetSync(syncMode);
  if ((syncMode & ~1) == 4) {
    if (para == nullptr) {
      return false;
    }
    sync = command::SetSync(syncMode, para);
    RefuseUnfit(sync, "SetSyncSpeedMode");
  }
  return device.Acknowledges(sync) && device.Acknowledges(command::SetSpeed(speedMode)) &&
         device.Acknowledges(command::Apply());
}

bool SetSyncFreq(Instrument& device, const char* freq) {
  if (freq == nullptr) {
    return false;
  }
  const Command measure = command::MeasureSyncFrequency(freq);
  RefuseUnfit(measure, "SetSyncFreq");
  const Reply answer = device.Transact(measure);
  // A value cut off before its CR ("59.9" of "59.94") must not be passed on.
  if (!answer.Status().Ok()) {
    return false;
  }
  const std::string reply(answer.Text());
  const Command sync = command::SetSync(4, ReportedValue(reply));
  if (sync.problem != nullptr) {
    return false;  // the instrument's answer cannot be passed on as it stands
  }
  return device.Acknowledges(sync);
}

bool SetAvgTimes(Instrument& device, std::int32_t count) {
  return device.Acknowledges(command::SetAveraging(count)) && device.Acknowledges(command::Apply());
}

bool ZeroCalibration(Instrument& device) { return device.Acknowledges(command::ZeroCalibrate()); }

bool SwitchInnerOuterSensor(Instrument& device, std::int32_t selector) {
  const Reply reply = device.Transact(command::SelectSensor(selector));
  if (!reply.Status().Ok()) {
    // It may have switched all the same (a refusal may have answered another
    // command): the next measurement asks.
    device.sensorPosition = -1;
    return false;
  }
  device.sensorPosition = selector >= kInnerSensor && selector <= kBothSensors ? selector : -1;
  return true;
}

std::int32_t GetCurrentSensorPosition(Instrument& device, std::string* problem) {
  const Reply reply = device.Transact(command::ReadSensorSelection());
  std::int32_t selector = -1;
  if (!reply.Status().acknowledged || !status::ReadInteger(reply, "sensor selection", selector, problem)) {
    device.sensorPosition = -1;
    return -1;
  }
  if (selector < kInnerSensor || selector > kBothSensors) {
    // Not one of the selections: never taken for the failure value -1.
    device.sensorPosition = -1;
    if (problem != nullptr) {
      *problem = "sensor selection " + std::to_string(selector) + " is none of 0, 1 and 2";
    }
    return -1;
  }
  device.sensorPosition = selector;
  return selector;
}

}  // namespace vorel2
