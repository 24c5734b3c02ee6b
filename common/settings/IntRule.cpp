#include "IntRule.h"

#include "Text.h"

namespace voxtal {

std::optional<int32_t> ParseInt32(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ') ++pos;

    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }

    bool hex = false;
    if (pos < text.size() && (text[pos] == '$' || text[pos] == 'x' || text[pos] == 'X')) {
        hex = true;
        pos += 1;
    } else if (pos + 1 < text.size() && text[pos] == '0' &&
               (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        hex = true;
        pos += 2;
    }

    const std::string_view digits = text.substr(pos);
    if (digits.empty()) return std::nullopt;

    if (hex) {
        // Up to eight significant digits form a 32-bit pattern; leading zeros do not count.
        uint32_t pattern = 0;
        int significant = 0;
        for (char c : digits) {
            const int d = text::HexDigitValue(c);
            if (d < 0) return std::nullopt;
            if (significant > 0 || d != 0) {
                if (++significant > 8) return std::nullopt;
            }
            pattern = (pattern << 4) | static_cast<uint32_t>(d);
        }
        // A sign before a hexadecimal number negates the pattern with 32-bit wrap-around.
        if (negative) pattern = 0u - pattern;
        return static_cast<int32_t>(pattern);
    }

    // Decimal: the magnitude may reach 2^31 only for a negative number.
    const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
    int64_t magnitude = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace voxtal
