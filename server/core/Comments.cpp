/*
 * Cleans a pupil's comment and reads one field from a URL-encoded form body. CleanComment scans
 * the text after malformed UTF-8 has been replaced, so every multibyte sequence it meets is well
 * formed.
 */
#include "Comments.h"

#include "Text.h"

namespace voxtal {

CommentCheck CleanComment(std::string_view raw, std::string& text) {
    // Cleared first, so text is empty for every result but Ok.
    text.clear();
    const std::string valid = text::SanitizeUtf8(raw);
    std::string kept;
    kept.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F) continue;
        // C1 controls, U+0080 to U+009F: C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
            ++i;
            continue;
        }
        kept.push_back(valid[i]);
    }
    const std::string_view trimmed = text::Trim(kept);
    if (trimmed.empty()) return CommentCheck::Empty;
    std::size_t chars = 0;
    for (const char c : trimmed)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
    if (chars > kMaxCommentChars) return CommentCheck::TooLong;
    text.assign(trimmed);
    return CommentCheck::Ok;
}

std::string FormFieldValue(std::string_view body, std::string_view name) {
    while (!body.empty()) {
        const std::size_t end = body.find('&');
        const std::string_view pair = body.substr(0, end);
        body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
        const std::size_t eq = pair.find('=');
        // Names are compared before decoding; the first matching pair wins and later ones are
        // ignored.
        if (pair.substr(0, eq) != name) continue;
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        std::string out;
        out.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '+') {
                out.push_back(' ');
            } else if (value[i] == '%' && i + 2 < value.size() &&
                       text::HexDigitValue(value[i + 1]) >= 0 &&
                       text::HexDigitValue(value[i + 2]) >= 0) {
                out.push_back(static_cast<char>(text::HexDigitValue(value[i + 1]) * 16 +
                                                text::HexDigitValue(value[i + 2])));
                i += 2;
            } else {
                out.push_back(value[i]);
            }
        }
        return out;
    }
    return {};
}

}  // namespace voxtal
