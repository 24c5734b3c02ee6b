// Settings records: defaults, finding the file, reading the INI dialect, and open failures.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>

#include "Config.h"
#include "FileErrorBox.h"
#include "FileNameFormatUnit.h"
#include "IniFile.h"
#include "ScratchDir.h"

namespace voxtal {
namespace {

using namespace std::string_literals;
using test::ScratchDir;

// One line per field, so a failed comparison shows exactly which fields differ.
template <class Config>
std::string Describe(const Config& c) {
    std::ostringstream out;
    out << "DirForConfig=" << c.DirForConfig << "\nFileNameConfig=" << c.FileNameConfig
        << "\nTCPServerHost=" << c.TCPServerHost << "\nTCPServerPort=" << c.TCPServerPort
        << "\nTCPTimeout=" << c.TCPTimeout << "\nTCPReadTimeout=" << c.TCPReadTimeout
        << "\nHTTPServerHost=" << c.HTTPServerHost << "\nHTTPServerPort=" << c.HTTPServerPort
        << "\nHint5=" << c.Hint5 << "\nHint4=" << c.Hint4 << "\nHint3=" << c.Hint3 << "\n";
    // The server-only fields are printed only when the record is a ServerConfig; for a
    // ClientConfig this branch is discarded at compile time, so the client type never needs those
    // members.
    if constexpr (std::is_same_v<Config, ServerConfig>) {
        // IsOneIPOneVoice prints as 0 or 1 because the stream has no boolalpha set, which the
        // expected texts below rely on.
        out << "IsOneIPOneVoice=" << c.IsOneIPOneVoice << "\nMaxLogLines=" << c.MaxLogLines
            << "\nJoinHost=" << c.JoinHost << "\nHistoryFile=" << c.HistoryFile
            << "\nMaxLogMegabytes=" << c.MaxLogMegabytes
            << "\nMaxConnectionsPerAddress=" << c.MaxConnectionsPerAddress
            << "\nMaxDevicesPerAddress=" << c.MaxDevicesPerAddress << "\n";
    }
    return out.str();
}

// The client's view of a server record: every field but the server-only one.
ClientConfig ClientPart(const ServerConfig& s) {
    // The conversion keeps only what ClientConfig holds, so Describe of the result prints the same
    // eleven shared lines that a loaded ClientConfig must match.
    return s;  // the client's part, sliced off
}

TEST(ConfigDefaults, BothVariants) {
    ServerConfig server;
    // Two fields are set away from their defaults first, so the comparison proves SetDefaultConfig
    // overwrites them rather than leaving what construction gave.
    server.IsOneIPOneVoice = true;
    server.TCPServerPort = 1;
    SetDefaultConfig(server);
    // The shared part, expected unchanged from both variants.
    const std::string expected =
        "DirForConfig=%EXE%\nFileNameConfig=Config.ini\nTCPServerHost=127.0.0.1\n"
        "TCPServerPort=5123\nTCPTimeout=5000\nTCPReadTimeout=5000\nHTTPServerHost=127.0.0.1\n"
        "HTTPServerPort=7123\nHint5=Все классно!\nHint4=Нормально.\nHint3=Так себе...\n";
    // The server record adds its own lines after the shared ones; JoinHost and HistoryFile default
    // to empty.
    EXPECT_EQ(Describe(server),
              expected +
                  "IsOneIPOneVoice=0\nMaxLogLines=5000000\nJoinHost=\nHistoryFile=\n"
                  "MaxLogMegabytes=256\n"
                  "MaxConnectionsPerAddress=200\nMaxDevicesPerAddress=60\n");

    ClientConfig client;
    SetDefaultConfig(client);
    EXPECT_EQ(Describe(client), expected);
}

// ---- Reading the file -------------------------------------------------------------------

struct IniCase {
    // Serves as the test name suffix and as what PrintTo shows.
    const char* name;
    // Raw file contents; built with the ""s literal where needed so embedded NULs survive.
    std::string bytes;
    // Changes the expected server record from the defaults; null when all stay.
    std::function<void(ServerConfig&)> expect;
};

// Writes each UTF-16 code unit low byte first, after FF FE when bom is set; for example '[' (0x5B)
// becomes the two bytes 5B 00.
std::string Utf16Le(std::u16string_view text, bool bom) {
    std::string out = bom ? "\xFF\xFE"s : ""s;
    for (char16_t ch : text) {
        out += static_cast<char>(ch & 0xFF);
        out += static_cast<char>(ch >> 8);
    }
    return out;
}

// Every key set away from its default, with integers written in decimal, "$" hexadecimal and "0x"
// hexadecimal forms.
const std::string kAllKeys =
    "[Voxtal]\n"
    "TCPServerHost=10.0.0.5\n"
    "TCPServerPort=6000\n"
    "TCPTimeout=100\n"
    "TCPReadTimeout=200\n"
    "HTTPServerHost=192.168.1.1\n"
    "HTTPServerPort=8080\n"
    "Hint5=Отлично\n"
    "Hint4=Хорошо\n"
    "Hint3=Не очень\n"
    "IsOneIPOneVoice=1\n"
    "MaxLogLines=$10\n"
    "JoinHost=teacher-pc.local\n"
    "HistoryFile=%PERSONAL%/Вокстал.csv\n"
    "MaxLogMegabytes=0x40\n"
    "MaxConnectionsPerAddress=0x20\n"
    "MaxDevicesPerAddress=$1E\n";

// Mirrors kAllKeys field by field, with each hexadecimal text turned into its value.
void AllKeysRead(ServerConfig& c) {
    c.TCPServerHost = "10.0.0.5";
    c.TCPServerPort = 6000;
    c.TCPTimeout = 100;
    c.TCPReadTimeout = 200;
    c.HTTPServerHost = "192.168.1.1";
    c.HTTPServerPort = 8080;
    c.Hint5 = "Отлично";
    c.Hint4 = "Хорошо";
    c.Hint3 = "Не очень";
    c.IsOneIPOneVoice = true;
    // "$10" is hexadecimal: 1×16 + 0 = 16.
    c.MaxLogLines = 16;
    c.JoinHost = "teacher-pc.local";
    c.HistoryFile = "%PERSONAL%/Вокстал.csv";
    // "0x40" = 4×16 = 64; likewise 0x20 = 32 and $1E = 30 below.
    c.MaxLogMegabytes = 64;
    c.MaxConnectionsPerAddress = 32;
    c.MaxDevicesPerAddress = 30;
}

const IniCase kIniCases[] = {
    {"EmptyFile", "", nullptr},
    {"AllKeys", kAllKeys, AllKeysRead},
    {"ByteOrderMark", "\xEF\xBB\xBF" + kAllKeys, AllKeysRead},
    {"CrLfLineEnds", "[Voxtal]\r\nTCPServerPort=1\r\nTCPTimeout=2\r\n",
     [](ServerConfig& c) {
         // CR LF ends a line just as LF alone does.
         c.TCPServerPort = 1;
         c.TCPTimeout = 2;
     }},
    {"CrLineEnds", "[Voxtal]\rTCPServerPort=1\rTCPTimeout=2",
     [](ServerConfig& c) {
         // A lone CR ends a line too, and the last line is read although nothing ends it.
         c.TCPServerPort = 1;
         c.TCPTimeout = 2;
     }},
    {"MixedLineEnds", "[Voxtal]\n\rTCPServerPort=1\r\r\nTCPTimeout=2\nHint5=x",
     [](ServerConfig& c) {
         // Every mix of LF, CR and CR LF splits lines; the empty lines this makes define nothing.
         c.TCPServerPort = 1;
         c.TCPTimeout = 2;
         c.Hint5 = "x";
     }},
    // UTF-16 and single-byte code pages are not recognised: every key keeps its default.
    {"Utf16WithBom", Utf16Le(u"[Voxtal]\r\nTCPServerPort=6000\r\nHint5=Отлично\r\n", true),
     nullptr},
    {"Utf16WithoutBom", Utf16Le(u"[Voxtal]\r\nTCPServerPort=6000\r\n", false), nullptr},
    {"Cp1251Caption", "[Voxtal]\r\nTCPServerPort=6000\r\nHint5=\xCE\xF2\xEB\xE8\xF7\xED\xEE\r\n",
     nullptr},
    {"OverlongSequence", kAllKeys + "Hint2=\xC0\xAF\n", nullptr},
    {"EncodedSurrogate", kAllKeys + "Hint2=\xED\xA0\x80\n", nullptr},
    {"AboveUnicodeRange", kAllKeys + "Hint2=\xF4\x90\x80\x80\n", nullptr},
    {"TruncatedSequenceAtEnd", kAllKeys + "Hint2=\xE2\x82", nullptr},
    {"StrayContinuationByte", "[Voxtal]\nTCPServerPort=6000\n\x80", nullptr},
    {"NulEndsText", "[Voxtal]\nTCPServerPort=1\nTCP\0Timeout=2\nTCPReadTimeout=3\n"s,
     [](ServerConfig& c) { c.TCPServerPort = 1; }},
    {"InvalidBytesAfterNul", "[Voxtal]\nTCPServerPort=1\n\0\xFF"s, nullptr},
    {"CommentLines", "; first\n[Voxtal]\n;TCPServerPort=1\n   ; TCPTimeout=2\nTCPReadTimeout=3\n",
     [](ServerConfig& c) { c.TCPReadTimeout = 3; }},
    {"FirstKeyWins", "[Voxtal]\nTCPServerPort=1\ntcpserverport=2\nTCPServerPort=3\n",
     [](ServerConfig& c) { c.TCPServerPort = 1; }},
    {"InvalidFirstKeyStillWins", "[Voxtal]\nTCPServerPort=abc\nTCPServerPort=3\n", nullptr},
    {"LineWithoutEqualsDefinesNothing", "[Voxtal]\nTCPServerPort\nTCPServerPort=3\n",
     [](ServerConfig& c) { c.TCPServerPort = 3; }},
    {"SecondSectionIgnored", "[Voxtal]\nTCPServerPort=1\n[Other]\nx=1\n[voxtal]\nTCPTimeout=2\n",
     [](ServerConfig& c) { c.TCPServerPort = 1; }},
    {"KeysOutsideSection",
     "TCPServerPort=1\n[Other]\nTCPTimeout=2\n[Voxtal]\nHint5=a\n[Other2]\nHint4=b\n",
     [](ServerConfig& c) { c.Hint5 = "a"; }},
    {"UnclosedHeaderIsNoSection", "[Voxtal\nTCPServerPort=1\n[Voxtal]x\nTCPTimeout=2\n", nullptr},
    {"CaseAndBlanks", "  [  vOxTaL\t]  \n\t tcpSERVERport   =  6000  \r\n hint5\t=\tА б \n",
     [](ServerConfig& c) {
         // Blanks and tabs around the section name, key and value are trimmed, and names match
         // without regard to case.
         c.TCPServerPort = 6000;
         // A blank inside the value is kept; only the outer ones go.
         c.Hint5 = "А б";
     }},
    {"HexPorts", "[Voxtal]\nTCPServerPort=0x1bd3\nHTTPServerPort=$1BD3\nTCPTimeout=x10\n",
     [](ServerConfig& c) {
         // "0x1bd3" = 1×4096 + 11×256 + 13×16 + 3 = 7123, as is "$1BD3".
         c.TCPServerPort = 7123;
         c.HTTPServerPort = 7123;
         // "x10" is read as hexadecimal as well: 16.
         c.TCPTimeout = 16;
     }},
    {"TrailingCommentMakesIntegerInvalid", "[Voxtal]\nTCPServerPort=7123 ; comment\n", nullptr},
    {"InvalidIntegers",
     "[Voxtal]\nTCPServerPort=\nTCPTimeout=2147483648\nTCPReadTimeout=1.5\nHTTPServerPort=port\n"
     "MaxLogMegabytes=256MB\n",
     nullptr},
    // No range test: out-of-range ports are stored as read.
    {"PortsNotRangeChecked", "[Voxtal]\nTCPServerPort=-1\nHTTPServerPort=70000\n",
     [](ServerConfig& c) {
         // Stored as read, with no check against the port range.
         c.TCPServerPort = -1;
         c.HTTPServerPort = 70000;
     }},
    {"TextValuesAsWritten",
     "[Voxtal]\nHint5=\nHint4=\"В кавычках\"\nHint3=a=b ; c\nTCPServerHost=  "
     "\nHTTPServerHost='h'\n",
     [](ServerConfig& c) {
         // An empty value is a value: it replaces the default rather than keeping it.
         c.Hint5 = "";
         // Quotes are part of the text, not removed.
         c.Hint4 = "\"В кавычках\"";
         // Only the first '=' splits key from value, and "; c" after a value is not a comment.
         c.Hint3 = "a=b ; c";
         // A value of blanks trims to empty.
         c.TCPServerHost = "";
         c.HTTPServerHost = "'h'";
     }},
};

// Lets gtest print a case by its name instead of dumping the struct's bytes; gtest finds it by
// argument-dependent lookup in this namespace.
void PrintTo(const IniCase& c, std::ostream* os) {
    *os << c.name;
}

class IniContentTest : public testing::TestWithParam<IniCase> {
protected:
    // A fresh folder for each case, so no case sees another's file.
    ScratchDir dir_;
};

TEST_P(IniContentTest, ReadsBothVariants) {
    const IniCase& c = GetParam();
    // The case's bytes become Config.ini in the folder that DirForConfig will point at.
    dir_.WriteFile("Config.ini", c.bytes);

    ServerConfig expected;
    SetDefaultConfig(expected);
    // Set on the expected record too, since Describe compares DirForConfig along with every other
    // field.
    expected.DirForConfig = dir_.Path();
    // A null expect leaves every key at its default.
    if (c.expect) c.expect(expected);

    ServerConfig server;
    SetDefaultConfig(server);
    server.DirForConfig = dir_.Path();
    // Reads the file over the defaults the record already holds.
    LoadConfig(server);
    EXPECT_EQ(Describe(server), Describe(expected));

    ClientConfig client;
    SetDefaultConfig(client);
    client.DirForConfig = dir_.Path();
    LoadConfig(client);
    // The client must read the same file into the same shared values the server did.
    EXPECT_EQ(Describe(client), Describe(ClientPart(expected)));
}

INSTANTIATE_TEST_SUITE_P(Settings, IniContentTest, testing::ValuesIn(kIniCases),
                         [](const testing::TestParamInfo<IniCase>& info) {
                             // Each case name becomes the test name, so names must stay unique and
                             // made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// Booleans are integers with the current value as default.
TEST(ConfigBoolean, ReadOverCurrentValue) {
    // Each row: the text written for the key, the record's value before loading, and the value
    // expected after.
    struct Case {
        const char* value;
        bool current;
        bool expected;
    };
    // Any valid nonzero integer, in any base form, reads as true and 0 as false; text that is not
    // an integer, such as "true" or an empty value, keeps the current value, so "true" gives false
    // when current is false.
    const Case cases[] = {
        {"1", false, true},   {"2", false, true},  {"-1", false, true},    {"0x1", false, true},
        {"0", true, false},   {"$0", true, false}, {"true", false, false}, {"yes", false, false},
        {"true", true, true}, {"no", true, true},  {"", true, true},       {"1 ", false, true},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        dir.WriteFile("Config.ini", "[Voxtal]\nIsOneIPOneVoice="s + c.value + "\n");
        ServerConfig config;
        SetDefaultConfig(config);
        config.DirForConfig = dir.Path();
        // Set after the defaults so it is the value LoadConfig falls back to.
        config.IsOneIPOneVoice = c.current;
        LoadConfig(config);
        EXPECT_EQ(config.IsOneIPOneVoice, c.expected)
            << "value \"" << c.value << "\", current " << c.current;
    }
}

// Keys are read over the values the record already holds, not over the built-in defaults.
TEST(ConfigLoad, InvalidOrMissingKeysKeepCurrentValues) {
    ScratchDir dir;
    dir.WriteFile("Config.ini", "[Voxtal]\nTCPServerPort=bad\nHint5=new\n");
    ClientConfig config;
    SetDefaultConfig(config);
    config.DirForConfig = dir.Path();
    // Set after the defaults, so the result shows LoadConfig falls back to what the record holds:
    // "bad" keeps 42 rather than the default 5123.
    config.TCPServerPort = 42;
    // Hint4 is absent from the file, so it also keeps the record's value.
    config.Hint4 = "kept";
    LoadConfig(config);
    EXPECT_EQ(config.TCPServerPort, 42);
    EXPECT_EQ(config.Hint4, "kept");
    EXPECT_EQ(config.Hint5, "new");
}

TEST(ConfigLoad, NoFileKeepsDefaultsAndCreatesNothing) {
    ScratchDir dir;
    ServerConfig config;
    SetDefaultConfig(config);
    config.DirForConfig = dir.Path();
    // A copy taken before loading, to compare against afterwards.
    ServerConfig expected = config;
    LoadConfig(config);
    EXPECT_EQ(Describe(config), Describe(expected));
    // A missing file is not written out with the defaults: the folder stays empty.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(ConfigLoad, OtherFileName) {
    ScratchDir dir;
    dir.WriteFile("Config.ini", "[Voxtal]\nTCPServerPort=1\n");
    dir.WriteFile("Other.ini", "[Voxtal]\nTCPServerPort=2\n");
    ClientConfig config;
    SetDefaultConfig(config);
    // A trailing separator on the folder still gives the right path, and FileNameConfig replaces
    // the usual name.
    config.DirForConfig = dir.Path() + "/";
    config.FileNameConfig = "Other.ini";
    LoadConfig(config);
    EXPECT_EQ(config.TCPServerPort, 2);
}

// ---- Finding the file -------------------------------------------------------------------

TEST(ConfigFilePath, FolderOrProgramFolder) {
    ScratchDir dir;
    dir.WriteFile("plain-file", "");
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    // A link whose target never exists, so it leads to no folder.
    std::filesystem::create_directory_symlink(dir / "missing", dir / "dangling");

    // Ends with a separator, as exe + "Config.ini" below shows.
    const std::string exe = ExeDir();
    struct Case {
        std::string dirForConfig;
        std::string expected;
    };
    // DirForConfig is trimmed and repeated trailing separators are dropped; a link to a folder is
    // kept as written, not resolved; anything that is not an existing folder, including empty or
    // blank text, falls back to the program's folder.
    const Case cases[] = {
        {dir.Path(), dir / "Config.ini"},
        {dir.Path() + "/", dir / "Config.ini"},
        {"  " + dir.Path() + "//  ", dir / "Config.ini"},
        {dir / "link", dir / "link/Config.ini"},
        {dir / "dangling", exe + "Config.ini"},
        {dir / "plain-file", exe + "Config.ini"},
        {dir / "does-not-exist", exe + "Config.ini"},
        {"", exe + "Config.ini"},
        {"   ", exe + "Config.ini"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConfigFilePath(c.dirForConfig, "Config.ini"), c.expected)
            << "DirForConfig \"" << c.dirForConfig << "\"";
    }
}

TEST(ConfigFilePath, DefaultIsBesideTheProgram) {
    ScratchDir home;
    // The home is isolated so the result cannot come from the user's real home.
    test::EnvOverride env;
    env.IsolateHome(home);
    ClientConfig config;
    SetDefaultConfig(config);
    EXPECT_EQ(ConfigFilePath(config.DirForConfig, config.FileNameConfig), ExeDir() + "Config.ini");
}

// ---- Files that exist but cannot be read -------------------------------------------------

// A folder named like the file is no file: the defaults stay, and nothing is reported.
TEST(ConfigLoad, FolderInPlaceOfFileCountsAsNoFile) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "Config.ini");
    ServerConfig config;
    SetDefaultConfig(config);
    config.DirForConfig = dir.Path();
    const ServerConfig before = config;
    // No status means nothing is reported: a folder is treated exactly like a missing file.
    EXPECT_EQ(LoadConfig(config), std::nullopt);
    EXPECT_EQ(Describe(config), Describe(before));
}

// A file name that cannot be followed (a symbolic link to itself) exists but cannot be
// opened, even by root.
TEST(ConfigLoad, LinkLoopInPlaceOfFileIsAnError) {
    ScratchDir dir;
    // The link names itself, so any attempt to follow it fails.
    std::filesystem::create_symlink(dir / "Config.ini", dir / "Config.ini");
    ServerConfig config;
    SetDefaultConfig(config);
    config.DirForConfig = dir.Path();
    const ServerConfig before = config;
    const FileStatus error = LoadConfig(config);
    ASSERT_TRUE(error) << "no error for a link loop named Config.ini";
    EXPECT_EQ(error->code, ELOOP);
    // The reported text is "Cannot open file", the quoted path, then the system's reason.
    EXPECT_EQ(
        FileErrorText(FileTask::ReadSettings, *error).toStdString(),
        "Cannot open file \"" + (dir / "Config.ini") + "\". Too many levels of symbolic links");
    EXPECT_EQ(Describe(config), Describe(before));
}

// Runs LoadConfig in a child process without read permission on the file. As root, the child
// first becomes the unprivileged user "nobody", since root reads any file regardless of mode.
TEST(ConfigLoad, UnreadableFileIsAnErrorNamingFileAndReason) {
    ScratchDir dir;
    // The folder must be enterable by an unprivileged user, or the child would test a different
    // failure.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    dir.WriteFile("Config.ini", kAllKeys);
    // Mode 0 removes read permission for everyone except root.
    ASSERT_EQ(::chmod((dir / "Config.ini").c_str(), 0), 0);

    // The child's exit status carries its outcome back to the parent.
    enum : int { kReported = 0, kNoError = 1, kCannotDrop = 2, kFolderHidden = 3, kChanged = 4 };
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child drops root and loads the settings; the parent only reads what it reports.
    if (pid == 0) {
        ::close(pipeFds[0]);
        // Supplementary groups and the group go before the user, because once the user id is
        // dropped the process may no longer change its groups.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(kCannotDrop);
        }
        // If the folder cannot be seen, ConfigFilePath falls back to the program folder and the
        // test would read the wrong file.
        if (ConfigFilePath(dir.Path(), "Config.ini") != dir / "Config.ini") ::_exit(kFolderHidden);
        ServerConfig config;
        SetDefaultConfig(config);
        config.DirForConfig = dir.Path();
        const std::string before = Describe(config);
        int code = kNoError;
        if (const FileStatus error = LoadConfig(config)) {
            const std::string text = FileErrorText(FileTask::ReadSettings, *error).toStdString();
            (void)!::write(pipeFds[1], text.data(), text.size());
            // Reported only counts if the record is also untouched by the failed load.
            code = Describe(config) == before ? kReported : kChanged;
        }
        ::_exit(code);
    }

    ::close(pipeFds[1]);
    std::string message;
    char buffer[512];
    // Reads until end of file, which comes once the child has exited and both write ends are
    // closed.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // GTEST_SKIP and FAIL return from the test, so those cases never fall through.
    switch (WEXITSTATUS(status)) {
        case kCannotDrop:
            GTEST_SKIP() << "cannot switch to an unprivileged user here";
        case kFolderHidden:
            GTEST_SKIP() << "the temporary folder is not reachable by an unprivileged user";
        case kNoError:
            FAIL() << "LoadConfig read a file without read permission";
        case kChanged:
            ADD_FAILURE() << "fields changed although the file could not be opened";
            break;
        default:
            EXPECT_EQ(WEXITSTATUS(status), kReported);
    }
    // The child's message must name the file and give the system's reason.
    EXPECT_EQ(message, "Cannot open file \"" + (dir / "Config.ini") + "\". Permission denied");
}

// ---- The reader itself ------------------------------------------------------------------

TEST(IniFile, NamesMatchInAnyScriptAndCase) {
    // Section and key names match regardless of case in Cyrillic as well as Latin letters.
    const IniFile ini("[Раздел]\nКлюч = значение\n");
    EXPECT_EQ(ini.Value("РАЗДЕЛ", "ключ"), "значение");
    // A section not in the text gives no value.
    EXPECT_EQ(ini.Value("Другой", "Ключ"), std::nullopt);
}

TEST(IniFile, EmptyValueIsPresent) {
    const IniFile ini("[s]\nk=\n");
    EXPECT_EQ(ini.Value("s", "k"), "");
    // A present empty value is returned as is, not replaced by the default.
    EXPECT_EQ(ini.ReadString("s", "k", "def"), "");
    EXPECT_EQ(ini.ReadString("s", "other", "def"), "def");
    // An empty value is not an integer, so the default is returned.
    EXPECT_EQ(ini.ReadInteger("s", "k", 9), 9);
}

}  // namespace
}  // namespace voxtal
