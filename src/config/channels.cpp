/*
 * Each function sends its command and returns whether the instrument acknowledged it; channel
 * numbers and flags are passed on without a check here.
 */
#include "config/channels.h"

#include <algorithm>
#include <cstring>

#include "config/configuration.h"

namespace vorel2 {

bool SetChannel(Instrument& device, std::int32_t channel) {
  return device.Acknowledges(command::SelectChannel(channel));
}

bool SetAuxiliaryChannels(Instrument& device, const std::vector<std::int32_t>& channels) {
  return device.Acknowledges(command::DeclareAuxiliary(channels));
}

bool EnableAuxiliaryChannels(Instrument& device, std::int32_t flag) {
  // False can also mean that the flag was acknowledged but the apply was not.
  return device.Acknowledges(command::EnableAuxiliary(flag)) &&
         device.Acknowledges(command::Apply());
}

}  // namespace vorel2
