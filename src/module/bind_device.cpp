// The device class ktVorel2 and its members, in their fixed order.

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "analysis/jeita_measure.h"
#include "calibration/exchange.h"
#include "config/queries.h"
#include "device/ktvorel2.h"
#include "module/bindings.h"
#include "module/value_matrix.h"
#include "waveform/measure_waveform.h"

namespace py = pybind11;

namespace vorel2::bind {
namespace {

std::tuple<bool, std::string> GetDeviceID(ktVorel2& device) {
  char id[128] = {};
  const bool ok = device.QueryDeviceId(id, sizeof id);
  return {ok, std::string(id)};
}

std::tuple<bool, std::string> SendRecvCommand(ktVorel2& device, const std::string& cmd,
                                              std::int32_t outbuflen, std::int32_t timeout) {
  if (outbuflen < 0) {
    throw py::value_error("outbuflen must not be negative");
  }
  std::vector<char> out(static_cast<std::size_t>(outbuflen) + 1, '\0');
  const bool ok = device.SendRecvCommand(cmd.c_str(), out.data(), outbuflen, timeout);
  return {ok, std::string(out.data())};
}

std::tuple<bool, std::int32_t> GetMeasureMode(ktVorel2& device) {
  std::int32_t mode = 0;
  const bool ok = vorel2::GetMeasureMode(device, mode);
  return {ok, mode};
}

std::tuple<bool, std::int32_t, std::string> GetCurrentChannel(ktVorel2& device) {
  std::int32_t channel = 0;
  char name[128] = {};
  const bool ok = vorel2::GetCurrentChannel(device, channel, name);
  if (!ok && name[0] == '\0') {
    return {false, channel, std::string()};
  }
  return {ok, channel, std::string(name)};
}

// A name that cannot go into the command is refused before anything is sent;
// it is checked here on the whole text, as a NUL inside it would end the
// native text early.
std::int32_t CalibrationDevice(ktVorel2& device, std::int32_t channel,
                               const std::optional<std::string>& name, ValueMatrix target,
                               ValueMatrix measured) {
  if (name) {
    const std::string problem = ChannelNameProblem(*name);
    if (!problem.empty()) {
      throw py::value_error(problem);
    }
  }
  return vorel2::CalibrationDevice(device, channel, name ? name->c_str() : nullptr,
                                   std::move(target.value), std::move(measured.value));
}

std::string Repr(const ktVorel2& device) {
  std::ostringstream text;
  text << "<ktVorel2 at 0x" << std::hex << reinterpret_cast<std::uintptr_t>(&device) << ">";
  return text.str();
}

}  // namespace

void RegisterDevice(py::module_& m) {
  py::class_<ktVorel2>(m, "ktVorel2", "ktVorel2: Device control class.")
      .def(py::init<>(), "Create a new ktVorel2 instance.")
      .def("Connect", &ktVorel2::Connect, "Connect to device.")
      .def("DisConnect", &ktVorel2::DisConnect, "Disconnect from device.")
      .def("IsOpen", &ktVorel2::IsOpen, "Check if device is open.")
      // Measure
      // SetChannel
      // SetAuxiliaryChannels
      // SetMeasureMode
      // SetSyncSpeedMode
      // SetSyncFreq
      // SetAvgTimes
      // ZeroCalibration
      // EnableAuxiliaryChannels
      .def("GetDeviceIDstr", &ktVorel2::GetDeviceIDstr, "Get device ID string.")
      .def("GetLibVer", [](const ktVorel2&) { return std::string(ktVorel2::GetLibVer()); },
           "Get library version.")
      .def("GetDeviceID", &GetDeviceID, "Get device ID, returns (success, id).")
      .def("GetCurrentChannel", &GetCurrentChannel,
           "Get current channel, returns (success, channel, name).")
      // GetCurrentAuxiliaryChannels
      .def("GetMeasureMode", &GetMeasureMode, "Get measure mode, returns (success, mode).")
      // GetSyncMode
      // GetSpeedMode
      .def("Command", &ktVorel2::Command, "Send command to device.")
      .def("SendRecvCommand", &SendRecvCommand,
           "Send and receive command, returns (ret, response).", py::arg("cmd"),
           py::arg("outbuflen"), py::arg("timeout"))
      .def("MeasureWaveForm", &MeasureWaveForm, "Measure waveform data.")
      .def("MeasureWaveformWithxyLv", &MeasureWaveformWithxyLv,
           "Measure waveform data with xyLv and XYZ values using JWA command.")
      // SwitchInnerOuterSensor
      // GetCurrentSensorPosition
      // MeasureBoth
      .def("MeasureJEITAByFreqResolution", &MeasureJEITAByFreqResolution,
           "Measure JEITA by frequency resolution.")
      .def("IsJEITAFreqResolutionSupported", &IsJEITAFreqResolutionSupported,
           "Check if JEITA freq resolution is supported.")
      .def("CalibrationDevice", &CalibrationDevice, "Calibrate device.")
      .def("__repr__", &Repr, "String representation.");
}

}  // namespace vorel2::bind
