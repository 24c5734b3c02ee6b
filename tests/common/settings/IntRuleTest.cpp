// The shared integer rule used for settings values and vote grades.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "IntRule.h"

namespace voxtal {
namespace {

// One parse case: the text and the value ParseInt32 must give, or nullopt where the text must be
// rejected.
struct IntCase {
    std::string text;
    std::optional<int32_t> expected;
};

// Lets gtest name a failing case by its quoted text rather than by the raw bytes of the struct.
void PrintTo(const IntCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class ParseInt32Test : public testing::TestWithParam<IntCase> {};

TEST_P(ParseInt32Test, Parses) {
    const IntCase& c = GetParam();
    EXPECT_EQ(ParseInt32(c.text), c.expected) << "text: \"" << c.text << "\"";
    // StrToIntDef must agree with ParseInt32 on every case and give its default exactly where
    // ParseInt32 gives nullopt: "5" gives 5 while "5x" gives -77.
    EXPECT_EQ(StrToIntDef(c.text, -77), c.expected.value_or(-77)) << "text: \"" << c.text << "\"";
}

// Pins the int32 range: both ends parse, and one past either end is rejected rather than wrapped.
// Leading zeros and leading spaces are allowed.
INSTANTIATE_TEST_SUITE_P(Decimal, ParseInt32Test,
                         testing::Values(IntCase{"5", 5}, IntCase{"05", 5}, IntCase{"+5", 5},
                                         IntCase{"-5", -5}, IntCase{"0", 0}, IntCase{"-0", 0},
                                         IntCase{"   42", 42}, IntCase{"0000000000000000007", 7},
                                         IntCase{"2147483647", 2147483647},
                                         IntCase{"-2147483648", INT32_MIN},
                                         IntCase{"2147483648", std::nullopt},
                                         IntCase{"-2147483649", std::nullopt},
                                         IntCase{"99999999999999999999", std::nullopt}));

// The prefixes 0x, 0X, $, x and X are all accepted, with digits in either case. The digits are
// read as a 32-bit pattern, so "$FFFFFFFF" is -1 and "$80000000" is INT32_MIN. A leading minus
// then negates that value: "-$FFFFFFFF" is 1 and "-$80000000" stays INT32_MIN. Leading zeros do
// not count toward the eight digits, but "$100000000" is rejected.
INSTANTIATE_TEST_SUITE_P(
    Hexadecimal, ParseInt32Test,
    testing::Values(IntCase{"0x1bd3", 7123}, IntCase{"0X1BD3", 7123}, IntCase{"$1BD3", 7123},
                    IntCase{"$1bd3", 7123}, IntCase{"x1bd3", 7123}, IntCase{"X1BD3", 7123},
                    IntCase{"0x1", 1}, IntCase{"$FFFFFFFF", -1}, IntCase{"$7FFFFFFF", INT32_MAX},
                    IntCase{"$80000000", INT32_MIN}, IntCase{"-$10", -16}, IntCase{"+$10", 16},
                    IntCase{"-0x1", -1}, IntCase{"-$FFFFFFFF", 1}, IntCase{"-$80000000", INT32_MIN},
                    IntCase{"$000000001", 1}, IntCase{"$00000000FFFFFFFF", -1},
                    IntCase{"$100000000", std::nullopt}, IntCase{"  $A", 10}));

// Rejected: empty or blank text, any trailing byte (even one space), a sign or prefix with no
// digits, a blank or second sign after the sign, a tab in front, a prefix in the wrong place, and
// non-ASCII bytes.
INSTANTIATE_TEST_SUITE_P(Invalid, ParseInt32Test,
                         testing::Values(IntCase{"", std::nullopt}, IntCase{"   ", std::nullopt},
                                         IntCase{"5x", std::nullopt}, IntCase{"five", std::nullopt},
                                         IntCase{"7123 ; comment", std::nullopt},
                                         IntCase{"5 ", std::nullopt}, IntCase{"5.0", std::nullopt},
                                         IntCase{"1e3", std::nullopt}, IntCase{"+", std::nullopt},
                                         IntCase{"-", std::nullopt}, IntCase{"$", std::nullopt},
                                         IntCase{"0x", std::nullopt}, IntCase{"x", std::nullopt},
                                         IntCase{"$G", std::nullopt}, IntCase{"0x1g", std::nullopt},
                                         IntCase{"- 5", std::nullopt}, IntCase{"+-5", std::nullopt},
                                         IntCase{"\t5", std::nullopt}, IntCase{"0$1", std::nullopt},
                                         IntCase{"00x1", std::nullopt},
                                         IntCase{"true", std::nullopt},
                                         IntCase{"\xD9\xA5", std::nullopt}));

}  // namespace
}  // namespace voxtal
