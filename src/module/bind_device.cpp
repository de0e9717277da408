// The device class ktVorel2 and its members, in their fixed order.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "calibration/exchange.h"
#include "compat/settings.h"
#include "compat/ktvorel2.h"
#include "device/utf8_text.h"
#include "compat/spot_measure.h"
#include "module/bindings.h"
#include "module/run_operation.h"
#include "module/value_matrix.h"
#include "waveform/jeita_measure.h"
#include "compat/jeita_capture.h"
#include "compat/waveform_capture.h"
#include "waveform/measure_waveform.h"

namespace py = pybind11;

namespace vorel2::bind {
namespace {

// Binds a device operation that takes its arguments as they come from Python
// and only talks to the instrument: it runs with the interpreter released.
// The face's operations on records run on the device's core.
template <typename R, typename... Args>
auto Unlocked(R (*operation)(Instrument&, Args...)) {
  return [operation](ktVorel2& device, Args... args) -> R {
    Instrument& core = device.Core();
    return RunOperation(core, [&] { return operation(core, args...); });
  };
}

template <typename R, typename... Args>
auto Unlocked(R (ktVorel2::*operation)(Args...)) {
  return [operation](ktVorel2& device, Args... args) -> R {
    return RunOperation(device.Core(), [&] { return (device.*operation)(args...); });
  };
}

std::tuple<bool, std::string> GetDeviceID(ktVorel2& device) {
  char id[128] = {};
  const bool ok =
      RunOperation(device.Core(), [&] { return device.QueryDeviceId(id, sizeof id); });
  return {ok, ReadableText(id)};
}

std::string GetDeviceIDstr(ktVorel2& device) {
  return ReadableText(RunOperation(device.Core(), [&] { return device.GetDeviceIDstr(); }));
}

bool Connect(ktVorel2& device, const char* path) {
  if (path == nullptr) {
    return false;
  }
  const std::string name(path);
  return RunOperation(device.Core(), [&] {
    device.Core().sensorPosition = -1;  // a new line: nothing is known of the instrument
    return device.Connect(name.c_str());
  });
}

// Ends a wait of an operation running in another thread, then closes.
bool DisConnect(ktVorel2& device) {
  // Called directly and not through RunOperation, since it has to act while another thread's
  // operation is still under way. The interpreter lock is given up for the length of the call, so
  // other Python threads can go on, and is taken back on return.
  py::gil_scoped_release release;
  return device.DisConnect();
}

// Runs a capture or a JEITA measurement as an operation (with the
// interpreter released); its record is filled afterwards, with it held.
auto AsOperation(Instrument& core) {
  return [&core](auto&& body) { return RunOperation(core, body); };
}

bool MeasureWaveForm(ktVorel2& device, std::int32_t sampleCount, std::int32_t sampleStep,
                     WaveformData* record) {
  Instrument& core = device.Core();
  return vorel2::MeasureWaveForm(core, sampleCount, sampleStep, record, AsOperation(core));
}

bool MeasureWaveformWithxyLv(ktVorel2& device, std::int32_t sampleCount, std::int32_t sampleStep,
                             WaveformxyLvData* record) {
  Instrument& core = device.Core();
  return vorel2::MeasureWaveformWithxyLv(core, sampleCount, sampleStep, record, AsOperation(core));
}

bool MeasureJEITAByFreqResolution(ktVorel2& device, double resolution, JEITAResult* result) {
  Instrument& core = device.Core();
  return vorel2::MeasureJEITAByFreqResolution(core, resolution, result, AsOperation(core));
}

std::tuple<bool, py::str> SendRecvCommand(ktVorel2& device, const std::string& cmd,
                                              std::int32_t outbuflen, std::int32_t timeout) {
  if (outbuflen < 0) {
    throw py::value_error("outbuflen must not be negative");
  }
  // The reply line as a buffer of outbuflen bytes would keep it, without
  // the buffer (a capacity of a megabyte costs nothing when the reply is short).
  Reply reply;
  std::string_view kept;
  const bool ok = RunOperation(device.Core(), [&] {
    return device.SendRecvReply(cmd.c_str(), outbuflen, timeout, reply, kept);
  });
  return {ok, ReadableStr(kept)};
}

std::tuple<bool, std::int32_t> GetMeasureMode(ktVorel2& device) {
  Instrument& core = device.Core();
  std::int32_t mode = 0;
  const bool ok = RunOperation(core, [&] { return vorel2::GetMeasureMode(core, mode); });
  return {ok, mode};
}

std::tuple<bool, std::int32_t, std::string> GetCurrentChannel(ktVorel2& device) {
  Instrument& core = device.Core();
  std::int32_t channel = 0;
  char name[128] = {};
  const bool ok =
      RunOperation(core, [&] { return vorel2::GetCurrentChannel(core, channel, name); });
  if (!ok && name[0] == '\0') {
    return {false, channel, std::string()};
  }
  return {ok, channel, ReadableText(name)};
}

// A text argument that goes into a command: None arrives as a null text, and
// a NUL character, which a C text could not carry, is refused like any other
// control character.
const char* CommandText(const std::optional<std::string>& text, const char* method) {
  if (!text) {
    return nullptr;
  }
  if (text->find('\0') != std::string::npos) {
    throw py::value_error(std::string(method) + ": the text holds a control character");
  }
  // Points into the caller's string, so that string must outlive the command. In SetSyncSpeedMode
  // and SetSyncFreq it is a parameter and lasts until RunOperation has returned.
  return text->c_str();
}

bool SetSyncSpeedMode(ktVorel2& device, std::int32_t syncMode,
                      const std::optional<std::string>& para, std::int32_t speedMode) {
  Instrument& core = device.Core();
  // Only sync modes 4 and 5 send the text; the others ignore whatever it holds.
  const bool sent = (syncMode & ~1) == 4;
  const char* text = sent ? CommandText(para, "SetSyncSpeedMode") : (para ? para->c_str() : nullptr);
  return RunOperation(core,
                      [&] { return vorel2::SetSyncSpeedMode(core, syncMode, text, speedMode); });
}

bool SetSyncFreq(ktVorel2& device, const std::optional<std::string>& freq) {
  Instrument& core = device.Core();
  const char* text = CommandText(freq, "SetSyncFreq");
  return RunOperation(core, [&] { return vorel2::SetSyncFreq(core, text); });
}

bool SetAuxiliaryChannels(ktVorel2& device, const py::list& channels) {
  Instrument& core = device.Core();
  // Every element must be a 32-bit integer before anything is sent; pybind11's
  // cast error reports the first that is not.
  const auto numbers = channels.cast<std::vector<std::int32_t>>();
  return RunOperation(core, [&] { return vorel2::SetAuxiliaryChannels(core, numbers); });
}

std::tuple<bool, std::int32_t> GetSpeedMode(ktVorel2& device) {
  Instrument& core = device.Core();
  std::int32_t mode = 0;
  const bool ok = RunOperation(core, [&] { return vorel2::GetSpeedMode(core, mode); });
  return {ok, mode};
}

std::tuple<bool, std::int32_t, std::string> GetSyncMode(ktVorel2& device) {
  Instrument& core = device.Core();
  std::int32_t mode = 0;
  std::string para;
  const bool ok = RunOperation(core, [&] { return vorel2::GetSyncMode(core, mode, para); });
  return {ok, mode, ReadableText(para)};
}

std::tuple<bool, std::vector<std::int32_t>, std::vector<std::string>, std::vector<std::int32_t>>
GetCurrentAuxiliaryChannels(ktVorel2& device) {
  Instrument& core = device.Core();
  AuxiliaryChannels aux;
  const bool ok =
      RunOperation(core, [&] { return vorel2::GetCurrentAuxiliaryChannels(core, aux); });
  const auto n = static_cast<std::size_t>(std::max<std::int32_t>(aux.count, 0));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < n; ++i) {
    names.push_back(ReadableText(aux.names[i]));
  }
  return {ok, std::vector<std::int32_t>(aux.channels.begin(), aux.channels.begin() + n), names,
          std::vector<std::int32_t>(aux.enabled.begin(), aux.enabled.begin() + n)};
}

// A name that cannot go into the command is refused before anything is sent;
// it is checked here on the whole text, as a NUL inside it would end the
// native text early.
std::int32_t CalibrationDevice(ktVorel2& device, std::int32_t channel,
                               const std::optional<std::string>& name, ValueMatrix target,
                               ValueMatrix measured) {
  Instrument& core = device.Core();
  if (name) {
    const std::string problem = ChannelNameProblem(*name);
    if (!problem.empty()) {
      throw py::value_error(problem);
    }
  }
  return RunOperation(core, [&] {
    return vorel2::CalibrationDevice(core, channel, name ? name->c_str() : nullptr,
                                     std::move(target.value), std::move(measured.value));
  });
}

// Built from the object's address alone, without asking the instrument, so it also works on a
// device that is not open.
std::string Repr(const ktVorel2& device) {
  std::ostringstream text;
  text << "<ktVorel2 at 0x" << std::hex << reinterpret_cast<std::uintptr_t>(&device) << ">";
  return text.str();
}

}  // namespace

// The record classes that these methods take or return must be registered by the time a method is
// called. When they are registered before this function runs, the signatures in the docstrings
// show their Python names as well.
void RegisterDevice(py::module_& m) {
  // IsOpen and GetLibVer are bound without RunOperation, so they run with the interpreter lock
  // held. Only SetAuxiliaryChannels and SendRecvCommand name their arguments; the other methods
  // accept them by position only. The unary + before the lambda of GetCurrentSensorPosition turns
  // it into a plain function pointer, from which Unlocked can deduce its types; a lambda object
  // would not match.
  py::class_<ktVorel2>(m, "ktVorel2", "ktVorel2: Device control class.")
      .def(py::init<>(), "Create a new ktVorel2 instance.")
      .def("Connect", &Connect, "Connect to device.")
      .def("DisConnect", &DisConnect, "Disconnect from device.")
      .def("IsOpen", &ktVorel2::IsOpen, "Check if device is open.")
      .def("Measure", Unlocked(&vorel2::Measure), "Perform measurement.")
      .def("SetChannel", Unlocked(&vorel2::SetChannel), "Set measurement channel.")
      .def("SetAuxiliaryChannels", &SetAuxiliaryChannels,
           "Set auxiliary channels from a list of ints.", py::arg("channels"))
      .def("SetMeasureMode", Unlocked(&vorel2::SetMeasureMode), "Set measurement mode.")
      .def("SetSyncSpeedMode", &SetSyncSpeedMode, "Set sync speed mode.")
      .def("SetSyncFreq", &SetSyncFreq, "Set sync frequency.")
      .def("SetAvgTimes", Unlocked(&vorel2::SetAvgTimes), "Set average times.")
      .def("ZeroCalibration", Unlocked(&vorel2::ZeroCalibration), "Perform zero calibration.")
      .def("EnableAuxiliaryChannels", Unlocked(&vorel2::EnableAuxiliaryChannels), "Enable auxiliary channel.")
      .def("GetDeviceIDstr", &GetDeviceIDstr, "Get device ID string.")
      .def("GetLibVer", [](const ktVorel2&) { return std::string(ktVorel2::GetLibVer()); },
           "Get library version.")
      .def("GetDeviceID", &GetDeviceID, "Get device ID, returns (success, id).")
      .def("GetCurrentChannel", &GetCurrentChannel,
           "Get current channel, returns (success, channel, name).")
      .def("GetCurrentAuxiliaryChannels", &GetCurrentAuxiliaryChannels,
           "Get current auxiliary channels, returns (ret, channels, names, enabled).")
      .def("GetMeasureMode", &GetMeasureMode, "Get measure mode, returns (success, mode).")
      .def("GetSyncMode", &GetSyncMode, "Get sync mode, returns (success, mode, para).")
      .def("GetSpeedMode", &GetSpeedMode, "Get speed mode, returns (success, mode).")
      .def("Command", Unlocked(&ktVorel2::Command), "Send command to device.")
      .def("SendRecvCommand", &SendRecvCommand,
           "Send and receive command, returns (ret, response).", py::arg("cmd"),
           py::arg("outbuflen"), py::arg("timeout"))
      .def("MeasureWaveForm", &MeasureWaveForm, "Measure waveform data.")
      .def("MeasureWaveformWithxyLv", &MeasureWaveformWithxyLv,
           "Measure waveform data with xyLv and XYZ values using JWA command.")
      .def("SwitchInnerOuterSensor", Unlocked(&vorel2::SwitchInnerOuterSensor), "Switch inner/outer sensor.")
      .def("GetCurrentSensorPosition",
           Unlocked(+[](Instrument& device) { return vorel2::GetCurrentSensorPosition(device); }),
           "Get current sensor position.")
      .def("MeasureBoth", Unlocked(&vorel2::MeasureBoth), "Measure both sensors.")
      .def("MeasureJEITAByFreqResolution", &MeasureJEITAByFreqResolution,
           "Measure JEITA by frequency resolution.")
      .def("IsJEITAFreqResolutionSupported", Unlocked(&vorel2::IsJEITAFreqResolutionSupported),
           "Check if JEITA freq resolution is supported.")
      .def("CalibrationDevice", &CalibrationDevice, "Calibrate device.")
      .def("__repr__", &Repr, "String representation.");
}

}  // namespace vorel2::bind
