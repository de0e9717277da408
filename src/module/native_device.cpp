// vorel2._native.Device: the operations of the core with their plain results
// (numbers, texts, NumPy arrays) and a report of how each one went, for the
// Python class vorel2.Meter, which turns failures into exceptions.

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/eigen.h>
#include <pybind11/native_enum.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "analysis/jeita.h"
#include "calibration/exchange.h"
#include "config/channels.h"
#include "config/configuration.h"
#include "config/queries.h"
#include "device/failure.h"
#include "device/instrument.h"
#include "device/text_buffer.h"
#include "device/utf8_text.h"
#include "measure/measure.h"
#include "measure/measurement.h"
#include "module/native.h"
#include "module/run_operation.h"
#include "module/value_matrix.h"
#include "waveform/jeita_measure.h"
#include "waveform/measure_waveform.h"

namespace py = pybind11;

namespace vorel2::bind {
namespace {

// How an operation went: whether it succeeded, whether it was cancelled or
// met a line that is gone, its message (the record's error text, if any),
// and its last few exchanges (command, ending, start of the reply).
// The failure in the form Python reads: its texts made readable.
struct ReportedFailure {
  FailureKind kind = FailureKind::Unreadable;
  std::string command;
  std::string status;
  std::string detail;
  std::string reply;
};

struct Report {
  bool ok = false;
  std::optional<ReportedFailure> failure;  // why it failed, when it did
  bool cancelled = false;
  bool lineGone = false;
  bool connected = false;
  std::string message;
  std::vector<std::tuple<std::string, std::string, std::string>> exchanges;
};

// A NumPy array that takes over a vector's storage, without a copy.
template <typename T>
py::array_t<T> Array(std::vector<T>&& values) {
  auto* owned = new std::vector<T>(std::move(values));
  py::capsule release(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>({owned->size()}, {sizeof(T)}, owned->data(), release);
}

// One column of a vector of records as float64.
template <typename Record, typename Field>
py::array_t<double> Column(const std::vector<Record>& records, Field Record::*field) {
  std::vector<double> values(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    values[i] = static_cast<double>(records[i].*field);
  }
  return Array(std::move(values));
}

py::object Optional(const std::optional<double>& value) {
  return value ? py::object(py::float_(*value)) : py::object(py::none());
}

// A measurement: the quantities its reply form fills (None for the others),
// the form, and the record's text.
py::dict MeasurementDict(const MeasData& record, std::int32_t mode, const SpotReading& reading) {
  const Measurement m = TypedMeasurement(record, mode, reading);
  py::dict d;
  d["ok"] = record.bRet;
  d["mode"] = m.mode;
  d["form"] = MeasurementFormName(m.form);
  d["X"] = Optional(m.X);
  d["Y"] = Optional(m.Y);
  d["Z"] = Optional(m.Z);
  d["x"] = Optional(m.x);
  d["y"] = Optional(m.y);
  d["Lv"] = Optional(m.Lv);
  d["R"] = Optional(m.R);
  d["G"] = Optional(m.G);
  d["B"] = Optional(m.B);
  d["flicker"] = Optional(m.flicker);
  d["jeita"] = Optional(m.jeita);
  d["tcp"] = Optional(m.tcp);
  d["duv"] = Optional(m.duv);
  d["ud"] = Optional(m.ud);
  d["vd"] = Optional(m.vd);
  d["dt_ms"] = m.elapsedMs;
  d["out_of_range"] = m.outOfRange;
  d["message"] = ReadableText(m.note);
  return d;
}

template <typename Sample>
py::dict CaptureDict(Capture<Sample>&& capture) {
  py::dict d;
  d["Lv_max"] = capture.Lv_max;
  d["Lv_min"] = capture.Lv_min;
  d["Lv_ave"] = capture.Lv_ave;
  d["peak_level"] = capture.flicker_max;
  d["peak_freq"] = capture.freq;
  d["note"] = ReadableText(capture.error);
  d["set_back"] = ReadableText(capture.setBack);
  d["spectrum_freq"] = Column(capture.spectrum, &SpectrumPoint::freq);
  d["spectrum_level"] = Column(capture.spectrum, &SpectrumPoint::flicker);
  return d;
}

// What an operation's exchanges met, taken before its operation lock is let
// go: the next operation, perhaps another thread's that waits for the lock,
// starts by clearing them.
struct Outcome {
  bool cancelled = false;
  bool lineGone = false;
  std::int32_t mode = -1;  // the measurement mode the host knows afterwards
  std::vector<ExchangeNote> notes;
  std::string problem;  // why the line answered out of step, when it did
};

// An operation's result with its outcome.
template <typename Value>
struct Ran {
  Value value;
  Outcome outcome;
};

class Device {
 public:
  Device() = default;

  Report Connect(const std::string& name) {
    LinkFailure failure;
    auto [ok, outcome] = Run([&] {
      const bool connected = device_.Connect(name.c_str());
      device_.sensorPosition = -1;  // a new line: nothing is known of the instrument
      failure = device_.lastFailure;
      device_.lastFailure = {};
      return connected;
    });
    lineGone_ = false;
    Report report = MakeReport(outcome, ok);
    if (!ok && failure.error != 0) {
      report.message = ReadableText(failure.reason);
    }
    errno_ = ok ? 0 : failure.error;
    failure_ = ok ? std::string() : ReadableText(failure.reason);
    return report;
  }

  // The system's error number and text of the last Connect that could not open its link.
  std::tuple<int, std::string> OpenFailure() const { return {errno_, failure_}; }

  void Disconnect() {
    py::gil_scoped_release release;
    device_.DisConnect();
  }

  // Open from a successful connect until disconnect, or until an operation
  // found the line gone (unplugged, switched off): nothing can be sent after
  // that, so the device does not claim to be open.
  bool IsOpen() const { return device_.IsOpen() && !lineGone_; }

  // Cancels the operation running now, whichever thread runs it; nothing
  // when none runs (an operation that starts later is not affected).
  void Cancel() { running_.Cancel(); }

  // Whether the device was connected by the parent of this process (fork()).
  bool Inherited() const { return device_.Inherited(); }

  std::int32_t Mode() const { return device_.measureMode; }
  std::int32_t Sensor() const { return device_.sensorPosition; }

  std::tuple<std::optional<std::string>, Report> Identifier() {
    char id[128] = {};
    std::string problem;
    auto [ok, outcome] = Run([&] { return device_.QueryDeviceId(id, sizeof id, &problem); });
    return {ok ? std::optional<std::string>(ReadableText(id)) : std::nullopt,
            MakeReport(outcome, ok, problem)};
  }

  // One command and its reply line; `complete` when the CR arrived.
  std::tuple<py::str, Report> Raw(const std::string& command, std::int32_t capacity,
                                      std::int32_t timeout) {
    auto [reply, outcome] = Run([&] {
      // Whatever the command does, the host no longer knows the instrument's
      // mode or sensor selection: the next measurement asks.
      device_.measureMode = -1;
      device_.sensorPosition = -1;
      return device_.Transact(command + kCR, ReplyLimits{capacity, timeout});
    });
    return {ReadableStr(reply.Line()), MakeReport(outcome, reply.Complete())};
  }

  // Runs a setting that answers true or false.
  template <typename Operation>
  Report Setting(Operation&& operation) {
    auto [ok, outcome] = Run(std::forward<Operation>(operation));
    return MakeReport(outcome, ok);
  }

  Report SetMode(std::int32_t mode) {
    return Setting([&] { return SetMeasureMode(device_, mode); });
  }
  Report SetSyncSpeed(std::int32_t sync, const std::string& para, std::int32_t speed) {
    return Setting([&] { return SetSyncSpeedMode(device_, sync, para.c_str(), speed); });
  }
  Report SetSyncFrequency(const std::string& freq) {
    return Setting([&] { return SetSyncFreq(device_, freq.c_str()); });
  }
  Report SetAveraging(std::int32_t count) {
    return Setting([&] { return SetAvgTimes(device_, count); });
  }
  Report ZeroCalibrate() {
    return Setting([&] { return ZeroCalibration(device_); });
  }
  Report SetSensor(std::int32_t selector) {
    return Setting([&] { return SwitchInnerOuterSensor(device_, selector); });
  }
  Report SetChannelNumber(std::int32_t channel) {
    return Setting([&] { return SetChannel(device_, channel); });
  }
  Report SetAuxiliary(const std::vector<std::int32_t>& channels) {
    return Setting([&] { return SetAuxiliaryChannels(device_, channels); });
  }
  Report EnableAuxiliary(bool on) {
    return Setting([&] { return EnableAuxiliaryChannels(device_, on ? 1 : 0); });
  }

  std::tuple<std::optional<std::int32_t>, Report> GetMode() {
    std::int32_t mode = 0;
    std::string problem;
    auto [ok, outcome] = Run([&] { return GetMeasureMode(device_, mode, &problem); });
    return {ok ? std::optional<std::int32_t>(mode) : std::nullopt, MakeReport(outcome, ok, problem)};
  }

  std::tuple<std::optional<std::int32_t>, Report> GetSpeed() {
    std::int32_t mode = 0;
    std::string problem;
    auto [ok, outcome] = Run([&] { return GetSpeedMode(device_, mode, &problem); });
    return {ok ? std::optional<std::int32_t>(mode) : std::nullopt, MakeReport(outcome, ok, problem)};
  }

  std::tuple<std::optional<std::tuple<std::int32_t, std::string>>, Report> GetSync() {
    std::int32_t mode = 0;
    std::string para;
    std::string problem;
    auto [ok, outcome] = Run([&] { return GetSyncMode(device_, mode, para, &problem); });
    using Value = std::tuple<std::int32_t, std::string>;
    return {ok ? std::optional<Value>(Value{mode, ReadableText(para)}) : std::nullopt,
            MakeReport(outcome, ok, problem)};
  }

  std::tuple<std::optional<std::int32_t>, Report> GetSensor() {
    std::string problem;
    auto [selector, outcome] = Run([&] { return GetCurrentSensorPosition(device_, &problem); });
    const bool ok = selector != -1;
    return {ok ? std::optional<std::int32_t>(selector) : std::nullopt,
            MakeReport(outcome, ok, problem)};
  }

  std::tuple<std::optional<std::tuple<std::int32_t, std::string>>, Report> GetChannel() {
    std::int32_t channel = 0;
    char name[128] = {};
    std::string problem;
    auto [ok, outcome] = Run([&] { return GetCurrentChannel(device_, channel, name, &problem); });
    using Value = std::tuple<std::int32_t, std::string>;
    return {ok ? std::optional<Value>(Value{channel, ReadableText(name)}) : std::nullopt,
            MakeReport(outcome, ok, problem)};
  }

  // Numbers, names, the flag, and why the channel could not be set back ("" when it was).
  using AuxiliaryList =
      std::tuple<std::vector<std::int32_t>, std::vector<std::string>, bool, std::string>;
  std::tuple<std::optional<AuxiliaryList>, Report> GetAuxiliary() {
    AuxiliaryChannels aux;
    std::string problem;
    auto [ok, outcome] = Run([&] { return GetCurrentAuxiliaryChannels(device_, aux, &problem); });
    if (!ok) {
      if (!aux.setBack.empty()) {
        problem = (problem.empty() ? std::string() : problem + "; ") + aux.setBack;
      }
      return {std::nullopt, MakeReport(outcome, false, problem)};
    }
    const auto n = static_cast<std::size_t>(std::max<std::int32_t>(aux.count, 0));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) {
      names.push_back(ReadableText(aux.names[i]));
    }
    return {AuxiliaryList{std::vector<std::int32_t>(aux.channels.begin(), aux.channels.begin() + n),
                          std::move(names), aux.enabled[0] != 0, ReadableText(aux.setBack)},
            MakeReport(outcome, true)};
  }

  std::tuple<py::dict, Report> MeasureOne() {
    // In the instrument's mode: asked when not known, never changed.
    SpotReading reading;
    auto [m, outcome] =
        Run([&] { return MeasureKeepingMode(device_, UnknownMode::Ask, &reading); });
    return {MeasurementDict(m, outcome.mode, reading),
            MakeReport(outcome, m.bRet, GetText(m.ErrorCode))};
  }

  std::tuple<py::dict, py::dict, Report> MeasureTwo() {
    SpotReading innerReading;
    SpotReading outerReading;
    auto [both, outcome] = Run([&] {
      return MeasureBothKeepingMode(device_, UnknownMode::Ask, &innerReading.form,
                                    &outerReading.form);
    });
    const bool ok = both.inner.bRet && both.outer.bRet;
    py::dict inner = MeasurementDict(both.inner, outcome.mode, innerReading);
    py::dict outer = MeasurementDict(both.outer, outcome.mode, outerReading);
    // One exchange measured both: its duration is kept with the pair, not in each record.
    inner["dt_ms"] = both.dt;
    outer["dt_ms"] = both.dt;
    inner["set_back"] = ReadableText(both.setBack);
    outer["set_back"] = ReadableText(both.setBack);
    return {inner, outer, MakeReport(outcome, ok, GetText(both.inner.ErrorCode))};
  }

  std::tuple<py::dict, Report> LvWaveform(std::int32_t count, std::int32_t step,
                                          const py::object& progress) {
    const CaptureRoom room{static_cast<std::size_t>(count), static_cast<std::size_t>(count)};
    auto [capture, outcome] =
        Run([&] { return CaptureLvWaveform(device_, count, step, room); }, progress);
    Report report =
        MakeReport(outcome, capture.ok, capture.why.empty() ? capture.error : capture.why);
    std::vector<LvSample> samples = std::move(capture.samples);
    py::dict d = CaptureDict(std::move(capture));
    d["t"] = Column(samples, &LvSample::time);
    d["Lv"] = Column(samples, &LvSample::Lv);
    d["weighted_Lv"] = Column(samples, &LvSample::weightedLv);
    return {d, report};
  }

  std::tuple<py::dict, Report> XyLvWaveform(std::int32_t count, std::int32_t step,
                                            const py::object& progress) {
    const CaptureRoom room{static_cast<std::size_t>(count), static_cast<std::size_t>(count)};
    auto [capture, outcome] =
        Run([&] { return CaptureXyLvWaveform(device_, count, step, room); }, progress);
    Report report =
        MakeReport(outcome, capture.ok, capture.why.empty() ? capture.error : capture.why);
    std::vector<ColourSample> samples = std::move(capture.samples);
    py::dict d = CaptureDict(std::move(capture));
    d["t"] = Column(samples, &ColourSample::time);
    d["X"] = Column(samples, &ColourSample::X);
    d["Y"] = Column(samples, &ColourSample::Y);
    d["Z"] = Column(samples, &ColourSample::Z);
    d["x"] = Column(samples, &ColourSample::x);
    d["y"] = Column(samples, &ColourSample::y);
    d["Lv"] = Column(samples, &ColourSample::Lv);
    return {d, report};
  }

  std::tuple<py::dict, Report> Jeita(double resolution, const py::object& progress) {
    auto [m, outcome] = Run([&] { return RunJEITAMeasurement(device_, resolution); }, progress);
    Report report = MakeReport(outcome, m.ok, m.error);
    py::dict d;
    d["value"] = m.jeita;
    d["set_back"] = ReadableText(m.setBack);
    d["start"] = m.freqStart.value_or(std::nan(""));
    d["stop"] = m.lastFreq;
    d["interval"] = m.freqInterval.value_or(std::nan(""));
    std::vector<double> freq(m.levels.size());
    for (std::size_t i = 0; i < freq.size(); ++i) {
      freq[i] = m.freqStart.value_or(0.0) + static_cast<double>(i) * m.freqInterval.value_or(0.0);
    }
    d["peak_freq"] = JEITAPeakFrequency(freq, m.levels);
    d["freq"] = Array(std::move(freq));
    d["level"] = Array(std::move(m.levels));
    return {d, report};
  }

  std::tuple<py::dict, Report> Calibrate(std::int32_t channel, const std::optional<std::string>& name,
                                         ValueMatrix target, ValueMatrix measured,
                                         const py::object& progress) {
    auto [calibration, outcome] = Run(
        [&] {
          return RunCalibration(device_, channel, name ? name->c_str() : nullptr,
                                std::move(target.value), std::move(measured.value));
        },
        progress);
    py::dict d;
    d["result"] = static_cast<int>(calibration.result);
    d["old_matrix"] =
        calibration.oldMatrix ? py::cast(Eigen::Matrix3d(*calibration.oldMatrix)) : py::none();
    d["new_matrix"] =
        calibration.newMatrix ? py::cast(Eigen::Matrix3d(*calibration.newMatrix)) : py::none();
    d["matrix_written"] = calibration.matrixWritten;
    d["new_items"] = calibration.newItems;
    d["identifier"] = ReadableText(GetText(device_.deviceId));
    d["problem"] = calibration.problem;
    return {d, MakeReport(outcome, calibration.result == kCalibrationDone, calibration.problem)};
  }

  // Writes a kept matrix back into `channel`.
  Report RestoreMatrix(std::int32_t channel, const Eigen::Matrix3d& matrix) {
    auto [ok, outcome] = Run([&] { return WriteCalibrationMatrix(device_, channel, matrix); });
    return MakeReport(outcome, ok);
  }

 private:
  // Runs `body` as one operation (see RunOperation) and takes its outcome
  // while the operation lock is still held.
  template <typename Body, typename Value = std::invoke_result_t<Body&>>
  Ran<Value> Run(Body&& body, const py::object& progress = py::none()) {
    return RunOperation(
        device_,
        [&]() -> Ran<Value> {
          Value value = body();
          const LineControl& control = device_.control;
          return {std::move(value),
                  Outcome{control.cancelled, control.lineGone, device_.measureMode, control.notes,
                          control.problem}};
        },
        progress, &running_);
  }

  // Texts from the instrument (the message, the replies) go to Python readable.
  Report MakeReport(const Outcome& outcome, bool ok, std::string_view message = {}) {
    // A command that could not be written to a link still open met a line
    // that failed (a hung-up terminal answers writes with EIO).
    bool writeFailed = false;
    for (const ExchangeNote& note : outcome.notes) {
      writeFailed = writeFailed || (note.ending == Ending::NotSent && device_.IsOpen());
    }
    lineGone_ = lineGone_ || outcome.lineGone || writeFailed;
    Report report;
    report.ok = ok;
    report.cancelled = outcome.cancelled;
    report.lineGone = outcome.lineGone || writeFailed;
    report.connected = IsOpen();
    report.message = ReadableText(message.empty() && !ok ? std::string_view(outcome.problem) : message);
    for (const ExchangeNote& note : outcome.notes) {
      report.exchanges.emplace_back(ReadableText(note.command), EndingName(note.ending),
                                    ReadableText(note.reply));
    }
    if (!ok) {
      FailedOperation failed;
      failed.cancelled = report.cancelled;
      failed.lineGone = report.lineGone;
      failed.connected = report.connected;
      failed.message = report.message;
      failed.exchanges = &outcome.notes;
      const Failure failure = FailureOf(failed);
      report.failure = ReportedFailure{failure.kind, ReadableText(failure.command), failure.status,
                                       ReadableText(failure.detail), ReadableText(failure.reply)};
    }
    return report;
  }

  Instrument device_;
  RunningOperation running_;
  bool lineGone_ = false;
  int errno_ = 0;
  std::string failure_;
};

// The scopes `with token:` opened on the calling thread, innermost last.
std::vector<std::unique_ptr<TokenScope>>* ThreadScopes() {
  thread_local std::vector<std::unique_ptr<TokenScope>> scopes;
  return &scopes;
}

}  // namespace

void RegisterNativeDevice(py::module_& m) {
  py::register_local_exception<OperationRefused>(m, "OperationRefused", PyExc_RuntimeError);
  py::register_local_exception<OperationCancelled>(m, "OperationCancelled", PyExc_RuntimeError);

  py::class_<CancelToken, std::shared_ptr<CancelToken>>(
      m, "CancelToken",
      "Cancels the operations run under it: `with token:` runs the operations the block calls "
      "under it, on this thread.")
      .def(py::init<>())
      .def("cancel", &CancelToken::Cancel,
           "Cancel: an operation not begun never begins, a running one ends as on cancel().")
      .def_property_readonly("cancelled", &CancelToken::Cancelled)
      .def("__enter__",
           [](const std::shared_ptr<CancelToken>& token) {
             auto* scopes = ThreadScopes();
             scopes->emplace_back(std::make_unique<TokenScope>(token));
             return token;
           })
      .def("__exit__", [](const std::shared_ptr<CancelToken>&, const py::args&) {
        auto* scopes = ThreadScopes();
        if (!scopes->empty()) {
          scopes->pop_back();
        }
      });

  py::native_enum<FailureKind>(m, "FailureKind", "enum.Enum", "The kind of an operation's failure.")
      .value("NOT_CONNECTED", FailureKind::NotConnected)
      .value("LINE_GONE", FailureKind::LineGone)
      .value("CANCELLED", FailureKind::Cancelled)
      .value("INTERRUPTED", FailureKind::Interrupted)
      .value("NOT_SENT", FailureKind::NotSent)
      .value("TIMED_OUT", FailureKind::TimedOut)
      .value("OUT_OF_STEP", FailureKind::OutOfStep)
      .value("REFUSED", FailureKind::Refused)
      .value("UNREADABLE", FailureKind::Unreadable)
      .finalize();

  py::class_<ReportedFailure>(m, "Failure", "Why an operation failed.")
      .def_readonly("kind", &ReportedFailure::kind, "The kind of failure.")
      .def_readonly("command", &ReportedFailure::command,
                    "The command it happened to (without its CR); empty when none.")
      .def_readonly("status", &ReportedFailure::status, "The instrument's status, when it refused.")
      .def_readonly("detail", &ReportedFailure::detail,
                    "The operation's message, or how the exchange ended (NOT_SENT).")
      .def_readonly("reply", &ReportedFailure::reply, "The start of the reply to the command.")
      .def("__repr__", [](const ReportedFailure& f) {
        return std::string("<Failure ") + FailureKindName(f.kind) + " command=" +
               py::repr(py::str(f.command)).cast<std::string>() + ">";
      });

  py::class_<Report>(m, "Report", "How an operation went.")
      .def_readonly("ok", &Report::ok, "Whether the operation succeeded.")
      .def_readonly("failure", &Report::failure, "Why it failed (None when it succeeded).")
      .def_readonly("cancelled", &Report::cancelled, "Whether a wait was cancelled.")
      .def_readonly("line_gone", &Report::lineGone, "Whether the line hung up or failed.")
      .def_readonly("connected", &Report::connected, "Whether the link is open after the operation.")
      .def_readonly("message", &Report::message, "The operation's own message, if any.")
      .def_readonly("exchanges", &Report::exchanges,
                    "The operation's last exchanges: (command, ending, start of the reply).")
      .def("__repr__", [](const Report& r) {
        return "<Report ok=" + std::string(r.ok ? "True" : "False") + " message=" +
               py::repr(py::str(r.message)).cast<std::string>() + ">";
      });

  py::class_<Device>(m, "Device", "One instrument behind one link; the native side of vorel2.Meter.")
      .def(py::init<>())
      .def("connect", &Device::Connect, py::arg("name"))
      .def("open_failure", &Device::OpenFailure)
      .def("disconnect", &Device::Disconnect)
      .def_property_readonly("is_open", &Device::IsOpen)
      .def_property_readonly("inherited", &Device::Inherited)
      .def("cancel", &Device::Cancel)
      .def_property_readonly("mode", &Device::Mode)
      .def_property_readonly("sensor", &Device::Sensor,
                             "The sensor selection the host knows (0 inner, 1 outer, 2 both), -1 if none.")
      .def("identifier", &Device::Identifier)
      .def("raw", &Device::Raw, py::arg("command"), py::arg("capacity"), py::arg("timeout"))
      .def("set_mode", &Device::SetMode, py::arg("mode"))
      .def("set_sync_speed", &Device::SetSyncSpeed, py::arg("sync"), py::arg("para"), py::arg("speed"))
      .def("set_sync_frequency", &Device::SetSyncFrequency, py::arg("freq"))
      .def("set_averaging", &Device::SetAveraging, py::arg("count"))
      .def("zero_calibrate", &Device::ZeroCalibrate)
      .def("set_sensor", &Device::SetSensor, py::arg("selector"))
      .def("set_channel", &Device::SetChannelNumber, py::arg("channel"))
      .def("set_auxiliary", &Device::SetAuxiliary, py::arg("channels"))
      .def("enable_auxiliary", &Device::EnableAuxiliary, py::arg("on"))
      .def("get_mode", &Device::GetMode)
      .def("get_speed", &Device::GetSpeed)
      .def("get_sync", &Device::GetSync)
      .def("get_sensor", &Device::GetSensor)
      .def("get_channel", &Device::GetChannel)
      .def("get_auxiliary", &Device::GetAuxiliary)
      .def("measure", &Device::MeasureOne)
      .def("measure_both", &Device::MeasureTwo)
      .def("waveform", &Device::LvWaveform, py::arg("count"), py::arg("step"),
           py::arg("progress") = py::none())
      .def("colour_waveform", &Device::XyLvWaveform, py::arg("count"), py::arg("step"),
           py::arg("progress") = py::none())
      .def("jeita", &Device::Jeita, py::arg("resolution"), py::arg("progress") = py::none())
      .def("restore_matrix", &Device::RestoreMatrix, py::arg("channel"), py::arg("matrix"))
      .def("calibrate", &Device::Calibrate, py::arg("channel"), py::arg("name"), py::arg("target"),
           py::arg("measured"), py::arg("progress") = py::none());
}

}  // namespace vorel2::bind
