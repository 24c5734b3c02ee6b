#include "Config.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <cerrno>
#include <optional>

#include "FileNameFormatUnit.h"
#include "Files.h"
#include "IniFile.h"
#include "Language.h"

namespace voxtal {

namespace {

constexpr const char* kSection = "Voxtal";

// The captions' defaults; translated once the interface language is known.
constexpr const char* kDefaultHints[3] = {
    QT_TRANSLATE_NOOP("Config", "Все классно!"),
    QT_TRANSLATE_NOOP("Config", "Нормально."),
    QT_TRANSLATE_NOOP("Config", "Так себе..."),
};

// The whole file; nullopt when there is no file at the path (a folder of that name is no file
// either). A file that is there but cannot be opened or read (no permission, a loop of
// symbolic links) throws. A pipe at the path cannot stall the start-up: it gives what it holds.
std::optional<std::string> ReadConfigFile(const std::string& path) {
    std::string bytes;
    if (const FileStatus error = ReadWholeFile(path, bytes)) {
        if (error->code == ENOENT || error->code == ENOTDIR || error->code == EISDIR)
            return std::nullopt;
        throw ConfigFileError("Cannot open file \"" + path + "\". " + error->reason);
    }
    return bytes;
}

// Defaults of the fields both variants have.
template <class Config>
void SetCommonDefaults(Config& config) {
    config.DirForConfig = "%EXE%";
    config.FileNameConfig = "Config.ini";
    config.TCPServerHost = "127.0.0.1";
    config.TCPServerPort = 5123;
    config.TCPTimeout = 5000;
    config.TCPReadTimeout = 5000;
    config.HTTPServerHost = "127.0.0.1";
    config.HTTPServerPort = 7123;
    config.Hint5 = kDefaultHints[0];
    config.Hint4 = kDefaultHints[1];
    config.Hint3 = kDefaultHints[2];
    config.Language = "ru";
}

// The keys both variants read, in file order, each over its current value.
template <class Config>
void ReadCommonKeys(const IniFile& ini, Config& config) {
    config.TCPServerHost = ini.ReadString(kSection, "TCPServerHost", config.TCPServerHost);
    config.TCPServerPort = ini.ReadInteger(kSection, "TCPServerPort", config.TCPServerPort);
    config.TCPTimeout = ini.ReadInteger(kSection, "TCPTimeout", config.TCPTimeout);
    config.TCPReadTimeout = ini.ReadInteger(kSection, "TCPReadTimeout", config.TCPReadTimeout);
    config.HTTPServerHost = ini.ReadString(kSection, "HTTPServerHost", config.HTTPServerHost);
    config.HTTPServerPort = ini.ReadInteger(kSection, "HTTPServerPort", config.HTTPServerPort);
    config.Hint5 = ini.ReadString(kSection, "Hint5", config.Hint5);
    config.Hint4 = ini.ReadString(kSection, "Hint4", config.Hint4);
    config.Hint3 = ini.ReadString(kSection, "Hint3", config.Hint3);
    const std::string language = LanguageSetting(ini.ReadString(kSection, "Language", {}));
    if (!language.empty()) config.Language = language;
}

// Finds and reads the file, then hands it to readKeys. Without a file nothing changes; on an
// error nothing has been read yet. The file's copy is gone when this returns.
template <class Config, class ReadKeys>
void LoadConfigWith(Config& config, ReadKeys readKeys) {
    std::optional<std::string> bytes =
        ReadConfigFile(ConfigFilePath(config.DirForConfig, config.FileNameConfig));
    if (!bytes) return;
    const IniFile ini(*bytes);
    bytes.reset();
    readKeys(ini, config);
}

}  // namespace

std::string ConfigFilePath(const std::string& dirForConfig, const std::string& fileNameConfig) {
    std::string folder = ExpandPathMacros(dirForConfig);
    struct stat st {};
    if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (folder.back() != PathDelim) folder += PathDelim;
        return folder + fileNameConfig;
    }
    return ExeDir() + fileNameConfig;
}

void TranslateDefaultHints(ClientConfig& config) {
    std::string* hints[3] = {&config.Hint5, &config.Hint4, &config.Hint3};
    for (int i = 0; i < 3; ++i)
        if (*hints[i] == kDefaultHints[i])
            *hints[i] = QCoreApplication::translate("Config", kDefaultHints[i]).toStdString();
}

void SetDefaultConfig(ClientConfig& config) {
    SetCommonDefaults(config);
}

void SetDefaultConfig(ServerConfig& config) {
    SetCommonDefaults(config);
    config.IsOneIPOneVoice = false;
    config.MaxLogLines = 5'000'000;
    config.MaxLogMegabytes = 256;
    config.JoinHost.clear();
    config.HistoryFile.clear();
    config.MaxConnectionsPerAddress = 200;
    config.MaxDevicesPerAddress = kDefaultMaxDevicesPerAddress;
    config.DeviceKeyFile.clear();
    config.Journal = true;
    config.JournalSyncMs = 1000;
    config.JournalFile.clear();
}

std::string HistoryFilePath(const ServerConfig& config) {
    const std::string setting = ExpandPathMacros(config.HistoryFile);
    if (setting == kHistoryOff) return {};
    if (!setting.empty()) return setting;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty()) return {};
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("history.csv")).toStdString();
}

void LoadConfig(ClientConfig& config) {
    LoadConfigWith(config, [](const IniFile& ini, ClientConfig& c) { ReadCommonKeys(ini, c); });
}

void LoadConfig(ServerConfig& config) {
    LoadConfigWith(config, [](const IniFile& ini, ServerConfig& c) {
        ReadCommonKeys(ini, c);
        c.IsOneIPOneVoice = ini.ReadBool(kSection, "IsOneIPOneVoice", c.IsOneIPOneVoice);
        c.MaxLogLines = ini.ReadInteger(kSection, "MaxLogLines", c.MaxLogLines);
        c.MaxLogMegabytes = ini.ReadInteger(kSection, "MaxLogMegabytes", c.MaxLogMegabytes);
        c.JoinHost = ini.ReadString(kSection, "JoinHost", c.JoinHost);
        c.HistoryFile = ini.ReadString(kSection, "HistoryFile", c.HistoryFile);
        c.MaxConnectionsPerAddress =
            ini.ReadInteger(kSection, "MaxConnectionsPerAddress", c.MaxConnectionsPerAddress);
        c.MaxDevicesPerAddress =
            ini.ReadInteger(kSection, "MaxDevicesPerAddress", c.MaxDevicesPerAddress);
        c.Journal = ini.ReadBool(kSection, "Journal", c.Journal);
        c.JournalSyncMs = ini.ReadInteger(kSection, "JournalSyncMs", c.JournalSyncMs);
    });
}

}  // namespace voxtal
