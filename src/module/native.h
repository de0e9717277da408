#pragma once
// The registration functions of vorel2._native, called by its entry point.

#include <pybind11/pybind11.h>

namespace vorel2::bind {

void RegisterNativeFacts(pybind11::module_& m);
void RegisterNativeDevice(pybind11::module_& m);
void RegisterNativeFlicker(pybind11::module_& m);

}  // namespace vorel2::bind
