#include <gtest/gtest.h>

#include <string>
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
