#include "protocol/reply_shapes.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vorel2 {
namespace {

constexpr std::size_t kStatusLength = 4;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimmedLine(std::string_view line) {
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return line.substr(line.size());
  }
  const std::size_t last = line.find_last_not_of(' ');
  return line.substr(first, last - first + 1);
}

// The text after the status and its comma ("OK00,<data>"), or nullopt-like:
// `ok` false when the line is no "OKnn," line.
std::string_view DataAfterStatus(std::string_view line, bool& ok) {
  const std::string_view status = StatusOf(line);
  ok = status.size() == kStatusLength && status[0] == 'O' && line.size() > kStatusLength &&
       line[kStatusLength] == ',';
  return ok ? line.substr(kStatusLength + 1) : std::string_view();
}

// A sample label ("Lv", "JAA:Lv", "WD"): it starts with a letter, where a
// value would start like a number.
bool IsLabel(std::string_view text) {
  return !text.empty() && std::isalpha(static_cast<unsigned char>(text[0])) != 0;
}

bool StartsLikeNumber(std::string_view text) {
  return !text.empty() && (IsDigit(text[0]) || text[0] == '-' || text[0] == '+' || text[0] == '.');
}

// `trigger`: a status alone answers too (a capture's trigger).
bool FitsSpot(std::string_view line, bool trigger) {
  bool ok = false;
  const std::string_view data = DataAfterStatus(line, ok);
  if (!ok) {
    // "OK04" alone: nothing to report; "OK00" alone acknowledges some other command.
    return StatusOf(line).size() == line.size() && (trigger || StatusOf(line) != "OK00");
  }
  // Two digits of mode, then the sensor and the fields, or (mode 6)
  // the flicker level alone.
  if (data.size() >= 2 && (data[0] == 'I' || data[0] == 'O') && data[1] == ',') {
    return true;  // a measurement without its mode: its reader says so
  }
  if (data.size() < 4 || !IsDigit(data[0]) || !IsDigit(data[1]) || data[2] != ',') {
    return false;
  }
  if (data.substr(0, 2) == "06") {
    return data.find(',', 3) == std::string_view::npos;
  }
  // The sensor ("I" inner, "O" outer) and at least one field; which sensor
  // the reader judges.
  const std::size_t comma = data.find(',', 3);
  return comma != std::string_view::npos && comma > 3;
}

bool FitsForm(const ReplyShape& shape, std::string_view line) {
  bool ok = false;
  switch (shape.form) {
    case ReplyForm::Any:
      return true;
    case ReplyForm::Alone:
      return StatusOf(line).size() == line.size();
    case ReplyForm::Bare:
      return StatusOf(line).size() == line.size();
    case ReplyForm::Identifier: {
      if (!shape.exact.empty()) {
        return line == shape.exact;
      }
      DataAfterStatus(line, ok);
      return ok && StatusOf(line) == "OK00";
    }
    case ReplyForm::Value: {
      const std::string_view data = DataAfterStatus(line, ok);
      return ok && data.find(',') == std::string_view::npos;
    }
    case ReplyForm::BareOrNumbers:
      if (StatusOf(line).size() == line.size()) {
        return true;
      }
      [[fallthrough]];
    case ReplyForm::Numbers: {
      // One number, runs of commas around it aside ("OK00,,60.00,,").
      const std::string_view data = DataAfterStatus(line, ok);
      int numbers = 0;
      bool fits = ok;
      std::size_t start = 0;
      while (fits && start <= data.size()) {
        const std::size_t comma = std::min(data.find(',', start), data.size());
        const std::string_view field = TrimmedLine(data.substr(start, comma - start));
        numbers += field.empty() ? 0 : 1;
        fits = field.empty() || StartsLikeNumber(field);
        start = comma + 1;
      }
      return fits && numbers <= 1;
    }
    case ReplyForm::Number: {
      const std::string_view data = DataAfterStatus(line, ok);
      return ok && data.find(',') == std::string_view::npos &&
             (TrimmedLine(data).empty() || StartsLikeNumber(TrimmedLine(data)));
    }
    case ReplyForm::List: {
      // A count first; a measurement's sensor letter in the second field
      // tells its line apart.
      const std::string_view data = DataAfterStatus(line, ok);
      const std::string_view first = TrimmedLine(data.substr(0, data.find(',')));
      if (!ok || first.empty() || !(IsDigit(first[0]) || first[0] == '-' || first[0] == '+')) {
        return false;
      }
      const std::size_t second = data.find(',');
      const std::string_view rest = second == std::string_view::npos ? "" : data.substr(second + 1);
      const std::string_view sensor = rest.substr(0, rest.find(','));
      return sensor != "I" && sensor != "O";
    }
    case ReplyForm::Resolution: {
      const std::string_view data = DataAfterStatus(line, ok);
      return StatusOf(line).size() == line.size() || (ok && std::count(data.begin(), data.end(), ',') <= 2);
    }
    case ReplyForm::Spot:
      return FitsSpot(line, false);
    case ReplyForm::JeitaData: {
      const std::string_view data = DataAfterStatus(line, ok);
      return ok && data.size() >= 3 && IsDigit(data[0]) && IsDigit(data[1]) && data[2] == ',' &&
             data.find(',', 3) == std::string_view::npos;
    }
    case ReplyForm::Samples: {
      const std::string_view data = DataAfterStatus(line, ok);
      if (!ok) {
        return false;
      }
      // A label, then the samples after a comma ("JAA:" may stand alone:
      // a capture that holds no data, which its reader says).
      const std::size_t comma = data.find(',');
      const std::string_view label = data.substr(0, comma);
      if (!IsLabel(label) || (comma == std::string_view::npos && label.back() != ':')) {
        return false;
      }
      if (shape.triples && comma != std::string_view::npos) {
        const std::string_view first = data.substr(comma + 1, data.find(';', comma + 1) - (comma + 1));
        if (std::count(first.begin(), first.end(), ',') > 2) {
          return false;
        }
      }
      if (shape.label.empty()) {
        return true;
      }
      // "JAA:Lv|Lv": any of the labels given.
      std::size_t start = 0;
      while (start <= shape.label.size()) {
        const std::size_t bar = shape.label.find('|', start);
        if (shape.label.substr(start, bar - start) == label) {
          return true;
        }
        if (bar == std::string_view::npos) {
          break;
        }
        start = bar + 1;
      }
      return false;
    }
    case ReplyForm::Trigger:
      return FitsSpot(line, true);
  }
  return false;
}

struct Row {
  std::string_view mnemonic;
  ReplyForm form;
};

// Commands whose answer does not depend on their arguments.
constexpr std::array<Row, 19> kTable{{
    {"TYP", ReplyForm::Alone},      {"RPR", ReplyForm::Identifier}, {"MDS", ReplyForm::Bare},
    {"MAB", ReplyForm::Bare},       {"MCH", ReplyForm::Bare},       {"NCH", ReplyForm::Bare},
    {"FOA", ReplyForm::Bare},       {"INI", ReplyForm::Bare},       {"SCS", ReplyForm::Bare},
    {"FSC", ReplyForm::Bare},       {"MSC", ReplyForm::Bare},       {"ZRC", ReplyForm::BareOrNumbers},
    {"CMW", ReplyForm::Bare},       {"WCS", ReplyForm::Bare},       {"FCS", ReplyForm::Bare},
    {"MMS", ReplyForm::Bare},       {"MVS", ReplyForm::Numbers},     {"CMR", ReplyForm::Value},
    {"MES", ReplyForm::Trigger},
}};

}  // namespace

std::string_view StatusOf(std::string_view line) {
  const std::string_view text = TrimmedLine(line);
  const bool status = text.size() >= kStatusLength &&
                      ((text[0] == 'O' && text[1] == 'K') || (text[0] == 'E' && text[1] == 'R')) &&
                      IsDigit(text[2]) && IsDigit(text[3]);
  return status ? text.substr(0, kStatusLength) : std::string_view();
}

bool ReplyShape::Fits(std::string_view line) const {
  const std::string_view text = TrimmedLine(line);
  const std::string_view status = StatusOf(text);
  if (status.empty()) {
    // No other command's answer either: the operation fails it as unreadable.
    return form != ReplyForm::Alone && form != ReplyForm::Identifier;
  }
  // A refusal answers any command.
  if (!status.empty() && status[0] == 'E') {
    return true;
  }
  return FitsForm(*this, text);
}

const char* ReplyShape::Describe() const {
  switch (form) {
    case ReplyForm::Any:
      return "a reply";
    case ReplyForm::Alone:
      return "a status alone";
    case ReplyForm::Bare:
      return "an acknowledgement";
    case ReplyForm::Identifier:
      return exact.empty() ? "\"OK00,\" and the identifier" : "the instrument's identifier";
    case ReplyForm::Value:
      return "a status and one value";
    case ReplyForm::Number:
      return "a status and one number";
    case ReplyForm::Numbers:
      return "a status and a number";
    case ReplyForm::BareOrNumbers:
      return "a status, perhaps with numbers";
    case ReplyForm::List:
      return "a status and a list of numbers";
    case ReplyForm::Resolution:
      return "a status and the spectrum's start, stop and interval";
    case ReplyForm::Spot:
    case ReplyForm::Trigger:
      return "a measurement";
    case ReplyForm::JeitaData:
      return "JEITA data";
    case ReplyForm::Samples:
      return "samples";
  }
  return "a reply";
}

ReplyShape ShapeOf(std::string_view command) {
  command = command.substr(0, command.find('\r'));
  const std::string_view mnemonic = command.substr(0, 3);
  const std::string_view arguments = command.size() > 4 && command[3] == ',' ? command.substr(4) : "";
  ReplyShape shape;
  if (mnemonic == "STR") {
    // A status item is a number, the synchronisation frequencies are texts
    // ("60.00Hz"), the channel list has a form of its own.
    shape.form = arguments == "43"                       ? ReplyForm::List
                 : arguments == "17" || arguments == "28" ? ReplyForm::Value
                                                          : ReplyForm::Number;
    return shape;
  }
  if (mnemonic == "WDR") {
    // "WDR" asks which capture the instrument offers and "WDR,0" rewinds;
    // "WDR,k" and "WDR,b,0" carry samples.
    const bool samples = command.size() > 3 && arguments != "0";
    shape.form = samples ? ReplyForm::Samples : ReplyForm::Bare;
    return shape;
  }
  if (mnemonic == "JAA" || mnemonic == "JWA") {
    shape.form = ReplyForm::Samples;
    shape.triples = mnemonic == "JWA";
    return shape;
  }
  if (mnemonic == "JAD") {
    shape.form = ReplyForm::JeitaData;
    return shape;
  }
  if (mnemonic == "ACS") {
    shape.form = ReplyForm::Resolution;
    return shape;
  }
  for (const Row& row : kTable) {
    if (row.mnemonic == mnemonic) {
      shape.form = row.form;
      return shape;
    }
  }
  return shape;
}

ReplyShape SpotShape() {
  ReplyShape shape;
  shape.form = ReplyForm::Spot;
  return shape;
}

ReplyShape ProbeShape(std::string_view identifierLine) {
  ReplyShape shape;
  if (identifierLine.empty()) {
    shape.form = ReplyForm::Alone;
  } else {
    shape.form = ReplyForm::Identifier;
    shape.exact = std::string(TrimmedLine(identifierLine));
  }
  return shape;
}

}  // namespace vorel2
