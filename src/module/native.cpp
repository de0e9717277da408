// vorel2._native: the native side of the package vorel2, built from the same
// core as pyVOREL2_cpp. It hands the package the instrument's facts (reply
// capacities, time-outs, rates, limits, codes) so that they are written once.

#include <pybind11/pybind11.h>

#include "module/native.h"

#include "analysis/flicker.h"
#include "analysis/jeita.h"
#include "analysis/weighting.h"
#include "calibration/exchange.h"
#include "calibration/solve.h"
#include "config/configuration.h"
#include "config/queries.h"
#include "device/instrument.h"
#include "device/serial_port.h"
#include "device/socket_link.h"
#include "device/transaction.h"
#include "measure/measure.h"
#include "protocol/commands.h"
#include "protocol/reply_limits.h"
#include "protocol/setting_ranges.h"
#include "waveform/jeita_measure.h"
#include "compat/jeita_result.h"
#include "waveform/measure_waveform.h"

namespace py = pybind11;

namespace vorel2::bind {
namespace {

// Builds the one triple layout that REPLIES and COMMANDS share; Python reads it by position, so
// changing the order here changes both tables.
py::tuple Limits(const ReplyLimits& limits) {
  return py::make_tuple(limits.capacity, limits.timeoutSeconds, limits.lines);
}

}  // namespace

void RegisterNativeFacts(py::module_& m) {
  m.attr("LIBRARY_VERSION") = kLibraryVersion;
  m.attr("LINE_BAUD") = kLineBaud;
  m.attr("LINE_BYTES_PER_SECOND") = kLineBytesPerSecond;
  m.attr("SOCKET_CONNECT_TIMEOUT_S") = kSocketConnectTimeoutMs / 1000.0;
  m.attr("WAIT_SLICE_S") = std::chrono::duration<double>(kWaitSlice).count();

  // Each command's reply: (capacity in bytes, time-out in seconds, lines), and
  // the longest it can keep its exchange waiting, in seconds.
  py::dict replies;
  py::dict longest;
  for (const ReplyLimitRow& row : kReplyLimitTable) {
    const std::string name(row.name);
    replies[name.c_str()] = Limits(row.limits);
    longest[name.c_str()] = std::chrono::duration<double>(LongestWait(row.limits)).count();
  }
  m.attr("REPLIES") = replies;
  m.attr("REPLY_LONGEST_WAIT_S") = longest;
  // The reply by whose time-out a caller's time-out is given: the general
  // command's (a setting, a status item); every other reply's scales with it.
  m.attr("ORDINARY_REPLY_TIMEOUT_S") = static_cast<double>(kCommandReply.timeoutSeconds);
  m.attr("LONGEST_TIMEOUT_S") = kLongestTimeoutMs / 1000.0;

  // What the instrument takes for each numbered setting: (lowest, highest),
  // highest None where only the instrument knows it.
  py::dict ranges;
  for (const SettingRangeRow& row : kSettingRangeTable) {
    const std::string name(row.name);
    const py::object highest =
        row.range.highest == kNoHighestValue ? py::object(py::none()) : py::object(py::int_(row.range.highest));
    ranges[name.c_str()] = py::make_tuple(row.range.lowest, highest);
  }
  m.attr("SETTING_RANGES") = ranges;

  // Every command the driver sends: its name, an example of its text (without
  // the CR) and its reply limits.
  py::list commands;
  for (const CommandRow& row : kCommandTable) {
    const Command example = row.example();
    commands.append(py::make_tuple(std::string(row.name), std::string(example.Line()),
                                   Limits(example.limits)));
  }
  m.attr("COMMANDS") = py::tuple(commands);

  m.attr("MODE_XYLV") = kModeXyLv;
  m.attr("MODE_TCP") = kModeTcp;
  m.attr("MODE_FLICKER") = kModeFlicker;
  m.attr("MODE_XYZ") = kModeXYZ;
  m.attr("MODE_JEITA") = kModeJeita;

  m.attr("CHUNKED_BASE_RATE") = kChunkedBaseRate;
  m.attr("SINGLE_REPLY_BASE_RATE") = kSingleReplyBaseRate;
  m.attr("SAMPLES_PER_CHUNK") = kSamplesPerChunk;
  m.attr("MAX_CAPTURE_SAMPLES") = kMaxCaptureSamples;
  m.attr("MAX_LUMINANCE_REPLY_SAMPLES") = kMaxLuminanceReplySamples;
  m.attr("MAX_COLOUR_SAMPLES") = kMaxColourSamples;
  m.attr("CHUNKED_CAPTURE_MODE") = kChunkedCaptureMode;
  m.attr("WAVEFORM_DISPLAY_MODE") = kWaveformDisplayMode;
  m.attr("FLICKER_SPECTRUM_MAX_FREQ") = kFlickerSpectrumMaxFreq;
  m.attr("FLICKER_MIN_SAMPLES") = kFlickerMinSamples;
  m.attr("FLICKER_WEIGHT_MAX_FREQ") = kFlickerWeightMaxFreq;

  m.attr("JEITA_MIN_RESOLUTION") = kJeitaMinResolution;
  m.attr("JEITA_MAX_RESOLUTION") = kJeitaMaxResolution;
  m.attr("JEITA_SPECTRUM_CAPACITY") = kJeitaSpectrumCapacity;
  m.def("jeita_resolution_code", &ResolutionCode, py::arg("resolution"),
        "The resolution code sent with a frequency resolution in Hz.");
  m.def("jeita_block_count", &JeitaBlockCount, py::arg("code"),
        "How many 64-sample blocks the instrument hands over for a resolution code.");

  m.attr("CALIBRATION_COLOURS") = static_cast<int>(kCalibrationColours);
  m.attr("CHANNEL_NAME_LIMIT") = kMaxChannelNameLength;
  m.attr("MAX_AUXILIARY_CHANNELS") = kMaxAuxiliaryChannels;
  m.attr("ERROR_TEXT_LIMIT") = kErrorCodeSize - 1;
  py::dict results;
  results["done"] = static_cast<int>(kCalibrationDone);
  results["channel_refused"] = static_cast<int>(kCalibrationChannelRefused);
  results["mode_refused"] = static_cast<int>(kCalibrationModeRefused);
  results["shape_failure"] = static_cast<int>(kCalibrationShapeFailure);
  results["range_failure"] = static_cast<int>(kCalibrationRangeFailure);
  results["matrix_failure"] = static_cast<int>(kCalibrationMatrixFailure);
  results["reference_refused"] = static_cast<int>(kCalibrationReferenceRefused);
  results["write_refused"] = static_cast<int>(kCalibrationWriteRefused);
  m.attr("CALIBRATION_RESULTS") = results;
}

}  // namespace vorel2::bind

// Runs once at import, and an exception from a registration makes the import fail. With
// not_supported(), pybind11 refuses to import the module in a subinterpreter.
PYBIND11_MODULE(_native, m, py::multiple_interpreters::not_supported()) {
  m.doc() = "The native side of vorel2: the instrument's facts, written once in C++.";
  vorel2::bind::RegisterNativeFacts(m);
  vorel2::bind::RegisterNativeDevice(m);
  vorel2::bind::RegisterNativeFlicker(m);
}
