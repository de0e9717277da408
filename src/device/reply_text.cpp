#include "device/reply_text.h"

namespace vorel2 {

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return text.substr(text.size());
  }
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string_view DataFrom(std::string_view text, std::size_t offset) {
  return text.substr(std::min(offset, text.size()));
}

std::vector<std::string_view> Split(std::string_view text, char delimiter, EmptyPieces empty) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(delimiter, start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    if (empty == EmptyPieces::Keep || end > start) {
      pieces.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return pieces;
}

std::string CutOffMessage(const Reply& reply) {
  constexpr std::size_t kShownBytes = 60;
  return std::string("the reply ended before its CR (") + EndingName(reply.ending) + "): '" +
         EscapeBytes(reply.Text(), kShownBytes) + "'";
}

}  // namespace vorel2
