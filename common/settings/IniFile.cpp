/*
 * Parses the INI text once, in the constructor, into a map from case-folded section names to maps
 * from case-folded key names to trimmed values; the read methods only look values up afterwards.
 * Value folds the names it is asked for in the same way, so lookups match in any script regardless
 * of letter case. ReadString, ReadInteger and ReadBool add defaults and the shared integer rule on
 * top of Value. A text that is not valid UTF-8 leaves no sections, so every read then returns its
 * default.
 */
#include "IniFile.h"

#include <QString>

#include "IntRule.h"
#include "Text.h"

namespace voxtal {

namespace {

using text::Trim;

// Unicode case folding, so names in any script match regardless of letter case.
std::string FoldCase(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))
        .toCaseFolded()
        .toStdString();
}

}  // namespace

IniFile::IniFile(std::string_view bytes) {
    // The byte-order mark is removed before the UTF-8 check.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // The whole file is checked, also what follows a NUL.
    if (!text::IsValidUtf8(bytes)) return;
    // Cutting at the NUL happens only after validation, so an invalid byte after a NUL still
    // empties the whole text.
    if (const size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
        bytes = bytes.substr(0, nul);
    }

    Keys* current = nullptr;  // null before the first section and inside repeated sections
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = bytes.size();
        const std::string_view line = Trim(bytes.substr(pos, end - pos));
        pos = end;
        if (pos < bytes.size()) {
            // CR LF counts as one line ending, and a lone CR or LF as one each: "a\r\r\nb" gives
            // "a", an empty line, then "b".
            pos += (bytes[pos] == '\r' && pos + 1 < bytes.size() && bytes[pos + 1] == '\n') ? 2 : 1;
        }

        if (line.empty() || line.front() == ';') continue;
        // A lone "[" fails the size test and is then skipped as a line without "="; "[]" opens a
        // section with an empty name.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const auto [it, inserted] =
                sections_.try_emplace(FoldCase(Trim(line.substr(1, line.size() - 2))));
            // A repeated section name fails the emplace, and its keys are then skipped because
            // current is null.
            current = inserted ? &it->second : nullptr;
            continue;
        }
        if (current == nullptr) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // The key ends at the first "=", so "a=b=c" stores "b=c" under "a"; a later duplicate key
        // fails the emplace and is dropped.
        current->try_emplace(FoldCase(Trim(line.substr(0, eq))),
                             std::string(Trim(line.substr(eq + 1))));
    }
}

std::optional<std::string> IniFile::Value(std::string_view section, std::string_view key) const {
    const auto s = sections_.find(FoldCase(section));
    if (s == sections_.end()) return std::nullopt;
    const auto k = s->second.find(FoldCase(key));
    if (k == s->second.end()) return std::nullopt;
    return k->second;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                const std::string& def) const {
    return Value(section, key).value_or(def);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
    const auto value = Value(section, key);
    return value ? StrToIntDef(*value, def) : def;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    // Passing def as 0 or 1 means a missing or invalid value gives back def; any nonzero integer,
    // such as "-1" or "$10", is true.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

}  // namespace voxtal
