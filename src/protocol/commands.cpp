/*
 * Turns each operation into a Command: a comma-separated line closed by kCommandEnd, paired with
 * the limits for its reply. Fixed and numeric commands are joined by Numbers and closed by Plain;
 * two builders that take free text go through WithText, which stores the verdict of
 * CommandTextProblem in the Command instead of throwing. Nothing is sent here, so whoever sends a
 * Command has to look at its problem first. Several builders give the same line with different
 * limits, so the limits follow from the builder called and can't be recovered from the text. The
 * table at the end pairs names with sample calls of the builders.
 */
#include "protocol/commands.h"

namespace vorel2 {
namespace {

// Items that have a reader of their own, because their replies are read under other limits than
// those of the general ReadStatus and ReadMemory.
constexpr std::int32_t kSensorSelectionItem = 41;
constexpr std::int32_t kChannelNameItem = 11;

// Leaves problem as Command initializes it: text passed this way is not checked, so it must be
// fixed, numeric or checked by the caller.
Command Plain(std::string_view line, const ReplyLimits& limits) {
  return Command{std::string(line) + kCommandEnd, limits};
}

// Each value gets a comma before it, so an empty list gives the bare mnemonic and {0, 0, 10, 1, 1}
// after WCS gives "WCS,0,0,10,1,1".
std::string Numbers(std::string_view mnemonic, std::initializer_list<std::int32_t> values) {
  std::string text(mnemonic);
  for (const std::int32_t value : values) {
    text += ',';
    text += std::to_string(value);
  }
  return text;
}

Command Numbered(std::string_view mnemonic, std::initializer_list<std::int32_t> values,
                 const ReplyLimits& limits) {
  return Plain(Numbers(mnemonic, values), limits);
}

// `head`, then a text of the caller's, checked.
Command WithText(std::string head, std::string_view text, const ReplyLimits& limits) {
  // The line is built even when the text is refused. head is copied here, not moved, since its
  // length is still needed for the check below.
  Command built{head + std::string(text) + kCommandEnd, limits};
  // The length counted is head, one place more, and the text: for "MVS," and "60.00" that is 4 + 1
  // + 5 = 10.
  built.problem = CommandTextProblem(text, head.size() + 1);
  return built;
}

}  // namespace

// Gives null when the text may be sent, otherwise a string literal, which stays valid after the
// text is gone. A text that is both too long and holds a control character is reported for the
// character.
const char* CommandTextProblem(std::string_view text, std::size_t fixedLength) {
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and fall below 0x20; as unsigned
    // values they pass.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return "the text holds a control character";
    }
  }
  // The message spells the limit out, so it has to change along with kCommandRoom.
  if (fixedLength + text.size() > kCommandRoom) {
    return "the command would be longer than 49 characters";
  }
  return nullptr;
}

namespace command {

Command Probe() { return Plain("TYP", kProbeReply); }
Command Identify() { return Plain("RPR", kIdentifierReply); }
Command SelectMode(std::int32_t mode) { return Numbered("MDS", {mode}, kModeReply); }
Command SetSync(std::int32_t sync) { return Numbered("SCS", {sync}, kSettingReply); }
// The parameter follows the number after a comma: 4 and "60.00" give "SCS,4,60.00".
Command SetSync(std::int32_t sync, std::string_view parameter) {
  return WithText(Numbers("SCS", {sync}) + ",", parameter, kSettingReply);
}
Command SetSpeed(std::int32_t speed) { return Numbered("FSC", {speed}, kSettingReply); }
Command SetAveraging(std::int32_t count) { return Numbered("MSC", {count}, kSettingReply); }
Command Apply() { return Plain("INI", kSettingReply); }
Command MeasureSyncFrequency(std::string_view frequency) {
  return WithText("MVS,", frequency, kSettingReply);
}
Command ZeroCalibrate() { return Plain("ZRC", kZeroCalibrationReply); }
Command SelectSensor(std::int32_t selector) { return Numbered("MAB", {selector}, kSettingReply); }
Command SelectChannel(std::int32_t channel) { return Numbered("MCH", {channel}, kSettingReply); }
Command DeclareAuxiliary(const std::vector<std::int32_t>& channels) {
  // The count is the whole list's; at most four channels follow it.
  constexpr std::size_t kListed = 4;
  // Channels 11 and 12 give "NCH,2,11,12", an empty list "NCH,0"; a list of six gives the count 6
  // and its first four channels.
  std::string text = Numbers("NCH", {static_cast<std::int32_t>(channels.size())});
  for (std::size_t i = 0; i < channels.size() && i < kListed; ++i) {
    text += ',';
    text += std::to_string(channels[i]);
  }
  return Plain(text, kSettingReply);
}
Command EnableAuxiliary(std::int32_t flag) { return Numbered("FOA", {flag}, kSettingReply); }
Command ReadStatus(std::int32_t item) { return Numbered("STR", {item}, kStatusReply); }
// The same line as ReadStatus(41), but with the limits of a setting's reply.
Command ReadSensorSelection() { return Numbered("STR", {kSensorSelectionItem}, kSettingReply); }
Command ReadMemory(std::int32_t item) { return Numbered("CMR", {item}, kMemoryReadReply); }
// The same line as ReadMemory(11), but with the limits of a status reply.
Command ReadChannelName() { return Numbered("CMR", {kChannelNameItem}, kStatusReply); }
Command WriteMemory(std::int32_t item, std::string_view value) {
  // The values are the driver's own numbers, or names checked before (ChannelNameProblem).
  return Plain(Numbers("CMW", {item}) + "," + std::string(value), kMemoryWriteReply);
}
Command Measure() { return Plain("MES,1", kMeasureReply); }
// Measure, MeasureBoth and TriggerCapture give the same line and differ only in the reply they
// allow for.
Command MeasureBoth() { return Plain("MES,1", kMeasureBothReply); }
Command ReadJeitaData() { return Plain("JAD", kJadReply); }
Command AskCapture() { return Plain("WDR", kCaptureProbeReply); }
// The exponent goes out as it is, not as a power of two: 10 and 1 give "WCS,0,0,10,1,1".
Command SetUpChunkedCapture(std::int32_t exponent, std::int32_t step) {
  return Numbered("WCS", {0, 0, exponent, step, 1}, kCommandReply);
}
Command CaptureSource() { return Plain("FCS,2,0", kCommandReply); }
Command CaptureMemory() { return Plain("MMS,2", kCommandReply); }
Command TriggerCapture() { return Plain("MES,1", kCaptureTriggerReply); }
// ReadChunk(0) gives this line too, with the limits of a chunk's reply.
Command RewindCapture() { return Plain("WDR,0", kCommandReply); }
Command ReadChunk(std::int32_t chunk) { return Numbered("WDR", {chunk}, kChunkReply); }
// The second number, 0, tells this line from that of ReadChunk: block 3 gives "WDR,3,0", chunk 3
// "WDR,3".
Command ReadJeitaBlock(std::int32_t block) { return Numbered("WDR", {block, 0}, kChunkReply); }
Command CaptureLuminance(std::int32_t count, std::int32_t step) {
  return Numbered("JAA", {count, step}, kSingleCaptureReply);
}
Command CaptureTristimulus(std::int32_t count, std::int32_t step) {
  return Numbered("JWA", {count, step}, kSingleCaptureReply);
}
// The resolution is put in unchecked, ahead of its code: "0.07" and 15 give "ACS,0.07,15".
Command SetResolution(std::string_view resolution, std::int32_t code) {
  return Plain("ACS," + std::string(resolution) + "," + std::to_string(code), kResolutionReply);
}

}  // namespace command

// A row builds its Command only when its function is called. The array size must follow the rows:
// one row too many doesn't compile, while one too few leaves a value-initialized row at the end.
// Both forms of SetSync have a row.
const std::array<CommandRow, 33> kCommandTable{{
    {"probe", [] { return command::Probe(); }},
    {"identify", [] { return command::Identify(); }},
    {"select_mode", [] { return command::SelectMode(1); }},
    {"set_sync", [] { return command::SetSync(1); }},
    {"set_sync_parameter", [] { return command::SetSync(4, "60.00"); }},
    {"set_speed", [] { return command::SetSpeed(0); }},
    {"set_averaging", [] { return command::SetAveraging(4); }},
    {"apply", [] { return command::Apply(); }},
    {"measure_sync_frequency", [] { return command::MeasureSyncFrequency("60.00"); }},
    {"zero_calibrate", [] { return command::ZeroCalibrate(); }},
    {"select_sensor", [] { return command::SelectSensor(0); }},
    {"select_channel", [] { return command::SelectChannel(1); }},
    {"declare_auxiliary", [] { return command::DeclareAuxiliary({11, 12}); }},
    {"enable_auxiliary", [] { return command::EnableAuxiliary(1); }},
    {"read_status", [] { return command::ReadStatus(41); }},
    {"read_sensor_selection", [] { return command::ReadSensorSelection(); }},
    {"read_memory", [] { return command::ReadMemory(11); }},
    {"read_channel_name", [] { return command::ReadChannelName(); }},
    {"write_memory", [] { return command::WriteMemory(12, "1.000000"); }},
    {"measure", [] { return command::Measure(); }},
    {"measure_both", [] { return command::MeasureBoth(); }},
    {"read_jeita_data", [] { return command::ReadJeitaData(); }},
    {"ask_capture", [] { return command::AskCapture(); }},
    {"set_up_chunked_capture", [] { return command::SetUpChunkedCapture(10, 1); }},
    {"capture_source", [] { return command::CaptureSource(); }},
    {"capture_memory", [] { return command::CaptureMemory(); }},
    {"trigger_capture", [] { return command::TriggerCapture(); }},
    {"rewind_capture", [] { return command::RewindCapture(); }},
    {"read_chunk", [] { return command::ReadChunk(3); }},
    {"read_jeita_block", [] { return command::ReadJeitaBlock(3); }},
    {"capture_luminance", [] { return command::CaptureLuminance(8192, 1); }},
    {"capture_tristimulus", [] { return command::CaptureTristimulus(2048, 1); }},
    {"set_resolution", [] { return command::SetResolution("0.07", 15); }},
}};

}  // namespace vorel2
