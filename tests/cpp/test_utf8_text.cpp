// Cutting the instrument's texts at character boundaries, and handing any
// text to Python readable.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "device/utf8_text.h"

namespace vorel2 {
namespace {

struct ReadableCase {
  std::string bytes;
  std::string readable;  // what bytes.decode("utf-8", "backslashreplace") gives
};

class Readable : public ::testing::TestWithParam<ReadableCase> {};

TEST_P(Readable, EscapesEveryByteOfNoWellFormedCharacter) {
  EXPECT_EQ(ReadableText(GetParam().bytes), GetParam().readable);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Readable,
    ::testing::Values(
        ReadableCase{"", ""}, ReadableCase{"OK00,VOREL2 0001", "OK00,VOREL2 0001"},
        ReadableCase{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        ReadableCase{"back\\slash", "back\\slash"},                  // kept as it is
        ReadableCase{std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is a character
        ReadableCase{"ER\xFF" "10", "ER\\xff10"},
        ReadableCase{"\x80\xBF", "\\x80\\xbf"},                       // stray continuation bytes
        ReadableCase{"\xC0\xAF\xC1\xBF", "\\xc0\\xaf\\xc1\\xbf"},    // overlong two-byte forms
        ReadableCase{"\xE0\x80\xAF", "\\xe0\\x80\\xaf"},              // overlong three-byte form
        ReadableCase{"\xED\xA0\x80", "\\xed\\xa0\\x80"},              // a surrogate
        ReadableCase{"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},     // beyond U+10FFFF
        ReadableCase{"\xF5\x80", "\\xf5\\x80"},
        ReadableCase{"x\xE2\x82", "x\\xe2\\x82"},                     // cut short at the end
        ReadableCase{"\xE2\x82\xE2\x82\xAC", "\\xe2\\x82\xE2\x82\xAC"}  // cut short, then whole
        ));

TEST(Readable, LongAsciiRunsAroundOtherBytesAtEveryOffset) {
  // The ASCII runs are taken a word at a time: a byte of another kind must
  // be met wherever it lies within a word.
  for (std::size_t at = 0; at < 40; ++at) {
    for (const std::string& other : {std::string("\xFF"), std::string("\xC3\xA9")}) {
      std::string bytes(40, 'a');
      bytes.insert(at, other);
      std::string expected(40, 'a');
      expected.insert(at, other == "\xFF" ? std::string("\\xff") : other);
      EXPECT_EQ(ReadableText(bytes), expected) << "at " << at;
    }
  }
}

struct PrefixCase {
  std::string text;
  std::size_t limit;
  std::size_t expected;
};

class Prefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(Prefix, LeavesACutCharacterOutWhole) {
  EXPECT_EQ(Utf8Prefix(GetParam().text, GetParam().limit), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Prefix,
    ::testing::Values(PrefixCase{"abc", 5, 3}, PrefixCase{"abc", 3, 3}, PrefixCase{"abc", 2, 2},
                      PrefixCase{"a\xC3\xA9", 2, 1},              // inside a two-byte character
                      PrefixCase{"a\xC3\xA9" "b", 3, 3},          // right after it
                      PrefixCase{"a\xE2\x82\xAC", 2, 1},          // three bytes, cut after one
                      PrefixCase{"a\xE2\x82\xAC", 3, 1},          // ... after two
                      PrefixCase{"a\xF0\x9F\x98\x80", 4, 1},      // four bytes, cut after three
                      PrefixCase{"\xC3\xA9", 1, 0},
                      // malformed text is cut where the limit says
                      PrefixCase{"ab\xFF\xFF", 3, 3}, PrefixCase{std::string(8, '\x80'), 5, 5},
                      PrefixCase{"a\xE0\x80\x80", 3, 3}));

TEST(Utf8TornBytes, CountsOnlyTheStartOfAWellFormedCharacter) {
  EXPECT_EQ(Utf8TornBytes(""), 0U);
  EXPECT_EQ(Utf8TornBytes("abc"), 0U);
  EXPECT_EQ(Utf8TornBytes("ab\xC3"), 1U);
  EXPECT_EQ(Utf8TornBytes("ab\xF0\x9F\x98"), 3U);
  EXPECT_EQ(Utf8TornBytes("ab\xC3\xA9"), 0U);   // whole
  EXPECT_EQ(Utf8TornBytes("ab\xE0\x80"), 0U);   // no character starts so
  EXPECT_EQ(Utf8TornBytes("ab\x80\x80"), 0U);   // no lead byte at all
}

struct FromCase {
  std::string text;
  std::size_t offset;
  std::string expected;
};

class From : public ::testing::TestWithParam<FromCase> {};

TEST_P(From, StartsAfterACharacterTheOffsetFallsInto) {
  const std::string_view rest = Utf8From(GetParam().text, GetParam().offset);
  EXPECT_EQ(rest, GetParam().expected);
  EXPECT_NE(rest.data(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, From,
    ::testing::Values(FromCase{"OK00,abc", 5, "abc"}, FromCase{"OK00,", 5, ""},
                      FromCase{"OK", 5, ""},
                      FromCase{"OK00\xC3\xA9" "abc", 5, "abc"},        // inside a character
                      FromCase{"OK0\xE2\x82\xAC" "abc", 5, "abc"},     // two bytes into three
                      FromCase{"OK00,\xC3\xA9", 5, "\xC3\xA9"},        // at its start
                      FromCase{"OK00\xFF\x80" "abc", 5, "\x80" "abc"}  // malformed: as it is
                      ));

}  // namespace
}  // namespace vorel2
