#include "device/utf8_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vorel2 {
namespace {

inline unsigned Byte(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

inline bool IsContinuation(unsigned byte) { return (byte & 0xC0U) == 0x80U; }

// Bytes of the character a byte begins: 1 for ASCII, 2 to 4 for a lead byte,
// 0 for a continuation byte and for C0, C1 and F5 to FF, which begin none.
std::size_t LeadLength(unsigned byte) {
  if (byte < 0x80U) {
    return 1;
  }
  if (byte >= 0xC2U && byte <= 0xDFU) {
    return 2;
  }
  if (byte >= 0xE0U && byte <= 0xEFU) {
    return 3;
  }
  if (byte >= 0xF0U && byte <= 0xF4U) {
    return 4;
  }
  return 0;
}

// Whether the bytes of `text` after its lead byte, as many as there are (at
// most the character's length), may follow that lead: the second byte's range
// depends on the lead (it rules out overlong forms, surrogates and code points
// beyond U+10FFFF), every later one is a continuation byte.
bool FollowsLead(std::string_view text, std::size_t length) {
  const unsigned lead = Byte(text, 0);
  const std::size_t present = std::min(text.size(), length);
  for (std::size_t i = 1; i < present; ++i) {
    const unsigned byte = Byte(text, i);
    unsigned low = 0x80U;
    unsigned high = 0xBFU;
    if (i == 1) {
      if (lead == 0xE0U) {
        low = 0xA0U;
      } else if (lead == 0xEDU) {
        high = 0x9FU;
      } else if (lead == 0xF0U) {
        low = 0x90U;
      } else if (lead == 0xF4U) {
        high = 0x8FU;
      }
    }
    if (byte < low || byte > high) {
      return false;
    }
  }
  return true;
}

// End of the run of ASCII bytes that starts at `i`, looked at a word at a
// time: replies of tens of thousands of samples are plain ASCII.
std::size_t AsciiRunEnd(std::string_view text, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (i + sizeof(std::uint64_t) <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & kHighBits) != 0) {
      break;
    }
    i += sizeof word;
  }
  while (i < text.size() && Byte(text, i) < 0x80U) {
    ++i;
  }
  return i;
}

}  // namespace

std::size_t Utf8CharacterLength(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  const std::size_t length = LeadLength(Byte(text, 0));
  if (length == 0 || text.size() < length || !FollowsLead(text, length)) {
    return 0;
  }
  return length;
}

std::size_t Utf8TornBytes(std::string_view text) {
  const std::size_t reach = std::min<std::size_t>(3, text.size());
  for (std::size_t k = 1; k <= reach; ++k) {
    const std::size_t start = text.size() - k;
    const unsigned byte = Byte(text, start);
    if (IsContinuation(byte)) {
      continue;
    }
    const std::size_t length = LeadLength(byte);
    return length > k && FollowsLead(text.substr(start), length) ? k : 0;
  }
  return 0;
}

std::size_t Utf8Prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) {
    return text.size();
  }
  return limit - Utf8TornBytes(text.substr(0, limit));
}

std::string_view Utf8From(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) {
    return text.substr(text.size());
  }
  const std::size_t reach = std::min<std::size_t>(3, offset);
  for (std::size_t k = 1; k <= reach; ++k) {
    const std::size_t start = offset - k;
    const unsigned byte = Byte(text, start);
    if (IsContinuation(byte)) {
      continue;
    }
    const std::size_t length = Utf8CharacterLength(text.substr(start));
    return text.substr(length > k ? start + length : offset);
  }
  return text.substr(offset);
}

bool IsAscii(std::string_view text) { return AsciiRunEnd(text, 0) == text.size(); }

std::string ReadableText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string readable;
  readable.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t ascii = AsciiRunEnd(text, i);
    readable.append(text, i, ascii - i);
    i = ascii;
    if (i == text.size()) {
      break;
    }
    const std::size_t length = Utf8CharacterLength(text.substr(i));
    if (length > 0) {
      readable.append(text, i, length);
      i += length;
      continue;
    }
    const unsigned byte = Byte(text, i);
    readable += "\\x";
    readable += kHex[byte >> 4];
    readable += kHex[byte & 0xFU];
    ++i;
  }
  return readable;
}

}  // namespace vorel2
