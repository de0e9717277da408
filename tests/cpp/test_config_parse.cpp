// Commands built from the caller's values and the status-item readers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/settings.h"
#include "config/channels.h"
#include "config/configuration.h"
#include "config/queries.h"

namespace vorel2 {
namespace {

// The count comes from the full list even when the numbers are cut: six entries give "NCH,6"
// followed by only the first four. Values pass through unchecked, down to negatives and both
// 32-bit limits.
TEST(DeclareAuxiliary, CountIsTheWholeListNumbersAtMostFour) {
  EXPECT_EQ(command::DeclareAuxiliary({}).text, "NCH,0\r");
  EXPECT_EQ(command::DeclareAuxiliary({2, 5}).text, "NCH,2,2,5\r");
  EXPECT_EQ(command::DeclareAuxiliary({1, 2, 3, 4, 5, 6}).text, "NCH,6,1,2,3,4\r");
  // The lowest value is written as a subtraction because 2147483648 does not fit a 32-bit int
  // literal.
  EXPECT_EQ(command::DeclareAuxiliary({-1, 2147483647, -2147483647 - 1, 0}).text,
            "NCH,4,-1,2147483647,-2147483648,0\r");
}

// A null result means the text is accepted; anything else is the problem found.
TEST(CommandTextProblem, ControlCharactersAndOverlongTextsAreRefused) {
  EXPECT_EQ(CommandTextProblem("59.94", 5), nullptr);
  EXPECT_EQ(CommandTextProblem("", 5), nullptr);
  EXPECT_EQ(CommandTextProblem("Panel \xc3\xa4", 5), nullptr);  // UTF-8 text is no control
  for (const char* bad : {"60\r", "6\n0", "\t60", "60\x7f", "60\x1b"}) {
    EXPECT_NE(CommandTextProblem(bad, 5), nullptr) << bad;
  }
  // The literal is split so that the 0 digit does not join the octal escape, and the explicit
  // length keeps the text from ending at its NUL.
  EXPECT_NE(CommandTextProblem(std::string("6\0" "0", 3), 5), nullptr);
  // A command holds 49 characters with its CR: "MVS," and the CR take five.
  EXPECT_EQ(CommandTextProblem(std::string(44, '9'), 5), nullptr);
  // 45 + 5 = 50, one over the limit.
  EXPECT_NE(CommandTextProblem(std::string(45, '9'), 5), nullptr);
}

TEST(TrimSpaces, OnlyTheSpaceCharacterAtBothEnds) {
  EXPECT_EQ(TrimSpaces("  Panel A  "), "Panel A");
  EXPECT_EQ(TrimSpaces("\tA \r"), "\tA \r");
  EXPECT_EQ(TrimSpaces("    "), "");
  EXPECT_EQ(TrimSpaces(""), "");
}

// The prefix "OK00," fills the first five characters, so a reply that stops before the sixth has
// an empty field. Without a CR the field runs to the end.
TEST(StatusField, FromTheSixthCharacterToTheFirstCr) {
  EXPECT_EQ(status::Field("OK00,3\r"), "3");
  EXPECT_EQ(status::Field("OK00,12"), "12");
  EXPECT_EQ(status::Field("OK00,\r"), "");
  EXPECT_EQ(status::Field("OK00"), "");
  EXPECT_EQ(status::Field("OK00,A\rB\r"), "A");
}

// With a CR, the two characters before it are dropped, whatever they are: "ABCDE" leaves "ABC",
// and a field of two or fewer leaves nothing.
TEST(StatusParameter, EndsTwoCharactersBeforeTheCr) {
  EXPECT_EQ(status::Parameter("OK00,ABCDE\r"), "ABC");
  EXPECT_EQ(status::Parameter("OK00,60Hz\r"), "60");
  EXPECT_EQ(status::Parameter("OK00,AB\r"), "");
  EXPECT_EQ(status::Parameter("OK00,A\r"), "");
  EXPECT_EQ(status::Parameter("OK00,\r"), "");
  EXPECT_EQ(status::Parameter("OK00,ABCDE"), "ABCDE");  // cut off before its CR: all of it
  EXPECT_EQ(status::Parameter("OK00"), "");
}

}  // namespace
}  // namespace vorel2
