#include "measure/measure.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include "config/configuration.h"
#include "device/exchange.h"
#include "device/numtext.h"
#include "device/text_buffer.h"

namespace vorel2 {
namespace {

// "MES,1" replies carry their data fields after ten leading characters, the
// flicker value and "JAD" data after eight.
constexpr std::size_t kMeasDataOffset = 10;
constexpr std::size_t kShortDataOffset = 8;
constexpr std::size_t kJadValueCount = 60;
constexpr std::size_t kMinLineLength = 10;

// One exchange; the reply text up to its first NUL, as a zero-filled buffer
// would hold it.
std::string Send(ktVorel2& device, std::string_view command, const ReplySpec& spec,
                 std::int32_t* elapsedMs = nullptr) {
  const Reply reply = device.Transact(command, spec);
  if (elapsedMs != nullptr && reply.Complete()) {
    *elapsedMs = reply.elapsedMs;
  }
  return std::string(reply.Text());
}

bool Has(std::string_view reply, std::string_view status) {
  return reply.find(status) != std::string_view::npos;
}

// A field read as formatted input reads "%f": leading white space skipped,
// the longest number at the start, 0 when none starts there.
float ScanFloat(std::string_view field) {
  float value = 0.0F;
  bool rangeError = false;
  numtext::ParseFloat(field, value, rangeError);
  return value;
}

// No mode known yet: the instrument is put into mode 0 first.
bool SelectFirstMode(ktVorel2& device) {
  const std::string command = "MDS," + std::to_string(kModeXyLv) + kCR;
  const std::string reply = Send(device, command, kModeReply);
  if (!Has(reply, "OK00")) {
    return false;
  }
  device.measureMode = kModeXyLv;
  return true;
}

void SelectSensor(ktVorel2& device, std::int32_t selector) {
  const std::string command = "MAB," + std::to_string(selector) + kCR;
  Send(device, command, kSettingReply);  // the reply is not examined
}

// Puts back the sensor selection read before a measurement with both sensors.
void RestoreSensor(ktVorel2& device, std::int32_t selection) {
  Restoring restoring(device.control);
  SelectSensor(device, selection);
}

MeasData MeasureJeita(ktVorel2& device) {
  MeasData record{};
  const std::string reply = Send(device, "JAD\r", kJadReply, &record.dt);
  if (!Has(reply, "OK")) {
    SetText(record.ErrorCode, reply);
    return record;
  }
  if (Has(reply, "OK04")) {
    SetText(record.ErrorCode, "Outside of measurement range");
  }
  ParseJadReply(TrimBlanks(reply), record);
  return record;
}

void SetBothFailed(MeasDataBoth& result) {
  result.inner.bRet = false;
  result.outer.bRet = false;
}

}  // namespace

std::vector<std::string> SplitFields(std::string_view text, char delimiter) {
  const std::vector<std::string_view> pieces = Split(text, delimiter);
  return std::vector<std::string>(pieces.begin(), pieces.end());
}

void DeriveChromaticity(MeasData& record) {
  const float sum = (record.X + record.Y) + record.Z;
  record.x = record.X / sum;
  record.y = record.Y / sum;
}

void DeriveRgb(MeasData& record) {
  const double X = record.X;
  const double Y = record.Y;
  const double Z = record.Z;
  record.R = static_cast<float>((0.4185 * X - 0.1587 * Y) - 0.0828 * Z);
  record.G = static_cast<float>((-0.0912 * X + 0.2524 * Y) + 0.0157 * Z);
  record.B = static_cast<float>((0.0009 * X - 0.0025 * Y) + 0.1786 * Z);
}

void DeriveTristimulus(MeasData& record) {
  record.Y = record.Lv;
  record.X = (record.x / record.y) * record.Lv;
  const float d = (1.0F - record.x) - record.y;
  record.Z = d > 0.0F ? (d / record.y) * record.Lv : 0.0F;
}

namespace {

// What each mode's reply carries, field by field, and what is derived from it.
struct ModeLayout {
  std::int32_t mode;
  std::size_t count;  // values the layout takes from the reply
  std::array<float MeasData::*, 8> targets;
  void (*derive)(MeasData&);
};

void DeriveChromaticityAndRgb(MeasData& record) {
  DeriveChromaticity(record);
  DeriveRgb(record);
}

void LuminanceFromY(MeasData& record) {
  record.Lv = record.Y;
  DeriveChromaticity(record);
}

constexpr ModeLayout kLayouts[] = {
    {kModeXyLv, 3, {&MeasData::x, &MeasData::y, &MeasData::Lv}, DeriveTristimulus},
    {kModeXYZ, 3, {&MeasData::X, &MeasData::Y, &MeasData::Z}, LuminanceFromY},
    {kModeTcp, 3, {&MeasData::tcp, &MeasData::duv, &MeasData::Lv}, nullptr},
    {kModeTcp,
     8,
     {&MeasData::X, &MeasData::Y, &MeasData::Z, &MeasData::tcp, &MeasData::duv, &MeasData::ud,
      &MeasData::vd, &MeasData::Lv},
     DeriveChromaticityAndRgb},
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

template <typename Value>
void Assign(const ModeLayout& layout, const Value& value, MeasData& record) {
  for (std::size_t i = 0; i < layout.count; ++i) {
    record.*layout.targets[i] = value(i);
  }
  if (layout.derive != nullptr) {
    layout.derive(record);
  }
}

}  // namespace

void ParseMeasReply(std::int32_t mode, std::string_view trimmed, MeasData& record) {
  if (mode == kModeFlicker) {
    record.flicker = ScanFloat(DataFrom(trimmed, kShortDataOffset));
    record.bRet = true;
    return;
  }
  const std::vector<std::string_view> fields =
      Split(DataFrom(trimmed, kMeasDataOffset), ',', EmptyPieces::Drop);
  // Modes 0 and 7 answer with five fields, mode 1 with five or ten; other
  // modes' replies are accepted with five fields and not kept.
  if (mode != kModeTcp && fields.size() != 5) {
    record.bRet = false;
    return;
  }
  const ModeLayout* layout = LayoutFor(mode, fields.size());
  if (layout == nullptr && mode == kModeTcp) {
    record.bRet = false;
    return;
  }
  if (layout != nullptr) {
    Assign(*layout, [&fields](std::size_t i) { return ScanFloat(fields[i]); }, record);
  }
  record.bRet = true;
}

void ParseJadReply(std::string_view trimmed, MeasData& record) {
  const std::vector<std::string_view> fields = Split(DataFrom(trimmed, kShortDataOffset), ';', EmptyPieces::Drop);
  if (fields.size() != kJadValueCount) {
    record.bRet = false;
    return;
  }
  float low = ScanFloat(fields[0]);
  for (std::size_t i = 0; i < kJadValueCount; ++i) {
    const float value = ScanFloat(fields[i]);
    if (value < low) {
      low = value;
    }
    record.jadValues[i] = -value;
  }
  record.jeita = -low;
  record.bRet = true;
}

std::vector<double> LineValues(std::string_view line) {
  static constexpr char kWhite[] = " \t\n\v\f\r";
  std::vector<double> values;
  for (const std::string& piece : SplitFields(DataFrom(line, kMeasDataOffset), ',')) {
    const std::size_t first = piece.find_first_not_of(kWhite);
    if (first == std::string::npos) {
      continue;
    }
    const std::size_t last = piece.find_last_not_of(kWhite);
    try {
      values.push_back(numtext::Stod(std::string_view(piece).substr(first, last - first + 1)));
    } catch (const std::invalid_argument&) {
      // a piece that does not start with a number is left out
    }
  }
  return values;
}

bool FillFromValues(std::int32_t mode, const std::vector<double>& values, MeasData& record) {
  if (mode != kModeTcp && values.size() < 3) {
    return false;
  }
  const ModeLayout* layout = LayoutFor(mode, values.size());
  if (layout == nullptr) {
    return false;
  }
  Assign(*layout, [&values](std::size_t i) { return static_cast<float>(values[i]); }, record);
  return true;
}

void ParseBothReply(std::int32_t mode, std::string_view reply, MeasDataBoth& result) {
  SetBothFailed(result);
  if (Has(reply, "ER97") || !Has(reply, "OK")) {
    SetText(result.inner.ErrorCode, reply);
    SetText(result.outer.ErrorCode, reply);
    return;
  }
  const std::size_t cr = reply.find(kCR);
  if (cr == std::string_view::npos) {
    return;
  }
  // The outer sensor's line comes first, the inner sensor's second.
  const std::string_view outerLine = reply.substr(0, cr);
  const std::string_view innerLine = reply.substr(cr + 1);
  if (outerLine.size() < kMinLineLength || innerLine.size() < kMinLineLength) {
    return;
  }
  if (!FillFromValues(mode, LineValues(outerLine), result.outer)) {
    return;
  }
  result.outer.bRet = true;
  if (!FillFromValues(mode, LineValues(innerLine), result.inner)) {
    result.outer.bRet = false;
    return;
  }
  result.inner.bRet = true;
}

namespace {

MeasData MeasureSelected(ktVorel2& device) {
  if (device.measureMode == kModeJeita) {
    return MeasureJeita(device);
  }
  MeasData record{};
  if (device.measureMode == -1 && !SelectFirstMode(device)) {
    return record;
  }
  const std::string reply = Send(device, "MES,1\r", kMeasureReply, &record.dt);
  if (Has(reply, "ER97") || !Has(reply, "OK")) {
    record.bRet = false;
    SetText(record.ErrorCode, reply);
    return record;
  }
  ParseMeasReply(device.measureMode, TrimBlanks(reply), record);
  return record;
}

}  // namespace

MeasData Measure(ktVorel2& device) {
  MeasData record = MeasureSelected(device);
  // What arrived before the line went stays; with nothing, the reason.
  if (!record.bRet && device.control.gone && record.ErrorCode[0] == '\0') {
    SetText(record.ErrorCode, kLineGoneMessage);
  }
  return record;
}

MeasDataBoth MeasureBoth(ktVorel2& device) {
  const std::int32_t selection = GetCurrentSensorPosition(device);
  MeasDataBoth result{};
  const std::int32_t mode = device.measureMode;
  if (mode != kModeXyLv && mode != kModeTcp && mode != kModeXYZ && mode != -1) {
    const std::string message =
        "Measure type " + std::to_string(mode) + " is not support in MeasureBoth";
    SetText(result.inner.ErrorCode, message);
    SetText(result.outer.ErrorCode, message);
    return result;
  }
  if (mode == -1 && !SelectFirstMode(device)) {
    return result;
  }

  SelectSensor(device, 2);
  // From here on the selection read above is put back on every way out.
  try {
    const std::string reply = Send(device, "MES,1\r", kMeasureBothReply, &result.dt);
    ParseBothReply(device.measureMode, reply, result);
  } catch (...) {
    RestoreSensor(device, selection);
    throw;
  }
  RestoreSensor(device, selection);
  if (device.control.gone) {
    for (MeasData* record : {&result.inner, &result.outer}) {
      if (!record->bRet && record->ErrorCode[0] == '\0') {
        SetText(record->ErrorCode, kLineGoneMessage);
      }
    }
  }
  return result;
}

}  // namespace vorel2
