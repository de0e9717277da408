// The spot-measurement records MeasData and MeasDataBoth.

#include <string>

#include "device/text_buffer.h"
#include "device/utf8_text.h"
#include "compat/meas_records.h"
#include "module/bindings.h"

namespace py = pybind11;

namespace vorel2::bind {
namespace {

// A record held inside another one: read as a reference into the parent that
// keeps the parent alive, written by copying the whole record in.
template <MeasData MeasDataBoth::*Field>
void DefNested(py::class_<MeasDataBoth>& cls, const char* name) {
  // In Python, `both.inner.Lv = 5` changes the parent, because the getter returns a reference; its
  // explicit `-> MeasData&` matters, as a deduced return type would be a copy. After `both.inner =
  // data`, later changes to `data` do not reach the parent. Field is a template argument, so the
  // lambdas need no capture.
  cls.def_property(
      name, [](MeasDataBoth& self) -> MeasData& { return self.*Field; },
      [](MeasDataBoth& self, const MeasData& value) { self.*Field = value; },
      py::return_value_policy::reference_internal);
}

}  // namespace

// The fields are plain storage: assigning X from Python does not recompute x, y or bRet. Names
// differing only in case, such as X and x, are separate quantities. ErrorCode and the repr go
// through ReadableText because pybind11 decodes a returned std::string as UTF-8 and raises an
// error on bytes that do not fit.
void RegisterMeasureRecords(py::module_& m) {
  py::class_<MeasData>(m, "MeasData", "MeasData: Measurement result structure.")
      .def(py::init<>(), "Create a new MeasData instance.")
      .def_readwrite("X", &MeasData::X, "X tristimulus value.")
      .def_readwrite("Y", &MeasData::Y, "Y tristimulus value.")
      .def_readwrite("Z", &MeasData::Z, "Z tristimulus value.")
      .def_readwrite("x", &MeasData::x, "x chromaticity coordinate.")
      .def_readwrite("y", &MeasData::y, "y chromaticity coordinate.")
      .def_readwrite("Lv", &MeasData::Lv, "Luminance value.")
      .def_readwrite("R", &MeasData::R, "Red channel value.")
      .def_readwrite("G", &MeasData::G, "Green channel value.")
      .def_readwrite("B", &MeasData::B, "Blue channel value.")
      .def_readwrite("flicker", &MeasData::flicker, "Flicker value.")
      .def_readwrite("jeita", &MeasData::jeita, "Jeita value.")
      .def_readwrite("tcp", &MeasData::tcp, "TCP value.")
      .def_readwrite("duv", &MeasData::duv, "Duv value.")
      .def_readwrite("ud", &MeasData::ud, "ud coordinate.")
      .def_readwrite("vd", &MeasData::vd, "vd coordinate.")
      .def_readwrite("dt", &MeasData::dt, "dt value.")
      .def_readwrite("bRet", &MeasData::bRet, "Return status.")
      .def_property(
          "ErrorCode", [](const MeasData& self) { return ReadableText(GetText(self.ErrorCode)); },
          [](MeasData& self, const std::string& text) { SetText(self.ErrorCode, text); },
          "Error code string.")
      .def("__repr__", [](const MeasData& self) { return ReadableText(Repr(self)); },
           "String representation.");

  // Kept in a variable because DefNested has to be given the class object. `dt` here is a field of
  // the pair, apart from the `dt` that inner and outer each have.
  py::class_<MeasDataBoth> both(m, "MeasDataBoth",
                                "MeasDataBoth: Measurement result for both sensors.");
  both.def(py::init<>());
  DefNested<&MeasDataBoth::inner>(both, "inner");
  DefNested<&MeasDataBoth::outer>(both, "outer");
  both.def_readwrite("dt", &MeasDataBoth::dt)
      .def("__repr__", [](const MeasDataBoth& self) { return ReadableText(Repr(self)); });
}

}  // namespace vorel2::bind
