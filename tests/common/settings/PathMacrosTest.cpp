// Path macros, the program's folder and the user's shell folders.
#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FileNameFormatUnit.h"
#include "ScratchDir.h"
#include "SpecialPathUnit.h"

namespace voxtal {
namespace {

namespace fs = std::filesystem;
using test::EnvOverride;
using test::ScratchDir;

// Every test here gets a scratch home, so shell folders are created there.
class ShellFolderTest : public testing::Test {
protected:
    // Points the environment's home at a fresh scratch folder for each test, so looking up a shell
    // folder creates it there and leaves the real home alone.
    void SetUp() override { env_.IsolateHome(home_); }

    ScratchDir home_;
    EnvOverride env_;
};

// ExeDir is absolute and ends in '/', so a file name is appended to it directly, as done here with
// the program's own name.
TEST(ExeDir, IsTheFolderOfThisProgram) {
    const std::string dir = ExeDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), '/');
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(fs::is_regular_file(dir + program_invocation_short_name)) << dir;
}

// A shell folder that does not yet exist is created by looking it up, and the path comes back
// without a trailing separator.
TEST_F(ShellFolderTest, FoldersAreCreatedWithoutTrailingSeparator) {
    EXPECT_FALSE(fs::exists(home_ / "Documents"));
    EXPECT_EQ(GetPersonalPath(), home_ / "Documents");
    EXPECT_EQ(GetDesktopPath(), home_ / "Desktop");
    EXPECT_EQ(GetAppDataPath(), home_ / ".local/share");
    EXPECT_EQ(GetSpecialFolderPath(kFolderPersonal), home_ / "Documents");
    for (const char* sub : {"Documents", "Desktop", ".local/share"}) {
        EXPECT_TRUE(fs::is_directory(home_ / sub)) << sub;
    }

    // XDG_DATA_HOME takes the place of the default app-data folder, and its trailing slash is
    // dropped too.
    env_.Set("XDG_DATA_HOME", home_ / "data/");
    EXPECT_EQ(GetAppDataPath(), home_ / "data");
}

// Identifiers other than the known ones give empty text.
TEST_F(ShellFolderTest, UnknownIdentifierOrUncreatableFolderGivesEmptyText) {
    EXPECT_EQ(GetSpecialFolderPath(0x0002), "");
    EXPECT_EQ(GetSpecialFolderPath(0xFFFF), "");

    home_.WriteFile("plain-file", "");
    // With the home under a regular file none of the folders can be created, so each getter gives
    // empty text rather than a path that does not exist.
    env_.Set("HOME", home_ / "plain-file/home");
    EXPECT_EQ(GetPersonalPath(), "");
    EXPECT_EQ(GetDesktopPath(), "");
    EXPECT_EQ(GetAppDataPath(), "");
}

TEST_F(ShellFolderTest, ExpandPathMacros) {
    const std::string exe = ExeDir();
    const std::string docs = home_ / "Documents";
    const std::string desktop = home_ / "Desktop";
    const std::string appData = home_ / ".local/share";
    struct Case {
        std::string input;
        std::string expected;
    };
    // Macros match whole and in any case, blanks at both ends are trimmed, and runs of slashes
    // collapse to one. A leading pair is kept ("///server" gives "//server"). Because ExeDir ends
    // in '/', "%EXE%/sub" has a single slash, and "%EXE%%EXE%" loses the second leading slash.
    // Unknown macros and a lone "%" stay as written, and in "%%EXE%" only the second "%" starts
    // the macro.
    const Case cases[] = {
        {"%EXE%", exe},
        {"  %exe%\t ", exe},
        {"%EXE%/sub", exe + "sub"},
        {"%Exe%//sub//", exe + "sub/"},
        {"%PERSONAL%/Voxtal", docs + "/Voxtal"},
        {"%desktop%", desktop},
        {"%AppData%/Voxtal/", appData + "/Voxtal/"},
        {"%EXE%%EXE%", exe + exe.substr(1)},
        {"%%EXE%", "%" + exe},
        {"%FOO%/x", "%FOO%/x"},
        {"50%", "50%"},
        {"//server/share", "//server/share"},
        {"///server//share", "//server/share"},
        {"/a//b///c", "/a/b/c"},
        {"a//", "a/"},
        {" /with inner blanks/ \r\n", "/with inner blanks/"},
        {"", ""},
        {" \t ", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExpandPathMacros(c.input), c.expected) << "input \"" << c.input << "\"";
    }
}

// The shell folders are looked up, and so created, exactly when the text holds a "%".
TEST_F(ShellFolderTest, FoldersLookedUpOnlyWhenTextHoldsPercent) {
    const std::string folders[] = {home_ / "Documents", home_ / "Desktop", home_ / ".local/share"};
    // Text without "%" only has its slashes collapsed, and none of the three folders comes into
    // being.
    EXPECT_EQ(ExpandPathMacros("/no/macros//here"), "/no/macros/here");
    for (const std::string& f : folders) EXPECT_FALSE(fs::exists(f)) << f;

    // Any "%" looks up all three folders, even when only %EXE% is used.
    EXPECT_EQ(ExpandPathMacros("%EXE%"), ExeDir());
    for (const std::string& f : folders) EXPECT_TRUE(fs::is_directory(f)) << f;
}

// A shell folder that cannot be given is replaced by the empty text.
TEST_F(ShellFolderTest, MissingShellFolderExpandsToEmptyText) {
    home_.WriteFile("plain-file", "");
    env_.Set("HOME", home_ / "plain-file/home");
    // The unavailable folder expands to nothing, leaving only what follows it.
    EXPECT_EQ(ExpandPathMacros("%PERSONAL%/x"), "/x");
    EXPECT_EQ(ExpandPathMacros("%DESKTOP%"), "");
}

}  // namespace
}  // namespace voxtal
