#include "config/queries.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "device/exchange.h"
#include "device/numtext.h"

namespace vorel2 {
namespace {

// Every status query: reply capacity 100, time-out 5 s, one line.
constexpr std::int32_t kQueryCapacity = 100;
constexpr std::int32_t kQueryTimeout = 5;

void Query(ktVorel2& device, std::string_view command, char (&reply)[kQueryCapacity]) {
  std::memset(reply, 0, sizeof reply);
  Exchange(device.Port(), command.data(), static_cast<std::int32_t>(command.size()), reply,
           kQueryCapacity, kQueryTimeout, nullptr, 1);
}

bool Acknowledged(std::string_view text) { return text.find("OK00") != std::string_view::npos; }

// Channel selection while the names are read: its reply is not examined.
void SelectChannel(ktVorel2& device, std::int32_t channel) {
  const std::string command = "MCH," + std::to_string(channel) + kCR;
  char reply[50] = {};
  Exchange(device.Port(), command.data(), static_cast<std::int32_t>(command.size()), reply,
           sizeof reply, kQueryTimeout, nullptr, 1);
}

// An integer status item read without trimming (items 0 and 7).
bool QueryPlainInteger(ktVorel2& device, std::string_view command, std::int32_t& value) {
  char reply[kQueryCapacity];
  Query(device, command, reply);
  const std::string_view text = status::ReplyText(reply, sizeof reply);
  if (!Acknowledged(text)) {
    return false;
  }
  value = numtext::Stoi(status::Field(text));
  return true;
}

// Pieces of `text` between commas, as the instrument lists its numbers.
std::vector<std::string_view> CommaPieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(',', start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return pieces;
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

std::string_view ReplyText(const char* reply, std::size_t capacity) {
  return std::string_view(reply, strnlen(reply, capacity));
}

std::string_view Field(std::string_view reply) {
  if (reply.size() <= kDataOffset) {
    return {};
  }
  const std::string_view data = reply.substr(kDataOffset);
  return data.substr(0, data.find(kCR));
}

std::string_view Parameter(std::string_view reply) {
  if (reply.size() <= kDataOffset) {
    return {};
  }
  const std::string_view data = reply.substr(kDataOffset);
  const std::size_t cr = data.find(kCR);
  if (cr == std::string_view::npos) {
    return data;
  }
  // The two characters before the CR are no part of the parameter.
  return cr >= 2 ? data.substr(0, cr - 2) : std::string_view();
}

}  // namespace status

std::string TrimSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return {};
  }
  const std::size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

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
  char reply[kQueryCapacity];
  Query(device, "STR,1\r", reply);
  std::string_view text = status::ReplyText(reply, sizeof reply);
  if (!Acknowledged(text)) {
    return false;
  }
  mode = numtext::Stoi(status::Field(TrimSpaces(text)));
  if (mode != 4 && mode != 5) {
    return true;
  }
  Query(device, mode == 5 ? "STR,17\r" : "STR,28\r", reply);
  text = status::ReplyText(reply, sizeof reply);
  if (!Acknowledged(text)) {
    return false;
  }
  para = std::string(status::Parameter(TrimSpaces(text)));
  return true;
}

bool GetCurrentAuxiliaryChannels(ktVorel2& device, AuxiliaryChannels& result) {
  result = AuxiliaryChannels{};
  char reply[kQueryCapacity];
  Query(device, "STR,43\r", reply);
  std::string_view text = status::ReplyText(reply, sizeof reply);
  if (!Acknowledged(text)) {
    return false;
  }
  // "OK00,<n>,<channel>,...": the last piece keeps the CR, which ends its number.
  const std::string listed = TrimSpaces(text);
  const std::string_view data =
      listed.size() > status::kDataOffset ? std::string_view(listed).substr(status::kDataOffset)
                                          : std::string_view();
  const std::vector<std::string_view> pieces = CommaPieces(data);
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

  Query(device, "STR,45\r", reply);
  text = status::ReplyText(reply, sizeof reply);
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
    Query(device, "CMR,11\r", reply);
    text = status::ReplyText(reply, sizeof reply);
    if (!Acknowledged(text)) {
      return false;  // the instrument stays on this channel
    }
    result.names[slot] = TrimSpaces(status::Field(text));
  }
  SelectChannel(device, saved);
  return true;
}

bool GetCurrentChannel(ktVorel2& device, std::int32_t& channel, char (&name)[128]) {
  char reply[kQueryCapacity];
  Query(device, "STR,3\r", reply);
  std::string_view text = status::ReplyText(reply, sizeof reply);
  if (text.find("OK00") == std::string_view::npos) {
    return false;
  }
  channel = numtext::Stoi(status::Field(TrimSpaces(text)));

  Query(device, "CMR,11\r", reply);
  text = status::ReplyText(reply, sizeof reply);
  if (text.find("OK00") == std::string_view::npos) {
    return false;
  }
  const std::string trimmed = TrimSpaces(status::Field(text));
  std::memset(name, 0, sizeof name);
  std::memcpy(name, trimmed.data(), std::min(trimmed.size(), sizeof name - 1));
  return true;
}

}  // namespace vorel2
