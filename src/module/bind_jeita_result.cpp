// The JEITAResult record class.

#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "compat/jeita_result.h"
#include "device/numtext.h"
#include "device/text_buffer.h"
#include "device/utf8_text.h"
#include "module/bindings.h"

namespace py = pybind11;

namespace vorel2::bind {

// Reading FreqResult builds a new list each time, so changing an element of it in Python leaves
// the record as it was; the whole list has to be assigned back.
void RegisterJEITAResult(py::module_& m) {
  py::class_<JEITAResult>(m, "JEITAResult", "JEITAResult: JEITA measurement result.")
      .def(py::init<>())
      .def_readwrite("JEITA", &JEITAResult::JEITA)
      .def_readwrite("FreqInterval", &JEITAResult::FreqInterval)
      .def_readwrite("FreqStart", &JEITAResult::FreqStart)
      .def_readwrite("FreqStop", &JEITAResult::FreqStop)
      .def_readwrite("FreqResultLen", &JEITAResult::FreqResultLen)
      .def_property(
          "ErrorCode", [](const JEITAResult& r) { return ReadableText(GetText(r.ErrorCode)); },
          [](JEITAResult& r, const std::string& text) { SetText(r.ErrorCode, text); })
      .def_property(
          "FreqResult", [](const JEITAResult& r) -> py::list { return py::cast(ReadFreqResult(r)); },
          [](JEITAResult& r, const py::object& value) {
            // The whole value is converted here first, so one bad item leaves the record
            // unchanged. [1, 2.5] is accepted, [1.0, None] is not.
            std::vector<double> values;
            try {
              values = value.cast<std::vector<double>>();
            } catch (const py::builtin_exception&) {
              // Raised again as a cast error, which Python sees as RuntimeError, with a text that
              // names the property.
              throw py::cast_error("FreqResult takes a sequence or iterable of numbers");
            }
            AssignFreqResult(r, values);
          })
      .def("__repr__", [](const JEITAResult& r) {
        // Shows the stored length in place of the values, which keeps the text short.
        return "<JEITAResult JEITA=" + numtext::Fixed(r.JEITA) +
               " FreqResultLen=" + std::to_string(r.FreqResultLen) + ">";
      });
}

}  // namespace vorel2::bind
