#include "device/numtext.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <stdexcept>
#include <system_error>

namespace vorel2::numtext {
namespace {

// The "C" locale, created once; strtod_l and friends take it explicitly, so
// neither the global nor the thread's locale is consulted or changed.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

std::string ToChars(double value, std::chars_format format, int digits) {
  char buffer[512];  // a fixed double needs at most 309 digits before the point
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, digits);
  if (result.ec != std::errc()) {
    throw std::length_error("number text does not fit");
  }
  return std::string(buffer, result.ptr);
}

// strtod_l wants a NUL-terminated text; replies are views into larger buffers.
template <typename T, typename Fn>
std::size_t ParseWith(std::string_view text, T& value, bool& rangeError, Fn convert) {
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const T parsed = convert(copy.c_str(), &end, CLocale());
  rangeError = errno == ERANGE;
  const auto consumed = static_cast<std::size_t>(end - copy.c_str());
  if (consumed > 0) {
    value = parsed;
  }
  return consumed;
}

}  // namespace

std::string Fixed(double value, int digits) {
  return ToChars(value, std::chars_format::fixed, digits);
}

std::string Exponent(double value, int digits) {
  return ToChars(value, std::chars_format::scientific, digits);
}

std::size_t ParseDouble(std::string_view text, double& value, bool& rangeError) {
  return ParseWith(text, value, rangeError, strtod_l);
}

std::size_t ParseFloat(std::string_view text, float& value, bool& rangeError) {
  return ParseWith(text, value, rangeError, strtof_l);
}

double Stod(std::string_view text) {
  double value = 0.0;
  bool rangeError = false;
  if (ParseDouble(text, value, rangeError) == 0) {
    throw std::invalid_argument("stod");
  }
  if (rangeError) {
    throw std::out_of_range("stod");
  }
  return value;
}

float Stof(std::string_view text) {
  float value = 0.0F;
  bool rangeError = false;
  if (ParseFloat(text, value, rangeError) == 0) {
    throw std::invalid_argument("stof");
  }
  if (rangeError) {
    throw std::out_of_range("stof");
  }
  return value;
}

int Stoi(std::string_view text) {
  // Integers carry no decimal point, so strtol's locale plays no part.
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(copy.c_str(), &end, 10);
  if (end == copy.c_str()) {
    throw std::invalid_argument("stoi");
  }
  if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) {
    throw std::out_of_range("stoi");
  }
  return static_cast<int>(parsed);
}

double ScanDouble(std::string_view text) {
  double value = 0.0;
  bool rangeError = false;
  ParseDouble(text, value, rangeError);
  return value;
}

}  // namespace vorel2::numtext
