// The client window on the offscreen platform, with both boxes intercepted.
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CommonUnit.h"
#include "DialogAnswers.h"
#include "FakeServer.h"
#include "LogOffQuestion.h"
#include "MessageOKUnit.h"
#include "ScratchDir.h"
#include "Slowdown.h"
#include "VoxtalClient.h"

namespace voxtal {
namespace {

using namespace std::chrono_literals;
using test::ClosedPort;
using test::FakeServer;
using test::Latch;
using test::Scaled;

using Box = test::ScopedDialogAnswers::Box;

const QString kNoConnection = QStringLiteral(
    "Нет связи с сервером!\r\nУбедитесь, что сервер запущен и правильно настроен.\r\n"
    "Возможно, требуется изменить параметры сети.");

class ClientWindowTest : public testing::Test {
protected:
    void WriteConfig(const std::string& body) {
        std::ofstream out(dir_ / "Config.ini", std::ios::binary);
        out << "[Voxtal]\n" << body;
    }

    // A window reading the settings file of the test's own folder.
    std::unique_ptr<TVoxtalClientForm> MakeForm() {
        const std::string dir = dir_.Path();
        return std::make_unique<TVoxtalClientForm>(nullptr,
                                                   [dir](TConfig& c) { c.DirForConfig = dir; });
    }

    static ClickImage* Picture(TVoxtalClientForm& form, const char* name) {
        auto* image = form.findChild<ClickImage*>(QString::fromLatin1(name));
        EXPECT_NE(image, nullptr) << name;
        return image;
    }

    static QString StatusText(TVoxtalClientForm& form) {
        return form.findChild<QLabel*>(QStringLiteral("StatusText"))->text();
    }

    static void Click(ClickImage* image) {
        QTest::mouseClick(image, Qt::LeftButton, {}, QPoint(64, 64));
    }

    static LogOffQuestion& LogOff(TVoxtalClientForm& form) {
        auto* logOff = form.findChild<LogOffQuestion*>();
        EXPECT_NE(logOff, nullptr);
        return *logOff;
    }

    // A close request from the title bar's close button, as the window system delivers it;
    // true when the window agreed to close.
    static bool TitleBarClose(QWidget& window) {
        QCloseEvent e;
        QSpontaneKeyEvent::setSpontaneous(&e);
        QApplication::instance()->notify(&window, &e);
        return e.isAccepted();
    }

    std::size_t CloseQuestions() const {
        return dialogs_.Count(QStringLiteral("Закрыть программу?"));
    }

    // For the fake server's thread once it has the request, while the send waits for the
    // reply: runs action on the window thread, in the send's own handling of events.
    void PostToWindow(std::function<void()> action) {
        QMetaObject::invokeMethod(&windowThread_, std::move(action), Qt::QueuedConnection);
    }

    test::ScratchDir dir_;
    test::ScopedDialogAnswers dialogs_;
    QObject windowThread_;  // destroyed first, and whatever is still posted to it with it
};

TEST_F(ClientWindowTest, LayoutOfTheWindow) {
    auto form = MakeForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Вокстал"));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_EQ(form->width(), 419);
    EXPECT_EQ(form->height() - form->menuBar()->sizeHint().height(), 171);
    EXPECT_FALSE(form->windowFlags() &
                 (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(form->statusBar()->height(), 19);

    const struct {
        const char* name;
        int tag;
        int left;
    } pictures[] = {{"Image_M5", 5, 12}, {"Image_M4", 4, 146}, {"Image_M3", 3, 280}};
    for (const auto& p : pictures) {
        ClickImage* image = Picture(*form, p.name);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->Tag(), p.tag);
        EXPECT_EQ(image->geometry(), QRect(p.left, 11, 128, 128)) << p.name;
        EXPECT_FALSE(image->pixmap().isNull()) << p.name;
        EXPECT_EQ(image->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(image->focusPolicy(), Qt::NoFocus);
    }
    EXPECT_FALSE(form->windowIcon().isNull());
}

TEST_F(ClientWindowTest, HintsAndServerAddressFromTheSettings) {
    WriteConfig("Hint5=Супер\nHint4=\nHint3=Плохо\nTCPServerHost=10.1.2.3\nTCPServerPort=70000\n");
    auto form = MakeForm();
    EXPECT_EQ(Picture(*form, "Image_M5")->toolTip(), QStringLiteral("Супер"));
    EXPECT_EQ(Picture(*form, "Image_M4")->toolTip(), QString());
    EXPECT_EQ(Picture(*form, "Image_M3")->toolTip(), QStringLiteral("Плохо"));
    // A screen reader names each face by its grade, also when its hint is empty.
    EXPECT_EQ(Picture(*form, "Image_M4")->accessibleName(), QStringLiteral("Хорошо"));
    EXPECT_EQ(Picture(*form, "Image_M3")->accessibleDescription(), QStringLiteral("Плохо"));
    EXPECT_EQ(StatusText(*form), QStringLiteral("10.1.2.3:70000"));
    EXPECT_TRUE(dialogs_.boxes.empty());
}

// Host and port are joined as written, whatever the host holds.
TEST_F(ClientWindowTest, StatusBarShowsTheHostAsWritten) {
    WriteConfig("TCPServerHost=pc%1%2\nTCPServerPort=-7\n");
    auto form = MakeForm();
    EXPECT_EQ(StatusText(*form), QStringLiteral("pc%1%2:-7"));
}

TEST_F(ClientWindowTest, DefaultsWithoutSettingsFile) {
    auto form = MakeForm();
    EXPECT_EQ(Picture(*form, "Image_M5")->toolTip(), QStringLiteral("Все классно!"));
    EXPECT_EQ(Picture(*form, "Image_M4")->toolTip(), QStringLiteral("Нормально."));
    EXPECT_EQ(Picture(*form, "Image_M3")->toolTip(), QStringLiteral("Так себе..."));
    EXPECT_EQ(StatusText(*form), QStringLiteral("127.0.0.1:5123"));
}

TEST_F(ClientWindowTest, FolderNamedLikeTheSettingsFileCountsAsNoFile) {
    std::filesystem::create_directory(dir_ / "Config.ini");
    auto form = MakeForm();
    EXPECT_TRUE(dialogs_.boxes.empty());
    EXPECT_EQ(Picture(*form, "Image_M5")->toolTip(), QStringLiteral("Все классно!"));
    EXPECT_EQ(StatusText(*form), QStringLiteral("127.0.0.1:5123"));
}

TEST_F(ClientWindowTest, UnopenableSettingsFileShowsErrorAndKeepsTheDesign) {
    // A link to itself: the file name exists but cannot be opened, even by root.
    std::filesystem::create_symlink(dir_ / "Config.ini", dir_ / "Config.ini");
    auto form = MakeForm();
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].kind, "std");
    EXPECT_EQ(dialogs_.boxes[0].flagsOrSeconds, MB_OK | MB_ICONERROR);
    EXPECT_TRUE(dialogs_.boxes[0].message.contains(QStringLiteral("Config.ini")));
    EXPECT_EQ(Picture(*form, "Image_M5")->toolTip(), QStringLiteral("Отлично"));
    EXPECT_EQ(Picture(*form, "Image_M4")->toolTip(), QStringLiteral("Хорошо"));
    EXPECT_EQ(Picture(*form, "Image_M3")->toolTip(), QStringLiteral("Не очень"));
    EXPECT_EQ(StatusText(*form), QString());
    EXPECT_EQ(form->Config.TCPServerHost, "127.0.0.1");
    EXPECT_EQ(form->Config.TCPServerPort, 5123);
}

// Each outcome shows its box (or none), and the next click sends again.
TEST_F(ClientWindowTest, OutcomeBoxes) {
    const struct {
        const char* name;
        bool serverUp;
        std::string reply;
        std::vector<Box> expected;  // for one click
    } cases[] = {
        {"accepted", true, "OK\r\n", {{"ok", "Вокстал", "Спасибо за Ваш ответ.", 5}}},
        {"other reply", true, "NO\r\n", {}},
        {"failed", false, "", {{"std", "Ошибка!", kNoConnection, MB_ICONERROR}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs_.boxes.clear();
        FakeServer server({c.reply, false, {}});
        WriteConfig("TCPServerPort=" + std::to_string(c.serverUp ? server.Port() : ClosedPort()) +
                    "\n");
        auto form = MakeForm();
        for (int click = 0; click < 2; ++click) {
            Click(Picture(*form, "Image_M3"));
            EXPECT_FALSE(form->Sending());
        }
        std::vector<Box> expected = c.expected;
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        ASSERT_EQ(dialogs_.boxes.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(dialogs_.boxes[i].kind, expected[i].kind);
            EXPECT_EQ(dialogs_.boxes[i].caption, expected[i].caption);
            EXPECT_EQ(dialogs_.boxes[i].message, expected[i].message);
            EXPECT_EQ(dialogs_.boxes[i].flagsOrSeconds, expected[i].flagsOrSeconds);
        }
        if (c.serverUp) {
            const auto connections = server.WaitForConnections(2);
            ASSERT_EQ(connections.size(), 2u);
            for (const auto& bytes : connections) EXPECT_TRUE(bytes.ends_with("\r\n3\r\nQUIT\r\n"));
        }
    }
}

// While the first click's send waits for the reply, clicks on any picture send nothing.
TEST_F(ClientWindowTest, ClicksDuringASendAreIgnored) {
    Latch release;
    bool sendingSeen = false;
    std::unique_ptr<TVoxtalClientForm> form;
    FakeServer server({"OK\r\n", false, [&] {
                           PostToWindow([&] {
                               sendingSeen = form->Sending();
                               Click(Picture(*form, "Image_M5"));
                               Click(Picture(*form, "Image_M4"));
                               release.Open();
                           });
                           return release.Wait();
                       }});
    WriteConfig("TCPServerPort=" + std::to_string(server.Port()) + "\nTCPReadTimeout=3000\n");
    form = MakeForm();
    Click(Picture(*form, "Image_M4"));

    EXPECT_TRUE(sendingSeen);
    EXPECT_FALSE(form->Sending());
    ASSERT_EQ(dialogs_.boxes.size(), 1u);  // a second send would have ended in a box of its own
    EXPECT_EQ(dialogs_.boxes[0].message, QStringLiteral("Спасибо за Ваш ответ."));
    const auto connections = server.WaitForConnections(1);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_TRUE(connections[0].ends_with("\r\n4\r\nQUIT\r\n"));
    EXPECT_EQ(server.Accepted(), 1u);
}

// The pictures show the busy cursor while a send is under way, and the hand again once it
// has ended, counted or not.
TEST_F(ClientWindowTest, BusyCursorOverThePicturesDuringASend) {
    const struct {
        const char* name;
        std::string reply;
        QString box;
    } cases[] = {{"accepted", "OK\r\n", QStringLiteral("Спасибо за Ваш ответ.")},
                 {"failed", "", kNoConnection}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs_.boxes.clear();
        Latch release;
        std::vector<Qt::CursorShape> during;
        std::unique_ptr<TVoxtalClientForm> form;
        // Without a reply the server closes, and the send fails at once.
        FakeServer server({c.reply, true, [&] {
                               PostToWindow([&] {
                                   for (const char* name : {"Image_M5", "Image_M4", "Image_M3"})
                                       during.push_back(Picture(*form, name)->cursor().shape());
                                   release.Open();
                               });
                               return release.Wait();
                           }});
        WriteConfig("TCPServerPort=" + std::to_string(server.Port()) + "\n");
        form = MakeForm();
        Click(Picture(*form, "Image_M4"));
        EXPECT_EQ(during, std::vector<Qt::CursorShape>(3, Qt::BusyCursor));
        for (const char* name : {"Image_M5", "Image_M4", "Image_M3"})
            EXPECT_EQ(Picture(*form, name)->cursor().shape(), Qt::PointingHandCursor) << name;
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0].message, c.box);
    }
}

// The setting's full number is shown; the send goes to its low 16 bits.
TEST_F(ClientWindowTest, PortAbove65535UsesItsLow16Bits) {
    FakeServer server({"OK\r\n", false, {}});
    const int64_t setting = 3 * 65536 + server.Port();
    WriteConfig("TCPServerPort=" + std::to_string(setting) + "\n");
    auto form = MakeForm();
    EXPECT_EQ(StatusText(*form), QStringLiteral("127.0.0.1:%1").arg(setting));
    Click(Picture(*form, "Image_M5"));
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].kind, "ok");
    const auto connections = server.WaitForConnections(1);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_TRUE(connections[0].ends_with("\r\n5\r\nQUIT\r\n"));
}

TEST_F(ClientWindowTest, CloseAsksAndOnlyYesCloses) {
    auto form = MakeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    auto* exit = form->findChild<QAction*>(QStringLiteral("N2"));
    ASSERT_NE(exit, nullptr);

    for (const int answer : {IDNO, IDYES}) {
        dialogs_.boxes.clear();
        dialogs_.answer = answer;
        exit->trigger();
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0].caption, QStringLiteral("Внимание!"));
        EXPECT_EQ(dialogs_.boxes[0].message, QStringLiteral("Закрыть программу?"));
        EXPECT_EQ(dialogs_.boxes[0].flagsOrSeconds, MB_YESNO | MB_ICONQUESTION);
        EXPECT_EQ(form->isVisible(), answer != IDYES);
    }
}

TEST_F(ClientWindowTest, AboutBox) {
    auto form = MakeForm();
    auto* about = form->findChild<QAction*>(QStringLiteral("N6"));
    ASSERT_NE(about, nullptr);
    about->trigger();
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].kind, "ok");
    EXPECT_EQ(dialogs_.boxes[0].caption, QStringLiteral("О программе"));
    EXPECT_EQ(dialogs_.boxes[0].flagsOrSeconds, 20);
    const QStringList lines = dialogs_.boxes[0].message.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], QStringLiteral("Клиентская часть."));
}

// The About box opened while a send waits and kept open longer than the reply limit: the vote
// the server counted meanwhile is reported as counted.
TEST_F(ClientWindowTest, AboutBoxDuringASendKeepsItsOutcome) {
    Latch aboutOpen;
    std::unique_ptr<TVoxtalClientForm> form;
    FakeServer server({"OK\r\n", false, [&] {
                           PostToWindow(
                               [&] { form->findChild<QAction*>(QStringLiteral("N6"))->trigger(); });
                           return aboutOpen.Wait();
                       }});
    WriteConfig("TCPServerPort=" + std::to_string(server.Port()) + "\nTCPReadTimeout=300\n");
    form = MakeForm();
    SetShowMessageOKHook([&](const QString& caption, const QString& message, int32_t seconds) {
        dialogs_.boxes.push_back({"ok", caption, message, seconds});
        if (caption == QStringLiteral("О программе")) {
            aboutOpen.Open();
            QEventLoop loop;  // as long as the user keeps the box open
            QTimer::singleShot(900, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return 2;
    });
    Click(Picture(*form, "Image_M5"));
    ASSERT_EQ(dialogs_.boxes.size(), 2u);
    EXPECT_EQ(dialogs_.boxes[0].caption, QStringLiteral("О программе"));
    EXPECT_EQ(dialogs_.boxes[1].message, QStringLiteral("Спасибо за Ваш ответ."));
    EXPECT_FALSE(form->Sending());
}

// Closing the window while a send waits gives the send up at once, with no box about it.
TEST_F(ClientWindowTest, ClosingDuringASendAbandonsIt) {
    std::unique_ptr<TVoxtalClientForm> form;
    // Never answers: once the request is in, the window is closed.
    FakeServer server({"", false, [&] {
                           PostToWindow([&] { form->close(); });
                           return true;
                       }});
    WriteConfig("TCPServerPort=" + std::to_string(server.Port()) + "\nTCPReadTimeout=60000\n");
    form = MakeForm();
    form->show();
    const auto start = std::chrono::steady_clock::now();
    Click(Picture(*form, "Image_M4"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, Scaled(10s));
    EXPECT_FALSE(form->isVisible());
    ASSERT_EQ(dialogs_.boxes.size(), 1u);  // the close question only
    EXPECT_EQ(dialogs_.boxes[0].caption, QStringLiteral("Внимание!"));
    EXPECT_EQ(server.WaitForConnections(1).size(), 1u);  // the connection was closed
}

// The desktop asks at log-off: No refuses the log-off and keeps the window; Yes lets the
// session end, and the close that Qt's quit path then sends does not ask a second time.
// Without leave to interact the program lets the session end without asking.
TEST_F(ClientWindowTest, LogOffQuestion) {
    const struct {
        const char* name;
        bool mayInteract;
        int answer;
        bool mayEnd;
        std::size_t questions;  // at log-off and at the close that follows
    } cases[] = {
        {"yes", true, IDYES, true, 1},
        {"no", true, IDNO, false, 2},
        {"no interaction", false, IDNO, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs_.boxes.clear();
        dialogs_.answer = c.answer;
        auto form = MakeForm();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        EXPECT_EQ(LogOff(*form).SessionMayEnd(c.mayInteract), c.mayEnd);
        EXPECT_EQ(form->close(), c.mayEnd);  // the quit path's close
        EXPECT_EQ(CloseQuestions(), c.questions);
        EXPECT_EQ(form->isVisible(), !c.mayEnd);
    }
}

// A log-off answered Yes and then cancelled by another program leaves the window as it was:
// the title bar's close button asks, a click sends and reports its outcome, "Выход" asks.
TEST_F(ClientWindowTest, LogOffCancelledAfterYesLeavesTheWindowWorking) {
    FakeServer server({"OK\r\n", false, {}});
    WriteConfig("TCPServerPort=" + std::to_string(server.Port()) + "\n");
    auto form = MakeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));

    dialogs_.answer = IDYES;
    ASSERT_TRUE(LogOff(*form).SessionMayEnd(true));
    dialogs_.answer = IDNO;
    EXPECT_FALSE(TitleBarClose(*form));
    EXPECT_EQ(CloseQuestions(), 2u);

    dialogs_.answer = IDYES;
    ASSERT_TRUE(LogOff(*form).SessionMayEnd(true));
    Click(Picture(*form, "Image_M4"));
    ASSERT_EQ(dialogs_.boxes.size(), 4u);
    EXPECT_EQ(dialogs_.boxes[3].message, QStringLiteral("Спасибо за Ваш ответ."));
    EXPECT_FALSE(form->Sending());
    ASSERT_EQ(server.WaitForConnections(1).size(), 1u);
    EXPECT_TRUE(server.WaitForConnections(1)[0].ends_with("\r\n4\r\nQUIT\r\n"));

    dialogs_.answer = IDNO;
    form->findChild<QAction*>(QStringLiteral("N2"))->trigger();
    EXPECT_EQ(CloseQuestions(), 4u);
    EXPECT_TRUE(form->isVisible());
}

}  // namespace
}  // namespace voxtal
