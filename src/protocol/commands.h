#pragma once
// The commands of the instrument, one builder each: a builder returns the
// command's text (its CR included) and the limits of its reply. Nothing else
// spells a command; kCommandTable lists them all, with an example of each.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/reply_limits.h"

namespace vorel2 {

inline constexpr char kCommandEnd = '\r';

// A command, CR included, holds at most this many characters.
inline constexpr std::size_t kCommandRoom = 49;

// Why `text` cannot go into a command whose other parts take `fixedLength`
// characters (its CR included), or nullptr when it can: a command holds at
// most kCommandRoom characters, and a control character (below 0x20, or
// 0x7F) would end it early or send the instrument something else.
const char* CommandTextProblem(std::string_view text, std::size_t fixedLength);

struct Command {
  std::string text;    // the command and its CR
  ReplyLimits limits;  // of its reply
  // Why a text the caller gave cannot go into it (CommandTextProblem), or
  // nullptr: such a command is never sent.
  const char* problem = nullptr;

  // The text without its CR.
  std::string_view Line() const { return std::string_view(text).substr(0, text.size() - 1); }
  // Its three-letter mnemonic.
  std::string_view Mnemonic() const { return std::string_view(text).substr(0, 3); }
};

namespace command {

// The probe of a connection, answered by a status alone, and the identifier.
Command Probe();
Command Identify();
// Settings.
Command SelectMode(std::int32_t mode);                            // MDS,<mode>
Command SetSync(std::int32_t sync);                               // SCS,<sync>
Command SetSync(std::int32_t sync, std::string_view parameter);   // SCS,<sync>,<parameter>
Command SetSpeed(std::int32_t speed);                             // FSC,<speed>
Command SetAveraging(std::int32_t count);                         // MSC,<count>
Command Apply();                                                  // INI
Command MeasureSyncFrequency(std::string_view frequency);         // MVS,<frequency>
Command ZeroCalibrate();                                          // ZRC
Command SelectSensor(std::int32_t selector);                      // MAB,<selector>
Command SelectChannel(std::int32_t channel);                      // MCH,<channel>
Command DeclareAuxiliary(const std::vector<std::int32_t>& channels);  // NCH,<n>,<c>... (four at most)
Command EnableAuxiliary(std::int32_t flag);                       // FOA,<flag>
// Status items and the calibration memory.
Command ReadStatus(std::int32_t item);                            // STR,<item>
Command ReadSensorSelection();                                    // STR,41 (a setting's limits)
Command ReadMemory(std::int32_t item);                            // CMR,<item>
Command ReadChannelName();                                        // CMR,11 (a status item's limits)
Command WriteMemory(std::int32_t item, std::string_view value);   // CMW,<item>,<value>
// Spot measurements.
Command Measure();                                                // MES,1 (one sensor)
Command MeasureBoth();                                            // MES,1 (both sensors: two lines)
Command ReadJeitaData();                                          // JAD
// Captures.
Command AskCapture();                                             // WDR
Command SetUpChunkedCapture(std::int32_t exponent, std::int32_t step);  // WCS,0,0,<e>,<s>,1
Command CaptureSource();                                          // FCS,2,0
Command CaptureMemory();                                          // MMS,2
Command TriggerCapture();                                         // MES,1
Command RewindCapture();                                          // WDR,0
Command ReadChunk(std::int32_t chunk);                            // WDR,<chunk>
Command ReadJeitaBlock(std::int32_t block);                       // WDR,<block>,0
Command CaptureLuminance(std::int32_t count, std::int32_t step);   // JAA,<count>,<step>
Command CaptureTristimulus(std::int32_t count, std::int32_t step); // JWA,<count>,<step>
Command SetResolution(std::string_view resolution, std::int32_t code);  // ACS,<resolution>,<code>

}  // namespace command

// Every command the driver sends: its name and an example of it, made by its
// builder with typical arguments.
struct CommandRow {
  std::string_view name;
  Command (*example)();
};

extern const std::array<CommandRow, 33> kCommandTable;

}  // namespace vorel2
