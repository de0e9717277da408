#include "compat/spot_measure.h"

#include <algorithm>

#include "device/text_buffer.h"
#include "measure/measure.h"

namespace vorel2 {
namespace {

float Value(const std::optional<double>& quantity) {
  return quantity ? static_cast<float>(*quantity) : 0.0F;
}

// The values of `m` into `record` (those its form does not carry stay 0).
void FillValues(const Measurement& m, MeasData& record) {
  record.X = Value(m.X);
  record.Y = Value(m.Y);
  record.Z = Value(m.Z);
  record.x = Value(m.x);
  record.y = Value(m.y);
  record.Lv = Value(m.Lv);
  record.R = Value(m.R);
  record.G = Value(m.G);
  record.B = Value(m.B);
  record.flicker = Value(m.flicker);
  record.jeita = Value(m.jeita);
  record.tcp = Value(m.tcp);
  record.duv = Value(m.duv);
  record.ud = Value(m.ud);
  record.vd = Value(m.vd);
  std::copy_n(m.jeitaValues.begin(), std::min(m.jeitaValues.size(), std::size(record.jadValues)),
              record.jadValues);
}

}  // namespace

MeasData MeasurementRecord(const Result<Measurement>& result) {
  MeasData record{};
  const Measurement& m = result.Value();
  FillValues(m, record);
  record.dt = m.elapsedMs;
  record.bRet = result.Ok();
  SetText(record.ErrorCode, result.Ok() ? m.note : result.Message());
  return record;
}

MeasData Measure(Instrument& device) {
  return MeasurementRecord(MeasureSpot(device, UnknownMode::SelectModeZero));
}

MeasDataBoth MeasureBoth(Instrument& device) {
  const Result<MeasurementPair> result = MeasureBothSensors(device, UnknownMode::SelectModeZero);
  const MeasurementPair& pair = result.Value();
  MeasDataBoth both{};
  FillValues(pair.inner, both.inner);
  FillValues(pair.outer, both.outer);
  both.inner.bRet = both.outer.bRet = result.Ok();
  SetText(both.inner.ErrorCode, result.Ok() ? pair.inner.note : result.Message());
  SetText(both.outer.ErrorCode, result.Ok() ? pair.outer.note : result.Message());
  both.dt = pair.elapsedMs;
  both.setBack = pair.setBack;
  return both;
}

}  // namespace vorel2
