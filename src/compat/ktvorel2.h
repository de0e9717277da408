#pragma once
// ktVorel2, the device class of the compatible face: an Instrument with the
// behaviour its callers rely on (the open failure printed, the version text).

#include "device/instrument.h"

namespace vorel2 {

class ktVorel2 : public Instrument {
 public:
  // While the line is in step its calls send their own commands and nothing
  // else: an answer that repeats the one before it is taken as it comes.
  ktVorel2() { control.confirmRepeats = false; }

  // Instrument::Connect, and on an open failure the system's reason printed
  // to standard output (as well as left in `lastFailure`).
  bool Connect(const char* path);

  static const char* GetLibVer() { return kLibraryVersion; }
};

}  // namespace vorel2
