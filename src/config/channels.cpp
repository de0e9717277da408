#include "config/channels.h"

namespace vorel2 {
namespace {

Result<Done> Settled(Instrument& device, bool done) {
  if (done) {
    return Done{};
  }
  return FailureNow(device, {});
}

}  // namespace

Result<Done> ChooseChannel(Instrument& device, std::int32_t channel) {
  return Settled(device, device.Acknowledges(command::SelectChannel(channel)));
}

Result<Done> DeclareAuxiliaryChannels(Instrument& device, const std::vector<std::int32_t>& channels) {
  return Settled(device, device.Acknowledges(command::DeclareAuxiliary(channels)));
}

Result<Done> SwitchAuxiliaryChannels(Instrument& device, std::int32_t flag) {
  return Settled(device, device.Acknowledges(command::EnableAuxiliary(flag)) &&
                             device.Acknowledges(command::Apply()));
}

}  // namespace vorel2
