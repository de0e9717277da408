#pragma once

#include <cstddef>
#include <functional>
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

// The piece of the data text that starts at `start` (before the end of the
// text), as AppendSampleTokens cuts it; `next` becomes the start of the piece
// after it (the size of the text or beyond when there is none).
std::string_view SampleTokenAt(std::string_view data, std::size_t start, std::size_t& next);

// The same pieces as AppendSampleTokens, one by one as views into `data`:
// piece(token) is called for each in order until it returns false. True when
// every piece was taken.
template <typename Piece>
bool ForEachSampleToken(std::string_view data, Piece piece) {
  std::size_t start = 0;
  while (start < data.size()) {
    if (!piece(SampleTokenAt(data, start, start))) {
      return false;
    }
  }
  return true;
}

// The number of pieces of the data text: one per comma, and one for text
// after the last comma.
std::size_t CountSampleTokens(std::string_view data);

// Luminance samples read once: as floats for the record and the weighting,
// as doubles for the flicker spectrum.
struct LvSamples {
  std::vector<float> values;
  std::vector<double> precise;
};

// Appends one sample, read from its piece as numtext::ParseFiniteDoubleAndFloat
// reads it. False, with why in `problem`, when it is not a number fitting a
// float, numbered among all the samples held ("sample 17 is not a number:
// 'x'").
bool AppendSample(std::string_view token, LvSamples& samples, std::string& problem);

// Appends the samples of a data text: its pieces (as AppendSampleTokens cuts
// them), each read as AppendSample reads it. The first that is not a number
// fitting a float stops it (false); the samples before it stay appended.
// A long text is read in two parts at once, the second on the helper thread;
// `meanwhile`, when given, runs on the caller's thread before it reads its part
// (such as an exchange that mostly waits for the instrument).
bool AppendSamples(std::string_view data, LvSamples& samples, std::string& problem,
                   const std::function<void()>& meanwhile = {});

}  // namespace vorel2
