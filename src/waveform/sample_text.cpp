#include "waveform/sample_text.h"

#include <algorithm>
#include <optional>

#include "device/numtext.h"
#include "waveform/helper_thread.h"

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

namespace {

// The commas of a text. Counted in runs of 255 bytes into a one-byte count,
// which the compiler turns into wide compares: a long reply's commas cost a
// few hundredths of a millisecond.
std::size_t CountCommas(std::string_view data) {
  constexpr std::size_t kRun = 255;
  std::size_t commas = 0;
  std::size_t i = 0;
  for (; i + kRun <= data.size(); i += kRun) {
    unsigned char inRun = 0;
    for (std::size_t j = 0; j < kRun; ++j) {
      inRun = static_cast<unsigned char>(inRun + (data[i + j] == ',' ? 1 : 0));
    }
    commas += inRun;
  }
  for (; i < data.size(); ++i) {
    commas += data[i] == ',' ? 1U : 0U;
  }
  return commas;
}

}  // namespace

std::size_t CountSampleTokens(std::string_view data) {
  return CountCommas(data) + (data.empty() || data.back() == ',' ? 0U : 1U);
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

namespace {

// One sample's piece, the long way: nothing, with why in `problem` (the
// sample numbered `index` + 1 among all), when it is not a number fitting a
// float.
std::optional<numtext::DoubleAndFloat> ReadPiece(std::string_view token, std::size_t index,
                                                 std::string& problem) {
  auto both = numtext::ParseFiniteDoubleAndFloat(token);
  if (!both) {
    problem = numtext::FieldProblem("sample " + std::to_string(index + 1), token);
  }
  return both;
}

// Reads the pieces of `data` into values and precise, which have room for
// them all; `first` is the number of the first among all samples. The count
// of samples read: all of them, or those before the first piece that is not
// a number fitting a float (why in `problem`).
std::size_t ReadSamples(std::string_view data, float* values, double* precise, std::size_t first,
                        std::string& problem) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < data.size()) {
    // A piece that is a short decimal up to its comma (or the end) is read as
    // it is met, without cutting it off first; a full stop that ends it
    // changes nothing there ("12." reads as the "12" it is cut to).
    numtext::DoubleAndFloat number{};
    const std::size_t read = numtext::ReadShortDecimal(data.substr(start), number);
    if (read > 0 && (start + read == data.size() || data[start + read] == ',')) {
      start += read + 1;
    } else {
      const auto both = ReadPiece(SampleTokenAt(data, start, start), first + count, problem);
      if (!both) {
        return count;
      }
      number = *both;
    }
    values[count] = number.value;
    precise[count] = number.precise;
    ++count;
  }
  return count;
}

}  // namespace

bool AppendSample(std::string_view token, LvSamples& samples, std::string& problem) {
  const auto both = ReadPiece(token, samples.values.size(), problem);
  if (!both) {
    return false;
  }
  samples.values.push_back(both->value);
  samples.precise.push_back(both->precise);
  return true;
}

bool AppendSamples(std::string_view data, LvSamples& samples, std::string& problem,
                   const std::function<void()>& meanwhile) {
  const std::size_t base = samples.values.size();
  const std::size_t count = CountSampleTokens(data);
  samples.values.resize(base + count);
  samples.precise.resize(base + count);
  float* const values = samples.values.data() + base;
  double* const precise = samples.precise.data() + base;

  // A long text is read in two parts at once, cut at a comma near its middle:
  // the part before keeps that comma, so that it holds exactly the pieces
  // before the cut.
  std::size_t cut = data.size();
  if (count >= kHelperWorthSamples) {
    cut = std::min(data.find(',', data.size() / 2), data.size());
  }
  const std::string_view before = data.substr(0, std::min(cut + 1, data.size()));
  const std::string_view after = data.substr(before.size());
  const std::size_t firstAfter = CountSampleTokens(before);
  std::string problemAfter;
  std::size_t readAfter = 0;
  std::size_t readBefore = 0;
  {
    HelperJob second(
        [&] {
          readAfter = ReadSamples(after, values + firstAfter, precise + firstAfter,
                                  base + firstAfter, problemAfter);
        },
        !after.empty());
    if (meanwhile) {
      meanwhile();
    }
    readBefore = ReadSamples(before, values, precise, base, problem);
    second.Wait();
  }
  // As if read one by one: the first piece that is no number ends the samples.
  std::size_t kept = readBefore;
  if (readBefore == firstAfter) {
    kept = firstAfter + readAfter;
    problem = readAfter < count - firstAfter ? std::move(problemAfter) : problem;
  }
  samples.values.resize(base + kept);
  samples.precise.resize(base + kept);
  return kept == count;
}

}  // namespace vorel2
