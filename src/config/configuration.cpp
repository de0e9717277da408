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

// A setting's outcome: done, or failed with nothing more to say.
Result<Done> Settled(Instrument& device, bool done) {
  if (done) {
    return Done{};
  }
  return FailureNow(device, {});
}

}  // namespace

Result<Done> SetMode(Instrument& device, std::int32_t mode) {
  const Reply reply = device.Transact(command::SelectMode(mode));
  if (!reply.Status().Ok()) {
    // Unanswered, the instrument may have switched all the same: the host no
    // longer knows its mode. A refusal leaves the mode as it was.
    if (!reply.Complete()) {
      device.measureMode = -1;
    }
    return Settled(device, false);
  }
  device.measureMode = mode;
  return Done{};
}

Result<Done> SetSyncAndSpeed(Instrument& device, std::int32_t syncMode,
                             std::optional<std::string_view> para, std::int32_t speedMode) {
  Command sync = command::SetSync(syncMode);
  if ((syncMode & ~1) == 4) {
    if (!para) {
      return Settled(device, false);
    }
    sync = command::SetSync(syncMode, *para);
    RefuseUnfit(sync, "SetSyncSpeedMode");
  }
  return Settled(device, device.Acknowledges(sync) &&
                             device.Acknowledges(command::SetSpeed(speedMode)) &&
                             device.Acknowledges(command::Apply()));
}

Result<Done> SetSyncFrequency(Instrument& device, std::string_view freq) {
  const Command measure = command::MeasureSyncFrequency(freq);
  RefuseUnfit(measure, "SetSyncFreq");
  const Reply answer = device.Transact(measure);
  // A value cut off before its CR ("59.9" of "59.94") must not be passed on.
  if (!answer.Status().Ok()) {
    return Settled(device, false);
  }
  const std::string reply(answer.Text());
  const Command sync = command::SetSync(4, ReportedValue(reply));
  if (sync.problem != nullptr) {
    return Settled(device, false);  // the instrument's answer cannot be passed on as it stands
  }
  return Settled(device, device.Acknowledges(sync));
}

Result<Done> SetAveraging(Instrument& device, std::int32_t count) {
  return Settled(device, device.Acknowledges(command::SetAveraging(count)) &&
                             device.Acknowledges(command::Apply()));
}

Result<Done> ZeroCalibrate(Instrument& device) {
  return Settled(device, device.Acknowledges(command::ZeroCalibrate()));
}

Result<Done> SetSensor(Instrument& device, std::int32_t selector) {
  const Reply reply = device.Transact(command::SelectSensor(selector));
  if (!reply.Status().Ok()) {
    // It may have switched all the same (a refusal may have answered another
    // command): the next measurement asks.
    device.sensorPosition = -1;
    return Settled(device, false);
  }
  device.sensorPosition = selector >= kInnerSensor && selector <= kBothSensors ? selector : -1;
  return Done{};
}

Result<std::int32_t> ReadSensor(Instrument& device) {
  const Reply reply = device.Transact(command::ReadSensorSelection());
  std::int32_t selector = -1;
  std::string problem;
  if (!reply.Status().acknowledged ||
      !status::ReadInteger(reply, "sensor selection", selector, &problem)) {
    device.sensorPosition = -1;
    return FailureNow(device, std::move(problem));
  }
  if (selector < kInnerSensor || selector > kBothSensors) {
    // Not one of the selections: never taken for a selection.
    device.sensorPosition = -1;
    return FailureNow(device, "sensor selection " + std::to_string(selector) +
                                  " is none of 0, 1 and 2");
  }
  device.sensorPosition = selector;
  return selector;
}

}  // namespace vorel2
