#pragma once
// Number text that does not depend on the process locale.
//
// A Python program may set LC_NUMERIC to a locale with a decimal comma; the
// instrument speaks with a decimal point whatever the host's locale is, so
// every number that goes into a command or comes out of a reply passes
// through these helpers instead of printf, strtod or iostreams.

#include <cstdint>
#include <optional>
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

// --- whole reply fields --------------------------------------------------------
//
// A field of a reply holds a number only when all of it is one: spaces at
// either end aside, an optional sign and decimal digits, for the real types
// with an optional point (digits on at least one side of it) and an optional
// exponent ("120", "-0.0032", "7.", ".5", "5.000000e-01"). Anything else gives
// nothing: an empty field, a character before or after the number (a control
// byte, a second point, a CR; a caller cuts the CR that ends a line off
// first), "inf", "nan" and hexadecimal forms, and a number too large for the
// type that receives it. A number too small for the type reads as what it
// rounds to (1e-50 as a float is 0).

// `field` is one decimal number as described above (its range not judged).
bool IsDecimalNumber(std::string_view field, bool integer = false);

std::optional<double> ParseFinite(std::string_view field);
std::optional<float> ParseFiniteFloat(std::string_view field);
// An integer field: optional sign and decimal digits, within the range of int32.
std::optional<std::int32_t> ParseInteger(std::string_view field);

// A field read both ways at once: `precise` as ParseFinite reads it, `value`
// as ParseFiniteFloat reads it; nothing when either of them gives nothing.
// The number is read once where the float can be derived from the double
// exactly, which is almost always.
struct DoubleAndFloat {
  double precise;
  float value;
};
std::optional<DoubleAndFloat> ParseFiniteDoubleAndFloat(std::string_view field);

// The read-once case of ParseFiniteDoubleAndFloat at the start of `text`:
// [sign] digits [. digits], with digits on at least one side of the point, at
// most 19 of them and at most 22 after the point, at most 2^53 as an integer
// when the point is left out, and a double not halfway between two floats. Gives
// the number of characters it read, and the number in `number`, or 0 (and
// leaves `number` alone) when the text does not start with such a number; it
// stops before the first character that is not part of it.
std::size_t ReadShortDecimal(std::string_view text, DoubleAndFloat& number);

// The message for a field that one of these refused: "<what> is not a number:
// '<field>'", or "<what> is out of range: '<field>'" for a decimal number too
// large for its type; the field is quoted with its control and non-ASCII
// bytes escaped and, when long, cut.
std::string FieldProblem(std::string_view what, std::string_view field, bool integer = false);

}  // namespace vorel2::numtext
