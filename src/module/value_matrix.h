#pragma once
// The 3 x N value matrices of the calibration (rows x, y, Lv; one column per
// colour) as Python passes them: a two-dimensional NumPy array of real
// numbers, or nested lists or tuples of them. Anything else is refused with a
// TypeError that says what was expected and what came, before the call runs.

#include <string>
#include <utility>

#include <Eigen/Core>
#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace vorel2::bind {

struct ValueMatrix {
  Eigen::MatrixXd value;
};

}  // namespace vorel2::bind

namespace pybind11::detail {

template <>
struct type_caster<vorel2::bind::ValueMatrix> {
  PYBIND11_TYPE_CASTER(vorel2::bind::ValueMatrix,
                       const_name("numpy.typing.NDArray[numpy.float64] | list[list[float]]"));

  bool load(handle src, bool /*convert*/) {
    if (!isinstance<array>(src) && !isinstance<list>(src) && !isinstance<tuple>(src)) {
      Refuse("not " + TypeName(src));
    }
    object values;
    try {
      // Nested lists become an array here; a ragged nesting does not.
      values = module_::import("numpy").attr("asarray")(src);
    } catch (error_already_set&) {
      Refuse("its rows differ in length or hold something other than numbers");
    }
    const auto converted = reinterpret_borrow<array>(values);
    const char kind = converted.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u') {
      Refuse("its elements are of type " + std::string(str(converted.dtype())) + ", not numbers");
    }
    if (converted.ndim() != 2) {
      Refuse("it has " + std::to_string(converted.ndim()) + " dimension" +
             (converted.ndim() == 1 ? "" : "s") + ", not 2");
    }
    type_caster<Eigen::MatrixXd> matrix;
    if (!matrix.load(converted, true)) {
      Refuse("its elements do not convert to float");
    }
    value.value = std::move(static_cast<Eigen::MatrixXd&>(matrix));
    return true;
  }

 private:
  static std::string TypeName(handle src) {
    return std::string(str(type::handle_of(src).attr("__name__")));
  }

  [[noreturn]] static void Refuse(const std::string& why) {
    throw type_error(
        "a calibration matrix (rows x, y, Lv; one column per colour) must be a "
        "two-dimensional NumPy array or nested lists of real numbers: " +
        why);
  }
};

}  // namespace pybind11::detail
