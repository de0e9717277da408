#pragma once
// Reading reply text: the one trimmer, the one splitter and the data offset
// that every operation uses.

#include <string>
#include <string_view>
#include <vector>

#include "device/transaction.h"

namespace vorel2 {

// `text` without the space characters at both ends (only the space counts).
std::string_view TrimBlanks(std::string_view text);

// `text` from index `offset` on, or an empty text (pointing at the end of
// `text`, never null) when it is shorter.
std::string_view DataFrom(std::string_view text, std::size_t offset);

enum class EmptyPieces { Keep, Drop };

// Splits `text` at every `delimiter`. With EmptyPieces::Keep it splits as
// successive delimited stream reads do: text after the last delimiter is a
// piece, a delimiter at the very end adds no empty piece, two adjacent
// delimiters give an empty piece, and an empty text gives no piece at all.
// With EmptyPieces::Drop only the non-empty pieces are kept.
std::vector<std::string_view> Split(std::string_view text, char delimiter,
                                    EmptyPieces empty = EmptyPieces::Keep);

// The pieces of Split one by one, without a list: piece(view) is called for
// each of them in order.
template <typename Piece>
void ForEachPiece(std::string_view text, char delimiter, EmptyPieces empty, Piece piece) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(delimiter, start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    if (empty == EmptyPieces::Keep || end > start) {
      piece(text.substr(start, end - start));
    }
    start = end + 1;
  }
}

// Why a reply that did not end with its CR (the time-out passed, the line
// went, the wait was ended) cannot be read: "the reply ended before its CR
// (timed out): '<what arrived>'", its bytes escaped.
std::string CutOffMessage(const Reply& reply);

}  // namespace vorel2
