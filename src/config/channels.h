#pragma once
// Selecting the measurement channel, declaring the auxiliary channels and
// switching their use on or off. Each succeeds when the instrument
// acknowledged every command it sends; a refusal fails it with an empty message.

#include <cstdint>
#include <string>
#include <vector>

#include "device/instrument.h"
#include "device/result.h"

namespace vorel2 {

// "MCH,<channel>".
Result<Done> ChooseChannel(Instrument& device, std::int32_t channel);

// "NCH,<n>" followed by the first four channels at most; the count is always
// the full length of the list.
Result<Done> DeclareAuxiliaryChannels(Instrument& device, const std::vector<std::int32_t>& channels);

// "FOA,<flag>", then "INI" once the flag was acknowledged.
Result<Done> SwitchAuxiliaryChannels(Instrument& device, std::int32_t flag);

}  // namespace vorel2
