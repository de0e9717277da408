#include "config/channels.h"

#include <algorithm>
#include <cstring>

#include "config/configuration.h"

namespace vorel2 {
namespace {

// The channel list carries at most this many numbers after its count.
constexpr std::size_t kListedChannels = 4;

bool Acknowledged(ktVorel2& device, const std::string& command) {
  // An acknowledgement whose line did not end is not one.
  const Reply reply = device.Transact(command, kSettingReply);
  return reply.Complete() && reply.Has("OK00");
}

}  // namespace

bool SetChannel(ktVorel2& device, std::int32_t channel) {
  return Acknowledged(device, "MCH," + std::to_string(channel) + kCR);
}

std::string AuxiliaryChannelsCommand(const std::vector<std::int32_t>& channels) {
  std::string command = "NCH," + std::to_string(channels.size());
  const std::size_t listed = std::min(channels.size(), kListedChannels);
  for (std::size_t i = 0; i < listed; ++i) {
    command += "," + std::to_string(channels[i]);
  }
  return command + kCR;
}

bool SetAuxiliaryChannels(ktVorel2& device, const std::vector<std::int32_t>& channels) {
  return Acknowledged(device, AuxiliaryChannelsCommand(channels));
}

bool EnableAuxiliaryChannels(ktVorel2& device, std::int32_t flag) {
  return Acknowledged(device, "FOA," + std::to_string(flag) + kCR) &&
         Acknowledged(device, "INI\r");
}

}  // namespace vorel2
