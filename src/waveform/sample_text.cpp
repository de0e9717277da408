#include "waveform/sample_text.h"

#include <algorithm>

namespace vorel2 {

std::size_t CountSampleTokens(std::string_view data) {
  const auto commas = static_cast<std::size_t>(std::count(data.begin(), data.end(), ','));
  return commas + (data.empty() || data.back() == ',' ? 0U : 1U);
}

void AppendSampleTokens(std::string_view data, std::vector<std::string>& tokens) {
  // Room for the new tokens behind those already held; chunk after chunk it
  // still grows geometrically, as push_back would grow it.
  const std::size_t needed = tokens.size() + CountSampleTokens(data);
  if (needed > tokens.capacity()) {
    tokens.reserve(std::max(needed, 2 * tokens.capacity()));
  }
  ForEachSampleToken(data, [&tokens](std::string_view token) {
    tokens.emplace_back(token);
    return true;
  });
}

}  // namespace vorel2
