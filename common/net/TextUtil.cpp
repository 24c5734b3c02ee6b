#include "TextUtil.h"

namespace voxtal::net {
namespace {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when the bytes there do not
// start one. *subpart receives the length of the maximal invalid subpart in that case (>= 1).
std::size_t SequenceLength(std::string_view s, std::size_t i, std::size_t* subpart) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    *subpart = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // at most U+10FFFF
    } else {
        return 0;
    }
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

std::string SanitizeUtf8(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    // Fast path: plain ASCII or well-formed text is copied unchanged.
    if (IsValidUtf8(bytes)) return std::string(bytes);
    out.reserve(bytes.size() + 8);
    while (i < bytes.size()) {
        std::size_t subpart;
        const std::size_t len = SequenceLength(bytes, i, &subpart);
        if (len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            i += subpart;
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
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

std::string_view TrimControl(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
    return text.substr(b, e - b);
}

}  // namespace voxtal::net
