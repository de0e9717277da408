/*
 * Turns one sensor's plain floats into a measurement whose quantities are each present or absent.
 * The reply's mode, and in mode 1 its field count, settles the form; the form selects a bit mask,
 * and the mask decides which floats are carried over. Presence therefore depends on the form
 * alone, never on a value being nonzero.
 */
#include "measure/measurement.h"

#include <array>

#include "device/reply_text.h"
#include "measure/measure.h"

namespace vorel2 {
namespace {

// One bit per optional quantity, so a form's set is a plain OR; 15 of the 16 bits are taken.
enum Quantity : std::uint16_t {
  kX = 1 << 0, kY = 1 << 1, kZ = 1 << 2, kSmallX = 1 << 3, kSmallY = 1 << 4, kLv = 1 << 5,
  kR = 1 << 6, kG = 1 << 7, kB = 1 << 8, kTcp = 1 << 9, kDuv = 1 << 10, kUd = 1 << 11,
  kVd = 1 << 12, kFlicker = 1 << 13, kJeita = 1 << 14,
};

constexpr std::uint16_t kTristimulus = kX | kY | kZ | kSmallX | kSmallY | kLv;

// The quantities each form fills, read or derived.
std::uint16_t Filled(MeasurementForm form) {
  switch (form) {
    case MeasurementForm::None:
      return 0;
    case MeasurementForm::Chromaticity:
    // Both forms end with the same six quantities, differing only in which were read and which
    // derived, so the mask alone cannot tell them apart.
    case MeasurementForm::Tristimulus:
      return kTristimulus;
    case MeasurementForm::TcpShort:
      return kTcp | kDuv | kLv;
    case MeasurementForm::TcpFull:
      return kTristimulus | kR | kG | kB | kTcp | kDuv | kUd | kVd;
    case MeasurementForm::Flicker:
      return kFlicker;
    case MeasurementForm::Jeita:
      return kJeita;
  }
  return 0;
}

// Mode 1's forms by their count of fields after the head.
constexpr std::size_t kShortTcpFields = 5;
constexpr std::size_t kFullTcpFields = 10;

}  // namespace

const char* MeasurementFormName(MeasurementForm form) {
  switch (form) {
    case MeasurementForm::None:
      return "none";
    case MeasurementForm::Chromaticity:
      return "chromaticity";
    case MeasurementForm::TcpShort:
      return "tcp short";
    case MeasurementForm::TcpFull:
      return "tcp full";
    case MeasurementForm::Flicker:
      return "flicker";
    case MeasurementForm::Tristimulus:
      return "tristimulus";
    case MeasurementForm::Jeita:
      return "jeita";
  }
  return "none";
}

MeasurementForm FormOfReply(std::int32_t mode, std::string_view text) {
  switch (mode) {
    case kModeXyLv:
      return MeasurementForm::Chromaticity;
    case kModeXYZ:
      return MeasurementForm::Tristimulus;
    case kModeFlicker:
      return MeasurementForm::Flicker;
    case kModeJeita:
      return MeasurementForm::Jeita;
    case kModeTcp: {
      // Trimming comes before LineFields because that counts from the eleventh character: a
      // leading blank would shift the ten-character head "OK00,01,I,". Without a CR, the whole
      // text is taken.
      const std::size_t fields = LineFields(TrimBlanks(text.substr(0, text.find('\r')))).size();
      // Any other count, say 7, gives None, whose empty mask leaves every quantity absent.
      return fields == kShortTcpFields  ? MeasurementForm::TcpShort
             : fields == kFullTcpFields ? MeasurementForm::TcpFull
                                        : MeasurementForm::None;
    }
    default:
      return MeasurementForm::None;
  }
}

// Sets only the form and the values; mode, elapsedMs, outOfRange and note keep their defaults.
Measurement TypedMeasurement(const SpotValues& values, MeasurementForm form) {
  Measurement m;
  m.form = form;
  const std::uint16_t filled = Filled(form);
  const auto take = [filled](std::uint16_t quantity, float value) {
    // A filled quantity that reads 0 stays present as 0.0.
    return (filled & quantity) != 0 ? std::optional<double>(value) : std::nullopt;
  };
  m.X = take(kX, values.X);
  m.Y = take(kY, values.Y);
  m.Z = take(kZ, values.Z);
  m.x = take(kSmallX, values.x);
  m.y = take(kSmallY, values.y);
  m.Lv = take(kLv, values.Lv);
  m.R = take(kR, values.R);
  m.G = take(kG, values.G);
  m.B = take(kB, values.B);
  m.tcp = take(kTcp, values.tcp);
  m.duv = take(kDuv, values.duv);
  m.ud = take(kUd, values.ud);
  m.vd = take(kVd, values.vd);
  m.flicker = take(kFlicker, values.flicker);
  m.jeita = take(kJeita, values.jeita);
  if (form == MeasurementForm::Jeita) {
    m.jeitaValues.assign(values.jeitaValues.begin(), values.jeitaValues.end());
  }
  return m;
}

}  // namespace vorel2
