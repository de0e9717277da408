#include "measure/measure.h"

#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "config/configuration.h"
#include "config/queries.h"
#include "device/numtext.h"
#include "device/utf8_text.h"

namespace vorel2 {
namespace {

// "MES,1" replies carry their data fields after ten leading characters, the
// flicker value and "JAD" data after eight.
constexpr std::size_t kMeasDataOffset = offset::kMeasurementFields;
constexpr std::size_t kShortDataOffset = offset::kModeData;
constexpr std::size_t kJadValueCount = 60;
constexpr std::size_t kMinLineLength = 10;

// A measurement as it is taken: its values, the duration of its measuring
// exchange, and its text (why it failed, or its note).
struct Reading {
  SpotValues values;
  std::int32_t dt = 0;
  bool ok = false;
  std::string text;
};

// A text as a measurement keeps it: up to a NUL byte inside it, at most
// kMeasurementTextBytes bytes, cut at a character boundary.
std::string Noted(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    text = text.substr(0, nul);
  }
  return std::string(text.substr(0, Utf8Prefix(text, kMeasurementTextBytes)));
}

// One exchange; `elapsedMs`, when given, receives its duration when the reply
// came whole.
Reply Send(Instrument& device, const Command& command, std::int32_t* elapsedMs = nullptr,
           const ReplyShape* shape = nullptr) {
  Reply reply = device.Transact(command, shape);
  if (elapsedMs != nullptr && reply.Complete()) {
    *elapsedMs = reply.elapsedMs;
  }
  return reply;
}

// The text before its first CR (all of it without one).
std::string_view BeforeCr(std::string_view text) { return text.substr(0, text.find(kCR)); }

// No mode known yet: the instrument is put into mode 0 first.
bool SelectFirstMode(Instrument& device) {
  if (!Send(device, command::SelectMode(kModeXyLv)).Status().acknowledged) {
    return false;
  }
  device.measureMode = kModeXyLv;
  return true;
}

// Makes the mode known before a measurement when the host does not know it:
// selects mode 0 or asks the instrument, as `unknown` says. False, with why
// in `problem` when a reply could not be read, when that failed.
bool EnsureMode(Instrument& device, UnknownMode unknown, std::string& problem) {
  if (device.measureMode != -1) {
    return true;
  }
  if (unknown == UnknownMode::SelectModeZero) {
    return SelectFirstMode(device);
  }
  const Result<std::int32_t> read = ReadMode(device);
  problem = read.Message();
  return read.Ok();
}

// The sensor selection (ReadSensor), or -1 with why in `problem`.
std::int32_t SensorSelection(Instrument& device, std::string& problem) {
  const Result<std::int32_t> read = ReadSensor(device);
  if (!read) {
    problem = read.Message();
    return -1;
  }
  return *read;
}

// "MAB,<selector>"; the selection is believed only when acknowledged, and
// forgotten when the reply did not come. Why it failed, or empty.
std::string SelectSensor(Instrument& device, std::int32_t selector) {
  const Reply reply = Send(device, command::SelectSensor(selector));
  if (reply.Status().Ok()) {
    device.sensorPosition = selector >= kInnerSensor && selector <= kBothSensors ? selector : -1;
    return {};
  }
  device.sensorPosition = -1;
  return reply.Complete() ? "answered '" + EscapeBytes(reply.Line(), 40) + "'"
                          : std::string(EndingName(reply.ending));
}

// Puts back the sensor selection read before a measurement with both
// sensors; why that failed, or empty.
std::string RestoreSensor(Instrument& device, std::int32_t selection) {
  Restoring restoring(device.control);
  const std::string problem = SelectSensor(device, selection);
  // Interrupted or cancelled, the set-back is kept for the next operation.
  if (device.control.interrupted || device.control.cancelled) {
    return {};
  }
  return problem.empty() ? problem
                         : "the sensor selection could not be set back to " +
                               std::to_string(selection) + " (" + problem + ")";
}

// Why a reply that came whole cannot be read as its `lines` lines: a NUL
// byte, or a reply longer than its room (the CR was dropped), cut it before
// its last CR. Empty when it holds them.
std::string CutLinesProblem(const Reply& reply, std::size_t lines) {
  const std::string_view text = reply.Text();
  std::size_t crs = 0;
  for (const char c : text) {
    crs += c == kCR ? 1 : 0;
  }
  if (crs >= lines) {
    return {};
  }
  constexpr std::size_t kShownBytes = 60;
  const bool nul = text.size() < reply.text.size();
  return std::string(nul ? "the reply holds a NUL byte before its end: '"
                         : "the reply is longer than its room: '") +
         EscapeBytes(text, kShownBytes) + "'";
}

Reading MeasureJeita(Instrument& device) {
  Reading record;
  const Reply reply = Send(device, command::ReadJeitaData(), &record.dt);
  const std::string_view text = reply.Text();
  const ReplyStatus status = reply.Status();
  if (!status.answered) {
    record.text = Noted(text);
    return record;
  }
  if (!reply.Complete()) {
    record.text = Noted(CutOffMessage(reply));
    return record;
  }
  std::string problem = CutLinesProblem(reply, 1);
  if (problem.empty()) {
    problem = MeasurementHeadProblem(device, TrimBlanks(BeforeCr(text)), kModeJeita, 0);
  }
  if (!problem.empty()) {
    record.text = Noted(problem);
    return record;
  }
  if (status.outOfRange) {
    record.text = kOutOfRangeNote;
  }
  problem.clear();
  record.ok = ParseJeitaReply(text, record.values, problem);
  if (!problem.empty()) {
    record.text = Noted(problem);
  }
  return record;
}

void DeriveChromaticity(SpotValues& record) {
  const float sum = (record.X + record.Y) + record.Z;
  record.x = record.X / sum;
  record.y = record.Y / sum;
}

}  // namespace

void DeriveRgb(SpotValues& record) {
  const double X = record.X;
  const double Y = record.Y;
  const double Z = record.Z;
  record.R = static_cast<float>((0.4185 * X - 0.1587 * Y) - 0.0828 * Z);
  record.G = static_cast<float>((-0.0912 * X + 0.2524 * Y) + 0.0157 * Z);
  record.B = static_cast<float>((0.0009 * X - 0.0025 * Y) + 0.1786 * Z);
}

namespace {

void DeriveTristimulus(SpotValues& record) {
  record.Y = record.Lv;
  record.X = (record.x / record.y) * record.Lv;
  const float d = (1.0F - record.x) - record.y;
  record.Z = d > 0.0F ? (d / record.y) * record.Lv : 0.0F;
}

// What each mode's reply carries, field by field, and what is derived from it.
struct ModeLayout {
  std::int32_t mode;
  std::size_t count;  // values the layout takes from the reply
  std::array<float SpotValues::*, 8> targets;
  std::array<const char*, 8> names;  // of the targets, for messages
  void (*derive)(SpotValues&);
};

void DeriveChromaticityAndRgb(SpotValues& record) {
  DeriveChromaticity(record);
  DeriveRgb(record);
}

void LuminanceFromY(SpotValues& record) {
  record.Lv = record.Y;
  DeriveChromaticity(record);
}

constexpr ModeLayout kLayouts[] = {
    {kModeXyLv, 3, {&SpotValues::x, &SpotValues::y, &SpotValues::Lv}, {"x", "y", "Lv"}, DeriveTristimulus},
    {kModeXYZ, 3, {&SpotValues::X, &SpotValues::Y, &SpotValues::Z}, {"X", "Y", "Z"}, LuminanceFromY},
    {kModeTcp, 3, {&SpotValues::tcp, &SpotValues::duv, &SpotValues::Lv}, {"tcp", "duv", "Lv"}, nullptr},
    {kModeTcp,
     8,
     {&SpotValues::X, &SpotValues::Y, &SpotValues::Z, &SpotValues::tcp, &SpotValues::duv, &SpotValues::ud,
      &SpotValues::vd, &SpotValues::Lv},
     {"X", "Y", "Z", "tcp", "duv", "ud", "vd", "Lv"},
     DeriveChromaticityAndRgb},
};

// The quantities a measurement reports, by name, for the check that all of
// them came out finite.
struct Quantity {
  const char* name;
  float SpotValues::*field;
};
constexpr Quantity kQuantities[] = {
    {"X", &SpotValues::X},     {"Y", &SpotValues::Y},     {"Z", &SpotValues::Z},
    {"x", &SpotValues::x},     {"y", &SpotValues::y},     {"Lv", &SpotValues::Lv},
    {"R", &SpotValues::R},     {"G", &SpotValues::G},     {"B", &SpotValues::B},
    {"tcp", &SpotValues::tcp}, {"duv", &SpotValues::duv}, {"ud", &SpotValues::ud},
    {"vd", &SpotValues::vd},
};

// The layout of `mode` for a line of `fields` fields: modes 0 and 7 take the
// first three of theirs, mode 1 has a short form of five fields and a full
// one of ten.
const ModeLayout* LayoutFor(std::int32_t mode, std::size_t fields) {
  if (mode == kModeTcp) {
    return fields == 5 ? &kLayouts[2] : fields == 10 ? &kLayouts[3] : nullptr;
  }
  for (const ModeLayout& layout : kLayouts) {
    if (layout.mode == mode) {
      return &layout;
    }
  }
  return nullptr;
}

// The name of field i of a line in messages: the quantity it fills, or its
// place ("field 5") for one the record does not keep.
std::string FieldName(const ModeLayout& layout, std::size_t i) {
  return i < layout.count ? std::string(layout.names[i]) : "field " + std::to_string(i + 1);
}

// Fills `record` from the fields of one line read with `layout`. Every field
// of the line must be a number that fits a float, and every quantity derived
// from them must come out finite (y = 0 in mode 0 leaves X and Z none);
// otherwise `record` keeps what it held and `problem` says why.
bool ReadFields(const ModeLayout& layout, const std::vector<std::string_view>& fields,
                std::string_view line, SpotValues& record, std::string& problem) {
  std::vector<float> values;
  values.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::optional<float> value = numtext::ParseFiniteFloat(fields[i]);
    if (!value) {
      problem = numtext::FieldProblem(FieldName(layout, i), fields[i]);
      return false;
    }
    values.push_back(*value);
  }
  SpotValues filled = record;
  for (std::size_t i = 0; i < layout.count; ++i) {
    filled.*layout.targets[i] = values[i];
  }
  if (layout.derive != nullptr) {
    layout.derive(filled);
  }
  std::string unfit;
  std::size_t unfitCount = 0;
  for (const Quantity& quantity : kQuantities) {
    if (!std::isfinite(filled.*quantity.field)) {
      unfit += (unfitCount++ == 0 ? "" : ", ") + std::string(quantity.name);
    }
  }
  if (unfitCount > 0) {
    constexpr std::size_t kShownBytes = 80;
    problem = unfit + " derived from '" + EscapeBytes(line, kShownBytes) +
              (unfitCount == 1 ? "' is not a finite number" : "' are not finite numbers");
    return false;
  }
  record = filled;
  return true;
}

}  // namespace

bool ParseSpotReply(std::int32_t mode, std::string_view text, SpotValues& values,
                    std::string& problem) {
  const std::string_view line = TrimBlanks(BeforeCr(text));
  if (mode == kModeFlicker) {
    const std::string_view field = DataFrom(line, kShortDataOffset);
    const std::optional<float> flicker = numtext::ParseFiniteFloat(field);
    if (!flicker) {
      problem = numtext::FieldProblem("flicker", field);
      return false;
    }
    values.flicker = *flicker;
    return true;
  }
  const std::vector<std::string_view> fields =
      Split(DataFrom(line, kMeasDataOffset), ',', EmptyPieces::Drop);
  // Modes 0 and 7 answer with five fields, mode 1 with five or ten; other
  // modes' replies are accepted with five fields and not read.
  if (mode != kModeTcp && fields.size() != 5) {
    return false;
  }
  const ModeLayout* layout = LayoutFor(mode, fields.size());
  if (layout == nullptr && mode == kModeTcp) {
    return false;
  }
  return layout == nullptr || ReadFields(*layout, fields, line, values, problem);
}

bool ParseJeitaReply(std::string_view text, SpotValues& values, std::string& problem) {
  const std::string_view line = TrimBlanks(BeforeCr(text));
  const std::vector<std::string_view> fields =
      Split(DataFrom(line, kShortDataOffset), ';', EmptyPieces::Drop);
  if (fields.size() != kJeitaValueCount) {
    return false;
  }
  std::array<float, kJeitaValueCount> read{};
  for (std::size_t i = 0; i < kJeitaValueCount; ++i) {
    const std::optional<float> value = numtext::ParseFiniteFloat(fields[i]);
    if (!value) {
      problem = numtext::FieldProblem("JEITA value " + std::to_string(i + 1), fields[i]);
      return false;
    }
    read[i] = *value;
  }
  float low = read[0];
  for (std::size_t i = 0; i < kJeitaValueCount; ++i) {
    low = read[i] < low ? read[i] : low;
    values.jeitaValues[i] = -read[i];
  }
  values.jeita = -low;
  return true;
}

std::vector<std::string_view> LineFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (const std::string_view piece : Split(DataFrom(BeforeCr(line), kMeasDataOffset), ',')) {
    const std::string_view field = TrimBlanks(piece);
    if (!field.empty()) {
      fields.push_back(field);
    }
  }
  return fields;
}

bool FillFromLine(std::int32_t mode, std::string_view line, SpotValues& record,
                  std::string& problem) {
  const std::vector<std::string_view> fields = LineFields(line);
  if (mode != kModeTcp && fields.size() < 3) {
    return false;
  }
  const ModeLayout* layout = LayoutFor(mode, fields.size());
  if (layout == nullptr) {
    return false;
  }
  return ReadFields(*layout, fields, BeforeCr(line), record, problem);
}

BothLines ParseBothReply(std::int32_t mode, std::string_view reply) {
  BothLines result;
  const ReplyStatus status = ClassifyReply(reply, true);
  if (status.measurementFailed || !status.answered) {
    result.problem = Noted(reply);
    return result;
  }
  const std::size_t cr = reply.find(kCR);
  if (cr == std::string_view::npos) {
    return result;
  }
  // The outer sensor's line comes first, the inner sensor's second.
  const std::string_view outerLine = reply.substr(0, cr);
  const std::string_view innerLine = reply.substr(cr + 1);
  if (outerLine.size() < kMinLineLength || innerLine.size() < kMinLineLength) {
    return result;
  }
  std::string problem;
  if (!FillFromLine(mode, outerLine, result.outer, problem)) {
    if (!problem.empty()) {
      result.problem = Noted("outer sensor: " + problem);
    }
    return result;
  }
  result.outerRead = true;
  if (!FillFromLine(mode, innerLine, result.inner, problem)) {
    if (!problem.empty()) {
      result.problem = Noted("inner sensor: " + problem);
    }
    return result;
  }
  result.ok = true;
  // Values the instrument reports although they lie outside its range.
  result.outerOutOfRange = StatusOf(outerLine) == kOutOfRangeStatus;
  result.innerOutOfRange = StatusOf(innerLine) == kOutOfRangeStatus;
  return result;
}

namespace {

// The sensor letter a one-line reply must carry with the selection the host
// believes: 'I' for the inner sensor, 'O' for the outer one and for the first
// line of both; 0 (any) when the selection is not known.
char ExpectedSensor(std::int32_t selection) {
  switch (selection) {
    case kInnerSensor:
      return 'I';
    case kOuterSensor:
    case kBothSensors:
      return 'O';
    default:
      return 0;
  }
}

// A reading taken with no sensor selection known: the outer sensor's line
// may be the first of two (both selected), and a flicker level names no
// sensor at all. The selection tells; a reading it does not account for is
// no reading (it fails).
void CheckUnknownSelection(Instrument& device, std::string_view text, Reading& record) {
  std::string problem;
  const std::string_view head = DataFrom(TrimBlanks(BeforeCr(text)), kMeasDataOffset - 2);
  if (device.sensorPosition == -1 && (head.substr(0, 2) == "O," || device.measureMode == kModeFlicker)) {
    const std::int32_t selection = SensorSelection(device, problem);
    const bool outerLine = head.substr(0, 2) == "O,";
    if (selection == kBothSensors || selection == -1 || (outerLine && selection != kOuterSensor)) {
      const std::int32_t dt = record.dt;
      record = Reading{};  // none of the values stands
      record.dt = dt;
      record.text = Noted(
          selection == kBothSensors
              ? std::string("both sensors are selected: a measurement with both sensors reads them")
          : selection == -1
              ? "the sensor that answered is not known: the sensor selection could not be read: " + problem
              : std::string("the instrument answered for the outer sensor, not for the inner sensor"));
      return;
    }
  }
}

Reading MeasureSelected(Instrument& device, UnknownMode unknown, MeasurementForm& form,
                        bool& outOfRange) {
  Reading record;
  form = MeasurementForm::None;
  std::string problem;
  if (!EnsureMode(device, unknown, problem)) {
    record.text = Noted(problem);
    return record;
  }
  if (device.measureMode == kModeJeita) {
    form = MeasurementForm::Jeita;
    return MeasureJeita(device);
  }
  if (unknown == UnknownMode::Ask) {
    // The line of the sensor in use is read: the host must know which it is.
    if (device.sensorPosition == -1 && SensorSelection(device, problem) == -1) {
      record.text = Noted(problem);
      return record;
    }
  }
  if (device.sensorPosition == kBothSensors) {
    // Two lines would come, one per sensor: this measurement reads one.
    record.text = "both sensors are selected: a measurement with both sensors reads them";
    return record;
  }
  const ReplyShape spot = SpotShape();
  const Reply reply = Send(device, command::Measure(), &record.dt, &spot);
  const std::string_view text = reply.Text();
  const ReplyStatus status = reply.Status();
  if (status.measurementFailed || !status.answered) {
    // A line that answered out of step is no reply: what came instead is said.
    record.text = Noted(reply.ending == Ending::OutOfStep ? std::string_view(reply.problem) : text);
    return record;
  }
  if (!reply.Complete()) {
    record.text = Noted(CutOffMessage(reply));
    return record;
  }
  problem = CutLinesProblem(reply, 1);
  if (problem.empty()) {
    problem = MeasurementHeadProblem(device, TrimBlanks(BeforeCr(text)), device.measureMode,
                                     ExpectedSensor(device.sensorPosition));
  }
  if (!problem.empty()) {
    record.text = Noted(problem);
    return record;
  }
  const std::int32_t mode = device.measureMode;
  record.ok = ParseSpotReply(mode, text, record.values, problem);
  if (!problem.empty()) {
    record.text = Noted(problem);
  }
  if (record.ok) {
    CheckUnknownSelection(device, text, record);
  }
  if (record.ok) {  // still, once the sensor that answered was checked
    form = FormOfReply(mode, text);
    outOfRange = status.status == kOutOfRangeStatus;
  }
  return record;
}

// The set-back's problem into a text: itself when the text is empty, after it otherwise.
void NoteSetBack(std::string& text, const std::string& setBack) {
  text = Noted(text.empty() ? setBack : text + "; " + setBack);
}

// The reply to "MES,1" with both sensors: the lines read, or why not.
BothLines ReadBothReply(Instrument& device, const Reply& reply, MeasurementForm (&forms)[2]) {
  const std::string_view text = reply.Text();
  const ReplyStatus status = reply.Status();
  const bool measured = status.answered && !status.measurementFailed;
  BothLines failed;
  if (reply.ending == Ending::OutOfStep) {
    failed.problem = Noted(reply.problem);
    return failed;
  }
  if (!reply.Complete() && measured) {
    failed.problem = Noted(CutOffMessage(reply));
    return failed;
  }
  if (reply.Complete() && measured) {
    // Both lines must be there whole, and each must be the sensor's it
    // stands for, in the mode the host believes: the outer one first.
    std::string problem = CutLinesProblem(reply, 2);
    const std::size_t cr = text.find(kCR);
    const std::string_view lines[] = {text.substr(0, cr),
                                      cr == std::string_view::npos ? std::string_view()
                                                                   : BeforeCr(text.substr(cr + 1))};
    static constexpr char kLetters[] = {'O', 'I'};
    static constexpr const char* kNames[] = {"outer sensor: ", "inner sensor: "};
    for (std::size_t i = 0; i < 2 && problem.empty(); ++i) {
      problem = MeasurementHeadProblem(device, TrimBlanks(lines[i]), device.measureMode, kLetters[i]);
      if (!problem.empty()) {
        problem = kNames[i] + problem;
      }
    }
    if (!problem.empty()) {
      failed.problem = Noted(problem);
      return failed;
    }
  }
  const std::int32_t mode = device.measureMode;
  BothLines lines = ParseBothReply(mode, text);
  const std::size_t cr = text.find(kCR);
  if (lines.outerRead) {
    forms[0] = FormOfReply(mode, text.substr(0, cr));
  }
  if (lines.ok) {
    forms[1] = cr == std::string_view::npos ? MeasurementForm::None
                                            : FormOfReply(mode, text.substr(cr + 1));
  }
  return lines;
}

// What a measurement with both sensors leaves when it ends early: `problem`
// as its message.
Result<MeasurementPair> BothFailed(Instrument& device, const std::string& problem,
                                   MeasurementPair partial = {}) {
  partial.inner.mode = partial.outer.mode = device.measureMode;
  return {FailureNow(device, Noted(problem)), std::move(partial)};
}

}  // namespace

std::string MeasurementHeadProblem(Instrument& device, std::string_view line, std::int32_t mode,
                                   char sensor) {
  constexpr std::size_t kShownBytes = 60;
  // "OK00,07,I,...": the status, the two-digit mode, the sensor letter.
  constexpr std::size_t kModeAt = 5;
  constexpr std::size_t kSensorAt = 8;
  const auto digit = [&line](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
  if (line.size() < kModeAt + 2 || line[kModeAt - 1] != ',' || !digit(kModeAt) ||
      !digit(kModeAt + 1) || (line.size() > kModeAt + 2 && line[kModeAt + 2] != ',')) {
    device.measureMode = -1;
    return "the reply carries no measurement mode: '" + EscapeBytes(line, kShownBytes) + "'";
  }
  const std::int32_t answered = (line[kModeAt] - '0') * 10 + (line[kModeAt + 1] - '0');
  if (answered != mode) {
    device.measureMode = -1;  // the host's belief was wrong: it asks next time
    return "the instrument answered in mode " + std::to_string(answered) + ", not " +
           std::to_string(mode);
  }
  if (mode == kModeFlicker || mode == kModeJeita) {
    return {};  // no sensor letter
  }
  const char letter = line.size() > kSensorAt ? line[kSensorAt] : '\0';
  if ((letter != 'I' && letter != 'O') ||
      (line.size() > kSensorAt + 1 && line[kSensorAt + 1] != ',')) {
    device.sensorPosition = -1;
    return "the reply carries no sensor letter (I or O): '" + EscapeBytes(line, kShownBytes) + "'";
  }
  if (sensor != 0 && letter != sensor) {
    device.sensorPosition = -1;  // the host's belief was wrong: it asks next time
    const auto name = [](char c) { return c == 'I' ? "the inner sensor" : "the outer sensor"; };
    return std::string("the instrument answered for ") + name(letter) + ", not for " + name(sensor);
  }
  return {};
}

Result<Measurement> MeasureSpot(Instrument& device, UnknownMode unknown) {
  MeasurementForm form = MeasurementForm::None;
  bool outOfRange = false;
  Reading record = MeasureSelected(device, unknown, form, outOfRange);
  if (!record.ok) {
    // What arrived before the line went stays; with nothing, the reason.
    if (device.control.gone && record.text.empty()) {
      record.text = kLineGoneMessage;
    }
    Measurement partial;
    partial.mode = device.measureMode;
    partial.elapsedMs = record.dt;
    return {FailureNow(device, std::move(record.text)), std::move(partial)};
  }
  Measurement m = TypedMeasurement(record.values, form);
  m.mode = device.measureMode;
  m.elapsedMs = record.dt;
  m.outOfRange = outOfRange;
  m.note = std::move(record.text);
  return m;
}

Result<MeasurementPair> MeasureBothSensors(Instrument& device, UnknownMode unknown) {
  std::string problem;
  const std::int32_t selection = SensorSelection(device, problem);
  if (selection < 0 && problem.empty() && !device.IsOpen()) {
    // No line (or one that went): nothing can be selected or put back.
    return BothFailed(device, device.control.gone ? std::string(kLineGoneMessage) : std::string());
  }
  if (selection < 0 && problem.empty()) {
    // Refused or unanswered: a selection that cannot be put back is not changed.
    problem = device.control.problem.empty()
                  ? "the sensor selection could not be read, so both sensors were not selected"
                  : device.control.problem;
  }
  if (!problem.empty()) {
    // Without the selection there is nothing to put back: nothing more is sent.
    return BothFailed(device, problem);
  }
  if (unknown == UnknownMode::Ask && !EnsureMode(device, unknown, problem)) {
    return BothFailed(device, problem);
  }
  const std::int32_t mode = device.measureMode;
  if (mode != kModeXyLv && mode != kModeTcp && mode != kModeXYZ && mode != -1) {
    return BothFailed(device,
                      "Measure type " + std::to_string(mode) + " is not support in MeasureBoth");
  }
  if (mode == -1 && !SelectFirstMode(device)) {
    return BothFailed(device, {});
  }

  // From here on the selection read above is put back on every way out.
  MeasurementPair pair;
  // The forms of the outer line (first) and the inner one.
  MeasurementForm forms[2] = {MeasurementForm::None, MeasurementForm::None};
  BothLines lines;
  try {
    const std::string selected = SelectSensor(device, kBothSensors);
    if (!selected.empty()) {
      lines.problem = Noted("both sensors could not be selected (" + selected + ")");
    } else {
      const ReplyShape spot = SpotShape();
      const Reply reply = Send(device, command::MeasureBoth(), &pair.elapsedMs, &spot);
      lines = ReadBothReply(device, reply, forms);
    }
  } catch (...) {
    RestoreSensor(device, selection);
    throw;
  }
  pair.setBack = RestoreSensor(device, selection);
  if (!lines.ok) {
    std::string message = lines.problem;
    if (device.control.gone && message.empty()) {
      message = kLineGoneMessage;
    }
    if (!pair.setBack.empty()) {
      NoteSetBack(message, pair.setBack);
    }
    // The outer sensor's values, when its line was read before the inner one failed.
    pair.outer = TypedMeasurement(lines.outer, lines.outerRead ? forms[0] : MeasurementForm::None);
    pair.inner.mode = pair.outer.mode = device.measureMode;
    return {FailureNow(device, std::move(message)), std::move(pair)};
  }
  const std::pair<Measurement*, std::pair<const SpotValues*, bool>> sides[] = {
      {&pair.outer, {&lines.outer, lines.outerOutOfRange}},
      {&pair.inner, {&lines.inner, lines.innerOutOfRange}}};
  for (std::size_t i = 0; i < 2; ++i) {
    Measurement& m = *sides[i].first;
    m = TypedMeasurement(*sides[i].second.first, forms[i]);
    m.mode = device.measureMode;
    m.outOfRange = sides[i].second.second;
    if (m.outOfRange) {
      m.note = kOutOfRangeNote;
    }
    if (!pair.setBack.empty()) {
      NoteSetBack(m.note, pair.setBack);
    }
  }
  return pair;
}

}  // namespace vorel2
