#include "config/queries.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "config/configuration.h"
#include "device/reply_text.h"
#include "device/numtext.h"
#include "device/utf8_text.h"

namespace vorel2 {
namespace {

// The reply to a status query.
Reply Query(Instrument& device, std::int32_t item) { return device.Transact(command::ReadStatus(item)); }

// Selects `channel` while the names are read; how that failed ("answered
// 'ER10'", "timed out"), or empty when the instrument acknowledged it.
std::string SelectChannel(Instrument& device, std::int32_t channel) {
  const Reply reply = device.Transact(command::SelectChannel(channel));
  if (reply.Status().acknowledged) {
    return {};
  }
  return reply.Complete() ? "answered '" + EscapeBytes(reply.Line(), 40) + "'"
                          : std::string(EndingName(reply.ending));
}

// Puts back the channel that was selected before the names were read; when
// that fails, `note` says so.
void SelectChannelAgain(Instrument& device, std::int32_t channel, std::string& note) {
  Restoring restoring(device.control);
  const std::string why = SelectChannel(device, channel);
  // Interrupted or cancelled, the set-back is kept for the next operation.
  if (!why.empty() && !device.control.interrupted && !device.control.cancelled) {
    note = "the channel could not be set back to " + std::to_string(channel) + " (" + why + ")";
  }
}

// Fails a query for a reply that could not be read, telling why when asked.
bool Unreadable(std::string* problem, std::string why) {
  if (problem != nullptr) {
    *problem = std::move(why);
  }
  return false;
}

// An acknowledged reply that came whole; a refusal is false without a problem.
bool Answered(const Reply& reply, std::string* problem) {
  if (!reply.Status().acknowledged) {
    return false;
  }
  return reply.Complete() || Unreadable(problem, CutOffMessage(reply));
}

bool ReadField(std::string_view field, std::string_view what, std::int32_t& value,
               std::string* problem) {
  const std::optional<std::int32_t> parsed = numtext::ParseInteger(field);
  if (!parsed) {
    return Unreadable(problem, numtext::FieldProblem(what, field, true));
  }
  value = *parsed;
  return true;
}

// An integer status item read without trimming (items 0 and 7).
bool QueryPlainInteger(Instrument& device, std::int32_t item, std::string_view what,
                       std::int32_t& value, std::string* problem) {
  const Reply reply = Query(device, item);
  std::int32_t read = 0;
  if (!reply.Status().acknowledged || !status::ReadInteger(reply, what, read, problem)) {
    return false;
  }
  value = read;
  return true;
}

}  // namespace

namespace status {

std::string_view Field(std::string_view reply) {
  if (reply.size() <= kDataOffset) {
    return {};
  }
  const std::string_view data = reply.substr(kDataOffset);
  return data.substr(0, data.find(kCR));
}

std::string_view TextField(std::string_view reply) {
  if (reply.size() <= kDataOffset) {
    return {};
  }
  const std::string_view data = Utf8From(reply, kDataOffset);
  return data.substr(0, data.find(kCR));
}

std::string_view Parameter(std::string_view reply) {
  if (reply.size() <= kDataOffset) {
    return {};
  }
  const std::string_view data = Utf8From(reply, kDataOffset);
  const std::size_t cr = data.find(kCR);
  if (cr == std::string_view::npos) {
    return data;
  }
  // The two bytes before the CR are no part of the parameter (nor is a
  // character they cut).
  return cr >= 2 ? data.substr(0, Utf8Prefix(data, cr - 2)) : std::string_view();
}

bool ReadInteger(const Reply& reply, std::string_view what, std::int32_t& value,
                 std::string* problem, bool trimmed) {
  if (!reply.Complete()) {
    return Unreadable(problem, CutOffMessage(reply));
  }
  const std::string_view text = reply.Text();
  return ReadField(Field(trimmed ? TrimBlanks(text) : text), what, value, problem);
}

}  // namespace status

std::string TrimSpaces(std::string_view text) { return std::string(TrimBlanks(text)); }

namespace {

// A query's outcome: `value`, or a failure with `problem` as its message.
template <typename T>
Result<T> Outcome(Instrument& device, bool ok, T value, std::string problem) {
  if (ok) {
    return value;
  }
  return {FailureNow(device, std::move(problem)), std::move(value)};
}

}  // namespace

Result<std::int32_t> ReadMode(Instrument& device) {
  std::int32_t mode = 0;
  std::string problem;
  if (!QueryPlainInteger(device, 0, "measurement mode", mode, &problem)) {
    return FailureNow(device, std::move(problem));
  }
  device.measureMode = mode;
  return mode;
}

Result<std::int32_t> ReadSpeed(Instrument& device) {
  std::int32_t mode = 0;
  std::string problem;
  if (!QueryPlainInteger(device, 7, "speed mode", mode, &problem)) {
    return FailureNow(device, std::move(problem));
  }
  return mode;
}

namespace {

bool ReadSyncInto(Instrument& device, SyncSetting& sync, std::string* problem) {
  std::int32_t& mode = sync.mode;
  std::string& para = sync.parameter;
  Reply reply = Query(device, 1);
  if (!reply.Status().acknowledged || !status::ReadInteger(reply, "sync mode", mode, problem, true)) {
    return false;
  }
  sync.modeRead = true;
  if (mode != 4 && mode != 5) {
    return true;
  }
  reply = Query(device, mode == 5 ? 17 : 28);
  if (!Answered(reply, problem)) {
    return false;
  }
  para = std::string(status::Parameter(TrimSpaces(reply.Text())));
  return true;
}

bool ReadAuxiliaryInto(Instrument& device, AuxiliaryChannels& result, std::string* problem) {
  result = AuxiliaryChannels{};
  Reply reply = Query(device, 43);
  if (!Answered(reply, problem)) {
    return false;
  }
  // "OK00,<n>,<channel>,...": the count, then as many channels.
  const std::string listed = TrimSpaces(reply.Text());
  const std::vector<std::string_view> pieces = Split(status::Field(listed), ',');
  std::int32_t count = 0;
  if (!ReadField(pieces.empty() ? std::string_view() : pieces[0], "auxiliary channel count",
                 count, problem)) {
    return false;
  }
  if (count < 0 || count > static_cast<std::int32_t>(kMaxAuxiliaryChannels)) {
    // No list, or more than the lists can hold: nothing is kept.
    return Unreadable(problem, "the instrument lists " + std::to_string(count) +
                                   " auxiliary channels; 0 to " +
                                   std::to_string(kMaxAuxiliaryChannels) + " are read");
  }
  result.count = count;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::size_t piece = static_cast<std::size_t>(i) + 1;
    if (piece >= pieces.size()) {
      return Unreadable(problem, "the reply lists " + std::to_string(i) + " of " +
                                     std::to_string(count) + " auxiliary channels: '" +
                                     EscapeBytes(listed, 60) + "'");
    }
    if (!ReadField(pieces[piece], "auxiliary channel " + std::to_string(piece),
                   result.channels[piece - 1], problem)) {
      return false;
    }
  }

  reply = Query(device, 45);
  if (!reply.Status().acknowledged ||
      !status::ReadInteger(reply, "auxiliary channel flag", result.enabled[0], problem, true)) {
    return false;
  }
  if (count == 0) {
    return true;  // no name to read, no channel to switch
  }

  // The channel to go back to.
  std::int32_t saved = -1;
  reply = Query(device, 3);
  if (!reply.Status().acknowledged || !status::ReadInteger(reply, "channel", saved, problem, true)) {
    return false;
  }
  if (saved < 0) {
    return Unreadable(problem, "the instrument reports channel " + std::to_string(saved) +
                                   ", which cannot be selected again");
  }
  // From the first switch on, the channel read above is selected again on
  // every way out, and a set-back that fails is told.
  bool ok = true;
  try {
    for (std::int32_t i = 0; i < count && ok; ++i) {
      const std::size_t slot = static_cast<std::size_t>(i);
      const std::string why = SelectChannel(device, result.channels[slot]);
      if (!why.empty()) {
        // The name read next would be another channel's.
        ok = Unreadable(problem, "auxiliary channel " + std::to_string(result.channels[slot]) +
                                     " could not be selected (" + why + ")");
        break;
      }
      reply = device.Transact(command::ReadChannelName());
      ok = Answered(reply, problem);
      if (ok) {
        result.names[slot] = TrimSpaces(status::TextField(reply.Text()));
      }
    }
  } catch (...) {
    SelectChannelAgain(device, saved, result.setBack);
    throw;
  }
  SelectChannelAgain(device, saved, result.setBack);
  return ok;
}

bool ReadChannelInto(Instrument& device, ChannelInUse& inUse, std::string* problem) {
  std::int32_t& channel = inUse.channel;
  std::string& name = inUse.name;
  Reply reply = Query(device, 3);
  if (!reply.Status().acknowledged || !status::ReadInteger(reply, "channel", channel, problem, true)) {
    return false;
  }
  inUse.channelRead = true;

  reply = device.Transact(command::ReadChannelName());
  if (!Answered(reply, problem)) {
    return false;
  }
  name = TrimSpaces(status::TextField(reply.Text()));
  return true;
}

}  // namespace

Result<SyncSetting> ReadSync(Instrument& device) {
  SyncSetting sync;
  std::string problem;
  const bool ok = ReadSyncInto(device, sync, &problem);
  return Outcome(device, ok, std::move(sync), std::move(problem));
}

Result<ChannelInUse> ReadChannel(Instrument& device) {
  ChannelInUse channel;
  std::string problem;
  const bool ok = ReadChannelInto(device, channel, &problem);
  return Outcome(device, ok, std::move(channel), std::move(problem));
}

Result<AuxiliaryChannels> ReadAuxiliaryChannels(Instrument& device) {
  AuxiliaryChannels channels;
  std::string problem;
  const bool ok = ReadAuxiliaryInto(device, channels, &problem);
  return Outcome(device, ok, std::move(channels), std::move(problem));
}

}  // namespace vorel2
