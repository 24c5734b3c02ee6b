// The one integer rule shared by settings values and vote grades.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace voxtal {

// Parses a whole text as a 32-bit signed integer: leading blanks skipped, an optional
// "+" or "-", then decimal digits (within the 32-bit signed range) or hexadecimal digits
// introduced by "$", "x", "X", "0x" or "0X" (up to eight significant digits, taken as a
// 32-bit pattern, so "$FFFFFFFF" is -1). Anything left over, an empty text or a value out of
// range gives nullopt.
std::optional<int32_t> ParseInt32(std::string_view text);

// ParseInt32 with a default for invalid texts.
inline int32_t StrToIntDef(std::string_view text, int32_t def) {
    return ParseInt32(text).value_or(def);
}

}  // namespace voxtal
