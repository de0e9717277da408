// The waveform record classes: the three sample records and the two results.

#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "device/numtext.h"
#include "device/text_buffer.h"
#include "device/utf8_text.h"
#include "module/bindings.h"
#include "compat/waveform_records.h"

namespace py = pybind11;

namespace vorel2::bind {
namespace {

// The widening is exact, so what gets formatted is the stored float: 0.1f is about 0.1000000015 as
// a double.
std::string Num(float value) { return numtext::Fixed(static_cast<double>(value)); }

// A list property over a record's owned array: reading gives copies of the
// valid entries; assigning converts any iterable of the element class first
// (anything else is a cast error, RuntimeError, and leaves the record as it
// was) and then fills the array, which a first assignment creates.
template <typename Record, typename Item>
void ListProperty(py::class_<Record>& cls, const char* name, const char* itemName,
                  RecordArray<Item> Record::*array, std::int32_t Record::*count) {
  // The lambdas outlive this call, so they capture the member pointers by value. `name` and
  // `itemName` are captured as bare pointers and must therefore be string literals or live as long
  // as the module. Since reading gives copies, `record.LvDatas[0].Lv = 5` in Python changes only a
  // copy; the list has to be assigned back.
  cls.def_property(
      name,
      [array, count](const Record& record) { return ReadRecordArray(record.*array, record.*count); },
      [array, count, name, itemName](Record& record, const py::object& value) {
        // Filled completely before the record is touched: if the third of three items is of the
        // wrong class, the first two are not stored either.
        std::vector<Item> items;
        try {
          items = value.cast<std::vector<Item>>();
        } catch (const py::builtin_exception&) {
          // A cast error, or a None among the items, which pybind11 reports as a
          // reference cast error and would otherwise turn into a TypeError.
          throw py::cast_error(std::string(name) +
                               " takes a sequence or iterable whose items are all " + itemName);
        }
        // Array and count are passed together, so that the stored length follows the new list.
        AssignRecordArray(record.*array, record.*count, items, name);
      });
}

// A template because both result records have an ErrorCode text of their own; each read returns a
// new string, and assigning replaces the stored text through SetText.
template <typename Record>
void ErrorCodeProperty(py::class_<Record>& cls) {
  cls.def_property(
      "ErrorCode", [](const Record& record) { return ReadableText(GetText(record.ErrorCode)); },
      [](Record& record, const std::string& text) { SetText(record.ErrorCode, text); });
}

}  // namespace

// These are the element classes of the list properties in RegisterWaveformRecords. pybind11 looks
// an element class up when a list is converted, so reading or assigning a non-empty list fails as
// long as its class is not registered.
void RegisterWaveformSamples(py::module_& m) {
  py::class_<WaveformLvData>(m, "WaveformLvData",
                             "WaveformLvData: Single Lv/time/weightedLv sample.")
      .def(py::init<>())
      .def_readwrite("time", &WaveformLvData::time)
      .def_readwrite("Lv", &WaveformLvData::Lv)
      .def_readwrite("weightedLv", &WaveformLvData::weightedLv)
      .def("__repr__", [](const WaveformLvData& s) {
        // Spells out every field, so that a printed list of samples shows its values and not just
        // object addresses.
        return "<WaveformLvData time=" + Num(s.time) + " Lv=" + Num(s.Lv) +
               " weightedLv=" + Num(s.weightedLv) + ">";
      });

  py::class_<WaveformFlickerData>(m, "WaveformFlickerData",
                                  "WaveformFlickerData: Single freq/flicker sample.")
      .def(py::init<>())
      .def_readwrite("freq", &WaveformFlickerData::freq)
      .def_readwrite("flicker", &WaveformFlickerData::flicker)
      .def("__repr__", [](const WaveformFlickerData& s) {
        return "<WaveformFlickerData freq=" + Num(s.freq) + " flicker=" + Num(s.flicker) + ">";
      });

  py::class_<WaveformxyLvSample>(m, "WaveformxyLvSample",
                                 "WaveformxyLvSample: Single xyLv sample with XYZ values.")
      .def(py::init<>())
      .def_readwrite("time", &WaveformxyLvSample::time)
      .def_readwrite("x", &WaveformxyLvSample::x)
      .def_readwrite("y", &WaveformxyLvSample::y)
      .def_readwrite("Lv", &WaveformxyLvSample::Lv)
      .def_readwrite("X", &WaveformxyLvSample::X)
      .def_readwrite("Y", &WaveformxyLvSample::Y)
      .def_readwrite("Z", &WaveformxyLvSample::Z)
      .def("__repr__", [](const WaveformxyLvSample& s) {
        return "<WaveformxyLvSample time=" + Num(s.time) + " x=" + Num(s.x) + " y=" + Num(s.y) +
               " Lv=" + Num(s.Lv) + " X=" + Num(s.X) + " Y=" + Num(s.Y) + " Z=" + Num(s.Z) + ">";
      });
}

// Each class is held in a variable, since ListProperty and ErrorCodeProperty add to an existing
// class object and cannot be part of the chain of def calls.
void RegisterWaveformRecords(py::module_& m) {
  py::class_<WaveformData> lv(m, "WaveformData", "WaveformData: Waveform measurement data.");
  lv.def(py::init<>())
      .def_readwrite("flicker_max", &WaveformData::flicker_max)
      .def_readwrite("freq", &WaveformData::freq)
      .def_readwrite("Lv_max", &WaveformData::Lv_max)
      .def_readwrite("Lv_min", &WaveformData::Lv_min)
      .def_readwrite("Lv_ave", &WaveformData::Lv_ave);
  // Each array must be paired with its own count, here LvDatas with lvLen. Both counts are 32-bit
  // integers, so a swapped pair would compile and read one list with the length of the other.
  ListProperty(lv, "LvDatas", "WaveformLvData", &WaveformData::LvDatas, &WaveformData::lvLen);
  // Also writable by itself: the LvDatas getter reads with this count, so changing it affects what
  // the list property returns without altering the stored samples.
  lv.def_readwrite("lvLen", &WaveformData::lvLen);
  ListProperty(lv, "FlickerDatas", "WaveformFlickerData", &WaveformData::FlickerDatas, &WaveformData::flickerLen);
  lv.def_readwrite("flickerLen", &WaveformData::flickerLen);
  ErrorCodeProperty(lv);
  // A summary by two numbers; the lists are left out, as they can be long.
  lv.def("__repr__", [](const WaveformData& r) {
    return "<WaveformData flicker_max=" + Num(r.flicker_max) + " freq=" + Num(r.freq) + ">";
  });

  py::class_<WaveformxyLvData> xy(
      m, "WaveformxyLvData", "WaveformxyLvData: Waveform measurement data with xyLv and XYZ values.");
  xy.def(py::init<>())
      .def_readwrite("flicker_max", &WaveformxyLvData::flicker_max)
      .def_readwrite("freq", &WaveformxyLvData::freq)
      .def_readwrite("Lv_max", &WaveformxyLvData::Lv_max)
      .def_readwrite("Lv_min", &WaveformxyLvData::Lv_min)
      .def_readwrite("Lv_ave", &WaveformxyLvData::Lv_ave);
  // The same pairing rule as in WaveformData: Samples goes with sampleLen, and FlickerDatas below
  // with flickerLen.
  ListProperty(xy, "Samples", "WaveformxyLvSample", &WaveformxyLvData::Samples, &WaveformxyLvData::sampleLen);
  xy.def_readwrite("sampleLen", &WaveformxyLvData::sampleLen);
  ListProperty(xy, "FlickerDatas", "WaveformFlickerData", &WaveformxyLvData::FlickerDatas, &WaveformxyLvData::flickerLen);
  xy.def_readwrite("flickerLen", &WaveformxyLvData::flickerLen);
  ErrorCodeProperty(xy);
  // sampleLen is printed as stored, without reading the samples.
  xy.def("__repr__", [](const WaveformxyLvData& r) {
    return "<WaveformxyLvData flicker_max=" + Num(r.flicker_max) + " freq=" + Num(r.freq) +
           " sampleLen=" + std::to_string(r.sampleLen) + ">";
  });
}

}  // namespace vorel2::bind
