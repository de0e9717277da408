#pragma once
// What the answer to each command looks like: the table by which a line on
// the wire is judged to be the answer of the command it follows, or a stray
// (a late answer to an earlier command, a reply sent twice, a line from
// nowhere). The instrument answers every command once and in order, so a line
// that does not fit the command it follows tells that the line is out of step.
//
// A shape judges the form of a line that starts with a status (its prefix,
// its number of fields); a refusal ("ERnn") answers any command. A line
// without a status is no other command's answer either: it is left to the
// operation, which fails it as unreadable. What the values mean (the mode a
// measurement was taken in, the sensor, the sample count) is judged by the
// operation that reads them.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorel2 {

enum class ReplyForm : std::uint8_t {
  Any,          // any line (an unknown command)
  Alone,        // a status alone: "OK00", "ER10" (the probe)
  Bare,         // a status alone: an acknowledgement
  Identifier,   // "OK00," and the instrument's identifier
  Value,        // "OKnn," and one field (a calibration item)
  Number,       // "OKnn," and one field that starts like a number (a status item)
  Numbers,      // a status and one field that starts like a number, empty fields around it
                // aside (the frequency of "MVS": "OK00,,60.00,,")
  BareOrNumbers,  // a status, perhaps with such a field (the zero calibration's "OK00,0")
  List,         // "OKnn," and fields that start like numbers (a count and channels)
  Resolution,   // "OKnn," and at most three fields: start, stop and interval of a JEITA spectrum
  Spot,         // a spot measurement: "OKnn,<mode>,<I|O>,<fields>", "OKnn,06,<level>", or a status
                // alone other than "OK00" (nothing to report)
  JeitaData,    // "OKnn,<mode>," and values separated by semicolons
  Samples,      // "OKnn," then a label and samples: a chunk, a JEITA block, a single-reply capture
  Trigger,      // a status alone or a spot measurement: "MES,1" whose purpose the caller did not say
                // (a capture's trigger is answered with a status alone)
};

struct ReplyShape {
  ReplyForm form = ReplyForm::Any;
  // Identifier: the whole line (trimmed) once the identifier is known; empty
  // before, when any identifier fits.
  std::string exact;
  // Samples: the label after the status ("Lv", "JAA:Lv", "JW"); empty when any fits.
  std::string_view label;
  // Samples of three values each (X, Y, Z), separated by semicolons: a line
  // whose first sample holds more values is a luminance capture's.
  bool triples = false;

  // True when `line` (one line, without its CR) can be this command's answer.
  bool Fits(std::string_view line) const;
  // What the answer should have looked like, for messages.
  const char* Describe() const;
};

// The shape of the answer to `command` (with or without its CR) as the table
// gives it; an unknown mnemonic answers in any form that carries a status.
ReplyShape ShapeOf(std::string_view command);

// The answer of "MES,1" taking a spot measurement.
ReplyShape SpotShape();

// The answer to the probe by which the line is put back in step: the
// identifier's line once it is known (nothing else answers like it), else the
// bare acknowledgement of "TYP".
ReplyShape ProbeShape(std::string_view identifierLine);

// The line's status ("OK00", "ER97") when it starts with one after blanks;
// empty otherwise.
std::string_view StatusOf(std::string_view line);

}  // namespace vorel2
