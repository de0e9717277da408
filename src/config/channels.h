#pragma once
// Selecting the measurement channel, declaring the auxiliary channels and
// switching their use on or off.

#include <cstdint>
#include <string>
#include <vector>

#include "device/instrument.h"

namespace vorel2 {

// "MCH,<channel>".
bool SetChannel(Instrument& device, std::int32_t channel);

// "NCH,<n>" followed by the first four channels at most; the count is always
// the full length of the list.
bool SetAuxiliaryChannels(Instrument& device, const std::vector<std::int32_t>& channels);

// "FOA,<flag>", then "INI" once the flag was acknowledged.
bool EnableAuxiliaryChannels(Instrument& device, std::int32_t flag);

}  // namespace vorel2
