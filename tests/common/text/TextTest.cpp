// The shared byte-level text rules.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "Text.h"

namespace voxtal::text {
namespace {

// The bytes SanitizeUtf8 puts in place of invalid input.
const std::string kReplacement = "\xEF\xBF\xBD";

// Builds n replacements, for cases where each byte of a bad sequence is replaced on its own.
std::string Replacements(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += kReplacement;
    return out;
}

// Each case: the bytes and what sanitising makes of them; valid exactly when unchanged.
TEST(Utf8, ValidityAndSanitising) {
    // Overlong forms, surrogates and values above the highest code point get one replacement per
    // byte. A sequence cut short gets a single replacement and decoding resumes at the byte that
    // cut it.
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"empty", "", ""},
        {"ascii with controls", std::string("a\0b\x7F", 4), std::string("a\0b\x7F", 4)},
        {"two-byte", "\xD0\x9F", "\xD0\x9F"},
        {"three-byte", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"lone continuation", "a\x80z", "a" + kReplacement + "z"},
        {"C0 and C1 never start a sequence", "\xC0\xAF\xC1\xBF", Replacements(4)},
        {"F5 and above never start a sequence", "\xF5\xFF", Replacements(2)},
        {"overlong three-byte", "\xE0\x80\xAF", Replacements(3)},
        {"overlong four-byte", "\xF0\x80\x80\xAF", Replacements(4)},
        {"surrogate", "\xED\xA0\x80", Replacements(3)},
        {"last before surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", Replacements(4)},
        {"cut short at the end", "ok\xE2\x82", "ok" + kReplacement},
        {"cut short by ASCII", "\xF0\x9F\x98z", kReplacement + "z"},
        {"cut short by a lead byte", "\xE2\xD0\x9F", kReplacement + "\xD0\x9F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SanitizeUtf8(c.in), c.out);
        EXPECT_EQ(IsValidUtf8(c.in), c.in == c.out);
        // Whatever the input, the sanitised output must itself be valid.
        EXPECT_TRUE(IsValidUtf8(SanitizeUtf8(c.in)));
    }
}

// Trim removes only bytes 0x00 to 0x20, and only at the ends. Inner blanks and multibyte letters
// are untouched.
TEST(Trim, RemovesCodesUpToBlankAtBothEnds) {
    const struct {
        std::string in;
        std::string_view out;
    } cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  a b  ", "a b"},
        {std::string("\0\x01x\x1F\x20", 5), "x"},
        {"\x7F"
         "x\x7F",
         "\x7F"
         "x\x7F"},                                   // DEL is no control character here
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // nor is a no-break space
        {"\tПривет\r", "Привет"},
    };
    for (const auto& c : cases) EXPECT_EQ(Trim(c.in), c.out) << '"' << c.in << '"';
}

// Comparison folds only ASCII letters. Equality is checked both ways round, and an empty prefix
// always matches.
TEST(NoCase, EqualsAndStartsWith) {
    const struct {
        std::string_view a;
        std::string_view b;
        bool equal;
        bool startsWith;  // a starts with b
    } cases[] = {
        {"", "", true, true},
        {"HEAD", "head", true, true},
        {"HeAd", "hEaD", true, true},
        {"HEADER", "head", false, true},
        {"HEA", "head", false, false},
        {"http://x", "HTTP://", false, true},
        {"[", "{", false, false},  // 0x5B and 0x7B differ by the case bit but are no letters
        {"@", "`", false, false},
        {"\xD0\x9F", "\xD0\xBF", false, false},  // no case folding beyond ASCII
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal);
        EXPECT_EQ(EqualsNoCase(c.b, c.a), c.equal);
        EXPECT_EQ(StartsWithNoCase(c.a, c.b), c.startsWith);
    }
}

// Across all 256 byte values only A to Z and a to z change, by exactly 32. Every other byte,
// including bytes above 0x7F, comes back as given.
TEST(NoCase, OnlyAsciiLettersChangeCase) {
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        const bool upper = i >= 'A' && i <= 'Z';
        const bool lower = i >= 'a' && i <= 'z';
        EXPECT_EQ(AsciiLower(c), upper ? static_cast<char>(i + 32) : c) << i;
        EXPECT_EQ(AsciiUpper(c), lower ? static_cast<char>(i - 32) : c) << i;
    }
}

// The expected value is the byte's position in either digit string, so 0 to 9, a to f and A to F
// give 0 to 15 and every other byte gives -1.
TEST(Hex, DigitValueOfEveryByte) {
    const std::string_view lower = "0123456789abcdef";
    const std::string_view upper = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        int expected = -1;
        if (const auto at = lower.find(c); at != std::string_view::npos) expected = int(at);
        if (const auto at = upper.find(c); at != std::string_view::npos) expected = int(at);
        EXPECT_EQ(HexDigitValue(c), expected) << i;
    }
}

}  // namespace
}  // namespace voxtal::text
