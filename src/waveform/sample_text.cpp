#include "waveform/sample_text.h"

namespace vorel2 {

std::vector<std::string_view> SplitStreamFields(std::string_view text, char delimiter) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(delimiter, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

void AppendSampleTokens(std::string_view data, std::vector<std::string>& tokens) {
  for (std::string_view piece : SplitStreamFields(data, ',')) {
    if (!piece.empty() && piece.back() == '.') {
      piece.remove_suffix(1);
    }
    tokens.emplace_back(piece);
  }
}

std::vector<std::string_view> SplitNonEmpty(std::string_view text, char delimiter) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(delimiter, start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    if (end > start) {
      pieces.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return pieces;
}

std::string_view DataText(std::string_view line, std::size_t offset) {
  return offset < line.size() ? line.substr(offset) : std::string_view();
}

}  // namespace vorel2
