#include "waveform/sample_text.h"

#include <algorithm>

namespace vorel2 {
namespace {

// Calls piece(text) for each sample token of the data text, as AppendSampleTokens
// describes them, without collecting the pieces first.
template <typename Piece>
void ForEachSampleToken(std::string_view data, Piece piece) {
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
    piece(token);
    start = end + 1;
  }
}

// Makes room for the tokens of the data text (one per comma, and one for text
// after the last comma) behind those already held. Chunk after chunk the room
// still grows geometrically, as push_back would grow it.
template <typename Token>
void ReserveForTokens(std::string_view data, std::vector<Token>& tokens) {
  std::size_t count = 0;
  for (const char c : data) {
    count += c == ',' ? 1U : 0U;
  }
  count += data.empty() || data.back() == ',' ? 0U : 1U;
  const std::size_t needed = tokens.size() + count;
  if (needed > tokens.capacity()) {
    tokens.reserve(std::max(needed, 2 * tokens.capacity()));
  }
}

}  // namespace

void AppendSampleTokens(std::string_view data, std::vector<std::string>& tokens) {
  ReserveForTokens(data, tokens);
  ForEachSampleToken(data, [&tokens](std::string_view token) { tokens.emplace_back(token); });
}

void AppendSampleTokenViews(std::string_view data, std::vector<std::string_view>& tokens) {
  ReserveForTokens(data, tokens);
  ForEachSampleToken(data, [&tokens](std::string_view token) { tokens.push_back(token); });
}

}  // namespace vorel2
