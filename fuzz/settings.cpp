// The settings reader: any bytes as "Config.ini", compared with a plain model of the file's
// rules, and the integer rule compared with an independent reading of it.
//
// Checked:
// - the two UTF-8 checks of the programs (settings and network) agree with each other and
//   with a decode and encode round trip;
// - every section and key the model finds reads the same value, in any ASCII letter case;
//   names the model does not have read nothing;
// - integers and booleans of the settings follow the integer rule, with the default for
//   anything invalid;
// - ParseInt32 of every value, every line and the whole input equals the reference reading.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "IniFile.h"
#include "IntRule.h"
#include "Text.h"

namespace {

using voxtal::fuzz::ReferenceInt32;

using voxtal::text::Trim;

std::string Fold(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()))
        .toCaseFolded()
        .toStdString();
}

std::string AsciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = voxtal::text::AsciiUpper(c);
    return out;
}

struct ModelKey {
    std::string name;  // as written at its first occurrence
    std::string value;
};
struct ModelSection {
    std::string name;
    std::vector<ModelKey> keys;
};

const ModelKey* FindKey(const ModelSection& section, std::string_view name) {
    for (const ModelKey& key : section.keys)
        if (Fold(key.name) == Fold(name)) return &key;
    return nullptr;
}

// The file's rules, one by one: byte-order mark, validity, NUL, line ends, trimming,
// comments, sections (the first of a name counts), keys (the first of a name counts).
std::vector<ModelSection> ModelRead(std::string_view bytes) {
    std::vector<ModelSection> sections;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (!voxtal::text::IsValidUtf8(bytes)) return sections;
    bytes = bytes.substr(0, bytes.find('\0'));

    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n') continue;
        lines.push_back(bytes.substr(start, i - start));
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < bytes.size()) lines.push_back(bytes.substr(start));

    ModelSection* current = nullptr;
    for (std::string_view raw : lines) {
        const std::string_view line = Trim(raw);
        if (line.empty() || line[0] == ';') continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const std::string name(Trim(line.substr(1, line.size() - 2)));
            current = nullptr;
            bool seen = false;
            for (const ModelSection& s : sections) seen = seen || Fold(s.name) == Fold(name);
            if (!seen) current = &sections.emplace_back(ModelSection{name, {}});
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!current || eq == std::string_view::npos) continue;
        const std::string key(Trim(line.substr(0, eq)));
        if (!FindKey(*current, key))
            current->keys.push_back({key, std::string(Trim(line.substr(eq + 1)))});
    }
    return sections;
}

void CheckInteger(std::string_view text) {
    FUZZ_CHECK(voxtal::ParseInt32(text) == ReferenceInt32(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const bool valid = voxtal::text::IsValidUtf8(bytes);
    // The decoder drops a leading byte-order mark.
    const QByteArray roundTrip =
        QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8();
    const std::string_view withoutMark = bytes.substr(bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0);
    FUZZ_CHECK(
        (std::string_view(roundTrip.constData(), static_cast<std::size_t>(roundTrip.size())) ==
         withoutMark) == valid);

    const voxtal::IniFile ini(bytes);
    const std::vector<ModelSection> model = ModelRead(bytes);
    for (const ModelSection& section : model) {
        for (const ModelKey& key : section.keys) {
            FUZZ_CHECK(ini.Value(section.name, key.name) == key.value);
            FUZZ_CHECK(ini.Value(AsciiUpper(section.name), AsciiUpper(key.name)) == key.value);
            if (!FindKey(section, key.name + "#"))
                FUZZ_CHECK(!ini.Value(section.name, key.name + "#").has_value());
            CheckInteger(key.value);
        }
    }
    for (const ModelSection& section : model) {
        bool taken = false;
        for (const ModelSection& other : model)
            taken = taken || Fold(other.name) == Fold(section.name + "#");
        if (!taken)
            FUZZ_CHECK(
                !ini.Value(section.name + "#", section.keys.empty() ? "k" : section.keys[0].name));
    }
    if (model.empty()) FUZZ_CHECK(!ini.Value("Voxtal", "TCPServerPort").has_value());

    // The settings' own keys, read as the programs read them.
    const ModelSection* voxtal = nullptr;
    for (const ModelSection& s : model)
        if (Fold(s.name) == Fold("Voxtal")) voxtal = &s;
    const int32_t def = size > 0 ? static_cast<int32_t>(data[0] * 16777619u) : 5123;
    for (const char* key : {"TCPServerPort", "TCPTimeout", "TCPReadTimeout", "HTTPServerPort",
                            "IsOneIPOneVoice", "Hint5", "TCPServerHost"}) {
        const ModelKey* found = voxtal ? FindKey(*voxtal, key) : nullptr;
        const std::optional<int32_t> number = found ? ReferenceInt32(found->value) : std::nullopt;
        FUZZ_CHECK(ini.ReadInteger("Voxtal", key, def) == number.value_or(def));
        for (bool boolDef : {false, true})
            FUZZ_CHECK(ini.ReadBool("Voxtal", key, boolDef) == (number ? *number != 0 : boolDef));
        FUZZ_CHECK(ini.ReadString("Voxtal", key, "default") == (found ? found->value : "default"));
    }

    // The integer rule on its own, also on texts that are not settings values.
    if (size <= 64) {
        CheckInteger(bytes);
        CheckInteger(" " + std::string(bytes));
    }
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        CheckInteger(bytes.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}
