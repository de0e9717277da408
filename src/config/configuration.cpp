#include "config/configuration.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "config/queries.h"
#include "device/numtext.h"

namespace vorel2 {
namespace {

// Every command here is built in a 50-byte buffer.
constexpr std::size_t kCommandRoom = 49;

bool Acknowledged(ktVorel2& device, const std::string& command,
                  const ReplyLimits& limits = kSettingReply) {
  // An acknowledgement whose line did not end (the line went, or the wait
  // ended) is not one: what came may be the start of another answer.
  const Reply reply = device.Transact(command, limits);
  return reply.Complete() && reply.Has("OK00");
}

std::string Numbered(const char* mnemonic, std::int32_t value) {
  return std::string(mnemonic) + "," + std::to_string(value) + kCR;
}

void RefuseUnfit(std::string_view text, std::size_t fixedLength, const char* what) {
  if (const char* problem = CommandTextProblem(text, fixedLength)) {
    throw std::invalid_argument(std::string(what) + ": " + problem);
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

const char* CommandTextProblem(std::string_view text, std::size_t fixedLength) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return "the text holds a control character";
    }
  }
  if (fixedLength + text.size() > kCommandRoom) {
    return "the command would be longer than 49 characters";
  }
  return nullptr;
}

bool SetMeasureMode(ktVorel2& device, std::int32_t mode) {
  const Reply reply = device.Transact(Numbered("MDS", mode), kModeReply);
  if (!reply.Complete() || !reply.Has("OK00")) {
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

bool SetSyncSpeedMode(ktVorel2& device, std::int32_t syncMode, const char* para,
                      std::int32_t speedMode) {
  std::string sync;
  if ((syncMode & ~1) == 4) {
    if (para == nullptr) {
      return false;
    }
    const std::string head = "SCS," + std::to_string(syncMode) + ",";
    RefuseUnfit(para, head.size() + 1, "SetSyncSpeedMode");
    sync = head + para + kCR;
  } else {
    sync = Numbered("SCS", syncMode);
  }
  return Acknowledged(device, sync) && Acknowledged(device, Numbered("FSC", speedMode)) &&
         Acknowledged(device, "INI\r");
}

bool SetSyncFreq(ktVorel2& device, const char* freq) {
  if (freq == nullptr) {
    return false;
  }
  static constexpr std::string_view kFirst = "MVS,";
  static constexpr std::string_view kSecond = "SCS,4,";
  RefuseUnfit(freq, kFirst.size() + 1, "SetSyncFreq");
  const Reply answer = device.Transact(std::string(kFirst) + freq + kCR, kSettingReply);
  // A value cut off before its CR ("59.9" of "59.94") must not be passed on.
  if (!answer.Has("OK00") || !answer.Complete()) {
    return false;
  }
  const std::string reply(answer.Text());
  const std::string_view value = ReportedValue(reply);
  if (CommandTextProblem(value, kSecond.size() + 1) != nullptr) {
    return false;  // the instrument's answer cannot be passed on as it stands
  }
  return Acknowledged(device, std::string(kSecond) + std::string(value) + kCR);
}

bool SetAvgTimes(ktVorel2& device, std::int32_t count) {
  return Acknowledged(device, Numbered("MSC", count)) && Acknowledged(device, "INI\r");
}

bool ZeroCalibration(ktVorel2& device) { return Acknowledged(device, "ZRC\r", kZeroCalibrationReply); }

bool SwitchInnerOuterSensor(ktVorel2& device, std::int32_t selector) {
  const Reply reply = device.Transact(Numbered("MAB", selector), kSettingReply);
  if (!reply.Complete() || !reply.Has("OK00")) {
    if (!reply.Complete()) {
      device.sensorPosition = -1;  // it may have switched all the same
    }
    return false;
  }
  device.sensorPosition = selector >= kInnerSensor && selector <= kBothSensors ? selector : -1;
  return true;
}

std::int32_t GetCurrentSensorPosition(ktVorel2& device, std::string* problem) {
  const Reply reply = device.Transact("STR,41\r", kSettingReply);
  std::int32_t selector = -1;
  if (!reply.Has("OK00") || !status::ReadInteger(reply, "sensor selection", selector, problem)) {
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
