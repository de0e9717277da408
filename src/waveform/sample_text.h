#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "device/reply_text.h"

namespace vorel2 {

// Splits the data text of a sample reply at its commas and appends the pieces
// to tokens, in order. A piece that ends in a full stop loses that one
// character ("2.5." gives "2.5"). Text after the last comma is a piece, a
// comma at the very end adds no empty piece, two adjacent commas add an empty
// one, and an empty text adds nothing.
void AppendSampleTokens(std::string_view data, std::vector<std::string>& tokens);

// The same pieces as AppendSampleTokens, one by one as views into `data`:
// piece(token) is called for each in order until it returns false. True when
// every piece was taken.
template <typename Piece>
bool ForEachSampleToken(std::string_view data, Piece piece) {
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find(',', start);
    if (end == std::string_view::npos) {
      end = data.size();
    }
    std::string_view token = data.substr(start, end - start);
    if (!token.empty() && token.back() == '.') {
      token.remove_suffix(1);
    }
    if (!piece(token)) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// The number of pieces of the data text: one per comma, and one for text
// after the last comma.
std::size_t CountSampleTokens(std::string_view data);

}  // namespace vorel2
