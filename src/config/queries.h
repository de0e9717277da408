#pragma once
// Reading the instrument's configuration back: numbered status items
// ("STR,<item>") and the name of the selected channel ("CMR,11").

#include <cstdint>
#include <string>
#include <string_view>

#include "device/ktvorel2.h"

namespace vorel2 {

// A copy of `text` without the space characters (0x20 only) at both ends.
std::string TrimSpaces(std::string_view text);

// Measurement mode (item 0). On success also stored in the device's
// measureMode; on failure `mode` is left as the caller set it.
bool GetMeasureMode(ktVorel2& device, std::int32_t& mode);

// Current channel (item 3) and its name (calibration-memory item 11, trimmed).
// The channel is stored as soon as it was read, also when the name query fails.
bool GetCurrentChannel(ktVorel2& device, std::int32_t& channel, char (&name)[128]);

namespace status {

// Byte offset of a status reply's data: "OK00," takes the first five.
inline constexpr std::size_t kDataOffset = 5;

// The text of a zero-filled reply buffer up to its first NUL.
std::string_view ReplyText(const char* reply, std::size_t capacity);

// From the data offset to the first CR (all the rest when there is none);
// empty when the text is shorter than the offset.
std::string_view Field(std::string_view reply);

}  // namespace status
}  // namespace vorel2
