#include "config/queries.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "config/configuration.h"
#include "device/reply_text.h"
#include "device/numtext.h"
#include "device/text_buffer.h"
#include "device/utf8_text.h"

namespace vorel2 {
namespace {

// The reply text of a status query, up to its first NUL.
std::string Query(ktVorel2& device, std::string_view command) {
  return std::string(device.Transact(command, kStatusReply).Text());
}

bool Acknowledged(std::string_view text) { return text.find("OK00") != std::string_view::npos; }

// Channel selection while the names are read: its reply is not examined.
void SelectChannel(ktVorel2& device, std::int32_t channel) {
  device.Transact("MCH," + std::to_string(channel) + kCR, kSettingReply);
}

// An integer status item read without trimming (items 0 and 7).
bool QueryPlainInteger(ktVorel2& device, std::string_view command, std::int32_t& value) {
  const std::string text = Query(device, command);
  if (!Acknowledged(text)) {
    return false;
  }
  value = numtext::Stoi(status::Field(text));
  return true;
}

bool ReadListedInteger(std::string_view piece, std::int32_t& value) {
  try {
    value = numtext::Stoi(piece);
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  } catch (const std::out_of_range&) {
    return false;
  }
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

}  // namespace status

std::string TrimSpaces(std::string_view text) { return std::string(TrimBlanks(text)); }

bool GetMeasureMode(ktVorel2& device, std::int32_t& mode) {
  if (!QueryPlainInteger(device, "STR,0\r", mode)) {
    return false;
  }
  device.measureMode = mode;
  return true;
}

bool GetSpeedMode(ktVorel2& device, std::int32_t& mode) {
  return QueryPlainInteger(device, "STR,7\r", mode);
}

bool GetSyncMode(ktVorel2& device, std::int32_t& mode, std::string& para) {
  std::string text = Query(device, "STR,1\r");
  if (!Acknowledged(text)) {
    return false;
  }
  mode = numtext::Stoi(status::Field(TrimSpaces(text)));
  if (mode != 4 && mode != 5) {
    return true;
  }
  text = Query(device, mode == 5 ? "STR,17\r" : "STR,28\r");
  if (!Acknowledged(text)) {
    return false;
  }
  para = std::string(status::Parameter(TrimSpaces(text)));
  return true;
}

bool GetCurrentAuxiliaryChannels(ktVorel2& device, AuxiliaryChannels& result) {
  result = AuxiliaryChannels{};
  std::string text = Query(device, "STR,43\r");
  if (!Acknowledged(text)) {
    return false;
  }
  // "OK00,<n>,<channel>,...": the last piece keeps the CR, which ends its number.
  const std::string listed = TrimSpaces(text);
  const std::string_view data =
      listed.size() > status::kDataOffset ? std::string_view(listed).substr(status::kDataOffset)
                                          : std::string_view();
  const std::vector<std::string_view> pieces = Split(data, ',');
  std::int32_t count = 0;
  if (pieces.empty() || !ReadListedInteger(pieces[0], count)) {
    return false;
  }
  if (count > static_cast<std::int32_t>(kMaxAuxiliaryChannels)) {
    return false;  // more than the lists can hold: nothing is kept
  }
  result.count = count;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::size_t piece = static_cast<std::size_t>(i) + 1;
    if (piece >= pieces.size() || !ReadListedInteger(pieces[piece], result.channels[piece - 1])) {
      return false;
    }
  }

  text = Query(device, "STR,45\r");
  if (!Acknowledged(text)) {
    return false;
  }
  result.enabled[0] = numtext::Stoi(status::Field(TrimSpaces(text)));

  std::int32_t saved = -1;
  char savedName[128] = {};
  GetCurrentChannel(device, saved, savedName);
  if (saved == -1) {
    return false;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    const std::size_t slot = static_cast<std::size_t>(i);
    SelectChannel(device, result.channels[slot]);
    text = Query(device, "CMR,11\r");
    if (!Acknowledged(text)) {
      return false;  // the instrument stays on this channel
    }
    result.names[slot] = TrimSpaces(status::TextField(text));
  }
  SelectChannel(device, saved);
  return true;
}

bool GetCurrentChannel(ktVorel2& device, std::int32_t& channel, char (&name)[128]) {
  std::string text = Query(device, "STR,3\r");
  if (text.find("OK00") == std::string_view::npos) {
    return false;
  }
  channel = numtext::Stoi(status::Field(TrimSpaces(text)));

  text = Query(device, "CMR,11\r");
  if (text.find("OK00") == std::string_view::npos) {
    return false;
  }
  SetText(name, TrimSpaces(status::TextField(text)));
  return true;
}

}  // namespace vorel2
