/*
 * Validates and repairs UTF-8 through one decoding step, SequenceLength, which judges a single
 * sequence by its lead byte and the ranges allowed for its continuation bytes. IsValidUtf8 walks
 * the text with it and stops at the first failure; SanitizeUtf8 copies good sequences and replaces
 * each invalid subpart the step reports. Trimming and ASCII case-insensitive comparison complete
 * the byte-level rules.
 */
#include "Text.h"

#include <cstddef>

namespace voxtal::text {
namespace {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when the bytes there do not
// start one; then *subpart receives the length of the maximal invalid subpart (at least 1).
std::size_t SequenceLength(std::string_view s, std::size_t i, std::size_t* subpart) {
    // Bytes are read as unsigned so they compare correctly against the hexadecimal bounds.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    *subpart = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 could only start overlong two-byte forms. They fall to the final branch with bytes
    // F5 and above and bare continuation bytes 80 to BF, each a one-byte invalid subpart.
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // UTF-16 surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // Only the second byte has narrowed bounds: E0 80 80 fails at k=1 because 80 is below A0,
    // giving a subpart of 1.
    for (std::size_t k = 1; k < need; ++k) {
        if (i + k >= s.size()) {
            *subpart = k;
            return 0;
        }
        const unsigned char t = b(i + k);
        const bool ok = (k == 1) ? (t >= lo && t <= hi) : (t >= 0x80 && t <= 0xBF);
        if (!ok) {
            *subpart = k;
            return 0;
        }
    }
    return need;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // ASCII bytes skip the call to SequenceLength.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t subpart;
        const std::size_t len = SequenceLength(bytes, i, &subpart);
        if (!len) return false;
        i += len;
    }
    return true;
}

std::string SanitizeUtf8(std::string_view bytes) {
    std::string out;
    SanitizeUtf8(bytes, out);
    return out;
}

void SanitizeUtf8(std::string_view bytes, std::string& out) {
    // Well-formed input is copied with one assign, which also reuses out's memory.
    if (IsValidUtf8(bytes)) {
        out.assign(bytes);
        return;
    }
    out.clear();
    // The extra room covers a few one-byte subparts that grow to three bytes each.
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t subpart;
        const std::size_t len = SequenceLength(bytes, i, &subpart);
        if (len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            // subpart is at least 1, so the loop always advances.
            i += subpart;
        }
    }
}

std::string_view Trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    // Text made only of blanks gives an empty view.
    return text.substr(begin, end - begin);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // A prefix longer than the text is false; an empty prefix is always true.
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace voxtal::text
