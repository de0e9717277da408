#include "waveform/sample_text.h"

namespace vorel2 {

void AppendSampleTokens(std::string_view data, std::vector<std::string>& tokens) {
  for (std::string_view piece : Split(data, ',')) {
    if (!piece.empty() && piece.back() == '.') {
      piece.remove_suffix(1);
    }
    tokens.emplace_back(piece);
  }
}

}  // namespace vorel2
