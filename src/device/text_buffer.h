#pragma once
// Fixed, NUL-terminated text buffers of the result records.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace vorel2 {

// Length of the longest prefix of `text` that fits `limit` bytes without
// splitting a UTF-8 character: a cut never leaves a lead byte without its
// continuation bytes, so the buffer always reads back as valid text when the
// text was valid before.
inline std::size_t Utf8Prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) {
    return text.size();
  }
  std::size_t cut = limit;
  // Step back over continuation bytes (10xxxxxx) to the start of the character
  // that the cut falls into; the character is dropped unless it ends exactly at
  // the cut, which is the case when the cut is already at a character start.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) {
    --cut;
  }
  return cut;
}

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
  std::memcpy(buffer, text.data(), length);
}

// The text of a buffer up to its first NUL (never beyond its end).
template <std::size_t N>
std::string_view GetText(const char (&buffer)[N]) {
  return std::string_view(buffer, strnlen(buffer, N));
}

}  // namespace vorel2
