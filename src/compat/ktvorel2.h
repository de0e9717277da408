#pragma once
// ktVorel2, the device class of the compatible face: a thin adapter around
// the core's Instrument, which it holds, with the behaviour its callers rely
// on (the open failure printed, the version text, the commands with their
// answers in the caller's text buffers). Nothing of the instrument's state is
// reachable through it but by Core().

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/instrument.h"

namespace vorel2 {

class ktVorel2 {
 public:
  ktVorel2() = default;
  ktVorel2(const ktVorel2&) = delete;
  ktVorel2& operator=(const ktVorel2&) = delete;

  // The instrument this face drives: what the face's operations on records
  // (spot_measure.h, settings.h, the captures) and the bindings run on.
  Instrument& Core() { return core_; }
  const Instrument& Core() const { return core_; }

  // Instrument::Connect, and on an open failure the system's reason printed
  // to standard output (as well as left in the core's `lastFailure`).
  bool Connect(const char* path);

  // Instrument::Disconnect.
  bool DisConnect() { return core_.Disconnect(); }

  // Instrument::IsOpen.
  bool IsOpen() const { return core_.IsOpen(); }

  // Sends `text` and a CR; true when the reply holds "OK00".
  bool Command(const char* text);

  // Sends `cmd` and a CR and leaves the reply line (without its CR, at most
  // `outbuflen` - 1 characters, NUL-filled) in `out`, which holds `outbuflen`
  // bytes. True when a whole line arrived and it holds "OK".
  bool SendRecvCommand(const char* cmd, char* out, std::int32_t outbuflen, std::int32_t timeout);
  // The same without the buffer: `kept` is the text SendRecvCommand leaves
  // in it, a view into `reply`.
  bool SendRecvReply(const char* cmd, std::int32_t outbuflen, std::int32_t timeout, Reply& reply,
                     std::string_view& kept);

  // Reads the identifier (ReadIdentifier) into `out` (of `outSize` bytes,
  // zero-filled by the caller, which gets at most `outSize` - 1 of it, cut at
  // a character boundary). False when it failed, with the failure's message
  // in `problem` when given.
  bool QueryDeviceId(char* out, std::size_t outSize, std::string* problem = nullptr);

  // The identifier of the last successful query, or "" if there was none.
  std::string GetDeviceIDstr();

  static const char* GetLibVer() { return kLibraryVersion; }

 private:
  Instrument core_;
};

}  // namespace vorel2
