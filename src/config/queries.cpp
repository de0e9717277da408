#include "config/queries.h"

#include <cstring>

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
  char reply[kQueryCapacity];
  Query(device, "STR,0\r", reply);
  const std::string_view text = status::ReplyText(reply, sizeof reply);
  if (text.find("OK00") == std::string_view::npos) {
    return false;
  }
  mode = numtext::Stoi(status::Field(text));
  device.measureMode = mode;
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
