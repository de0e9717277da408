#include "calibration/exchange.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "calibration/solve.h"
#include "config/queries.h"
#include "config/configuration.h"
#include "device/numtext.h"
#include "device/reply_text.h"
#include "device/text_buffer.h"

namespace vorel2 {
namespace {

// Sends `command`; what its reply says (an "OK00" counts here even when the
// reply did not end: the calibration's writes are judged so).
ReplyStatus Send(Instrument& device, const Command& command, Reply& reply) {
  reply = device.Transact(command);
  return ClassifyReply(reply.Text(), reply.Complete());
}

bool Sent(Instrument& device, const Command& command) {
  Reply reply;
  return Send(device, command, reply).acknowledged;
}

std::string MatrixElementText(const Eigen::Matrix3d& matrix, std::int32_t item) {
  return numtext::Exponent(matrix(item / 3, item % 3));
}

bool WriteItem(Instrument& device, std::int32_t item, std::string_view value) {
  return Sent(device, command::WriteMemory(item, value));
}

// How the write of one matrix item ended: acknowledged, refused by an answer
// of the instrument (the item keeps its value), or without an answer (it may
// have been stored all the same).
enum class ItemWrite { Acknowledged, Refused, Unanswered };

ItemWrite WriteMatrixItem(Instrument& device, std::int32_t item, std::string_view value) {
  const Reply reply = device.Transact(command::WriteMemory(item, value));
  if (reply.Status().acknowledged) {
    return ItemWrite::Acknowledged;
  }
  return reply.Complete() ? ItemWrite::Refused : ItemWrite::Unanswered;
}

}  // namespace

std::string ChannelNameProblem(std::string_view name) {
  if (name.size() > kMaxChannelNameLength) {
    return "channel name of " + std::to_string(name.size()) + " bytes: at most " +
           std::to_string(kMaxChannelNameLength) + " fit the instrument's command";
  }
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      return std::string("channel name holds the control character 0x") + kHex[byte >> 4] +
             kHex[byte & 0xF];
    }
  }
  return {};
}

std::string CalibrationTimeText(const std::tm& local) {
  char text[100] = {};
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u ",
                static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
                static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec));
  return text;
}

bool ReadCalibrationMatrix(Instrument& device, Eigen::Matrix3d& K, std::string* problem) {
  const auto unreadable = [problem](std::string why) {
    if (problem != nullptr) {
      *problem = std::move(why);
    }
    return false;
  };
  for (std::int32_t item = calibration_item::kMatrixFirst; item <= calibration_item::kMatrixLast;
       ++item) {
    const Reply reply = device.Transact(command::ReadMemory(item));
    if (!reply.Status().acknowledged) {
      return false;
    }
    // A reply that is not wholly a number must not turn into a made-up
    // element: it would be written back as part of the new matrix.
    if (!reply.Complete()) {
      return unreadable("matrix item " + std::to_string(item) + ": " + CutOffMessage(reply));
    }
    const std::string_view field = status::Field(TrimBlanks(reply.Text()));
    const std::optional<double> value = ParseMatrixElement(field);
    if (!value) {
      return unreadable(numtext::FieldProblem("matrix item " + std::to_string(item), field));
    }
    K(item / 3, item % 3) = *value;
  }
  return true;
}

namespace {

// Progress of a calibration, one step a command: the channel, the mode, nine
// matrix reads, three reference writes, nine matrix writes, the name and the
// time stamp.
class Steps {
 public:
  Steps(Instrument& device, bool named) : device_(device), total_(named ? 25 : 24) {}
  void Done(std::size_t steps = 1) {
    done_ += steps;
    device_.control.Progress(done_, total_);
  }

 private:
  Instrument& device_;
  std::size_t total_;
  std::size_t done_ = 0;
};

}  // namespace

namespace {

CalibrationOutcome RunCalibration(Instrument& device, std::int32_t channel, const char* name,
                                  Eigen::MatrixXd target, Eigen::MatrixXd measured) {
  CalibrationOutcome outcome;
  Steps steps(device, name != nullptr);
  const auto finish = [&outcome](CalibrationResult result) {
    outcome.result = result;
    return outcome;
  };
  if (name != nullptr) {
    const std::string problem = ChannelNameProblem(name);
    if (!problem.empty()) {
      throw std::invalid_argument(problem);
    }
  }

  // The journal files the matrix it keeps under the identifier the
  // instrument gives now: never one believed from before, nor an empty one.
  std::string identifier;
  const bool journal = device.control.hooks != nullptr;
  if (journal) {
    Result<std::string> read = ReadIdentifier(device);
    if (read) {
      identifier = std::move(read).Value();
    }
    if (identifier.empty()) {
      device.control.hooks->Notice(
          "the instrument's identifier could not be read: the matrix a calibration replaces "
          "is not kept");
    }
  }

  if (!Sent(device, command::SelectChannel(channel))) {
    return finish(kCalibrationChannelRefused);
  }
  steps.Done();
  const Reply modeReply = device.Transact(command::SelectMode(0));
  if (!modeReply.Status().acknowledged) {
    if (!modeReply.Complete()) {
      device.measureMode = -1;  // it may have switched all the same
    }
    return finish(kCalibrationModeRefused);
  }
  steps.Done();
  device.measureMode = 0;

  switch (CheckCalibrationInput(target, measured)) {
    case CalibrationInputCheck::ShapeFailure:
      return finish(kCalibrationShapeFailure);
    case CalibrationInputCheck::RangeFailure:
      return finish(kCalibrationRangeFailure);
    case CalibrationInputCheck::Accepted:
      break;
  }

  // Measured colours that are linearly dependent leave no correction to
  // compute; the instrument's memory is not even read then.
  const std::optional<Eigen::Matrix3d> M =
      SolveCorrectionMatrix(XyLvToXYZMatrix(target), XyLvToXYZMatrix(measured));
  if (!M) {
    return finish(kCalibrationMatrixFailure);
  }
  Eigen::Matrix3d K = Eigen::Matrix3d::Zero();
  if (!ReadCalibrationMatrix(device, K, &outcome.problem)) {
    return finish(kCalibrationMatrixFailure);
  }
  steps.Done(9);
  outcome.oldMatrix = K;
  const std::optional<Eigen::Matrix3d> N = ComposeCalibrationMatrix(
      *M, K, XyLvColumnToXYZ(target, 3), XyLvColumnToXYZ(measured, 3));
  if (!N) {
    return finish(kCalibrationMatrixFailure);
  }
  outcome.newMatrix = *N;

  // The reference values of the fourth colour go in as single-precision
  // numbers; a luminance beyond their range would arrive as "inf".
  std::string references[3];
  for (std::int32_t row = 0; row < 3; ++row) {
    const auto value = static_cast<float>(target(row, 3));
    if (!std::isfinite(value)) {
      return finish(kCalibrationMatrixFailure);
    }
    references[row] = numtext::Fixed(value);
  }

  // The instrument may answer "ER10" to these items and still go on.
  for (std::int32_t row = 0; row < 3; ++row) {
    Reply reply;
    const ReplyStatus status =
        Send(device, command::WriteMemory(calibration_item::kReferenceX + row, references[row]), reply);
    if (!status.acknowledged && !status.Holds("ER10")) {
      return finish(kCalibrationReferenceRefused);
    }
    steps.Done();
  }

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string timeText = CalibrationTimeText(local);

  // The old matrix is kept where the program around keeps such things, so
  // that it can be put back if the writes stop half way.
  if (journal && !identifier.empty()) {
    std::array<double, 9> items{};
    for (std::int32_t item = calibration_item::kMatrixFirst; item <= calibration_item::kMatrixLast;
         ++item) {
      items[static_cast<std::size_t>(item)] = K(item / 3, item % 3);
    }
    device.control.hooks->KeepMatrix(identifier,
                                     device.link ? device.link->Name() : std::string(), channel,
                                     items);
  }
  for (std::int32_t item = calibration_item::kMatrixFirst; item <= calibration_item::kMatrixLast;
       ++item) {
    const ItemWrite written = WriteMatrixItem(device, item, MatrixElementText(*N, item));
    if (written != ItemWrite::Acknowledged) {
      // Put the old matrix back so that the instrument is not left with one
      // that is half new and half old. The refused item is restored too: it
      // may have been stored although its acknowledgement was lost.
      Restoring restoring(device.control);
      for (std::int32_t restore = calibration_item::kMatrixFirst; restore <= item; ++restore) {
        const bool back = WriteItem(device, restore, MatrixElementText(K, restore));
        // An item whose new value the instrument refused still holds its old one.
        const bool keptOld = restore == item && written == ItemWrite::Refused;
        if (!back && !keptOld) {
          outcome.newItems.push_back(restore);
        }
      }
      // A refusal with the old matrix back, or a matrix left part new when the
      // write-back did not get through (the line went, or the call was stopped).
      return finish(outcome.newItems.empty() ? kCalibrationWriteRefused
                                             : kCalibrationMatrixPartlyNew);
    }
    steps.Done();
  }
  outcome.matrixWritten = true;
  if (name != nullptr) {
    if (!WriteItem(device, calibration_item::kName, std::string(name) + ' ')) {
      return finish(kCalibrationWriteRefused);
    }
    steps.Done();
  }
  if (!WriteItem(device, calibration_item::kTime, timeText)) {
    return finish(kCalibrationWriteRefused);
  }
  steps.Done();
  if (journal && !identifier.empty()) {
    device.control.hooks->ForgetMatrix(identifier, channel);
  }
  return finish(kCalibrationDone);
}

}  // namespace

Result<CalibrationOutcome> Calibrate(Instrument& device, std::int32_t channel, const char* name,
                                     Eigen::MatrixXd target, Eigen::MatrixXd measured) {
  CalibrationOutcome outcome =
      RunCalibration(device, channel, name, std::move(target), std::move(measured));
  if (outcome.result == kCalibrationDone) {
    return outcome;
  }
  std::string problem = outcome.problem;
  return {FailureNow(device, std::move(problem)), std::move(outcome)};
}

Result<Done> WriteCalibrationMatrix(Instrument& device, std::int32_t channel,
                                    const Eigen::Matrix3d& matrix) {
  const auto written = [&] {
    if (!Sent(device, command::SelectChannel(channel))) {
      return false;
    }
    for (std::int32_t item = calibration_item::kMatrixFirst;
         item <= calibration_item::kMatrixLast; ++item) {
      if (!WriteItem(device, item, MatrixElementText(matrix, item))) {
        return false;
      }
    }
    return true;
  };
  if (written()) {
    return Done{};
  }
  return FailureNow(device, {});
}

}  // namespace vorel2
