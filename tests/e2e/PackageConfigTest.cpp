// The settings file the package installs, read by the real settings code: as shipped it sets
// only TCPServerHost=auto (a pupil's computer finds the teacher's server by itself) and changes
// nothing else (every other key is commented out), and each commented-out line shows the
// built-in default, so a teacher who removes a ";" and keeps the value changes nothing either.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Config.h"
#include "IniFile.h"
#include "ScratchDir.h"
#include "Text.h"

namespace voxtal {
namespace {

const std::vector<std::string> kKeys = {"TCPServerHost",
                                        "TCPServerPort",
                                        "TCPTimeout",
                                        "TCPReadTimeout",
                                        "HTTPServerHost",
                                        "HTTPServerPort",
                                        "Hint5",
                                        "Hint4",
                                        "Hint3",
                                        "IsOneIPOneVoice",
                                        "MaxLogLines",
                                        "JoinHost",
                                        "HistoryFile",
                                        "MaxConnectionsPerAddress",
                                        "MaxLogMegabytes",
                                        "Language",
                                        "MaxDevicesPerAddress",
                                        "ServerName",
                                        "Discovery",
                                        "AskWhy",
                                        "Journal",
                                        "JournalSyncMs"};

// The one key the shipped file sets, and its value.
const std::string kActiveKey = "TCPServerHost";
const std::string kActiveValue = "auto";

std::string ShippedFile() {
    std::ifstream in(VOXTAL_PACKAGE_CONFIG, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << VOXTAL_PACKAGE_CONFIG;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every line ";Key=value" for one of the known keys, with the ";" removed.
std::string UncommentKeys(const std::string& text) {
    std::string out;
    std::istringstream lines(text);
    const std::regex keyLine(R"(^;(\w+)=.*)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, keyLine) &&
            std::find(kKeys.begin(), kKeys.end(), m[1].str()) != kKeys.end())
            line.erase(0, 1);
        out += line + "\n";
    }
    return out;
}

std::string Describe(const ServerConfig& c) {
    std::ostringstream out;
    out << c.TCPServerHost << '|' << c.TCPServerPort << '|' << c.TCPTimeout << '|'
        << c.TCPReadTimeout << '|' << c.HTTPServerHost << '|' << c.HTTPServerPort << '|' << c.Hint5
        << '|' << c.Hint4 << '|' << c.Hint3 << '|' << c.IsOneIPOneVoice << '|' << c.MaxLogLines
        << '|' << c.JoinHost << '|' << c.HistoryFile << '|' << c.MaxLogMegabytes << '|'
        << c.MaxConnectionsPerAddress << '|' << c.Language << '|' << c.MaxDevicesPerAddress << '|'
        << c.ServerName << '|' << c.Discovery << '|' << c.AskWhy << '|' << c.Journal << '|'
        << c.JournalSyncMs;
    return out.str();
}

// Reads the text as the settings file over a record whose every field differs from the
// defaults, and returns what the record then holds.
ServerConfig LoadOverOtherValues(const std::string& text) {
    test::ScratchDir dir;
    dir.WriteFile("Config.ini", text);
    ServerConfig config{
        {dir.Path(), "Config.ini", "10.1.1.1", 1, 2, 3, "10.2.2.2", 4, "a", "b", "c", "en"},
        true,
        7,
        "join.host",
        "history.csv",
        9,
        11,
        13,
        "other-name",
        false,
        false,
        {},
        false,
        17,
        {}};
    LoadConfig(config);
    return config;
}

// How many lines of the text begin with the prefix.
long LinesStartingWith(const std::string& text, const std::string& prefix) {
    const std::regex line("(^|\n)" + prefix);
    return std::distance(std::sregex_iterator(text.begin(), text.end(), line),
                         std::sregex_iterator());
}

TEST(PackageConfig, ShippedFileSetsOnlyTheSearchAndEveryKeyIsShown) {
    const std::string text = ShippedFile();
    ASSERT_TRUE(text::IsValidUtf8(text));
    const IniFile ini(text);
    for (const std::string& key : kKeys) {
        if (key == kActiveKey) {
            EXPECT_EQ(ini.Value("Voxtal", key).value_or("(none)"), kActiveValue);
            EXPECT_EQ(LinesStartingWith(text, key + "="), 1) << key << " must be set once";
            EXPECT_EQ(LinesStartingWith(text, ";" + key + "="), 0) << key << " is also commented";
            continue;
        }
        EXPECT_FALSE(ini.Value("Voxtal", key).has_value()) << key << " is active";
        EXPECT_EQ(LinesStartingWith(text, ";" + key + "="), 1)
            << key << " must be shown exactly once, commented out";
    }
    // Nothing else changes.
    ServerConfig expected = LoadOverOtherValues("");
    expected.TCPServerHost = kActiveValue;
    EXPECT_EQ(Describe(LoadOverOtherValues(text)), Describe(expected));
}

TEST(PackageConfig, UncommentedKeysGiveTheBuiltInDefaults) {
    const std::string text = UncommentKeys(ShippedFile());
    const IniFile ini(text);
    for (const std::string& key : kKeys)
        EXPECT_TRUE(ini.Value("Voxtal", key).has_value()) << key << " not read once uncommented";

    ServerConfig defaults;
    SetDefaultConfig(defaults);
    defaults.TCPServerHost = kActiveValue;
    EXPECT_EQ(Describe(LoadOverOtherValues(text)), Describe(defaults));
}

}  // namespace
}  // namespace voxtal
