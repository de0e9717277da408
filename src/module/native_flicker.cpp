// vorel2._native: the flicker figures of any luminance waveform and its
// whole-band spectrum, for vorel2.flicker and the waveforms' spectra.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "module/native.h"
#include "numerics/flicker_metrics.h"

namespace py = pybind11;

namespace vorel2::bind {
namespace {

using Samples = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Copies the samples into memory owned by C++, so the computation can run without the GIL whatever
// Python does to the array meanwhile. The flags of Samples have already made the data contiguous
// doubles, so the pointer range below also holds for a strided slice or an integer array.
std::vector<double> ToVector(const Samples& samples) {
  // Without this check a 2 x 3 array would pass as six samples in a row.
  if (samples.ndim() != 1) {
    throw py::value_error("the samples must be one-dimensional");
  }
  const double* data = samples.data();
  return std::vector<double>(data, data + samples.size());
}

// Hands the vector's storage to NumPy without a copy: the vector moves to the heap, and the
// capsule, as the array's base, deletes it once no array refers to it. Without a base, pybind11
// would copy the data.
py::array_t<double> ToArray(std::vector<double>&& values) {
  auto* owned = new std::vector<double>(std::move(values));
  py::capsule release(owned, [](void* p) { delete static_cast<std::vector<double>*>(p); });
  return py::array_t<double>(static_cast<py::ssize_t>(owned->size()), owned->data(), release);
}

// The match is exact: "Hann" or an empty text raises ValueError.
SpectrumWindow WindowNamed(const std::string& name) {
  if (name == "none") {
    return SpectrumWindow::kNone;
  }
  if (name == "hann") {
    return SpectrumWindow::kHann;
  }
  throw py::value_error("the window must be 'none' or 'hann', not '" + name + "'");
}

// A bad window name or shape raises ValueError, but a failed computation returns False with two
// empty arrays and zero peaks.
py::tuple BandSpectrumOf(const Samples& samples, double sampleRate, const std::string& window) {
  const SpectrumWindow chosen = WindowNamed(window);
  std::vector<double> values = ToVector(samples);
  BandSpectrum band;
  bool ok = false;
  {
    // Only C++ objects may be touched in this scope; its end takes the GIL back before Python
    // objects are made.
    py::gil_scoped_release released;
    ok = ComputeBandSpectrum(values, sampleRate, chosen, band);
  }
  if (!ok) {
    return py::make_tuple(false, ToArray({}), ToArray({}), 0.0, 0.0);
  }
  return py::make_tuple(true, ToArray(std::move(band.freq)), ToArray(std::move(band.level)),
                        band.peakFreq, band.peakLevel);
}

// Unlike the spectrum, a failed computation raises here, with the text it left in `error`.
py::dict MetricsOf(const Samples& samples, double sampleRate) {
  std::vector<double> values = ToVector(samples);
  FlickerMetrics r;
  std::string error;
  bool ok = false;
  {
    py::gil_scoped_release released;
    ok = ComputeFlickerMetrics(values, sampleRate, r, error);
  }
  if (!ok) {
    // Thrown after the scope above, so the GIL is held again.
    throw py::value_error(error);
  }
  py::dict d;
  d["sample_rate"] = r.sampleRate;
  d["samples"] = r.samples;
  d["mean"] = r.mean;
  d["maximum"] = r.maximum;
  d["minimum"] = r.minimum;
  d["percent_flicker"] = r.percentFlicker;
  d["flicker_index"] = r.flickerIndex;
  d["whole_periods"] = r.wholePeriods;
  d["periods"] = r.periods;
  d["evaluated_samples"] = r.evaluatedSamples;
  d["fundamental_found"] = r.fundamentalFound;
  d["fundamental_freq"] = r.fundamentalFreq;
  d["fundamental_level"] = r.fundamentalLevel;
  d["ieee1789_class"] = static_cast<int>(r.ieeeClass);
  d["svm"] = r.svm;
  d["svm_max_freq"] = r.svmMaxFreq;
  // The figure is stored whatever this flag says, so a reader has to look at the flag first; the
  // same goes for jeita_valid.
  d["pst_lm_valid"] = r.pstLMValid;
  d["pst_lm"] = r.pstLM;
  d["pst_lm_reason"] = r.pstLMReason;
  d["jeita_valid"] = r.jeitaValid;
  d["jeita"] = r.jeita;
  d["jeita_freq"] = r.jeitaFreq;
  d["strong_near_nyquist"] = r.strongNearNyquist;
  d["near_nyquist_freq"] = r.nearNyquistFreq;
  d["unaccounted_modulation"] = r.unaccountedModulation;
  d["peak_modulation"] = r.peakModulation;
  return d;
}

}  // namespace

void RegisterNativeFlicker(py::module_& m) {
  m.def("band_spectrum", &BandSpectrumOf, py::arg("samples"), py::arg("sample_rate"),
        py::arg("window") = "none",
        "(ok, freq, level, peak_freq, peak_level): the whole-band flicker spectrum.");
  m.def("flicker_metrics", &MetricsOf, py::arg("samples"), py::arg("sample_rate"),
        "The flicker figures of a luminance waveform, as a dict; ValueError for unusable input.");
  m.def("ieee1789_low_risk_limit", &Ieee1789LowRiskLimit, py::arg("freq"));
  m.def("ieee1789_no_effect_limit", &Ieee1789NoEffectLimit, py::arg("freq"));
  // Looked up by position, 0 for "unknown" to 4 for "exempt", so the order matters.
  m.attr("IEEE1789_CLASSES") = py::make_tuple("unknown", "no observable effect", "low risk",
                                              "beyond low risk", "exempt");
  m.attr("IEEE1789_EXEMPT_ABOVE") = kIeee1789ExemptAbove;
  m.attr("NEAR_NYQUIST_FRACTION") = kNearNyquistFraction;
  m.attr("SVM_MAX_FREQ") = kSvmMaxFreq;
  // Settling and evaluation times are added to give Python one minimum length.
  m.attr("PST_LM_MIN_SECONDS") = kPstLMSettleSeconds + kPstLMMinEvaluatedSeconds;
  m.attr("PST_LM_MIN_SAMPLE_RATE") = kPstLMMinSampleRate;
}

}  // namespace vorel2::bind
