// Percent-decoding and the document path of a request target.
//
// Checked:
// - PercentDecode equals a plain model: "%" and two hexadecimal digits give one byte,
//   everything else (a lone "%", "+") stays as it is; the result is never longer;
// - encoding any bytes as "%XY" (digits of either letter case) and decoding gives them back;
// - DocumentPath of an origin-form target is the decoded part before the first "?"; of an
//   absolute-form target ("http://host/...") always a path starting with "/".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "HttpServer.h"
#include "Text.h"

namespace {

using voxtal::net::DocumentPath;
using voxtal::net::PercentDecode;

using voxtal::text::HexDigitValue;
using voxtal::text::StartsWithNoCase;

std::string ModelDecode(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '%' && s.size() - i >= 3 && HexDigitValue(s[i + 1]) >= 0 &&
            HexDigitValue(s[i + 2]) >= 0) {
            out.push_back(
                static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2])));
            i += 3;
        } else {
            out.push_back(s[i++]);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string decoded = PercentDecode(text);
    FUZZ_CHECK(decoded == ModelDecode(text));
    FUZZ_CHECK(decoded.size() <= text.size());
    if (text.find('%') == std::string_view::npos) FUZZ_CHECK(decoded == text);

    std::string encoded;
    for (std::size_t i = 0; i < size; ++i) {
        const char* digits = (i & 1) ? "0123456789ABCDEF" : "0123456789abcdef";
        encoded += '%';
        encoded += digits[data[i] >> 4];
        encoded += digits[data[i] & 15];
    }
    FUZZ_CHECK(PercentDecode(encoded) == text);

    const std::string path = DocumentPath(text);
    if (StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://")) {
        FUZZ_CHECK(!path.empty() && path.front() == '/');
    } else {
        FUZZ_CHECK(path == ModelDecode(text.substr(0, text.find('?'))));
    }
    return 0;
}
