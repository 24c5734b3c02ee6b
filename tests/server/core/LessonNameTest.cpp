// The lesson's name: how a typed name is kept, where, and how the page for phones shows it.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSettings>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "Config.h"
#include "DeviceTokens.h"
#include "HttpServer.h"
#include "LessonFiles.h"
#include "LessonName.h"
#include "ScratchDir.h"
#include "VoteCore.h"
#include "VoteServer.h"
#include "WebPages.h"

namespace voxtal {
namespace {

// Builds a string of `times` copies of `piece`. The tests use it to reach the 80-character limit
// with two-byte letters: Repeat("я", 80) is 80 characters but 160 bytes, so the cases only pass if
// the limit counts characters and not bytes.
std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(LessonNameTest, ATypedNameIsTrimmedAndCutToEightyCharacters) {
    const std::string smile = "\xF0\x9F\x99\x82";  // outside the 16-bit plane
    // Each case gives a title for the failure message, the name as typed, and the name that must
    // be kept.
    const struct {
        const char* title;
        std::string typed;
        std::string kept;
    } cases[] = {
        {"as typed", "7Б · алгебра", "7Б · алгебра"},
        {"blank space around", " \t 7Б · алгебра \r\n", "7Б · алгебра"},
        {"blank only", " \t ", ""},
        {"empty", "", ""},
        {"a break inside stays", "7Б\nалгебра", "7Б\nалгебра"},
        {"eighty letters", Repeat("я", 80), Repeat("я", 80)},
        {"eighty-one letters", Repeat("я", 81), Repeat("я", 80)},
        {"characters, not their halves", Repeat("я", 79) + smile + smile, Repeat("я", 79) + smile},
        {"blank space at the cut", Repeat("я", 79) + " x", Repeat("я", 79)},
    };
    // The last two cases show how the cut works. 79 "я" plus two smiles is 81 code points and is
    // cut to 80, keeping one whole smile. That result is 81 UTF-16 units, so the count is by code
    // points and never splits a surrogate pair. 79 "я" plus " x" is 81 characters; cutting to 80
    // leaves a trailing blank, which is then trimmed, giving 79 "я".
    for (const auto& c : cases) EXPECT_EQ(NormalLessonName(c.typed), c.kept) << c.title;
}

TEST(LessonNameTest, InAFileNameForbiddenCharactersBecomeUnderscores) {
    // maxBytes is a byte budget and the cut lands between characters. "яяя" with 5 bytes keeps
    // "яя" (4 bytes), because a third "я" would need 6. With 1 byte, no whole "я" fits, so the
    // result is empty. Control characters such as newline, tab and DEL become underscores, like
    // the forbidden punctuation.
    const struct {
        std::string name;
        std::size_t maxBytes;
        std::string text;
    } cases[] = {
        {"7Б · алгебра", 100, "7Б · алгебра"},
        {"a/b\\c:d*e?f\"g<h>i|j", 100, "a_b_c_d_e_f_g_h_i_j"},
        {"7Б\nалгебра\t\x7F", 100, "7Б_алгебра__"},
        {"яяя", 5, "яя"},  // cut on a character's boundary
        {"яяя", 1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(LessonNameForFile(c.name, c.maxBytes), c.text) << c.name;
    // A file name of the longest name in four-byte characters still fits the file systems.
    LessonSummary lesson{{1, 1, 1}, 1'765'839'616, 1'765'839'618};
    // 100 four-byte characters are cut to 80 by NormalLessonName, which is 320 bytes, already over
    // 255. The results file name must therefore shorten the name by bytes, and the ends_with check
    // shows it still ends on a whole character just before ".csv".
    lesson.name = NormalLessonName(Repeat("\xF0\x9F\x99\x82", 100));
    EXPECT_LE(LessonResultsName(lesson).size(), 255u);
    EXPECT_TRUE(LessonResultsName(lesson).ends_with("\xF0\x9F\x99\x82.csv"));
}

// The name stays across clears and restarts, in the user's own settings, never in the
// settings file beside the program.
class LessonNameServerTest : public ::testing::Test {
protected:
    // Points XDG_CONFIG_HOME at a scratch folder, so the user settings this server writes land in
    // configHome_ and the test can find and inspect them.
    LessonNameServerTest() { env_.Set("XDG_CONFIG_HOME", configHome_.Path()); }

    // Writes Config.ini, with its history file inside dir_, and builds a server that reads its
    // configuration and device key from dir_. Calling it again after resetting the old server
    // starts a new server over the same files, which is how the test stands in for a restart.
    std::unique_ptr<VoteServer> Make() {
        dir_.WriteFile("Config.ini", "[Voxtal]\nHistoryFile=" + dir_ / "h.csv" + "\n");
        const std::string folder = dir_.Path();
        const std::string keyFile = dir_ / "device-key";
        // The lambda captures copies of the two paths, which it writes into the server's
        // configuration.
        return std::make_unique<VoteServer>([folder, keyFile](ServerConfig& c) {
            c.DirForConfig = folder;
            c.DeviceKeyFile = keyFile;
        });
    }

    // The user's configuration home; UserSettingsFile must resolve inside it.
    test::ScratchDir configHome_;
    // Holds Config.ini, the history file h.csv and the device key.
    test::ScratchDir dir_;
    test::EnvOverride env_;
};

TEST_F(LessonNameServerTest, TheNameStaysAcrossClearsAndRestartsInTheUsersSettings) {
    auto server = Make();
    EXPECT_EQ(server->LessonName(), "");
    // The surrounding blanks are trimmed, as NormalLessonName does, and the call reports true.
    EXPECT_TRUE(server->SetLessonName("  7Б · алгебра "));
    EXPECT_EQ(server->LessonName(), "7Б · алгебра");
    // The vote core reports the same name as the server.
    EXPECT_EQ(server->Votes().LessonName(), "7Б · алгебра");
    // Kept in the user's configuration folder.
    const QString kept = UserSettingsFile();
    // The settings file is checked to lie under the scratch configuration home.
    EXPECT_TRUE(kept.startsWith(QString::fromStdString(configHome_.Path()) + u'/'))
        << kept.toStdString();
    // The name is stored under the key Lesson/Name in INI format.
    EXPECT_EQ(QSettings(kept, QSettings::IniFormat).value(QStringLiteral("Lesson/Name")),
              QStringLiteral("7Б · алгебра"));
    // Config.ini is read whole, as bytes, and must not contain any part of the name.
    std::ifstream settings(dir_ / "Config.ini", std::ios::binary);
    const std::string settingsText{std::istreambuf_iterator<char>(settings), {}};
    EXPECT_EQ(settingsText.find("7Б"), std::string::npos);

    // A vote gives the clear something to end. An empty optional from ClearLesson is what the test
    // takes as success.
    server->Core().RecordVote("PC", "10.0.0.1", "5");
    ASSERT_EQ(server->ClearLesson(), std::nullopt);
    // Clearing the lesson leaves the name in place.
    EXPECT_EQ(server->LessonName(), "7Б · алгебра");
    server->Core().RecordVote("PC", "10.0.0.1", "4");
    server.reset();

    // The restarted server reads the name back from the user's settings.
    server = Make();
    EXPECT_EQ(server->LessonName(), "7Б · алгебра");
    ASSERT_EQ(server->ClearLesson(), std::nullopt);
    std::string text;
    // The history written by the clear is parsed; its single entry carries the lesson name.
    ASSERT_EQ(ReadHistoryFile(dir_ / "h.csv", text), std::nullopt);
    const auto entries = ParseHistory(text);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "7Б · алгебра");

    // Emptied: no name, now and at the next start.
    EXPECT_TRUE(server->SetLessonName(" "));
    // A blank-only name becomes empty, yet SetLessonName still reports true.
    EXPECT_EQ(server->LessonName(), "");
    server = Make();
    // After a restart the name is still empty, so the emptied name was stored as well.
    EXPECT_EQ(server->LessonName(), "");
}

// The page for phones has the lesson's name as its heading, escaped as HTML; without one it is
// the page of before, byte for byte, and "/" never changes.
TEST(LessonNamePageTest, ThePhonePagesHeadingIsTheNameEscaped) {
    // Builds the pages directly over a core and the default configuration, with no socket. The
    // lambda calls the GET handler with a fixed client address and returns only the body.
    VoteCore core;
    ServerConfig config;
    SetDefaultConfig(config);
    const DeviceTokens tokens;
    const WebPages pages(core, config, tokens);
    const auto body = [&](const char* method, const char* path) {
        net::HttpResponse response;
        pages.IdHTTPServerCommandGet({method, path, "192.168.1.40"}, response);
        return std::string(response.Body());
    };
    // Reference bodies, taken before any name is set.
    const std::string unnamed = body("GET", "/p");
    const std::string counted = body("GET", "/p/counted/5");
    const std::string voting = body("GET", "/");
    // With no name, the page must match PhonePageText with an empty status and a hidden comment
    // field, byte for byte.
    EXPECT_EQ(unnamed, WebPages::PhonePageText(config.Hint5, config.Hint4, config.Hint3, {},
                                               WebPages::WhyField::Hidden));
    EXPECT_NE(unnamed.find("<h1>Вокстал</h1>"), std::string::npos);

    const struct {
        std::string name;
        std::string heading;
    } cases[] = {
        {"7Б · алгебра", "<h1>Оценка урока: 7Б · алгебра</h1>"},
        {"<script>alert('x')</script> & \"y\"",
         "<h1>Оценка урока: &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; "
         "&quot;y&quot;</h1>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting the name on the core alone is enough for the pages to show it.
        core.SetLessonName(c.name);
        for (const char* path : {"/p", "/p/", "/p/counted/5"}) {
            const std::string page = body("GET", path);
            // "/p" and "/p/" are compared with the plain page; the counted page has its own
            // reference.
            const std::string before = std::string(path) == "/p/counted/5" ? counted : unnamed;
            // Only the heading differs.
            std::string expected = before;
            const std::string unnamedHeading = "<h1>Вокстал</h1>";
            // If the unnamed heading were missing, find would return npos and replace would throw
            // std::out_of_range.
            expected.replace(expected.find(unnamedHeading), unnamedHeading.size(), c.heading);
            EXPECT_EQ(page, expected) << path;
            // The raw script tag from the second case must never reach the page.
            EXPECT_EQ(page.find("<script>alert"), std::string::npos) << path;
        }
        // The voting page at "/" stays the same whatever the name.
        EXPECT_EQ(body("GET", "/"), voting);
    }
    core.SetLessonName({});
    EXPECT_EQ(body("GET", "/p"), unnamed);
}

}  // namespace
}  // namespace voxtal
