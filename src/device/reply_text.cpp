/*
 * Cuts reply text into pieces that are views into the caller's storage, so they must not outlive
 * the reply; only the cut-off message builds its own string.
 */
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
  // substr throws std::out_of_range for a start beyond the size, so the offset is clamped first.
  return text.substr(std::min(offset, text.size()));
}

std::vector<std::string_view> Split(std::string_view text, char delimiter, EmptyPieces empty) {
  std::vector<std::string_view> pieces;
  ForEachPiece(text, delimiter, empty, [&pieces](std::string_view piece) { pieces.push_back(piece); });
  return pieces;
}

std::string CutOffMessage(const Reply& reply) {
  constexpr std::size_t kShownBytes = 60;
  // The limit counts reply bytes before escaping: 60 control bytes can show as 240 characters,
  // plus "..." when more follow.
  return std::string("the reply ended before its CR (") + EndingName(reply.ending) + "): '" +
         EscapeBytes(reply.Text(), kShownBytes) + "'";
}

}  // namespace vorel2
