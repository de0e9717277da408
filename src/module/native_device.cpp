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
#include "compat/step_texts.h"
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
  // The default holds only until MakeReport fills the struct from the result of FailureOf.
  FailureKind kind = FailureKind::Unreadable;
  std::string command;
  std::string status;
  std::string detail;
  std::string reply;
};

// Built by MakeReport. `failure` is set exactly when `ok` is false; `lineGone` speaks of this
// operation alone, while `connected` also takes account of a line lost in an earlier one.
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
  // The vector moves to the heap so that its storage can outlive this call; from here on the
  // capsule owns it.
  auto* owned = new std::vector<T>(std::move(values));
  // The capsule stores an untyped pointer, so the deleter must cast back to the exact vector type.
  // It captures nothing, which lets it convert to the plain function pointer that the capsule
  // takes.
  py::capsule release(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  // Passing the capsule as the array's base makes pybind11 refer to the storage instead of copying
  // it. The vector is deleted when the last array or view that refers to it is gone.
  return py::array_t<T>({owned->size()}, {sizeof(T)}, owned->data(), release);
}

// One column of a vector of records as float64.
template <typename Record, typename Field>
py::array_t<double> Column(const std::vector<Record>& records, Field Record::*field) {
  // Sized up front, so no records give an empty array rather than None.
  std::vector<double> values(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    values[i] = static_cast<double>(records[i].*field);
  }
  return Array(std::move(values));
}

// Tests whether a value is present, not whether it is zero: a measured 0.0 stays 0.0 and only a
// missing quantity becomes None. Both branches are made py::object because the conditional
// operator needs a common type.
py::object Optional(const std::optional<double>& value) {
  return value ? py::object(py::float_(*value)) : py::object(py::none());
}

// A measurement: the quantities its reply form fills (None for the others),
// the form, and its text; a failed one fills none, its text is the message.
py::dict MeasurementDict(const Measurement& m, bool ok, std::string_view message) {
  py::dict d;
  d["ok"] = ok;
  d["mode"] = m.mode;
  d["form"] = MeasurementFormName(ok ? m.form : MeasurementForm::None);
  const auto put = [&d, ok](const char* name, const std::optional<double>& value) {
    d[name] = ok ? Optional(value) : py::object(py::none());
  };
  put("X", m.X);
  put("Y", m.Y);
  put("Z", m.Z);
  put("x", m.x);
  put("y", m.y);
  put("Lv", m.Lv);
  put("R", m.R);
  put("G", m.G);
  put("B", m.B);
  put("flicker", m.flicker);
  put("jeita", m.jeita);
  put("tcp", m.tcp);
  put("duv", m.duv);
  put("ud", m.ud);
  put("vd", m.vd);
  d["dt_ms"] = m.elapsedMs;
  d["out_of_range"] = ok && m.outOfRange;
  const bool noted = ok && m.note.empty() && m.outOfRange;
  d["message"] = ReadableText(!ok ? message : noted ? std::string_view(kOutOfRangeNote) : m.note);
  return d;
}

template <typename Sample>
py::dict CaptureDict(Capture<Sample>&& capture) {
  py::dict d;
  d["Lv_max"] = capture.lvMax;
  d["Lv_min"] = capture.lvMin;
  d["Lv_ave"] = capture.lvMean;
  d["peak_level"] = capture.peakLevel;
  d["peak_freq"] = capture.peakFreq;
  d["note"] = ReadableText(CompatibleError(capture.failedStep, capture.error, capture.setBack));
  d["set_back"] = ReadableText(capture.setBack);
  d["spectrum_freq"] = Column(capture.spectrum, &SpectrumPoint::freq);
  d["spectrum_level"] = Column(capture.spectrum, &SpectrumPoint::flicker);
  return d;
}

// A capture's message: the more precise reason when there is one, otherwise
// its error in the words the records have always had.
template <typename Sample>
std::string CaptureMessage(const Capture<Sample>& capture) {
  return capture.why.empty() ? CompatibleError(capture.failedStep, capture.error, capture.setBack)
                             : capture.why;
}

// What an operation's exchanges met, taken before its operation lock is let
// go: the next operation, perhaps another thread's that waits for the lock,
// starts by clearing them.
struct Outcome {
  // Run fills this by position, so the order of the members must match the braces there.
  bool cancelled = false;
  bool lineGone = false;
  std::int32_t mode = -1;  // the measurement mode the host knows afterwards
  std::vector<ExchangeNote> notes;
  std::string problem;  // why the line answered out of step, when it did
};

// An operation's result with its outcome.
template <typename Value>
struct Ran {
  // Callers unpack this as `auto [value, outcome]`, so the value has to stay the first member.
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
      // Copied out and then reset within the operation, so that a later Connect cannot pick up the
      // reason of this one.
      failure = device_.lastFailure;
      device_.lastFailure = {};
      return connected;
    });
    // Must come before MakeReport, which only ever adds to lineGone_ and asks IsOpen() for
    // `connected`: a flag left from the old line would make a fresh connection report itself as
    // closed.
    lineGone_ = false;
    Report report = MakeReport(outcome, ok);
    // A system error number means that the link's own reason is known, and it replaces the general
    // message; with error 0 the message from MakeReport stays.
    if (!ok && failure.error != 0) {
      report.message = ReadableText(failure.reason);
    }
    // A successful connect clears both, so OpenFailure() then returns (0, "").
    errno_ = ok ? 0 : failure.error;
    failure_ = ok ? std::string() : ReadableText(failure.reason);
    return report;
  }

  // The system's error number and text of the last Connect that could not open its link.
  std::tuple<int, std::string> OpenFailure() const { return {errno_, failure_}; }

  void Disconnect() {
    py::gil_scoped_release release;
    device_.Disconnect();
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

  // The scale of every reply's time-out for the operations that follow
  // (Instrument::replyTimeScale), None for each reply's own; an operation
  // may give its own.
  std::optional<double> TimeoutScale() const {
    return scale_ == kOwnTimeouts ? std::nullopt : std::optional<double>(scale_);
  }
  void SetTimeoutScale(std::optional<double> scale) { scale_ = scale ? CheckedScale(*scale) : kOwnTimeouts; }

  // This and Sensor() return what the host remembers and exchange nothing with the instrument;
  // after Raw both are -1 until something sets them again.
  std::int32_t Mode() const { return device_.measureMode; }
  std::int32_t Sensor() const { return device_.sensorPosition; }

  std::tuple<std::optional<std::string>, Report> Identifier() {
    auto [id, outcome] = Run([&] { return ReadIdentifier(device_); });
    return {id ? std::optional<std::string>(ReadableText(*id)) : std::nullopt,
            MakeReport(outcome, id.Ok(), id.Message())};
  }

  // One command and its reply line; `complete` when the CR arrived.
  std::tuple<py::str, Report> Raw(const std::string& command, std::int32_t capacity,
                                      std::int32_t timeout) {
    auto [reply, outcome] = Run([&] {
      device_.replyTimeScale = kOwnTimeouts;  // its time-out is the caller's own, never scaled
      // Whatever the command does, the host no longer knows the instrument's
      // mode or sensor selection: the next measurement asks.
      device_.measureMode = -1;
      device_.sensorPosition = -1;
      return device_.Transact(command + kCR, ReplyLimits{capacity, timeout});
    });
    return {ReadableStr(reply.Line()), MakeReport(outcome, reply.Complete())};
  }

  // Runs a setting: acknowledged, or failed.
  template <typename Operation>
  Report Setting(Operation&& operation) {
    auto [done, outcome] = Run(std::forward<Operation>(operation));
    return MakeReport(outcome, done.Ok(), done.Message());
  }

  Report SetMode(std::int32_t mode) {
    return Setting([&] { return vorel2::SetMode(device_, mode); });
  }
  Report SetSyncSpeed(std::int32_t sync, const std::string& para, std::int32_t speed) {
    // As a C text: up to a NUL in it.
    return Setting([&] { return SetSyncAndSpeed(device_, sync, para.c_str(), speed); });
  }
  Report SetSyncFrequency(const std::string& freq) {
    return Setting([&] { return vorel2::SetSyncFrequency(device_, freq.c_str()); });
  }
  Report SetAveraging(std::int32_t count) {
    return Setting([&] { return vorel2::SetAveraging(device_, count); });
  }
  Report ZeroCalibrate(std::optional<double> scale) {
    auto [done, outcome] = Run(scale, [&] { return vorel2::ZeroCalibrate(device_); });
    return MakeReport(outcome, done.Ok(), done.Message());
  }
  Report SetSensor(std::int32_t selector) {
    return Setting([&] { return vorel2::SetSensor(device_, selector); });
  }
  Report SetChannelNumber(std::int32_t channel) {
    return Setting([&] { return ChooseChannel(device_, channel); });
  }
  Report SetAuxiliary(const std::vector<std::int32_t>& channels) {
    return Setting([&] { return DeclareAuxiliaryChannels(device_, channels); });
  }
  Report EnableAuxiliary(bool on) {
    return Setting([&] { return SwitchAuxiliaryChannels(device_, on ? 1 : 0); });
  }

  // A query's value (None when it failed) and its report.
  template <typename Value, typename Query, typename Convert>
  std::tuple<std::optional<Value>, Report> Ask(Query&& query, Convert&& convert) {
    auto [read, outcome] = Run(std::forward<Query>(query));
    std::optional<Value> value;
    if (read) {
      value = convert(*read);
    }
    return {std::move(value), MakeReport(outcome, read.Ok(), read.Message())};
  }

  std::tuple<std::optional<std::int32_t>, Report> GetMode() {
    return Ask<std::int32_t>([&] { return ReadMode(device_); }, [](std::int32_t m) { return m; });
  }

  std::tuple<std::optional<std::int32_t>, Report> GetSpeed() {
    return Ask<std::int32_t>([&] { return ReadSpeed(device_); }, [](std::int32_t m) { return m; });
  }

  std::tuple<std::optional<std::tuple<std::int32_t, std::string>>, Report> GetSync() {
    using Value = std::tuple<std::int32_t, std::string>;
    return Ask<Value>([&] { return ReadSync(device_); }, [](const SyncSetting& sync) {
      return Value{sync.mode, ReadableText(sync.parameter)};
    });
  }

  std::tuple<std::optional<std::int32_t>, Report> GetSensor() {
    return Ask<std::int32_t>([&] { return ReadSensor(device_); }, [](std::int32_t m) { return m; });
  }

  std::tuple<std::optional<std::tuple<std::int32_t, std::string>>, Report> GetChannel() {
    using Value = std::tuple<std::int32_t, std::string>;
    return Ask<Value>([&] { return ReadChannel(device_); }, [](const ChannelInUse& in) {
      return Value{in.channel, ReadableText(in.name)};
    });
  }

  // Numbers, names, the flag, and why the channel could not be set back ("" when it was).
  using AuxiliaryList =
      std::tuple<std::vector<std::int32_t>, std::vector<std::string>, bool, std::string>;
  std::tuple<std::optional<AuxiliaryList>, Report> GetAuxiliary() {
    auto [read, outcome] = Run([&] { return ReadAuxiliaryChannels(device_); });
    const AuxiliaryChannels& aux = *read;
    if (!read) {
      std::string problem = read.Message();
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

  std::tuple<py::dict, Report> MeasureOne(std::optional<double> scale) {
    // In the instrument's mode: asked when not known, never changed.
    auto [m, outcome] = Run(scale, [&] { return MeasureSpot(device_, UnknownMode::Ask); });
    const std::string& text = m.Ok() ? m->note : m.Message();
    return {MeasurementDict(*m, m.Ok(), text), MakeReport(outcome, m.Ok(), text)};
  }

  std::tuple<py::dict, py::dict, Report> MeasureTwo(std::optional<double> scale) {
    auto [both, outcome] = Run(scale, [&] { return MeasureBothSensors(device_, UnknownMode::Ask); });
    const MeasurementPair& pair = *both;
    const bool ok = both.Ok();
    py::dict inner = MeasurementDict(pair.inner, ok, both.Message());
    py::dict outer = MeasurementDict(pair.outer, ok, both.Message());
    // One exchange measured both: its duration is kept with the pair, not in each record.
    inner["dt_ms"] = pair.elapsedMs;
    outer["dt_ms"] = pair.elapsedMs;
    inner["set_back"] = ReadableText(pair.setBack);
    outer["set_back"] = ReadableText(pair.setBack);
    return {inner, outer, MakeReport(outcome, ok, ok ? pair.inner.note : both.Message())};
  }

  std::tuple<py::dict, Report> LvWaveform(std::int32_t count, std::int32_t step,
                                          const py::object& progress, std::optional<double> scale) {
    const CaptureRoom room{static_cast<std::size_t>(count), static_cast<std::size_t>(count)};
    auto [capture, outcome] =
        Run(scale, [&] { return CaptureLvWaveform(device_, count, step, room); }, progress);
    Report report = MakeReport(outcome, capture.ok, CaptureMessage(capture));
    std::vector<LvSample> samples = std::move(capture.samples);
    py::dict d = CaptureDict(std::move(capture));
    d["t"] = Column(samples, &LvSample::time);
    d["Lv"] = Column(samples, &LvSample::Lv);
    d["weighted_Lv"] = Column(samples, &LvSample::weightedLv);
    return {d, report};
  }

  std::tuple<py::dict, Report> XyLvWaveform(std::int32_t count, std::int32_t step,
                                            const py::object& progress, std::optional<double> scale) {
    const CaptureRoom room{static_cast<std::size_t>(count), static_cast<std::size_t>(count)};
    auto [capture, outcome] =
        Run(scale, [&] { return CaptureXyLvWaveform(device_, count, step, room); }, progress);
    Report report = MakeReport(outcome, capture.ok, CaptureMessage(capture));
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

  std::tuple<py::dict, Report> Jeita(double resolution, const py::object& progress,
                                     std::optional<double> scale) {
    auto [m, outcome] =
        Run(scale, [&] { return RunJeitaMeasurement(device_, resolution); }, progress);
    Report report = MakeReport(outcome, m.ok, CompatibleError(m.failedStep, m.error, m.setBack));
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
    d["peak_freq"] = JeitaPeakFrequency(freq, m.levels);
    d["freq"] = Array(std::move(freq));
    d["level"] = Array(std::move(m.levels));
    return {d, report};
  }

  std::tuple<py::dict, Report> Calibrate(std::int32_t channel, const std::optional<std::string>& name,
                                         ValueMatrix target, ValueMatrix measured,
                                         const py::object& progress, std::optional<double> scale) {
    auto [calibrated, outcome] = Run(
        scale,
        [&] {
          return vorel2::Calibrate(device_, channel, name ? name->c_str() : nullptr,
                                   std::move(target.value), std::move(measured.value));
        },
        progress);
    const CalibrationOutcome& calibration = *calibrated;
    py::dict d;
    d["result"] = static_cast<int>(calibration.result);
    d["old_matrix"] =
        calibration.oldMatrix ? py::cast(Eigen::Matrix3d(*calibration.oldMatrix)) : py::none();
    d["new_matrix"] =
        calibration.newMatrix ? py::cast(Eigen::Matrix3d(*calibration.newMatrix)) : py::none();
    d["matrix_written"] = calibration.matrixWritten;
    d["new_items"] = calibration.newItems;
    d["identifier"] = ReadableText(device_.identifier);
    d["problem"] = calibration.problem;
    return {d, MakeReport(outcome, calibrated.Ok(), calibrated.Message())};
  }

  // Writes a kept matrix back into `channel`.
  Report RestoreMatrix(std::int32_t channel, const Eigen::Matrix3d& matrix) {
    auto [written, outcome] = Run([&] { return WriteCalibrationMatrix(device_, channel, matrix); });
    return MakeReport(outcome, written.Ok());
  }

 private:
  // A scale of reply time-outs: a finite number above 0 (at most what keeps
  // the longest reply within an hour is for the caller to keep).
  static double CheckedScale(double scale) {
    if (!(scale > 0.0) || !std::isfinite(scale)) {
      throw py::value_error("the time-out scale must be a finite number above 0");
    }
    return scale;
  }

  // Runs `body` as one operation (see RunOperation), its replies' time-outs
  // scaled by `scale` (by the device's scale when not given), and takes its
  // outcome while the operation lock is still held.
  template <typename Body, typename Value = std::invoke_result_t<Body&>>
  Ran<Value> Run(Body&& body, const py::object& progress = py::none()) {
    return Run(std::optional<double>(), std::forward<Body>(body), progress);
  }
  template <typename Body, typename Value = std::invoke_result_t<Body&>>
  Ran<Value> Run(std::optional<double> scale, Body&& body, const py::object& progress = py::none()) {
    const double used = scale ? CheckedScale(*scale) : scale_;
    return RunOperation(
        device_,
        [&]() -> Ran<Value> {
          device_.replyTimeScale = used;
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
      // The test for an open link separates two cases: a command sent to a device that was never
      // connected is also NotSent, but its link is closed, so it does not count as a lost line.
      writeFailed = writeFailed || (note.ending == Ending::NotSent && device_.IsOpen());
    }
    // Stays set through later operations until Connect clears it. It has to be updated before
    // IsOpen() is asked below, or the report that finds the line gone would still say connected.
    lineGone_ = lineGone_ || outcome.lineGone || writeFailed;
    Report report;
    report.ok = ok;
    report.cancelled = outcome.cancelled;
    report.lineGone = outcome.lineGone || writeFailed;
    report.connected = IsOpen();
    // The operation's own message comes first; the line's problem fills in only when that message
    // is empty and the operation failed. A success with an empty message stays empty.
    report.message = ReadableText(message.empty() && !ok ? std::string_view(outcome.problem) : message);
    for (const ExchangeNote& note : outcome.notes) {
      report.exchanges.emplace_back(ReadableText(note.command), EndingName(note.ending),
                                    ReadableText(note.reply));
    }
    if (!ok) {
      // FailureOf gets the flags and the message already settled above, but the raw notes rather
      // than the readable tuples; its command, detail and reply are therefore made readable
      // afterwards. The notes are passed by pointer and must outlive this block, which the
      // caller's outcome does.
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
  double scale_ = kOwnTimeouts;
  // Set by MakeReport and cleared only by Connect; Disconnect leaves it as it is.
  bool lineGone_ = false;
  int errno_ = 0;
  std::string failure_;
};

// The scopes `with token:` opened on the calling thread, innermost last.
std::vector<std::unique_ptr<TokenScope>>* ThreadScopes() {
  // Each thread has its own stack, so a token entered on one thread does not show up in another's.
  // The scopes are held by pointer, so they keep their address when the vector grows.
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
      .def_property("timeout_scale", &Device::TimeoutScale, &Device::SetTimeoutScale,
                    "The scale of every reply's time-out (None: each reply's own, in whole seconds).")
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
      .def("zero_calibrate", &Device::ZeroCalibrate, py::arg("timeout_scale") = py::none())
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
      .def("measure", &Device::MeasureOne, py::arg("timeout_scale") = py::none())
      .def("measure_both", &Device::MeasureTwo, py::arg("timeout_scale") = py::none())
      .def("waveform", &Device::LvWaveform, py::arg("count"), py::arg("step"),
           py::arg("progress") = py::none(), py::arg("timeout_scale") = py::none())
      .def("colour_waveform", &Device::XyLvWaveform, py::arg("count"), py::arg("step"),
           py::arg("progress") = py::none(), py::arg("timeout_scale") = py::none())
      .def("jeita", &Device::Jeita, py::arg("resolution"), py::arg("progress") = py::none(),
           py::arg("timeout_scale") = py::none())
      .def("restore_matrix", &Device::RestoreMatrix, py::arg("channel"), py::arg("matrix"))
      .def("calibrate", &Device::Calibrate, py::arg("channel"), py::arg("name"), py::arg("target"),
           py::arg("measured"), py::arg("progress") = py::none(),
           py::arg("timeout_scale") = py::none());
}

}  // namespace vorel2::bind
