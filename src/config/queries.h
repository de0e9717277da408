#pragma once
// Reading the instrument's configuration back: numbered status items
// ("STR,<item>") and the name of the selected channel ("CMR,11").

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/instrument.h"
#include "device/result.h"

namespace vorel2 {

// A copy of `text` without the space characters (0x20 only) at both ends.
std::string TrimSpaces(std::string_view text);

// Each query below fails when the instrument refuses it (with an empty
// message), and also when an acknowledged reply cannot be read: it was cut
// off before its CR, or a field that holds a number is not wholly one
// (numtext::ParseInteger; "8x" is no mode 8). For those the message says why
// ("measurement mode is not a number: '8x'").

// Measurement mode (item 0), read from the sixth character of the reply as it
// came; also kept in the device's measureMode.
Result<std::int32_t> ReadMode(Instrument& device);

// Speed mode (item 7), read as the measurement mode is.
Result<std::int32_t> ReadSpeed(Instrument& device);

// Synchronisation mode (item 1) and, for modes 4 and 5, its parameter (items
// 28 and 17; empty for other modes). On failure the value keeps the mode
// once it was read.
struct SyncSetting {
  std::int32_t mode = 0;
  std::string parameter;
  bool modeRead = false;  // the mode was read (on failure, whether `mode` holds it)
};
Result<SyncSetting> ReadSync(Instrument& device);

// Current channel (item 3) and its name (calibration-memory item 11, trimmed).
// On failure the value keeps the channel once it was read.
struct ChannelInUse {
  std::int32_t channel = 0;
  std::string name;
  bool channelRead = false;  // the channel was read (on failure, whether `channel` holds it)
};
Result<ChannelInUse> ReadChannel(Instrument& device);

// The auxiliary channels as the instrument reports them (item 43), with the
// name of each (read by selecting it) and the auxiliary-channel flag (item 45).
inline constexpr std::size_t kMaxAuxiliaryChannels = 16;
struct AuxiliaryChannels {
  std::int32_t count = 0;  // as reported; never more than kMaxAuxiliaryChannels
  std::array<std::int32_t, kMaxAuxiliaryChannels> channels{};
  std::array<std::string, kMaxAuxiliaryChannels> names;
  std::array<std::int32_t, kMaxAuxiliaryChannels> enabled{};  // the flag in the first slot
  // Why the channel in use before could not be selected again (the
  // instrument refused, did not answer or the line went); empty when it was.
  std::string setBack;
};

// Reads the list and the flag, then, when channels are listed, the current
// channel (item 3) and each listed channel's name by selecting it ("MCH",
// whose reply must be "OK00", then "CMR,11"), and selects the channel read
// before again on every way out once one was switched (a failure of that is
// told in `setBack`, and does not fail the call by itself). A count below 0 or
// above 16 is refused: a failure with count 0, and nothing more is sent. When
// a channel cannot be selected or its name read the call stops there. On
// failure the value keeps what was read.
Result<AuxiliaryChannels> ReadAuxiliaryChannels(Instrument& device);

namespace status {

// Byte offset of a status reply's data: "OK00," takes the first five.
inline constexpr std::size_t kDataOffset = offset::kData;

// From the data offset to the first CR (all the rest when there is none);
// empty when the text is shorter than the offset.
std::string_view Field(std::string_view reply);

// Field for a text (a name): a character that the data offset falls into is
// left out whole.
std::string_view TextField(std::string_view reply);

// A text parameter (items 17 and 28): from the data offset, ending two bytes
// before the first CR; the whole rest without a CR; empty when fewer than two
// bytes precede the CR. Characters cut at either end are left out whole.
std::string_view Parameter(std::string_view reply);

// The integer of a status reply (Field of the reply as it came, or of it
// without the spaces at its ends when `trimmed`): false, with why in
// `problem` when given, for a reply cut off before its CR or a field that is
// no integer. `what` names the item in that message.
bool ReadInteger(const Reply& reply, std::string_view what, std::int32_t& value,
                 std::string* problem, bool trimmed = false);

}  // namespace status
}  // namespace vorel2
