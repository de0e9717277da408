#pragma once
// One registration function per area; module.cpp calls them in the order in
// which the classes must appear (a record class before any method whose
// signature names it).

#include <pybind11/pybind11.h>

namespace vorel2::bind {

void RegisterWaveformSamples(pybind11::module_& m);
void RegisterMeasureRecords(pybind11::module_& m);
void RegisterWaveformRecords(pybind11::module_& m);
void RegisterJEITAResult(pybind11::module_& m);
void RegisterDevice(pybind11::module_& m);

}  // namespace vorel2::bind
