#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "waveform/sample_text.h"

namespace vorel2 {
namespace {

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
  EXPECT_EQ(CountSampleTokens(data), views.size());
  for (const std::string_view view : views) {
    EXPECT_TRUE(view.data() >= data.data() &&
                view.data() + view.size() <= data.data() + data.size());
  }
}

TEST(SampleTokens, StopWhenAPieceIsRefused) {
  std::vector<std::string_view> taken;
  EXPECT_FALSE(ForEachSampleToken("1,2,x,4", [&taken](std::string_view view) {
    taken.push_back(view);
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
    for (int i = 0; i < 1 + chunk % 7; ++i) {
      const std::string token = std::to_string(chunk) + "." + std::to_string(i);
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

TEST(Split, KeepsEmptyPiecesButNoFinalOne) {
  EXPECT_EQ(Split("0.42,70.00,0.07\r", ','),
            (std::vector<std::string_view>{"0.42", "70.00", "0.07\r"}));
  EXPECT_EQ(Split("a,,b,", ','), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_TRUE(Split("", ',').empty());
}

TEST(SplitDroppingEmpty, DropsEmptyPieces) {
  EXPECT_EQ(Split("1,2,3;4,5,6;;7,8,9;", ';', EmptyPieces::Drop),
            (std::vector<std::string_view>{"1,2,3", "4,5,6", "7,8,9"}));
  EXPECT_EQ(Split(",,1,,2,", ',', EmptyPieces::Drop), (std::vector<std::string_view>{"1", "2"}));
  EXPECT_TRUE(Split("", ';', EmptyPieces::Drop).empty());
  EXPECT_TRUE(Split(";;", ';', EmptyPieces::Drop).empty());
}

TEST(DataFrom, StartsAtTheOffset) {
  EXPECT_EQ(DataFrom("OK00,WD,1,2", 8), "1,2");
  EXPECT_EQ(DataFrom("OK00,WD,", 8), "");
  EXPECT_EQ(DataFrom("OK", 8), "");
}

}  // namespace
}  // namespace vorel2
