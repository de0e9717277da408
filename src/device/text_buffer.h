#pragma once
// Fixed, NUL-terminated text buffers of the result records.

#include <cstddef>
#include <cstring>
#include <string_view>

#include "device/utf8_text.h"

namespace vorel2 {

// Copies `text` into `buffer` (up to a NUL inside it, at most N - 1 bytes, cut
// at a character boundary) and zero-fills the rest, the last byte included.
template <std::size_t N>
void SetText(char (&buffer)[N], std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    text = text.substr(0, nul);
  }
  const std::size_t length = Utf8Prefix(text, N - 1);
  std::memset(buffer, 0, N);
  if (length > 0) {  // an empty view may carry no storage at all
    std::memcpy(buffer, text.data(), length);
  }
}

// The text of a buffer up to its first NUL (never beyond its end).
template <std::size_t N>
std::string_view GetText(const char (&buffer)[N]) {
  return std::string_view(buffer, strnlen(buffer, N));
}

}  // namespace vorel2
