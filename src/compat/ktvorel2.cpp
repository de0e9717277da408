/*
 * Opens the line and probes it only once it is open; a null path returns false before either step.
 */
#include "compat/ktvorel2.h"

#include <cstdio>

#include "compat/fixed_texts.h"

namespace vorel2 {

bool ktVorel2::Connect(const char* path) {
  if (path == nullptr) {
    return false;
  }
  if (!OpenLine(path)) {
    std::printf(fixed_text::kOpenFailure, lastFailure.reason.c_str(), lastFailure.error);
    std::fflush(stdout);
    return false;
  }
  return ProbeLine();
}

}  // namespace vorel2
