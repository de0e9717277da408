#pragma once
// Number text that does not depend on the process locale.
//
// A Python program may set LC_NUMERIC to a locale with a decimal comma; the
// instrument speaks with a decimal point whatever the host's locale is, so
// every number that goes into a command or comes out of a reply passes
// through these helpers instead of printf, strtod or iostreams.

#include <string>
#include <string_view>

namespace vorel2::numtext {

// "%f": fixed notation, six digits after the point ("0.000000", "-1.250000").
std::string Fixed(double value, int digits = 6);

// "%.6e": one digit, the point, six digits, the exponent with sign and at
// least two digits ("1.000000e+00").
std::string Exponent(double value, int digits = 6);

// Reads the longest number at the start of `text` as strtod does in the "C"
// locale: leading white space skipped, optional sign, decimal or exponent
// form, "inf", "nan" and hexadecimal forms. Returns the number of characters
// consumed (0 when no number starts there) and stores the value in `value`.
// `rangeError` is set when the number lies outside the range of a double
// (overflow, or underflow to a subnormal or zero).
std::size_t ParseDouble(std::string_view text, double& value, bool& rangeError);
std::size_t ParseFloat(std::string_view text, float& value, bool& rangeError);

// The standard library's std::stod, std::stof and std::stoi, independent of the
// locale: std::invalid_argument when no number starts the text,
// std::out_of_range when it does not fit the type.
double Stod(std::string_view text);
float Stof(std::string_view text);
int Stoi(std::string_view text);

// "%f" in formatted input: the value at the start of `text`, or 0 when the
// text does not begin with a number (after blanks). Never throws.
double ScanDouble(std::string_view text);

}  // namespace vorel2::numtext
