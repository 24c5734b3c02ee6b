// The results window and the class screen on several monitors. Each suite runs with the
// offscreen platform showing the monitors of the layout it is named after
// (screens/<layout>.json): OneScreen a laptop alone; TwoScreens the laptop (primary, on the
// left) beside a 1920 × 1080 projector; ThreeScreens a 1280 × 1024 monitor, the laptop
// (primary) and a 1920 × 1080 projector.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <string>
#include <vector>

#include "ClassScreen.h"
#include "ResultsWindowFixture.h"
#include "ScratchDir.h"
#include "VoxtalSever.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}

namespace voxtal {
namespace {

const std::string kSettings = "TCPServerPort=0\nHTTPServerPort=0\nJoinHost=teacher-pc.local\n";

QScreen* ScreenNamed(const QString& name) {
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == name) return s;
    return nullptr;
}

struct MenuItem {
    QString text;
    bool checked;
    bool operator==(const MenuItem&) const = default;
};

void PrintTo(const MenuItem& item, std::ostream* os) {
    *os << '"' << item.text.toStdString() << '"' << (item.checked ? " (checked)" : "");
}

class ScreensFixture : public test::ResultsWindowFixture {
protected:
    ScreensFixture() { env_.Set("XDG_CONFIG_HOME", configHome_.Path()); }

    void SetUp() override {
        ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
        ASSERT_EQ(QGuiApplication::primaryScreen()->name(), QStringLiteral("LVDS-1"))
            << "the layout's laptop must be the primary monitor";
        Start(kSettings);
    }

    // The program started anew: a new results window, no class screen yet.
    void Restart() {
        form.reset();
        Start(kSettings);
    }

    // The items of "Показать на экране" as the context menu shows them.
    static std::vector<MenuItem> ScreenItems(ClassScreen* s) {
        QMenu* menu = s->ScreenMenu();
        EXPECT_TRUE(s->actions().contains(menu->menuAction()));
        EXPECT_EQ(menu->title(), QStringLiteral("Показать на экране"));
        emit menu->aboutToShow();
        std::vector<MenuItem> items;
        for (QAction* a : menu->actions()) items.push_back({a->text(), a->isChecked()});
        return items;
    }

    static void Choose(ClassScreen* s, int number) {
        emit s->ScreenMenu()->aboutToShow();
        QAction* item =
            s->ScreenMenu()->findChild<QAction*>(QStringLiteral("miScreen%1").arg(number));
        ASSERT_NE(item, nullptr) << number;
        item->trigger();
    }

    // Full screen on the named monitor, covering it.
    static void ExpectFullScreenOn(ClassScreen* s, const QString& name) {
        ASSERT_NE(s, nullptr);
        ASSERT_NE(ScreenNamed(name), nullptr) << name.toStdString();
        EXPECT_EQ(s->screen()->name(), name);
        EXPECT_TRUE(s->isFullScreen());
        EXPECT_EQ(s->geometry(), ScreenNamed(name)->geometry());
    }

    // The choice as it is kept in the user's own settings, in the program's folder of the
    // user's configuration.
    QSettings UserSettings() const {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        EXPECT_TRUE(folder.startsWith(configHome_.QPath() + u'/')) << folder.toStdString();
        return QSettings(folder + QStringLiteral("/VoxtalServer.conf"), QSettings::IniFormat);
    }

    test::ScratchDir configHome_;
    test::EnvOverride env_;
};

// The results window lies whole on the primary monitor, in the middle of it, whatever the
// middle of all monitors together is.
void ExpectCentredOnThePrimary(const QWidget& window) {
    const QRect area = QGuiApplication::primaryScreen()->geometry();
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << frame.x() << ',' << frame.y();
    // Within the few pixels of the frame the window system adds.
    EXPECT_LE((frame.center() - area.center()).manhattanLength(), 8)
        << frame.center().x() << ',' << frame.center().y();
}

using OneScreen = ScreensFixture;

TEST_F(OneScreen, EverythingOnTheOnlyMonitor) {
    ExpectCentredOnThePrimary(*form);
    ClassScreen* s = OpenWithF11();
    ExpectFullScreenOn(s, QStringLiteral("LVDS-1"));
    EXPECT_EQ(ScreenItems(s), (std::vector<MenuItem>{{QStringLiteral("1: 1368 × 768"), true}}));
    // Choosing it keeps the screen where it is.
    Choose(s, 1);
    ExpectFullScreenOn(s, QStringLiteral("LVDS-1"));
}

using TwoScreens = ScreensFixture;

TEST_F(TwoScreens, ResultsWindowOnTheLaptopClassScreenOnTheProjector) {
    ExpectCentredOnThePrimary(*form);
    ClassScreen* s = OpenWithF11();
    ExpectFullScreenOn(s, QStringLiteral("VGA-1"));
    EXPECT_EQ(ScreenItems(s), (std::vector<MenuItem>{{QStringLiteral("1: 1368 × 768"), false},
                                                     {QStringLiteral("2: 1920 × 1080"), true}}));
}

// A monitor chosen from the menu takes the screen there at once, full screen or in a window
// as it was, and is where the class screen opens after the program starts again; nothing is
// remembered before a choice.
TEST_F(TwoScreens, ChosenMonitorIsRememberedAcrossRestarts) {
    ClassScreen* s = OpenWithF11();
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(UserSettings().contains(QStringLiteral("ClassScreen/Screen")));
    Choose(s, 1);
    ExpectFullScreenOn(s, QStringLiteral("LVDS-1"));
    EXPECT_EQ(ScreenItems(s), (std::vector<MenuItem>{{QStringLiteral("1: 1368 × 768"), true},
                                                     {QStringLiteral("2: 1920 × 1080"), false}}));

    // Out of full screen it moves as a window, whole on the chosen monitor.
    s->LeaveFullScreen();
    ASSERT_FALSE(s->isFullScreen());
    Choose(s, 2);
    EXPECT_FALSE(s->isFullScreen());
    EXPECT_EQ(s->screen()->name(), QStringLiteral("VGA-1"));
    EXPECT_TRUE(ScreenNamed(QStringLiteral("VGA-1"))->availableGeometry().contains(s->geometry()));
    Choose(s, 1);
    EXPECT_EQ(s->screen()->name(), QStringLiteral("LVDS-1"));

    Restart();
    ExpectFullScreenOn(OpenWithF11(), QStringLiteral("LVDS-1"));
    EXPECT_EQ(UserSettings().value(QStringLiteral("ClassScreen/Screen")).toString(),
              QStringLiteral("LVDS-1"));
}

struct RememberedCase {
    const char* name;
    QString screen;  // empty: nothing remembered
    QSize size;
    QString opensOn;
};

void PrintTo(const RememberedCase& c, std::ostream* os) {
    *os << c.name;
}

class TwoScreensRemembered : public ScreensFixture,
                             public testing::WithParamInterface<RememberedCase> {};

// The remembered monitor counts only while a monitor of that name and size is there;
// otherwise the screen goes to the projector.
TEST_P(TwoScreensRemembered, OpensOnTheRememberedMonitorWhenPresent) {
    const RememberedCase& c = GetParam();
    if (!c.screen.isEmpty()) {
        QSettings settings = UserSettings();
        settings.setValue(QStringLiteral("ClassScreen/Screen"), c.screen);
        settings.setValue(QStringLiteral("ClassScreen/Size"), c.size);
    }
    ExpectFullScreenOn(OpenWithF11(), c.opensOn);
}

INSTANTIATE_TEST_SUITE_P(Choices, TwoScreensRemembered,
                         testing::Values(RememberedCase{"Laptop", QStringLiteral("LVDS-1"),
                                                        QSize(1368, 768), QStringLiteral("LVDS-1")},
                                         RememberedCase{"Projector", QStringLiteral("VGA-1"),
                                                        QSize(1920, 1080), QStringLiteral("VGA-1")},
                                         RememberedCase{"SameNameOtherSize",
                                                        QStringLiteral("LVDS-1"), QSize(1920, 1080),
                                                        QStringLiteral("VGA-1")},
                                         RememberedCase{"Unplugged", QStringLiteral("HDMI-1"),
                                                        QSize(1368, 768), QStringLiteral("VGA-1")}),
                         [](const testing::TestParamInfo<RememberedCase>& info) {
                             return std::string(info.param.name);
                         });

using ThreeScreens = ScreensFixture;

TEST_F(ThreeScreens, ClassScreenOnTheLargestOtherMonitor) {
    ExpectCentredOnThePrimary(*form);
    ClassScreen* s = OpenWithF11();
    ExpectFullScreenOn(s, QStringLiteral("VGA-2"));
    // One item per monitor, in the desktop's order, numbered from 1.
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 3);
    const std::vector<MenuItem> items = ScreenItems(s);
    ASSERT_EQ(items.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const QSize size = screens[i]->size();
        EXPECT_EQ(items[i].text,
                  QStringLiteral("%1: %2 × %3").arg(i + 1).arg(size.width()).arg(size.height()));
        EXPECT_EQ(items[i].checked, screens[i]->name() == QStringLiteral("VGA-2"));
    }
}

}  // namespace
}  // namespace voxtal
