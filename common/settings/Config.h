// Settings of both programs: the records, their built-in defaults and reading "Config.ini".
#pragma once

#include <cstdint>
#include <string>

#include "Files.h"

namespace voxtal {

// Client variant of the settings record. Texts are UTF-8.
struct ClientConfig {
    std::string DirForConfig;    // folder of the settings file, may hold path macros
    std::string FileNameConfig;  // file name of the settings file
    std::string TCPServerHost;
    int32_t TCPServerPort = 0;
    int32_t TCPTimeout = 0;
    int32_t TCPReadTimeout = 0;
    std::string HTTPServerHost;
    int32_t HTTPServerPort = 0;
    std::string Hint5;
    std::string Hint4;
    std::string Hint3;
    // Interface language: "ru" (the source texts), "en", or "auto" (the desktop's when there is
    // a translation for it).
    std::string Language;
};

// Server variant: the client's fields plus the one-vote-per-address rule and our own keys.
struct ServerConfig : ClientConfig {
    bool IsOneIPOneVoice = false;
    // Keys of our own beyond the shared ones.
    int32_t MaxLogLines = 0;  // the vote log keeps at most this many lines
    std::string JoinHost;     // host of the voting address on the class screen; empty: detected
    // Lesson history file, may hold path macros; empty: history.csv in the user's data folder;
    // kHistoryOff: none kept.
    std::string HistoryFile;
    // The vote log and the lesson's vote records together hold at most this many MiB.
    int32_t MaxLogMegabytes = 0;
    // Connections one address may hold open on each port; 0 or less: the default.
    int32_t MaxConnectionsPerAddress = 0;
    // Phones whose votes count per network address and lesson; 0 or less: the default.
    int32_t MaxDevicesPerAddress = 0;
    // The vote listener is announced on the local network (DNS-SD) under this name; empty:
    // the computer's short host name.
    std::string ServerName;
    bool Discovery = true;  // false: nothing is announced
    // Pupils may add a comment to a counted vote from the phone page.
    bool AskWhy = true;
    // Not a key of the settings file: where the secret behind the phones' device tokens is
    // kept; empty: in the user's data folder (tests point it at a folder of their own).
    std::string DeviceKeyFile;
    // The lesson is journalled to disk as it happens and restored at the next start.
    bool Journal = true;
    // A counted vote reaches the disk at most this many ms later; 0: with every batch.
    int32_t JournalSyncMs = 1000;
    // Not a key of the settings file: the journal; empty: in the user's data folder.
    std::string JournalFile;
};

// The MaxDevicesPerAddress that 0 or less stands for.
inline constexpr int32_t kDefaultMaxDevicesPerAddress = 60;

// Sets every field to its built-in default.
void SetDefaultConfig(ClientConfig& config);
void SetDefaultConfig(ServerConfig& config);

// Puts the captions still at their built-in defaults into the interface language installed.
void TranslateDefaultHints(ClientConfig& config);

// Reads the settings file over the current values. Missing file, section or keys and
// malformed values keep the current values silently. A file that exists but cannot be opened
// comes back as the error, and no field is changed.
FileStatus LoadConfig(ClientConfig& config);
FileStatus LoadConfig(ServerConfig& config);

// The HistoryFile value that keeps no history.
inline constexpr const char* kHistoryOff = "-";

// The history file the settings name, macros expanded; without a value, history.csv in the
// user's data folder (created when missing); empty when no history is kept.
std::string HistoryFilePath(const ServerConfig& config);

// The path LoadConfig reads: ExpandPathMacros(DirForConfig) when that names an existing
// folder, otherwise the executable's folder; then FileNameConfig.
std::string ConfigFilePath(const std::string& dirForConfig, const std::string& fileNameConfig);

}  // namespace voxtal
