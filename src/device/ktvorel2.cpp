#include "device/ktvorel2.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "device/exchange.h"

namespace vorel2 {
namespace {

// Replaces trailing blanks by NULs, then moves the text left over its leading
// blanks; only the space character counts as a blank.
void TrimInPlace(char* text, std::size_t capacity) {
  std::size_t length = strnlen(text, capacity);
  while (length > 0 && text[length - 1] == ' ') {
    text[--length] = '\0';
  }
  std::size_t lead = 0;
  while (lead < length && text[lead] == ' ') {
    ++lead;
  }
  if (lead > 0) {
    std::memmove(text, text + lead, length - lead);
    std::memset(text + length - lead, 0, lead);
  }
}

}  // namespace

bool ktVorel2::Connect(const char* path) {
  if (path == nullptr) {
    return false;
  }
  measureMode = -1;
  if (!port) {
    port = std::make_unique<SerialPort>();
  }
  port->Close();  // a second Connect replaces the line instead of leaking it

  const std::string devicePath = DevicePath(path);
  if (!port->Open(devicePath)) {
    const int error = errno;
    std::printf("错误信息：%s, %d\n", std::strerror(error), error);
    std::fflush(stdout);
    return false;
  }

  char reply[50] = {};
  static constexpr char kProbe[] = "TYP\r";
  Exchange(port.get(), kProbe, static_cast<std::int32_t>(sizeof kProbe - 1), reply, sizeof reply, 1,
           nullptr, 1);
  if (ReplyHas(reply, "OK00")) {
    return true;
  }
  port->Close();
  return false;
}

bool ktVorel2::DisConnect() {
  port.reset();
  return true;
}

bool ktVorel2::IsOpen() const { return port && port->fd != -1; }

bool ktVorel2::Command(const char* text) {
  if (text == nullptr) {
    return false;
  }
  const std::string command = std::string(text) + kCR;
  char reply[50] = {};
  Exchange(port.get(), command.data(), static_cast<std::int32_t>(command.size()), reply,
           sizeof reply, 5, nullptr, 1);
  return ReplyHas(reply, "OK00");
}

bool ktVorel2::SendRecvCommand(const char* cmd, char* out, std::int32_t outbuflen,
                               std::int32_t timeout) {
  // Without room for at least the NUL there is nowhere to put a reply, and a
  // command whose answer cannot be kept is not sent at all.
  if (cmd == nullptr || out == nullptr || outbuflen <= 0) {
    return false;
  }
  const std::string command = std::string(cmd) + kCR;
  std::vector<char> reply(static_cast<std::size_t>(outbuflen), '\0');
  Exchange(port.get(), command.data(), static_cast<std::int32_t>(command.size()), reply.data(),
           outbuflen, timeout, nullptr, 1);

  const std::size_t room = static_cast<std::size_t>(outbuflen) - 1;
  const std::string_view received(reply.data(), strnlen(reply.data(), room));
  const std::size_t cr = received.find(kCR);
  const std::string_view line = received.substr(0, cr);  // all of it without a CR
  std::memset(out, 0, static_cast<std::size_t>(outbuflen));
  std::memcpy(out, line.data(), std::min(line.size(), room));
  return cr != std::string_view::npos && line.find("OK") != std::string_view::npos;
}

bool ktVorel2::QueryDeviceId(char* out, std::size_t outSize) {
  char reply[50] = {};
  static constexpr char kQuery[] = "RPR\r";
  Exchange(port.get(), kQuery, static_cast<std::int32_t>(sizeof kQuery - 1), reply, sizeof reply, 1,
           nullptr, 1);
  if (!ReplyHas(reply, "OK00")) {
    return false;
  }
  TrimInPlace(reply, sizeof reply);

  // "OK00," then the identifier up to the CR; a reply cut off by the time-out
  // before its CR gives the rest of what arrived.
  constexpr std::size_t kIdentifierOffset = 5;
  const std::string_view trimmed(reply, strnlen(reply, sizeof reply));
  std::string_view identifier =
      trimmed.size() > kIdentifierOffset ? trimmed.substr(kIdentifierOffset) : std::string_view();
  identifier = identifier.substr(0, identifier.find(kCR));

  std::memset(deviceId, 0, sizeof deviceId);
  if (out != nullptr && outSize > 0) {
    std::memcpy(out, identifier.data(), std::min(identifier.size(), outSize - 1));
  }
  // A longer identifier is kept whole in the caller's buffer and cut to fit here.
  std::memcpy(deviceId, identifier.data(), std::min(identifier.size(), sizeof deviceId - 1));
  return true;
}

std::string ktVorel2::GetDeviceIDstr() {
  char scratch[50] = {};
  QueryDeviceId(scratch, sizeof scratch);
  return std::string(deviceId, strnlen(deviceId, sizeof deviceId));
}

}  // namespace vorel2
