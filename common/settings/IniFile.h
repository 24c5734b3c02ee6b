// Reader for the settings file's INI dialect, working on the file's bytes in memory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace voxtal {

// Sections and keys of one INI text. The bytes must be UTF-8 (a leading byte-order mark is
// skipped); any invalid sequence makes the whole text count as empty. Lines end at CR LF, LF
// or CR, a NUL ends the text. Section and key names match without regard to letter case; the
// first section of a name and the first occurrence of a key within it win.
class IniFile {
public:
    explicit IniFile(std::string_view bytes);

    // The value of the key, exactly as written after "=" (trimmed), if the key is present.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;

    // Text: the value when the key is present (even when empty), otherwise def.
    std::string ReadString(std::string_view section, std::string_view key,
                           const std::string& def) const;
    // Integer by the shared integer rule; def when the key is missing or the value invalid.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
    // Integer with def as 0 or 1; true when the integer is not 0.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

private:
    // Keyed by the case-folded name; each map keeps the first entry it was given.
    using Keys = std::map<std::string, std::string>;
    std::map<std::string, Keys> sections_;
};

}  // namespace voxtal
