#pragma once
// What the instrument takes for each numbered setting, in one table: the
// lowest and highest value of a channel, a sensor selector, a measurement,
// sync or speed mode and a number of averaged readings. The compatible face
// sends what its caller gives (the instrument's reply decides); the library
// refuses a value outside these ranges before anything is sent, and says the
// range. The native module iterates kSettingRangeTable.

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

namespace vorel2 {

// The highest value of a setting for which the instrument alone knows a
// bound: the library says "or more" and leaves the rest to its reply.
inline constexpr std::int32_t kNoHighestValue = std::numeric_limits<std::int32_t>::max();

struct SettingRange {
  std::int32_t lowest;
  std::int32_t highest;
};

// The measurement channels, each with its own calibration memory ("MCH",
// status item 3, the auxiliary channels of "NCH").
inline constexpr SettingRange kChannelRange{0, 99};
// The sensor selectors of "MAB": 0 inner, 1 outer, 2 both.
inline constexpr SettingRange kSensorRange{0, 2};
// Modes whose number a reply carries in two digits: the measurement mode
// ("MDS", the mode field of a measurement's reply), the sync mode ("SCS")
// and the speed mode ("FSC").
inline constexpr SettingRange kModeRange{0, 99};
inline constexpr SettingRange kSyncModeRange{0, 99};
inline constexpr SettingRange kSpeedModeRange{0, 99};
// Readings averaged per measurement ("MSC"): at least one; the instrument
// judges the highest.
inline constexpr SettingRange kAveragingRange{1, kNoHighestValue};

struct SettingRangeRow {
  std::string_view name;
  const SettingRange& range;
};

inline constexpr std::array<SettingRangeRow, 6> kSettingRangeTable{{
    {"channel", kChannelRange},
    {"sensor", kSensorRange},
    {"mode", kModeRange},
    {"sync_mode", kSyncModeRange},
    {"speed_mode", kSpeedModeRange},
    {"averaging", kAveragingRange},
}};

}  // namespace vorel2
