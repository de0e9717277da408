#include "compat/ktvorel2.h"

#include <cstdio>
#include <cstring>

#include "compat/fixed_texts.h"
#include "device/reply_text.h"
#include "device/utf8_text.h"
#include "protocol/reply_limits.h"
#include "protocol/reply_status.h"

namespace vorel2 {

bool ktVorel2::Connect(const char* path) {
  if (path == nullptr) {
    return false;
  }
  if (!core_.OpenLine(path)) {
    std::printf(fixed_text::kOpenFailure, core_.lastFailure.reason.c_str(),
                core_.lastFailure.error);
    std::fflush(stdout);
    return false;
  }
  return core_.ProbeLine();
}

bool ktVorel2::Command(const char* text) {
  if (text == nullptr) {
    return false;
  }
  // An "OK00" whose line did not end (the line went) acknowledges nothing for sure.
  return core_.Transact(std::string(text) + kCR, kCommandReply).Status().Ok();
}

bool ktVorel2::SendRecvCommand(const char* cmd, char* out, std::int32_t outbuflen,
                               std::int32_t timeout) {
  if (out == nullptr) {
    return false;
  }
  Reply reply;
  std::string_view kept;
  const bool ok = SendRecvReply(cmd, outbuflen, timeout, reply, kept);
  if (outbuflen > 0) {
    std::memset(out, 0, static_cast<std::size_t>(outbuflen));
    if (!kept.empty()) {
      std::memcpy(out, kept.data(), kept.size());
    }
  }
  return ok;
}

bool ktVorel2::SendRecvReply(const char* cmd, std::int32_t outbuflen, std::int32_t timeout,
                             Reply& reply, std::string_view& kept) {
  kept = std::string_view();
  // Without room for at least the NUL there is nowhere to put a reply, and a
  // command whose answer cannot be kept is not sent at all.
  if (cmd == nullptr || outbuflen <= 0) {
    return false;
  }
  const std::string command = std::string(cmd) + kCR;
  reply = core_.Transact(command, ReplyLimits{outbuflen, timeout});

  const std::size_t room = static_cast<std::size_t>(outbuflen) - 1;
  const std::string_view received = reply.Text();
  const std::size_t cr = received.find(kCR);
  const std::string_view line = received.substr(0, cr);  // all of it without a CR
  kept = line.substr(0, Utf8Prefix(line, room));
  return ClassifyReply(line, true).answered && cr != std::string_view::npos;
}

bool ktVorel2::QueryDeviceId(char* out, std::size_t outSize, std::string* problem) {
  const Result<std::string> read = ReadIdentifier(core_);
  if (!read) {
    if (problem != nullptr && !read.Message().empty()) {
      *problem = read.Message();
    }
    return false;
  }
  if (out != nullptr && outSize > 0) {
    const std::size_t length = Utf8Prefix(*read, outSize - 1);
    if (length > 0) {
      std::memcpy(out, read->data(), length);
    }
  }
  return true;
}

std::string ktVorel2::GetDeviceIDstr() {
  QueryDeviceId(nullptr, 0);
  return core_.identifier;
}

}  // namespace vorel2
