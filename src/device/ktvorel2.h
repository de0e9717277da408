#pragma once
// The device object: one instrument behind one serial line.

#include <cstdint>
#include <memory>
#include <string>

#include "device/serial_port.h"

namespace vorel2 {

inline constexpr const char* kLibraryVersion = "1.0.0.10";

class ktVorel2 {
 public:
  // The measurement mode last selected or read by the host; -1 when none is
  // known (after construction and after every Connect). The spot measurement
  // chooses its command and parser by it.
  std::int32_t measureMode = -1;
  // Identifier last read with "RPR": at most 29 characters and a NUL.
  char deviceId[30] = {};
  // The line, from the first Connect until DisConnect or destruction.
  std::unique_ptr<SerialPort> port;

  ktVorel2() = default;
  ktVorel2(const ktVorel2&) = delete;
  ktVorel2& operator=(const ktVorel2&) = delete;
  ~ktVorel2() = default;  // the port closes its descriptor and releases the line

  // Opens the device node (a bare name is looked up under /dev/), sets up the
  // line and probes with "TYP"; true when the instrument answered "OK00".
  // A null path returns false and changes nothing. On an open failure the
  // system's reason is printed to standard output.
  bool Connect(const char* path);
  bool DisConnect();
  bool IsOpen() const;

  // Sends `text` and a CR; true when the reply holds "OK00".
  bool Command(const char* text);

  // Sends `cmd` and a CR and leaves the reply line (without its CR, at most
  // `outbuflen` - 1 characters, NUL-filled) in `out`, which holds `outbuflen`
  // bytes. True when a whole line arrived and it holds "OK".
  bool SendRecvCommand(const char* cmd, char* out, std::int32_t outbuflen, std::int32_t timeout);

  // Reads the identifier with "RPR" into `out` (of `outSize` bytes, zero-filled
  // by the caller) and into deviceId.
  bool QueryDeviceId(char* out, std::size_t outSize);

  // The identifier of the last successful query, or "" if there was none.
  std::string GetDeviceIDstr();

  static const char* GetLibVer() { return kLibraryVersion; }

  // The line, or null: what every operation hands to Exchange.
  SerialPort* Port() const { return port.get(); }
};

}  // namespace vorel2
