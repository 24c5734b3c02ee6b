// Helpers shared by the fuzz targets: a check that stops the run with the failed condition,
// and an independent reading of the integer rule to compare the real one with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

// Unlike assert, stays on in optimised builds; abort() makes libFuzzer save the input.
#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

namespace voxtal::fuzz {

// The integer rule written out plainly: blanks, an optional sign, then either decimal digits
// within the 32-bit signed range, or a hexadecimal prefix ("$", "x", "X", "0x", "0X") and at
// most eight significant hexadecimal digits taken as a 32-bit pattern (negated with
// wrap-around after a "-"). Nothing may follow the digits.
inline std::optional<int32_t> ReferenceInt32(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (!text.empty() && (text[0] == '$' || text[0] == 'x' || text[0] == 'X')) {
        base = 16;
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    const std::string_view digitSet =
        base == 16 ? std::string_view("0123456789abcdefABCDEF") : std::string_view("0123456789");
    if (text.find_first_not_of(digitSet) != std::string_view::npos) return std::nullopt;
    const std::size_t firstSignificant = text.find_first_not_of('0');
    const std::string significant(firstSignificant == std::string_view::npos
                                      ? std::string_view()
                                      : text.substr(firstSignificant));
    if (significant.empty()) return 0;
    if (base == 16) {
        if (significant.size() > 8) return std::nullopt;
        uint32_t pattern = static_cast<uint32_t>(std::strtoul(significant.c_str(), nullptr, 16));
        if (negative) pattern = ~pattern + 1u;
        return static_cast<int32_t>(pattern);
    }
    if (significant.size() > 10) return std::nullopt;
    const long long magnitude = std::strtoll(significant.c_str(), nullptr, 10);
    if (magnitude > (negative ? 2147483648LL : 2147483647LL)) return std::nullopt;
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace voxtal::fuzz
