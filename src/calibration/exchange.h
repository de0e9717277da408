#pragma once
// Calibration of one measurement channel: the instrument's current matrix is
// read from its calibration memory, the new one is computed on the host and
// written back with the reference values, the channel's name and the time.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "device/instrument.h"
#include "device/result.h"

namespace vorel2 {

// How a calibration ended (the compatible face's CalibrationDevice returns it).
enum CalibrationResult : std::int32_t {
  kCalibrationDone = 0,             // everything written and acknowledged
  kCalibrationChannelRefused = 1,   // "MCH" not acknowledged; nothing else sent
  kCalibrationModeRefused = 2,      // "MDS,0" not acknowledged
  kCalibrationShapeFailure = 3,     // not 3 rows, different column counts, or fewer than 4 colours
  kCalibrationRangeFailure = 4,     // x or y outside (0, 1), or Lv not above 0, in colours 0 to 3
  kCalibrationMatrixFailure = 5,    // current matrix not read, no finite new matrix, or a reference
                                    // value beyond single precision; nothing written
  kCalibrationReferenceRefused = 6, // write of item 14, 15 or 16 answered neither "OK00" nor "ER10"
  kCalibrationWriteRefused = 7,     // write of items 0 to 8, 11 or 12 not acknowledged; a
                                    // matrix write refused had the old matrix put back
  kCalibrationMatrixPartlyNew = 8,  // the line went (or the call was interrupted or cancelled)
                                    // during the matrix writes and the old matrix could not be
                                    // put back whole: some items are new, some old
};

// Calibration-memory items.
namespace calibration_item {
inline constexpr std::int32_t kMatrixFirst = 0;  // items 0 to 8: the matrix, row by row
inline constexpr std::int32_t kMatrixLast = 8;
inline constexpr std::int32_t kName = 11;
inline constexpr std::int32_t kTime = 12;
inline constexpr std::int32_t kReferenceX = 14;  // 14, 15, 16: x, y, Lv of the fourth colour
}  // namespace calibration_item

// The longest channel name: "CMW,11,", the name, its trailing space, the CR
// and the NUL fill the 50-byte command buffer.
inline constexpr std::size_t kMaxChannelNameLength = 40;

// Why `name` cannot go into the instrument, or empty when it can: more than
// kMaxChannelNameLength bytes, or a control character (below 0x20, or 0x7F),
// which could end or garble the command.
std::string ChannelNameProblem(std::string_view name);

// Time text of item 12: "YYYY-MM-DD hh:mm:ss " (with the trailing space) of
// a broken-down local time.
std::string CalibrationTimeText(const std::tm& local);

// Reads calibration-memory items 0 to 8 into K (element (r, c) from item
// 3r + c). False when a read is not acknowledged, and false with why in
// `problem` (when given) when its reply was cut off before its CR or its field
// is not wholly a finite number (ParseMatrixElement); K then holds the
// elements read before it.
bool ReadCalibrationMatrix(Instrument& device, Eigen::Matrix3d& K, std::string* problem = nullptr);

// What a calibration did: its result, the channel's matrix as read before
// (once read), the new matrix (once computed), whether all of it was written
// and acknowledged, and why a reply could not be read when that ended it.
struct CalibrationOutcome {
  CalibrationResult result = kCalibrationDone;
  std::string problem;  // why a reply could not be read, when that ended it
  std::optional<Eigen::Matrix3d> oldMatrix;
  std::optional<Eigen::Matrix3d> newMatrix;
  bool matrixWritten = false;
  // Matrix items (0 to 8) that may hold the new value after a failure: each
  // one written whose old value was not acknowledged back.
  std::vector<std::int32_t> newItems;
};

// Calibrates `channel`. When the running operation has hooks (which keep the
// replaced matrix in a journal), the identifier is read first ("RPR") and the
// matrix is kept under it; without an identifier it is not kept (the hooks
// are told). `target` and `measured` are 3 x N (rows x, y, Lv;
// one column per colour, at least four). `name` null leaves the channel's
// name (item 11) as it is. Succeeds with the result kCalibrationDone; on failure
// the value is the outcome all the same, its result saying how it ended, and
// the message is `problem`.
//
// Throws std::invalid_argument, before anything is sent, for a name that
// ChannelNameProblem refuses. When the write of one of the items 0 to 8 is
// not acknowledged, the values read before are written back into the items
// 0 to 8 written so far, the refused one included (best effort, their replies
// are not judged), and the result is 7.
Result<CalibrationOutcome> Calibrate(Instrument& device, std::int32_t channel, const char* name,
                                     Eigen::MatrixXd target, Eigen::MatrixXd measured);

// Writes a whole matrix into calibration-memory items 0 to 8 of `channel`
// ("MCH", then "CMW,<item>,%.6e" each): puts back a matrix kept before a
// calibration. Succeeds when every write was acknowledged.
Result<Done> WriteCalibrationMatrix(Instrument& device, std::int32_t channel,
                                    const Eigen::Matrix3d& matrix);

}  // namespace vorel2
