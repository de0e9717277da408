#pragma once
// One open serial line to the instrument.

#include <string>

#include "device/fd_link.h"
#include "device/line.h"

namespace vorel2 {


struct SerialPort : FdLink {
  SerialPort() = default;
  ~SerialPort() override;

  // Opens `path` with the line settings of the instrument (115200 baud, 8N1,
  // no flow control, fully raw) and takes the line for this program alone.
  // On failure returns false with errno describing the cause; fd stays -1.
  bool Open(const std::string& path);

  // Releases the line (exclusive use, lock) and closes it. Safe when closed.
  void Close() override;

  // Drops what the line has received and nobody read yet.
  void DiscardInput() override;

  std::string Name() const override { return path_; }

 private:
  std::string path_;
};

// The device node for a user's port name: an absolute path or a path holding
// "/dev/" is used as it stands, a bare name ("ttyUSB0", "pts/3") is looked up
// under /dev/.
std::string DevicePath(const std::string& name);

}  // namespace vorel2
