/*
 * Gives the client and server settings their defaults and overlays them with the keys of an INI
 * file. SetDefaultConfig must run before LoadConfig, because every read falls back to the field's
 * current value, so a key missing from the file keeps the default. Both LoadConfig overloads share
 * LoadConfigWith to find and parse the file, and differ only in the keys they read.
 * TranslateDefaultHints belongs after loading, since it changes only captions the file left at
 * their defaults. HistoryFilePath turns the history setting into a file path, an empty one meaning
 * no history.
 */
#include "Config.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <cerrno>

#include "FileNameFormatUnit.h"
#include "Files.h"
#include "Grades.h"
#include "IniFile.h"
#include "Language.h"

namespace voxtal {

namespace {

constexpr const char* kSection = "Voxtal";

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
    // The captions' defaults; translated once the interface language is known.
    for (const Grade& g : kGrades) HintOf(config, g.value) = g.defaultHint;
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
    for (const Grade& g : kGrades) {
        std::string& hint = HintOf(config, g.value);
        hint = ini.ReadString(kSection, g.hintKey, hint);
    }
    // The key is read with an empty default and passed through LanguageSetting. Only a non-empty
    // result replaces the language, so an absent or empty key keeps the current one, for example
    // "ru" from the defaults.
    const std::string language = LanguageSetting(ini.ReadString(kSection, "Language", {}));
    if (!language.empty()) config.Language = language;
}

// Finds and reads the file, then hands it to readKeys. Without a file nothing changes (a
// folder of that name is no file either); a file that is there but cannot be opened or read (no
// permission, a loop of symbolic links) is the error, and nothing has been read. A pipe at the
// path cannot stall the start-up: it gives what it holds. The file's copy is gone when this
// returns.
template <class Config, class ReadKeys>
FileStatus LoadConfigWith(Config& config, ReadKeys readKeys) {
    std::string bytes;
    if (FileStatus error =
            ReadWholeFile(ConfigFilePath(config.DirForConfig, config.FileNameConfig), bytes)) {
        // These codes count as no file at all: ENOTDIR when a part of the path is not a folder,
        // EISDIR when the path names a folder. Every other failure is returned to the caller.
        if (error->code == ENOENT || error->code == ENOTDIR || error->code == EISDIR)
            return std::nullopt;
        return error;
    }
    const IniFile ini(bytes);
    // Swapping with an empty string frees the buffer's memory, which clear() would keep.
    std::string().swap(bytes);
    readKeys(ini, config);
    return std::nullopt;
}

}  // namespace

std::string ConfigFilePath(const std::string& dirForConfig, const std::string& fileNameConfig) {
    std::string folder = ExpandPathMacros(dirForConfig);
    struct stat st {};
    // The expanded folder is used only when it exists and is a directory. A delimiter is added
    // only if the folder doesn't already end in one, so "dir" and "dir" plus PathDelim give the
    // same path.
    if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (folder.back() != PathDelim) folder += PathDelim;
        return folder + fileNameConfig;
    }
    // An empty setting, a missing folder or a path that names a file all fall back to the
    // executable's folder.
    return ExeDir() + fileNameConfig;
}

void TranslateDefaultHints(ClientConfig& config) {
    for (const Grade& g : kGrades) {
        std::string& hint = HintOf(config, g.value);
        // Only a caption still equal to its untranslated default is replaced, so a caption read
        // from the file stays as written. A second call leaves already translated captions alone,
        // unless a translation equals its source text.
        if (hint == g.defaultHint)
            hint = QCoreApplication::translate(kDefaultHintContext, g.defaultHint).toStdString();
    }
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
    // Per-address connection limit for the server, used unless the file sets
    // MaxConnectionsPerAddress.
    config.MaxConnectionsPerAddress = 200;
    config.MaxDevicesPerAddress = kDefaultMaxDevicesPerAddress;
    config.DeviceKeyFile.clear();
    config.ServerName.clear();
    config.Discovery = true;
    config.AskWhy = true;
    config.Journal = true;
    config.JournalSyncMs = 1000;
    config.JournalFile.clear();
}

std::string HistoryFilePath(const ServerConfig& config) {
    const std::string setting = ExpandPathMacros(config.HistoryFile);
    // The comparison is made after macro expansion, so a setting equal to kHistoryOff turns
    // history off with an empty path.
    if (setting == kHistoryOff) return {};
    if (!setting.empty()) return setting;
    // With no setting, history goes in the application's data folder, which is created if missing.
    // An empty path is returned when Qt reports no writable location.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty()) return {};
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("history.csv")).toStdString();
}

FileStatus LoadConfig(ClientConfig& config) {
    return LoadConfigWith(config,
                          [](const IniFile& ini, ClientConfig& c) { ReadCommonKeys(ini, c); });
}

FileStatus LoadConfig(ServerConfig& config) {
    return LoadConfigWith(config, [](const IniFile& ini, ServerConfig& c) {
        ReadCommonKeys(ini, c);
        // The server's own keys are read after the common ones, and each falls back to the value
        // the config holds now.
        c.IsOneIPOneVoice = ini.ReadBool(kSection, "IsOneIPOneVoice", c.IsOneIPOneVoice);
        c.MaxLogLines = ini.ReadInteger(kSection, "MaxLogLines", c.MaxLogLines);
        c.MaxLogMegabytes = ini.ReadInteger(kSection, "MaxLogMegabytes", c.MaxLogMegabytes);
        c.JoinHost = ini.ReadString(kSection, "JoinHost", c.JoinHost);
        c.HistoryFile = ini.ReadString(kSection, "HistoryFile", c.HistoryFile);
        c.MaxConnectionsPerAddress =
            ini.ReadInteger(kSection, "MaxConnectionsPerAddress", c.MaxConnectionsPerAddress);
        c.MaxDevicesPerAddress =
            ini.ReadInteger(kSection, "MaxDevicesPerAddress", c.MaxDevicesPerAddress);
        c.ServerName = ini.ReadString(kSection, "ServerName", c.ServerName);
        c.Discovery = ini.ReadBool(kSection, "Discovery", c.Discovery);
        c.AskWhy = ini.ReadBool(kSection, "AskWhy", c.AskWhy);
        c.Journal = ini.ReadBool(kSection, "Journal", c.Journal);
        c.JournalSyncMs = ini.ReadInteger(kSection, "JournalSyncMs", c.JournalSyncMs);
    });
}

}  // namespace voxtal
