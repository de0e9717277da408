#pragma once
// UTF-8 in the instrument's texts: where a text may be cut without splitting a
// character, and how any text, well-formed or not, is handed to Python.
//
// A character is well-formed as Python's UTF-8 decoder sees it: no overlong
// form, no surrogate, nothing beyond U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorel2 {

// Length in bytes (1 to 4) of the well-formed character that starts `text`;
// 0 when `text` is empty or starts with a byte that begins none here (a stray
// continuation byte, a byte no character begins with, or a character that is
// malformed or cut short).
std::size_t Utf8CharacterLength(std::string_view text);

// How many bytes at the end of `text` (0 to 3) begin a well-formed character
// whose remaining bytes are missing: what a cut just before the end of that
// character leaves behind.
std::size_t Utf8TornBytes(std::string_view text);

// Length of the longest prefix of `text` of at most `limit` bytes that does
// not end inside a character: a character cut by the limit is left out
// whole. Bytes of malformed text are cut anywhere.
std::size_t Utf8Prefix(std::string_view text, std::size_t limit);

// `text` from byte `offset` on (an empty text at its end when it is shorter),
// the start moved past the rest of a character that begins before `offset`
// and reaches beyond it.
std::string_view Utf8From(std::string_view text, std::size_t offset);

// `text` as Python can hold it: well-formed UTF-8 as it is, each byte that is
// no part of a well-formed character as a four-character escape "\xNN"
// (lower-case hexadecimal), as bytes.decode("utf-8", "backslashreplace")
// gives it. "ER\xff10" becomes the text ER\xff10 with a backslash.
std::string ReadableText(std::string_view text);
// True when every byte of `text` is ASCII (ReadableText gives it unchanged).
bool IsAscii(std::string_view text);

}  // namespace vorel2
