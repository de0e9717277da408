#include "module/run_operation.h"

#include <cstring>
#include <string>
#include <utility>

#include <pybind11/gil_safe_call_once.h>

#include "device/utf8_text.h"

namespace py = pybind11;

namespace vorel2::bind {
namespace {

constexpr int kLoggingDebug = 10;

struct TrafficLog {
  py::object logger;
  py::object debug;
  py::object isEnabledFor;
};

// The logger, looked up once; kept for the life of the process.
TrafficLog& Log() {
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<TrafficLog> storage;
  return storage
      .call_once_and_store_result([] {
        py::object logging = py::module_::import("logging");
        // What the package logs is the program's to show: without a handler of
        // its own, nothing is printed bare through logging's last resort (as
        // the package vorel2 does for itself, for a program that uses only
        // this module).
        py::object package = logging.attr("getLogger")("vorel2");
        py::object nullHandler = logging.attr("NullHandler");
        bool hasNull = false;
        for (const py::handle handler : package.attr("handlers")) {
          hasNull = hasNull || py::isinstance(handler, nullHandler);
        }
        if (!hasNull) {
          package.attr("addHandler")(nullHandler());
        }
        py::object logger = logging.attr("getLogger")("vorel2.traffic");
        return TrafficLog{logger, logger.attr("debug"), logger.attr("isEnabledFor")};
      })
      .get_stored();
}

unsigned long MainThreadIdent() {
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<unsigned long> storage;
  return storage
      .call_once_and_store_result([] {
        return py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
      })
      .get_stored();
}

thread_local std::shared_ptr<CancelToken> tScopeToken;

}  // namespace

py::str ReadableStr(std::string_view text) {
  if (!IsAscii(text)) {
    return py::str(ReadableText(text));
  }
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
  if (str == nullptr) {
    throw py::error_already_set();
  }
  if (!text.empty()) {
    std::memcpy(PyUnicode_DATA(str), text.data(), text.size());
  }
  return py::reinterpret_steal<py::str>(str);
}

void RequestCancel(LineControl& control) { control.cancelRequested = true; }

void CancelToken::Cancel() {
  std::lock_guard<std::mutex> guard(lock_);
  cancelled_ = true;
  if (running_ != nullptr) {
    RequestCancel(*running_);
  }
}

void CancelToken::Attach(LineControl& control) {
  std::lock_guard<std::mutex> guard(lock_);
  running_ = &control;
  if (cancelled_) {
    RequestCancel(control);  // cancelled while the operation took the device
  }
}

void CancelToken::Detach() {
  std::lock_guard<std::mutex> guard(lock_);
  running_ = nullptr;
}

TokenScope::TokenScope(std::shared_ptr<CancelToken> token) : outer_(std::move(tScopeToken)) {
  tScopeToken = std::move(token);
}

TokenScope::~TokenScope() { tScopeToken = std::move(outer_); }

std::shared_ptr<CancelToken> ScopeToken() { return tScopeToken; }

void RunningOperation::Cancel() {
  std::lock_guard<std::mutex> guard(lock_);
  if (token_) {
    token_->Cancel();
  }
}

void RunningOperation::Set(std::shared_ptr<CancelToken> token) {
  std::lock_guard<std::mutex> guard(lock_);
  token_ = std::move(token);
}

PythonHooks::PythonHooks(py::object progress)
    : token_(ScopeToken() ? ScopeToken() : std::make_shared<CancelToken>()),
      mainThread_(PyThread_get_thread_ident() == MainThreadIdent()),
      traffic_(Log().isEnabledFor(kLoggingDebug).cast<bool>()),
      progress_(std::move(progress)),
      hasProgress_(!progress_.is_none()) {}

PythonHooks::~PythonHooks() = default;

void PythonHooks::Begin(LineControl& control, RunningOperation* running) {
  begun_ = true;
  token_->Attach(control);
  if (running != nullptr) {
    running->Set(token_);
  }
}

void PythonHooks::End(RunningOperation* running) {
  // In this order, under the device's operation lock: a cancel asked from
  // now on finds no operation, and the next operation starts with none asked.
  if (running != nullptr) {
    running->Set(nullptr);
  }
  token_->Detach();
}

bool PythonHooks::Interrupted() {
  if (stopWait_) {
    stopWait_ = false;
    return true;
  }
  // Waiting for the device: a cancelled token ends the wait, and the
  // operation never starts. Once it holds the device, the token's cancel
  // reaches its waits as any cancel does.
  if (!begun_ && token_->Cancelled()) {
    return true;
  }
  // Signal handlers run on the main thread only; elsewhere there is nothing to ask.
  if (!mainThread_) {
    return false;
  }
  if (interrupt_) {
    return std::exchange(unreported_, false);
  }
  py::gil_scoped_acquire acquire;
  if (PyErr_CheckSignals() != 0) {
    interrupt_.emplace();  // takes the pending exception
    return true;
  }
  return false;
}

void PythonHooks::Traffic(const TrafficEvent& event) {
  py::gil_scoped_acquire acquire;
  // A signal is handled here, before the logging code, when one came: what its
  // handler raises belongs to the operation, not to the log.
  if (mainThread_ && !interrupt_ && PyErr_CheckSignals() != 0) {
    interrupt_.emplace();
    unreported_ = true;
  }
  const bool sent = event.direction == TrafficEvent::Direction::Sent;
  const std::string text = EscapeBytes(event.bytes, 1024);
  try {
    py::dict extra;
    extra["link"] = py::str(std::string(event.link));
    extra["direction"] = sent ? "sent" : "received";
    extra["data"] = py::bytes(event.bytes.data(), event.bytes.size());
    extra["byte_count"] = event.bytes.size();
    extra["elapsed_ms"] = event.elapsedMs;
    extra["ending"] = EndingName(event.ending);
    if (sent) {
      Log().debug("%s -> '%s' (%d bytes)", std::string(event.link), text, event.bytes.size(),
                  py::arg("extra") = extra);
    } else {
      Log().debug("%s <- '%s' (%d bytes, %.1f ms, %s)", std::string(event.link), text,
                  event.bytes.size(), event.elapsedMs, EndingName(event.ending),
                  py::arg("extra") = extra);
    }
  } catch (py::error_already_set& error) {
    // A failing log handler must not break the exchange. But a signal that
    // came while the logging code ran raised its KeyboardInterrupt (or
    // SystemExit) there: that is the operation's interrupt.
    if (mainThread_ && !interrupt_ && !error.matches(PyExc_Exception)) {
      interrupt_.emplace(std::move(error));
      unreported_ = true;
    }
  }
}

void PythonHooks::Progress(std::size_t done, std::size_t total) {
  // Often enough for a progress bar, not so often that taking the
  // interpreter lock slows the operation; the last step always.
  constexpr auto kInterval = std::chrono::milliseconds(50);
  const auto now = std::chrono::steady_clock::now();
  // A step already reported (the last chunk of a capture, then the capture
  // as a whole) is not reported again.
  const bool repeated = reported_ && done == lastDone_ && total == lastTotal_;
  if (interrupt_ || repeated ||
      (done < total && now - lastProgress_ < kInterval && lastDone_ != 0)) {
    return;
  }
  lastProgress_ = now;
  lastDone_ = done;
  lastTotal_ = total;
  reported_ = true;
  py::gil_scoped_acquire acquire;
  try {
    progress_(done, total);
  } catch (py::error_already_set& error) {
    interrupt_.emplace(std::move(error));
    stopWait_ = true;
  }
}

namespace {

// Text from the instrument for the journal's Python code: bytes that are not
// UTF-8 kept as surrogates, as file names and identifiers of unknown origin are.
py::str Loose(std::string_view text) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape"));
}

}  // namespace

void PythonHooks::KeepMatrix(std::string_view identifier, std::string_view link,
                             std::int32_t channel, const std::array<double, 9>& items) {
  py::gil_scoped_acquire acquire;
  try {
    py::list matrix;
    for (std::size_t row = 0; row < 3; ++row) {
      matrix.append(py::make_tuple(items[3 * row], items[3 * row + 1], items[3 * row + 2]));
    }
    py::module_::import("vorel2.journal")
        .attr("keep")(Loose(identifier), Loose(link), channel, matrix);
  } catch (py::error_already_set& error) {
    // The journal is a safety net: the calibration goes on without it, and
    // the reason is logged.
    try {
      py::module_::import("logging")
          .attr("getLogger")("vorel2.journal")
          .attr("warning")("the old matrix of channel %d could not be kept: %s", channel,
                           py::str(error.value()));
    } catch (py::error_already_set&) {
    }
  }
}

void PythonHooks::ForgetMatrix(std::string_view identifier, std::int32_t channel) {
  py::gil_scoped_acquire acquire;
  try {
    py::module_::import("vorel2.journal").attr("clear")(Loose(identifier), channel);
  } catch (py::error_already_set&) {
    // A kept matrix that stays is harmless.
  }
}

void PythonHooks::Notice(std::string_view text) {
  py::gil_scoped_acquire acquire;
  try {
    // Marked as a notice: what the operation does, told as it goes on.
    py::dict extra;
    extra["notice"] = true;
    py::module_::import("logging").attr("getLogger")("vorel2").attr("warning")(
        py::str(text), py::arg("extra") = extra);
  } catch (py::error_already_set& error) {
    // A handler that raised: as with the progress callable, that ends the wait.
    if (!interrupt_) {
      interrupt_.emplace(std::move(error));
      stopWait_ = true;
    }
  }
}

void PythonHooks::RaiseIfInterrupted() {
  if (interrupt_) {
    py::error_already_set error = std::move(*interrupt_);
    interrupt_.reset();
    throw error;
  }
}

}  // namespace vorel2::bind
