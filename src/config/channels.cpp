#include "config/channels.h"

#include <algorithm>
#include <cstring>

#include "config/configuration.h"

namespace vorel2 {

bool SetChannel(ktVorel2& device, std::int32_t channel) {
  return device.Acknowledges(command::SelectChannel(channel));
}

bool SetAuxiliaryChannels(ktVorel2& device, const std::vector<std::int32_t>& channels) {
  return device.Acknowledges(command::DeclareAuxiliary(channels));
}

bool EnableAuxiliaryChannels(ktVorel2& device, std::int32_t flag) {
  return device.Acknowledges(command::EnableAuxiliary(flag)) &&
         device.Acknowledges(command::Apply());
}

}  // namespace vorel2
