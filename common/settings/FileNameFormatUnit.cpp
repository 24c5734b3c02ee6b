#include "FileNameFormatUnit.h"

#include <unistd.h>

#include <string_view>

#include "SpecialPathUnit.h"
#include "Text.h"

namespace voxtal {

namespace {

// Replaces every occurrence of the macro, in any letter case, scanning left to right; the
// inserted value is not searched again.
std::string ReplaceAllIgnoreCase(std::string_view text, std::string_view macro,
                                 std::string_view value) {
    std::string result;
    result.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        if (text::StartsWithNoCase(text.substr(pos), macro)) {
            result += value;
            pos += macro.size();
        } else {
            result += text[pos++];
        }
    }
    return result;
}

}  // namespace

std::string ExeDir() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            break;
        }
        buffer.resize(buffer.size() * 2);  // possibly truncated: try a larger buffer
    }
    const size_t slash = buffer.rfind(PathDelim);
    if (slash == std::string::npos) return {};
    buffer.resize(slash + 1);
    return buffer;
}

std::string ExpandPathMacros(const std::string& text) {
    std::string result(text::Trim(text));

    if (result.find('%') != std::string::npos) {
        // Every value is determined, so the shell folders are created even when their macro
        // does not occur.
        const std::string exe = ExeDir();
        const std::string personal = GetPersonalPath();
        const std::string desktop = GetDesktopPath();
        const std::string appData = GetAppDataPath();
        result = ReplaceAllIgnoreCase(result, "%EXE%", exe);
        result = ReplaceAllIgnoreCase(result, "%PERSONAL%", personal);
        result = ReplaceAllIgnoreCase(result, "%DESKTOP%", desktop);
        result = ReplaceAllIgnoreCase(result, "%APPDATA%", appData);
    }

    // Doubled separators collapse from the third character on, so a leading pair stays and
    // "%EXE%/name" gets a single separator. A pair at the very end collapses too.
    size_t pos = 2;
    while (pos < result.size()) {
        if (result[pos] == PathDelim && result[pos - 1] == PathDelim) {
            result.erase(pos, 1);
        } else {
            ++pos;
        }
    }
    return result;
}

}  // namespace voxtal
