// Closing the vote from the results window: the menu items and F9, the minutes dialog, the
// countdown on the class screen on a clock of the test's own, the reveal of hidden results,
// and the line's place on the class screen.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ClassScreen.h"
#include "DialogAnswers.h"
#include "ResultsWindowFixture.h"
#include "Slowdown.h"
#include "VoteCore.h"
#include "VoxtalSever.h"

namespace voxtal {
namespace {

using namespace std::chrono_literals;

const int kWaitMs = test::ScaledMs(5000);
const QString kClosedLine = QStringLiteral("Голосование закрыто");

QString Countdown(const char* clock) {
    return QStringLiteral("Голосование закроется через %1").arg(QLatin1String(clock));
}

class ClosingFromWindow : public test::ResultsWindowFixture {
protected:
    void SetUp() override {
        Start("TCPServerPort=0\nHTTPServerPort=0\nJoinHost=teacher-pc.local\n");
        server->SetTimerClock([this] { return now; });
    }

    QAction* Item(const char* name) { return form->findChild<QAction*>(QLatin1String(name)); }
    QLabel* StateLine(ClassScreen* s) {
        return s->findChild<QLabel*>(QStringLiteral("VotingState"));
    }
    // What the class screen's line says, with what a screen reader reads; empty when hidden.
    QString Shown(ClassScreen* s) {
        QLabel* line = StateLine(s);
        if (!line->isVisible()) return {};
        EXPECT_EQ(line->accessibleName(), line->text());
        return line->text();
    }
    // F9 in the results window, once it has taken the keyboard back from the class screen
    // (which activates itself when it opens).
    void PressF9() {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                form->activateWindow();
                return QApplication::activeWindow() == form.get();
            },
            kWaitMs));
        QTest::keyClick(form.get(), Qt::Key_F9);
    }
    // "Закрыть голосование через…" answered in its dialog: minutes, or nullopt to cancel.
    void CloseIn(std::optional<int> minutes) {
        test::WithModal<QInputDialog>(
            [&](QInputDialog* d) {
                asked = {d->intValue(), d->intMinimum(), d->intMaximum()};
                if (!minutes) return d->reject();
                d->setIntValue(*minutes);
                d->accept();
            },
            [&] { Item("miCloseVotingIn")->trigger(); });
    }

    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    std::vector<int> asked;  // the dialog's default, least and most
};

// The items come after the existing ones of "Настройка".
TEST_F(ClosingFromWindow, MenuItemsBelowTheOthers) {
    auto* n3 = form->findChild<QMenu*>(QStringLiteral("N3"));
    ASSERT_NE(n3, nullptr);
    QStringList names;
    for (QAction* a : n3->actions()) names << a->objectName();
    const qsizetype screen = names.indexOf(QStringLiteral("miClassScreen"));
    ASSERT_GE(screen, 0);
    EXPECT_GT(names.indexOf(QStringLiteral("miCloseVoting")), screen);
    EXPECT_EQ(names.indexOf(QStringLiteral("miCloseVotingIn")),
              names.indexOf(QStringLiteral("miCloseVoting")) + 1);
    EXPECT_EQ(Item("miCloseVoting")->text(), QStringLiteral("Закрыть голосование"));
    EXPECT_EQ(Item("miCloseVoting")->shortcut(), QKeySequence(Qt::Key_F9));
    EXPECT_EQ(Item("miCloseVotingIn")->text(), QStringLiteral("Закрыть голосование через…"));
}

// F9 closes and opens; the item reads as what it will do; the class screen says "closed" and
// reveals results hidden before; a vote while closed counts nothing.
TEST_F(ClosingFromWindow, F9ClosesAndOpensAndTheClassScreenFollows) {
    ClassScreen* s = OpenWithF11();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Shown(s), QString());
    s->SetResultsHidden(true);

    ASSERT_NO_FATAL_FAILURE(PressF9());
    EXPECT_FALSE(server->VotingOpen());
    EXPECT_EQ(Item("miCloseVoting")->text(), QStringLiteral("Открыть голосование"));
    EXPECT_EQ(Shown(s), kClosedLine);
    EXPECT_FALSE(s->ResultsHidden());
    server->Core().RecordVote("PC", "10.0.0.1", "5");
    EXPECT_EQ(TotalOf(server->Votes().Snapshot()), 0);

    // Hidden again while closed, the results stay hidden.
    s->SetResultsHidden(true);
    form->TickVoting();
    EXPECT_TRUE(s->ResultsHidden());

    ASSERT_NO_FATAL_FAILURE(PressF9());
    EXPECT_TRUE(server->VotingOpen());
    EXPECT_EQ(Item("miCloseVoting")->text(), QStringLiteral("Закрыть голосование"));
    EXPECT_EQ(Shown(s), QString());
    server->Core().RecordVote("PC", "10.0.0.1", "5");
    EXPECT_EQ(TotalOf(server->Votes().Snapshot()), 1);

    // Closed, then cleared: the next lesson starts open.
    Item("miCloseVoting")->trigger();
    ASSERT_FALSE(server->VotingOpen());
    form->miClearClick();
    EXPECT_TRUE(server->VotingOpen());
    EXPECT_EQ(Item("miCloseVoting")->text(), QStringLiteral("Закрыть голосование"));
    EXPECT_EQ(Shown(s), QString());
}

// The timer from its dialog (3 minutes by default, 1 to 60): the class screen counts down as
// the clock moves, then closes when the window's own timer sees the time is up.
TEST_F(ClosingFromWindow, TimerCountsDownOnTheClassScreenAndCloses) {
    ClassScreen* s = OpenWithF11();
    ASSERT_NE(s, nullptr);
    s->SetResultsHidden(true);

    CloseIn(std::nullopt);
    EXPECT_EQ(asked, (std::vector<int>{3, 1, 60}));
    EXPECT_EQ(server->TimeToClose(), std::nullopt);
    EXPECT_EQ(Shown(s), QString());

    CloseIn(3);
    const struct {
        std::chrono::milliseconds at;  // since the start
        const char* clock;
    } instants[] = {{0ms, "3:00"},  {19s, "2:41"},  {19500ms, "2:41"},
                    {120s, "1:00"}, {171s, "0:09"}, {179001ms, "0:01"}};
    const auto start = now;
    for (const auto& i : instants) {
        now = start + i.at;
        form->TickVoting();
        EXPECT_EQ(Shown(s), Countdown(i.clock)) << i.at.count();
        EXPECT_TRUE(server->VotingOpen());
        EXPECT_TRUE(s->ResultsHidden());
    }
    EXPECT_EQ(Item("miCloseVoting")->text(), QStringLiteral("Закрыть голосование"));

    // The time is up: the window's timer closes without being asked.
    now = start + 3min;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !server->VotingOpen(); }, kWaitMs));
    EXPECT_EQ(Shown(s), kClosedLine);
    EXPECT_FALSE(s->ResultsHidden());
    EXPECT_EQ(Item("miCloseVoting")->text(), QStringLiteral("Открыть голосование"));

    // A timer set while closed opens the vote until its time; a clear ends it.
    CloseIn(1);
    EXPECT_TRUE(server->VotingOpen());
    EXPECT_EQ(Shown(s), Countdown("1:00"));
    form->miClearClick();
    EXPECT_EQ(server->TimeToClose(), std::nullopt);
    EXPECT_EQ(Shown(s), QString());
    now += 1h;
    form->TickVoting();
    EXPECT_TRUE(server->VotingOpen());
}

class ClosingOnClassScreen : public testing::TestWithParam<QSize> {};

// The line sits above the chart in large type, clear of everything else.
TEST_P(ClosingOnClassScreen, LineFitsAboveTheChart) {
    const QSize size = GetParam();
    VoteCore core;
    core.RecordVote("PC", "10.0.0.1", "5");
    ClassScreen screen(core, [] { return std::string("http://192.168.1.23:7123/p"); });
    screen.resize(size);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    QWidget* chart = screen.findChild<QWidget*>(QStringLiteral("Chart"));
    const int chartAlone = chart->height();

    screen.ShowVotingState(true, 161s);
    auto* line = screen.findChild<QLabel*>(QStringLiteral("VotingState"));
    ASSERT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), Countdown("2:41"));
    for (const QString& text : {Countdown("60:00"), kClosedLine}) {
        if (text == kClosedLine)
            screen.ShowVotingState(false, std::nullopt);
        else
            screen.ShowVotingState(true, 3600s);
        ASSERT_EQ(line->text(), text);
        const QFontMetrics fm(line->font());
        EXPECT_LE(fm.horizontalAdvance(text), line->contentsRect().width()) << text.toStdString();
        EXPECT_LE(fm.height(), line->contentsRect().height());
        EXPECT_GE(line->font().pixelSize(), size.height() * 4 / 100);
        EXPECT_TRUE(screen.rect().contains(line->geometry()));
        for (const char* name : {"Chart", "Face5", "Count5", "Face3", "Count3", "Total",
                                 "JoinCaption", "JoinAddress", "QrCode"}) {
            QWidget* w = screen.findChild<QWidget*>(QLatin1String(name));
            EXPECT_FALSE(line->geometry().intersects(w->geometry())) << name;
        }
    }
    EXPECT_LT(chart->height(), chartAlone);

    // Open with no timer: the line goes and the chart has its room back.
    screen.ShowVotingState(true, std::nullopt);
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(chart->height(), chartAlone);
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, ClosingOnClassScreen,
                         testing::Values(QSize(1280, 720), QSize(1920, 1080)),
                         [](const testing::TestParamInfo<QSize>& info) {
                             return std::to_string(info.param.width()) + "x" +
                                    std::to_string(info.param.height());
                         });

}  // namespace
}  // namespace voxtal
