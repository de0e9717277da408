#pragma once
// Every reply limit of the protocol, in one table: how many bytes a command's
// reply may hold, how long it may take and how many lines it has. The
// command builders (protocol/commands.h) hand each command its limits; the
// native module iterates kReplyLimitTable.

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace vorel2 {

// Reply capacity (bytes, the last always stays free, as for a NUL), time-out
// in whole seconds and number of CR-terminated lines of one command.
//
// `timeoutMs`, when not kWholeSeconds, replaces the whole-second rule of
// `timeoutSeconds` by a plain span on the steady clock: the reply may take
// that many milliseconds (see Transact). A time-out scaled by the caller's
// setting (Scaled) or given in fractions of a second is kept so.
inline constexpr std::int32_t kWholeSeconds = -1;

struct ReplyLimits {
  std::int32_t capacity;
  std::int32_t timeoutSeconds;
  std::int32_t lines = 1;
  std::int32_t timeoutMs = kWholeSeconds;
};

// The longest time-out a scaled reply may have: an hour.
inline constexpr std::int32_t kLongestTimeoutMs = 3600 * 1000;

// The scale that keeps every reply's own time-out, in whole seconds.
inline constexpr double kOwnTimeouts = 0.0;

// `limits` with its time-out scaled by `scale`: with kOwnTimeouts (or any
// scale not above 0), for a time-out already given as a span and for one
// below zero (which ends right after the write) the limits as they are, the
// whole-second rule kept; otherwise the time-out becomes the span `scale` x
// `timeoutSeconds` seconds, rounded to whole milliseconds (at least one, at
// most kLongestTimeoutMs).
inline ReplyLimits Scaled(const ReplyLimits& limits, double scale) {
  if (!(scale > 0.0) || limits.timeoutMs != kWholeSeconds || limits.timeoutSeconds < 0) {
    return limits;
  }
  ReplyLimits scaled = limits;
  const double ms = std::round(scale * 1000.0 * static_cast<double>(limits.timeoutSeconds));
  scaled.timeoutMs = static_cast<std::int32_t>(std::fmin(std::fmax(ms, 1.0), kLongestTimeoutMs));
  return scaled;
}

// The probe at connection ("TYP") and the identifier ("RPR"), the two
// commands by which the line is put back in step.
inline constexpr ReplyLimits kProbeReply{50, 1};
inline constexpr ReplyLimits kIdentifierReply{50, 1};
// The general command (Command, SendRecvCommand's default).
inline constexpr ReplyLimits kCommandReply{50, 5};
// The settings: most wait up to 5 s, the mode selection 1 s and the zero
// calibration 10 s.
inline constexpr ReplyLimits kSettingReply{50, 5};
inline constexpr ReplyLimits kModeReply{50, 1};
inline constexpr ReplyLimits kZeroCalibrationReply{50, 10};
// A status item ("STR,<item>").
inline constexpr ReplyLimits kStatusReply{100, 5};
// Spot measurements: one sensor, both sensors (two lines) and "JAD".
inline constexpr ReplyLimits kMeasureReply{200, 10};
inline constexpr ReplyLimits kMeasureBothReply{500, 10, 2};
inline constexpr ReplyLimits kJadReply{1024, 10};
// Captures: "WDR" asking which capture, "MES,1" starting one, "WDR,k" one
// chunk or one JEITA block, and the single-reply captures "JAA" and "JWA".
inline constexpr ReplyLimits kCaptureProbeReply{50, 5};
inline constexpr ReplyLimits kCaptureTriggerReply{100, 15};
inline constexpr ReplyLimits kChunkReply{1500, 10};
inline constexpr ReplyLimits kSingleCaptureReply{1000000, 20};
// The JEITA frequency resolution ("ACS").
inline constexpr ReplyLimits kResolutionReply{200, 1};
// The calibration memory: a read ("CMR") and a write ("CMW").
inline constexpr ReplyLimits kMemoryReadReply{100, 10};
inline constexpr ReplyLimits kMemoryWriteReply{50, 10};
// A set-back an interrupted operation kept for the next one.
inline constexpr ReplyLimits kSetBackReply{50, 10};

struct ReplyLimitRow {
  std::string_view name;
  const ReplyLimits& limits;
};

inline constexpr std::array<ReplyLimitRow, 18> kReplyLimitTable{{
    {"probe", kProbeReply},
    {"identifier", kIdentifierReply},
    {"command", kCommandReply},
    {"setting", kSettingReply},
    {"mode", kModeReply},
    {"zero_calibration", kZeroCalibrationReply},
    {"status", kStatusReply},
    {"measure", kMeasureReply},
    {"measure_both", kMeasureBothReply},
    {"jad", kJadReply},
    {"capture_probe", kCaptureProbeReply},
    {"capture_trigger", kCaptureTriggerReply},
    {"chunk", kChunkReply},
    {"single_capture", kSingleCaptureReply},
    {"resolution", kResolutionReply},
    {"memory_read", kMemoryReadReply},
    {"memory_write", kMemoryWriteReply},
    {"set_back", kSetBackReply},
}};

}  // namespace vorel2
