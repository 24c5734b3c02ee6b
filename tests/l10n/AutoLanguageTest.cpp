// The language setting under the desktop's language of the environment the test runs in:
// VOXTAL_EXPECTED_AUTO names the language "auto" must choose there.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Config.h"
#include "Language.h"
#include "ScratchDir.h"

namespace voxtal {
namespace {

std::string Thanks() {
    return QCoreApplication::translate("WebPages", "Спасибо").toStdString();
}

TEST(AutoLanguage, FollowsTheDesktopWhenATranslationExists) {
    const char* expected = std::getenv("VOXTAL_EXPECTED_AUTO");
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(InstallTranslation("auto"), expected);
    EXPECT_EQ(InterfaceLanguage(), expected);
    EXPECT_EQ(Thanks(), std::string(expected) == "en" ? "Thank you" : "Спасибо");
    InstallTranslation("ru");
}

// An explicit choice ignores the desktop; an unknown word keeps Russian.
TEST(AutoLanguage, ExplicitSettingsIgnoreTheDesktop) {
    const struct {
        const char* setting;
        const char* language;
        const char* thanks;
    } cases[] = {
        {"ru", "ru", "Спасибо"}, {"en", "en", "Thank you"}, {"EN", "en", "Thank you"},
        {"de", "ru", "Спасибо"}, {"", "ru", "Спасибо"},     {"en_US", "ru", "Спасибо"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(InstallTranslation(c.setting), c.language);
        EXPECT_EQ(InterfaceLanguage(), c.language);
        EXPECT_EQ(Thanks(), c.thanks);
    }
    InstallTranslation("ru");
}

// The settings key: the three words in any case; anything else keeps the value before it.
TEST(AutoLanguage, LanguageKeyOfBothPrograms) {
    const struct {
        const char* line;  // nullptr: no key
        const char* expected;
    } cases[] = {
        {nullptr, "ru"},         {"Language=en", "en"},      {"Language=AUTO", "auto"},
        {"Language= ru ", "ru"}, {"Language=fr", "ru"},      {"Language=", "ru"},
        {"language=En", "en"},   {"Language=english", "ru"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "no key");
        test::ScratchDir dir;
        std::ofstream(dir.Path() + "/Config.ini") << "[Voxtal]\n" << (c.line ? c.line : "") << "\n";
        ServerConfig server;
        SetDefaultConfig(server);
        server.DirForConfig = dir.Path();
        LoadConfig(server);
        EXPECT_EQ(server.Language, c.expected);
        ClientConfig client;
        SetDefaultConfig(client);
        client.DirForConfig = dir.Path();
        LoadConfig(client);
        EXPECT_EQ(client.Language, c.expected);
    }
}

// Captions set in the file stay as written in any language; only the defaults are translated.
TEST(AutoLanguage, OnlyDefaultCaptionsAreTranslated) {
    ASSERT_EQ(InstallTranslation("en"), "en");
    ClientConfig config;
    SetDefaultConfig(config);
    config.Hint4 = "Хорошо, но скучно";
    TranslateDefaultHints(config);
    EXPECT_EQ(config.Hint5, "Great!");
    EXPECT_EQ(config.Hint4, "Хорошо, но скучно");
    EXPECT_EQ(config.Hint3, "So-so...");
    InstallTranslation("ru");
    SetDefaultConfig(config);
    TranslateDefaultHints(config);
    EXPECT_EQ(config.Hint5, "Все классно!");
}

}  // namespace
}  // namespace voxtal

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
