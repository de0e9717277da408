/*
 * Checks how the text of a capture is cut at commas and turned into samples. The splitting tests
 * run one table of cases through both AppendSampleTokens and ForEachSampleToken, which must agree.
 * The number tests use the slow way, splitting first and then parsing each token, as the reference
 * for AppendSamples, comparing values bit for bit and problem texts word for word. Texts long
 * enough to be read in two parts get cases of their own around the cut. The last tests cover the
 * general helpers Split and DataFrom.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "device/numtext.h"
#include "waveform/helper_thread.h"
#include "waveform/sample_text.h"

namespace vorel2 {
namespace {

// One text and the tokens it must give; the copying and the viewing splitter are both held to the
// same list.
struct TokenCase {
  std::string data;
  std::vector<std::string> tokens;
};

class SampleTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(SampleTokens, Split) {
  std::vector<std::string> tokens;
  AppendSampleTokens(GetParam().data, tokens);
  EXPECT_EQ(tokens, GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SampleTokens,
    ::testing::Values(TokenCase{"1.5,2.5.,3", {"1.5", "2.5", "3"}},
                      TokenCase{"12.5,13.,14", {"12.5", "13", "14"}},
                      TokenCase{"1,2,", {"1", "2"}},             // no piece after a final comma
                      TokenCase{"1,,2", {"1", "", "2"}},         // adjacent commas
                      TokenCase{",", {""}},
                      TokenCase{"", {}},
                      TokenCase{".", {""}},                      // only a full stop
                      TokenCase{"4..", {"4."}},                  // one full stop removed
                      TokenCase{" 7 ,8", {" 7 ", "8"}}));

// The views of the data, one by one, and their number known beforehand.
std::vector<std::string_view> Views(std::string_view data) {
  // The callback returns true to go on, so the walk must reach the end and report true itself.
  std::vector<std::string_view> views;
  EXPECT_TRUE(ForEachSampleToken(data, [&views](std::string_view view) {
    views.push_back(view);
    return true;
  }));
  return views;
}

TEST_P(SampleTokens, SplitIntoViewsOfTheData) {
  const std::string& data = GetParam().data;
  const std::vector<std::string_view> views = Views(data);
  EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), GetParam().tokens);
  // The count has to match exactly, empty pieces included: "1,,2" counts 3 and "1,2," counts 2.
  EXPECT_EQ(CountSampleTokens(data), views.size());
  for (const std::string_view view : views) {
    // Each view must point into the caller's text and not into a temporary, so it lives only as
    // long as that text.
    EXPECT_TRUE(view.data() >= data.data() &&
                view.data() + view.size() <= data.data() + data.size());
  }
}

TEST(SampleTokens, StopWhenAPieceIsRefused) {
  std::vector<std::string_view> taken;
  EXPECT_FALSE(ForEachSampleToken("1,2,x,4", [&taken](std::string_view view) {
    taken.push_back(view);
    // The refused piece has already been handed over, so "x" is in the list while "4" is never
    // seen.
    return view != "x";
  }));
  EXPECT_EQ(taken, (std::vector<std::string_view>{"1", "2", "x"}));
}

// Many chunks, as a long chunked capture brings them: every token in order.
TEST(SampleTokens, ManyChunksKeepEveryTokenInOrder) {
  std::vector<std::string> chunks;
  std::vector<std::string> expected;
  for (int chunk = 0; chunk < 300; ++chunk) {
    std::string data;
    // Chunks hold one to seven tokens and end with a comma, which must not add an empty token
    // between chunks.
    for (int i = 0; i < 1 + chunk % 7; ++i) {
      const std::string token = std::to_string(chunk) + "." + std::to_string(i);
      // The first, fourth and seventh token of a chunk get an extra full stop: "8.0.," must still
      // give "8.0".
      data += token + (i % 3 == 0 ? ".," : ",");
      expected.push_back(token);
    }
    chunks.push_back(data);
  }
  std::vector<std::string> tokens;
  std::vector<std::string> views;
  for (const auto& data : chunks) {
    AppendSampleTokens(data, tokens);
    for (const std::string_view view : Views(data)) {
      views.emplace_back(view);
    }
  }
  EXPECT_EQ(tokens, expected);
  EXPECT_EQ(views, expected);
}

TEST(SampleTokens, AppendsBehindEarlierChunks) {
  std::vector<std::string> tokens;
  AppendSampleTokens("1,2", tokens);
  AppendSampleTokens("3", tokens);
  EXPECT_EQ(tokens, (std::vector<std::string>{"1", "2", "3"}));
}

// What AppendSamples must give: the pieces of AppendSampleTokens, each read
// by ParseFiniteDoubleAndFloat, up to the first that is no number.
struct Read {
  std::vector<float> values;
  std::vector<double> precise;
  std::string problem;
};

// The reference reader. It stops at the first bad token and keeps the samples before it, as
// AppendSamples must.
Read PieceByPiece(std::string_view data) {
  Read read;
  std::vector<std::string> tokens;
  AppendSampleTokens(data, tokens);
  for (const std::string& token : tokens) {
    const auto both = numtext::ParseFiniteDoubleAndFloat(token);
    if (!both) {
      // Problems count samples from 1: with two values already read, the bad token is sample 3.
      read.problem = numtext::FieldProblem("sample " + std::to_string(read.values.size() + 1), token);
      break;
    }
    read.values.push_back(both->value);
    read.precise.push_back(both->precise);
  }
  return read;
}

// Compares bits because == would take -0.0 and 0.0 as equal, and would never accept a NaN as equal
// to itself. The empty case is split off since data() of an empty vector may be null, which memcmp
// does not allow.
template <typename T>
bool SameBits(const std::vector<T>& x, const std::vector<T>& y) {
  return x.size() == y.size() &&
         (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(T)) == 0);
}

// Each call starts with empty samples, so the numbering begins at 1 on both sides. The trace puts
// the text into the message of a failing check.
void ExpectReadAsPieceByPiece(std::string_view data) {
  SCOPED_TRACE("'" + std::string(data) + "'");
  const Read expected = PieceByPiece(data);
  LvSamples samples;
  std::string problem;
  EXPECT_EQ(AppendSamples(data, samples, problem), expected.problem.empty());
  EXPECT_EQ(problem, expected.problem);
  EXPECT_TRUE(SameBits(samples.values, expected.values));
  EXPECT_TRUE(SameBits(samples.precise, expected.precise));
}

class SampleText : public ::testing::TestWithParam<const char*> {};

TEST_P(SampleText, ReadsEachPieceAsItsTokenReads) { ExpectReadAsPieceByPiece(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Texts, SampleText,
    ::testing::Values("120.25,119.5,-3", "12.,13.5.,14", "1,2,", "", ",", "7", "+0.5,-0.00,.5",
                      " 12.5 ,8", "1e2,5E-1", "76.80003738403321,86.14494705200196",
                      "12345678901234567890,1", "1.5..,2", "1,,2", "1,x,3", "4..", ".", "-,1",
                      "1.2.3", "1e39,1", "1e-50", "12\x7f" "0", "3\r"));

// A long text is read in two parts at once, cut at a comma near its middle:
// the same samples and the same first problem wherever pieces that take the
// long way or are no number fall, at the cut and on either side of it.
TEST(SampleText, LongTextsAreReadAsPieceByPiece) {
  // One piece more than twice the helper threshold, so that the text is long enough for two
  // readers and has a middle piece with equally many on either side.
  const std::size_t pieces = 2 * kHelperWorthSamples + 1;
  std::vector<std::string> base(pieces);
  for (std::size_t i = 0; i < pieces; ++i) {
    // Pieces of one width, so that the cut falls after piece pieces / 2.
    base[i] = std::to_string(100 + i % 900) + "." + std::to_string(10 + i % 90);
  }
  const auto text = [&base](bool finalComma) {
    std::string data;
    for (std::size_t i = 0; i < base.size(); ++i) {
      data += (i > 0 ? "," : "") + base[i];
    }
    return data + (finalComma ? "," : "");
  };
  ExpectReadAsPieceByPiece(text(false));
  ExpectReadAsPieceByPiece(text(true));
  const std::size_t middle = pieces / 2;
  // The first piece, one early piece, the pieces around the cut and the last one are replaced in
  // turn.
  for (const std::size_t at : {std::size_t{0}, std::size_t{5}, middle - 1, middle, middle + 1,
                               middle + 2, pieces - 1}) {
    for (const char* piece : {"x", "", "1e3", "12.5.", " 7"}) {
      const std::string kept = base[at];
      // Some replacements are valid numbers in an unusual form and others are problems; the
      // expected outcome comes from the reference reader, so both kinds share this loop.
      base[at] = piece;
      SCOPED_TRACE("piece " + std::to_string(at) + " is '" + piece + "'");
      ExpectReadAsPieceByPiece(text(false));
      // Put the piece back, so that each text differs from the regular one in a single place.
      base[at] = kept;
    }
  }
}

TEST(SampleText, LongTextsNumberTheirProblemsAmongTheSamplesHeld) {
  LvSamples samples;
  std::string problem;
  ASSERT_TRUE(AppendSamples("1,2,3", samples, problem));
  std::string data;
  for (std::size_t i = 0; i < 2 * kHelperWorthSamples; ++i) {
    // The bad piece has index kHelperWorthSamples + 7 counted from 0, so it is number
    // kHelperWorthSamples + 8 of this text. With the three samples already held, the message must
    // add 3, even if the piece is read in the second part.
    data += (i > 0 ? "," : "") + std::string(i == kHelperWorthSamples + 7 ? "y" : "4.5");
  }
  EXPECT_FALSE(AppendSamples(data, samples, problem));
  EXPECT_EQ(problem, "sample " + std::to_string(3 + kHelperWorthSamples + 8) + " is not a number: 'y'");
  // The three earlier samples and the good ones in front of 'y' stay; nothing read behind it may
  // be kept.
  EXPECT_EQ(samples.values.size(), 3 + kHelperWorthSamples + 7);
  EXPECT_EQ(samples.precise.size(), samples.values.size());
}

TEST(SampleText, ProblemsAreNumberedAmongTheSamplesHeld) {
  LvSamples samples;
  std::string problem;
  ASSERT_TRUE(AppendSamples("1,2,3", samples, problem));
  // "4" is stored as the fourth sample before 'y' fails as the fifth, so a failing call still
  // leaves its good samples behind.
  EXPECT_FALSE(AppendSamples("4,y", samples, problem));
  EXPECT_EQ(problem, "sample 5 is not a number: 'y'");
  EXPECT_EQ(samples.values, (std::vector<float>{1.0F, 2.0F, 3.0F, 4.0F}));
}

// Texts of random pieces, short decimals mostly, with every kind of piece
// that takes the long way among them.
TEST(SampleText, RandomTextsAreReadAsPieceByPiece) {
  const char* odd[] = {"", " 3", "4 ", "1e3", ".", "-", "+.5", "5.", "6..", "1.2.", "x",
                       "99999999999999999999", "0.00000000000000000000001", "9007199254740993",
                       "76.80003738403321", "nan"};
  // A fixed seed makes every run try the same texts, so a failure can be repeated.
  std::mt19937 generator(11);
  for (int text = 0; text < 3000; ++text) {
    std::string data;
    // Between 0 and 11 pieces, so the empty text occurs too.
    const int pieces = static_cast<int>(generator() % 12);
    for (int piece = 0; piece < pieces; ++piece) {
      if (piece > 0) {
        data += ',';
      }
      if (generator() % 6 == 0) {
        data += odd[generator() % (sizeof odd / sizeof odd[0])];
        continue;
      }
      data += generator() % 3 == 0 ? "-" : "";
      data += std::to_string(generator() % 100000);
      data.insert(data.size() - generator() % 4, ".");
    }
    data += generator() % 4 == 0 ? "," : "";
    ExpectReadAsPieceByPiece(data);
    // Stop at the first failing text instead of reporting thousands that fail for the same reason.
    if (HasFailure()) {
      break;
    }
  }
}

// The carriage return stays in the last piece: Split cuts at the separator only and trims nothing.
TEST(Split, KeepsEmptyPiecesButNoFinalOne) {
  EXPECT_EQ(Split("0.42,70.00,0.07\r", ','),
            (std::vector<std::string_view>{"0.42", "70.00", "0.07\r"}));
  EXPECT_EQ(Split("a,,b,", ','), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_TRUE(Split("", ',').empty());
}

// With EmptyPieces::Drop, leading, doubled and final separators add nothing, so a text of
// separators alone gives an empty list.
TEST(SplitDroppingEmpty, DropsEmptyPieces) {
  EXPECT_EQ(Split("1,2,3;4,5,6;;7,8,9;", ';', EmptyPieces::Drop),
            (std::vector<std::string_view>{"1,2,3", "4,5,6", "7,8,9"}));
  EXPECT_EQ(Split(",,1,,2,", ',', EmptyPieces::Drop), (std::vector<std::string_view>{"1", "2"}));
  EXPECT_TRUE(Split("", ';', EmptyPieces::Drop).empty());
  EXPECT_TRUE(Split(";;", ';', EmptyPieces::Drop).empty());
}

// "OK00,WD," has exactly 8 characters, so the data begin at offset 8. A text that ends at or
// before the offset gives an empty view, not an exception.
TEST(DataFrom, StartsAtTheOffset) {
  EXPECT_EQ(DataFrom("OK00,WD,1,2", 8), "1,2");
  EXPECT_EQ(DataFrom("OK00,WD,", 8), "");
  EXPECT_EQ(DataFrom("OK", 8), "");
}

}  // namespace
}  // namespace vorel2
