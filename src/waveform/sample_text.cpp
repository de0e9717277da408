#include "waveform/sample_text.h"

#include <algorithm>

#include "device/numtext.h"

namespace vorel2 {

std::string_view SampleTokenAt(std::string_view data, std::size_t start, std::size_t& next) {
  const std::size_t end = std::min(data.find(',', start), data.size());
  std::string_view token = data.substr(start, end - start);
  if (!token.empty() && token.back() == '.') {
    token.remove_suffix(1);
  }
  next = end + 1;
  return token;
}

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

bool AppendSample(std::string_view token, LvSamples& samples, std::string& problem) {
  const auto both = numtext::ParseFiniteDoubleAndFloat(token);
  if (!both) {
    problem = numtext::FieldProblem("sample " + std::to_string(samples.values.size() + 1), token);
    return false;
  }
  samples.values.push_back(both->value);
  samples.precise.push_back(both->precise);
  return true;
}

bool AppendSamples(std::string_view data, LvSamples& samples, std::string& problem) {
  const std::size_t needed = samples.values.size() + CountSampleTokens(data);
  samples.values.reserve(needed);
  samples.precise.reserve(needed);
  std::size_t start = 0;
  while (start < data.size()) {
    // A piece that is a short decimal up to its comma (or the end) is read as
    // it is met, without cutting it off first; a full stop that ends it
    // changes nothing there ("12." reads as the "12" it is cut to).
    numtext::DoubleAndFloat number{};
    const std::size_t read = numtext::ReadShortDecimal(data.substr(start), number);
    if (read > 0 && (start + read == data.size() || data[start + read] == ',')) {
      samples.values.push_back(number.value);
      samples.precise.push_back(number.precise);
      start += read + 1;
      continue;
    }
    if (!AppendSample(SampleTokenAt(data, start, start), samples, problem)) {
      return false;
    }
  }
  return true;
}

}  // namespace vorel2
