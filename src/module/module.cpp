// Entry point of pyVOREL2_cpp.
//
// pybind11 refuses to load the module into an interpreter other than the one
// it was built for ("Python version mismatch: ..."), before anything here runs.

#include "device/instrument.h"
#include "module/bindings.h"

namespace py = pybind11;

PYBIND11_MODULE(pyVOREL2_cpp, m, py::multiple_interpreters::not_supported()) {
  using namespace vorel2::bind;
  // Registration order: the sample records, the measurement records, the
  // waveform records, JEITAResult, and last the device class.
  RegisterWaveformSamples(m);
  RegisterMeasureRecords(m);
  RegisterWaveformRecords(m);
  RegisterJEITAResult(m);
  RegisterDevice(m);
  m.attr("__version__") = vorel2::kLibraryVersion;
}
