// Byte-level text rules shared by the settings, the network layer, the vote protocol, the
// client and the fuzz targets. No dependencies beyond the standard library.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace voxtal::text {

// True when the bytes are well-formed UTF-8: no overlong forms, no UTF-16 surrogates, nothing
// above U+10FFFF, no sequence cut short.
bool IsValidUtf8(std::string_view bytes);

// The bytes with every malformed UTF-8 sequence replaced by U+FFFD (EF BF BD), one replacement
// per maximal invalid subpart, as browsers and most decoders do. Well-formed text is returned
// unchanged.
std::string SanitizeUtf8(std::string_view bytes);
// The same into out, whose memory is reused: for a caller that sanitises line after line.
void SanitizeUtf8(std::string_view bytes, std::string& out);

// Removes every character with a code up to U+0020 (blanks and control characters) at both
// ends. On UTF-8 this is exact: every byte of a multi-byte sequence is 0x80 or above.
std::string_view Trim(std::string_view text);

// ASCII letter case only; every other byte is its own lower and upper case.
constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Equality and prefix test without regard to ASCII letter case.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Appends the parts to out in order, growing it once: for texts put together from many
// pieces on a busy path.
inline void AppendAll(std::string& out, std::initializer_list<std::string_view> parts) {
    std::size_t at = out.size();
    std::size_t size = at;
    for (const std::string_view part : parts) size += part.size();
    out.resize(size);
    for (const std::string_view part : parts) at += part.copy(out.data() + at, part.size());
}

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other byte.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace voxtal::text
