// The results window: layout, refresh from votes on other threads, the menu commands, the
// log window and the close confirmation. Every window listens on ports the system picks.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Chart.h"
#include "CommonUnit.h"
#include "LogUnit.h"
#include "LoopbackClient.h"
#include "MessageOKUnit.h"
#include "PaintCounter.h"
#include "ResultsWindowFixture.h"
#include "Slowdown.h"
#include "VoteListener.h"
#include "VoxtalSever.h"
#include "WebServer.h"

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '{' << l.join(QStringLiteral(", ")).toStdString() << '}';
}

namespace voxtal {
namespace {

const int kWaitMs = test::ScaledMs(5000);

bool TcpVoteAnswered(uint16_t port) {
    test::LoopbackClient client(port);
    return client.IsOpen() && client.Send("VOXTAL\r\nTEST-PC\r\n5\r\n") &&
           client.ReadLine() == "OK\r\n";
}

bool WebAnswered(uint16_t port) {
    test::LoopbackClient client(port);
    return client.IsOpen() &&
           client.Send("GET / HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n") &&
           client.ReadLine().rfind("HTTP/1.", 0) == 0;
}

bool Refused(uint16_t port) {
    return !test::LoopbackClient(port).IsOpen();
}

// Runs act on the first visible modal window of the given class once it is up, inside its
// own loop. act must not block for long; it usually ends by closing the window.
template <class Window>
class ModalCatcher {
public:
    explicit ModalCatcher(std::function<void(Window*)> act) : act_(std::move(act)) {
        poll_.setInterval(5);
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto* w = qobject_cast<Window*>(QApplication::activeModalWidget());
            if (!w || !w->isVisible()) return;
            poll_.stop();
            ++caught;
            act_(w);
        });
        poll_.start();
    }
    int caught = 0;

private:
    QTimer poll_;
    std::function<void(Window*)> act_;
};

class ResultsWindow : public test::ResultsWindowFixture {
protected:
    void SetUp() override { Start("TCPServerPort=0\nHTTPServerPort=0\n"); }

    // A standard box as "message|caption|flags in hex".
    QString Box(std::size_t i) const {
        const auto& b = dialogs.boxes.at(i);
        return b.message + u'|' + b.caption + u'|' + QString::number(b.flagsOrSeconds, 16);
    }

    template <class T = QWidget>
    T* Find(const char* name) {
        T* child = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    QString LabelText(const char* name) { return Find<QLabel>(name)->text(); }

    bool LabelsShow(int32_t c5, int32_t c4, int32_t c3) {
        return QTest::qWaitFor(
            [&] {
                return LabelText("Label5") == QString::number(c5) &&
                       LabelText("Label4") == QString::number(c4) &&
                       LabelText("Label3") == QString::number(c3);
            },
            kWaitMs);
    }

    // Votes from several worker threads at once, as the network servers cast them.
    void VoteFromThreads(const std::vector<std::string>& grades, int threads) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                const std::string address = "10.0.0." + std::to_string(t + 1);
                for (const std::string& g : grades) server->Core().RecordVote("PC", address, g);
            });
        }
        for (auto& w : workers) w.join();
    }
};

TEST_F(ResultsWindow, LayoutAtStart) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Вокстал (результаты)"));
    EXPECT_EQ(form->centralWidget()->size(), QSize(318, 371));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_FALSE(form->windowFlags() &
                 (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(form->windowIcon().isNull());

    struct Control {
        const char* name;
        QRect place;  // in the client area below the menu bar
    };
    const Control controls[] = {
        {"PaintBox", {9, 8, 300, 300}}, {"Image_M5", {26, 314, 32, 32}},
        {"Label5", {64, 314, 51, 35}},  {"Image_M4", {125, 314, 32, 32}},
        {"Label4", {163, 313, 51, 35}}, {"Image_M3", {221, 314, 32, 32}},
        {"Label3", {259, 312, 51, 35}}, {"Label_www", {1, 357, 316, 13}},
    };
    for (const Control& c : controls) {
        QWidget* w = Find(c.name);
        if (!w) continue;
        EXPECT_EQ(QRect(w->mapTo(form->centralWidget(), QPoint(0, 0)), w->size()), c.place)
            << c.name;
    }

    struct Counter {
        const char* name;
        QColor colour;
    };
    for (const Counter& c :
         {Counter{"Label5", QColor(0, 128, 0)}, Counter{"Label4", QColor(22, 83, 209)},
          Counter{"Label3", QColor(128, 0, 128)}}) {
        auto* label = Find<QLabel>(c.name);
        EXPECT_EQ(label->text(), QStringLiteral("0")) << c.name;
        EXPECT_EQ(label->palette().color(QPalette::WindowText), c.colour) << c.name;
        EXPECT_EQ(label->font().pixelSize(), 29) << c.name;
        EXPECT_EQ(QFontInfo(label->font()).family(), QStringLiteral("Tahoma")) << c.name;
    }

    struct Picture {
        const char* name;
        int tag;
        QString hint;
    };
    for (const Picture& p : {Picture{"Image_M5", 5, QStringLiteral("Отлично")},
                             Picture{"Image_M4", 4, QStringLiteral("Хорошо")},
                             Picture{"Image_M3", 3, QStringLiteral("Не очень")}}) {
        auto* image = Find<QLabel>(p.name);
        EXPECT_EQ(image->property("tag").toInt(), p.tag);
        EXPECT_EQ(image->toolTip(), p.hint);
        EXPECT_EQ(image->pixmap().size(), QSize(32, 32));
        EXPECT_EQ(image->cursor().shape(), Qt::PointingHandCursor);
    }

    auto* credit = Find<QLabel>("Label_www");
    EXPECT_TRUE(credit->alignment() & Qt::AlignRight);
    EXPECT_EQ(credit->palette().color(QPalette::Window), QColor(220, 220, 220));
    EXPECT_EQ(QFontInfo(credit->font()).family(), QStringLiteral("Tahoma"));

    // The menus: visible items and the two hidden ones.
    struct Item {
        const char* name;
        QString caption;
        bool visible;
    };
    const Item items[] = {
        {"miClose", QStringLiteral("Выход"), true},
        {"miClear", QStringLiteral("Очистить данные"), true},
        {"f21", QStringLiteral("Открыть веб-окно"), false},
        {"N2", QStringLiteral("Показать лог"), false},
        {"miAbout", QStringLiteral("О программе..."), true},
    };
    for (const Item& i : items) {
        auto* action = Find<QAction>(i.name);
        if (!action) continue;
        EXPECT_EQ(action->text(), i.caption) << i.name;
        EXPECT_EQ(action->isVisible(), i.visible) << i.name;
    }
    QStringList tops;
    for (QAction* a : form->menuBar()->actions()) tops << a->text();
    EXPECT_EQ(tops, (QStringList{QStringLiteral("Файл"), QStringLiteral("Настройка"),
                                 QStringLiteral("Справка")}));

    // No votes yet: the white disc.
    const QImage chart = Find("PaintBox")->grab().toImage();
    EXPECT_EQ(chart.pixelColor(150, 150), QColor(Qt::white));
    EXPECT_EQ(chart.pixelColor(150, 20), QColor(Qt::white));
}

TEST_F(ResultsWindow, VotesFromWorkerThreadsReachLabelsAndChart) {
    // Per thread: 2 of grade 5, 1 of grade 4, 1 of grade 3 and two that count nothing.
    VoteFromThreads({"5", "4", "7", "5", "3", "abc"}, 4);
    EXPECT_TRUE(LabelsShow(8, 4, 4));
    EXPECT_EQ(server->Votes().LogLineCount(), 24u);
    // A screen reader hears each counter with its grade, and each picture's grade.
    EXPECT_EQ(Find<QLabel>("Label5")->accessibleName(), QStringLiteral("Отлично: 8"));
    EXPECT_EQ(Find<QLabel>("Label4")->accessibleName(), QStringLiteral("Хорошо: 4"));
    EXPECT_EQ(Find<QLabel>("Label3")->accessibleName(), QStringLiteral("Не очень: 4"));
    EXPECT_EQ(Find("Image_M3")->accessibleName(), QStringLiteral("Не очень"));

    // The chart of 2 / 1 / 1: right half green, lower-left quarter blue, upper-left purple.
    const auto at = [](double degrees) {
        const double a = degrees * std::numbers::pi / 180.0;
        return QPoint(static_cast<int>(150 + 100 * std::sin(a)),
                      static_cast<int>(150 - 100 * std::cos(a)));
    };
    const QImage chart = Find("PaintBox")->grab().toImage();
    EXPECT_EQ(chart.pixelColor(at(90)), ColourFromBGR(kChartGrade5Colour));
    EXPECT_EQ(chart.pixelColor(at(225)), ColourFromBGR(kChartGrade4Colour));
    EXPECT_EQ(chart.pixelColor(at(315)), ColourFromBGR(kChartGrade3Colour));
}

// Runs the window's events until done() holds, and returns right after the event that made it
// so.
bool RunUntil(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(kWaitMs);
    QTimer tick;  // so that the deadline is seen while nothing else happens
    tick.start(10);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// While votes keep coming the window looks again on its own every refresh interval: a notice
// wakes it only for the first vote after a quiet interval, which is shown at once.
TEST_F(ResultsWindow, NoticesWakeTheWindowOnlyAfterAQuietInterval) {
    ASSERT_TRUE(LabelsShow(0, 0, 0));
    const test::EventCounter notices(form.get(), WM_UPDATE_RESULTS);
    server->Core().RecordVote("PC", "10.0.0.1", "5");
    ASSERT_TRUE(RunUntil([&] { return LabelText("Label5") == QStringLiteral("1"); }));
    EXPECT_EQ(notices.count, 1);
    // Right after that refresh: the next vote is shown by the window's next look, unnoticed.
    server->Core().RecordVote("PC", "10.0.0.1", "5");
    ASSERT_TRUE(RunUntil([&] { return LabelText("Label5") == QStringLiteral("2"); }));
    EXPECT_EQ(notices.count, 1);
    // Once an interval has passed without votes, a vote posts a notice again.
    int votes = 2;
    QElapsedTimer lastVote;
    ASSERT_TRUE(RunUntil([&] {
        if (notices.count > 1) return true;
        if (lastVote.isValid() && lastVote.elapsed() < 2 * TVoxtalSeverForm::kRefreshIntervalMs)
            return false;
        server->Core().RecordVote("PC", "10.0.0.1", "5");
        ++votes;
        lastVote.start();
        return false;
    }));
    EXPECT_TRUE(RunUntil([&] { return LabelText("Label5") == QString::number(votes); }));
}

// A refresh repaints the chart only when a slice moves by a whole pixel: at many votes a
// second most refreshes change the counters alone.
TEST_F(ResultsWindow, ChartRepaintedWhenASliceMovesOnly) {
    test::PaintCounter chart(Find("PaintBox")), counter(Find("Label3"));
    // Every paint of the window is one pass over its dirty widgets: once the grade-3 counter
    // (every step has votes of grade 3) has been painted, a pending chart repaint is done too.
    int32_t c5 = 0, c4 = 0, c3 = 0;
    const auto voteAndPaint = [&](std::initializer_list<const char*> grades, int n) {
        const int before = counter.count;
        for (int i = 0; i < n; ++i) {
            for (const char* grade : grades) {
                server->Core().RecordVote("PC", "10.0.0.1", grade);
                (grade[0] == '5' ? c5 : grade[0] == '4' ? c4 : c3) += 1;
            }
        }
        ASSERT_TRUE(LabelsShow(c5, c4, c3));
        EXPECT_TRUE(QTest::qWaitFor([&] { return counter.count > before; }, kWaitMs));
    };
    voteAndPaint({"5", "4", "3"}, 1000);
    int paints = chart.count;
    EXPECT_GT(paints, 0);
    // Still a third each: new counters, the same chart.
    voteAndPaint({"5", "4", "3"}, 1);
    voteAndPaint({"3", "4", "5"}, 7);
    EXPECT_EQ(chart.count, paints);
    // Votes that change the shares move the slices.
    voteAndPaint({"3"}, 300);
    EXPECT_GT(chart.count, paints);
    paints = chart.count;
    voteAndPaint({"5", "3"}, 200);
    EXPECT_GT(chart.count, paints);
    // What is shown is the chart of the current counters.
    const QImage shown = Find("PaintBox")->grab().toImage();
    QImage expected(shown.size(), shown.format());
    expected.fill(shown.pixelColor(0, 0));
    QPainter painter(&expected);
    PaintChart(painter, c5, c4, c3, expected.width(), expected.height());
    painter.end();
    EXPECT_EQ(shown, expected);
}

// A count of four or more digits stays whole: the font shrinks until it fits the label.
TEST_F(ResultsWindow, LongCountsFitTheirLabel) {
    VoteFromThreads(std::vector<std::string>(617, "4"), 2);
    server->Core().RecordVote("PC", "10.0.0.9", "5");
    ASSERT_TRUE(LabelsShow(1, 1234, 0));
    auto* label4 = Find<QLabel>("Label4");
    EXPECT_LT(label4->font().pixelSize(), 29);
    EXPECT_LE(QFontMetrics(label4->font()).horizontalAdvance(label4->text()), label4->width());
    auto* label5 = Find<QLabel>("Label5");
    EXPECT_EQ(label5->font().pixelSize(), 29);
    // Up to three digits every count keeps the full height.
    for (char digit = '0'; digit <= '9'; ++digit)
        EXPECT_LE(QFontMetrics(label5->font()).horizontalAdvance(QString(3, QChar(digit))),
                  label5->width())
            << digit;
    // Every count of four digits fits at that size, so the next ones keep it.
    for (char digit = '0'; digit <= '9'; ++digit)
        EXPECT_LE(QFontMetrics(label4->font()).horizontalAdvance(QString(4, QChar(digit))),
                  label4->width())
            << digit;
    const int size = label4->font().pixelSize();
    server->Core().RecordVote("PC", "10.0.0.10", "4");
    ASSERT_TRUE(LabelsShow(1, 1235, 0));
    EXPECT_EQ(label4->font().pixelSize(), size);

    // Back to a short count after clearing: full size again.
    form->miClearClick();
    ASSERT_TRUE(LabelsShow(0, 0, 0));
    EXPECT_EQ(label4->font().pixelSize(), 29);
}

TEST_F(ResultsWindow, ClearResetsCountersAndMarksTheLog) {
    VoteFromThreads({"5", "4", "3"}, 2);
    ASSERT_TRUE(LabelsShow(2, 2, 2));
    Find<QAction>("miClear")->trigger();
    EXPECT_TRUE(LabelsShow(0, 0, 0));
    const auto lines = server->Votes().LogLines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines.back(), "---------------");
    const QImage chart = Find("PaintBox")->grab().toImage();
    EXPECT_EQ(chart.pixelColor(150, 150), QColor(Qt::white));
}

// The lines the log window shows, as stored.
QStringList ShownLines(const TLogForm& log) {
    QStringList lines;
    const QAbstractItemModel* model = log.Memo1->model();
    for (int row = 0; row < model->rowCount(); ++row)
        lines << model->index(row, 0).data(Qt::AccessibleTextRole).toString();
    return lines;
}

TEST_F(ResultsWindow, F5ShowsTheLogWindow) {
    server->Core().RecordVote("CLASS-PC-07", "192.168.1.23", "4");
    server->Core().RecordVote("", "192.168.1.40", "5");
    ASSERT_TRUE(LabelsShow(1, 1, 0));
    const auto expected = server->Votes().LogLines();

    QStringList shown;
    QRect placeAfterMove;
    {
        ModalCatcher<TLogForm> catcher([&](TLogForm* log) {
            EXPECT_EQ(log->windowTitle(), QStringLiteral("Вокстал (лог)"));
            EXPECT_EQ(log->size(), QSize(667, 306));
            EXPECT_EQ(log->Memo1->geometry(), log->rect());
            EXPECT_EQ(log->Memo1->editTriggers(), QAbstractItemView::NoEditTriggers);
            EXPECT_EQ(QFontInfo(log->Memo1->font()).family(), QStringLiteral("Tahoma"));
            EXPECT_EQ(log->Memo1->font().pixelSize(), 11);
            shown = ShownLines(*log);
            // The window keeps refreshing behind the log window.
            std::thread([this] { server->Core().RecordVote("PC", "10.0.0.5", "3"); }).join();
            EXPECT_TRUE(LabelsShow(1, 1, 1));
            QTest::keyClick(log->Memo1, Qt::Key_Escape);
            EXPECT_TRUE(log->isVisible());
            // Typing changes nothing; a new place and size are kept.
            QTest::keyClicks(log->Memo1, QStringLiteral("typed"));
            EXPECT_EQ(ShownLines(*log), shown);
            log->setGeometry(log->geometry().translated(13, 17).adjusted(0, 0, 20, 10));
            placeAfterMove = log->geometry();
            log->close();
        });
        QTest::keyClick(form.get(), Qt::Key_F5);
        EXPECT_EQ(catcher.caught, 1);
    }
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].toStdString(), expected[0]);
    EXPECT_EQ(shown[1].toStdString(), expected[1]);

    {
        ModalCatcher<TLogForm> catcher([&](TLogForm* log) {
            shown = ShownLines(*log);
            EXPECT_EQ(log->geometry(), placeAfterMove);
            log->close();
        });
        form->N2Click();
        EXPECT_EQ(catcher.caught, 1);
    }
    ASSERT_EQ(shown.size(), 3);
    EXPECT_FALSE(shown.contains(QStringLiteral("typed")));
    EXPECT_TRUE(shown[2].endsWith(QStringLiteral(" - PC(10.0.0.5): 3.")));
}

TEST_F(ResultsWindow, AboutBox) {
    Find<QAction>("miAbout")->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const auto& box = dialogs.boxes[0];
    EXPECT_EQ(box.kind, "ok");
    EXPECT_EQ(box.caption, QStringLiteral("О программе"));
    const QStringList lines = box.message.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], QStringLiteral("Серверная часть."));
    EXPECT_EQ(box.flagsOrSeconds, 20);
}

TEST_F(ResultsWindow, CreditLineOpensTheAuthorsPage) {
    QTest::mouseClick(Find("Label_www"), Qt::LeftButton);
    EXPECT_EQ(dialogs.opened, QStringList{QString::fromLatin1(kAuthorAddress)});
}

// Answering No keeps the window and both servers working; Yes stops both.
TEST_F(ResultsWindow, CloseConfirmation) {
    const uint16_t tcp = server->Listener().LocalPort();
    const uint16_t web = server->Web().LocalPort();
    ASSERT_NE(tcp, 0);
    ASSERT_NE(web, 0);

    dialogs.answer = IDNO;
    EXPECT_FALSE(form->close());
    Find<QAction>("miClose")->trigger();
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(Box(0), QStringLiteral("Закрыть программу?|Внимание!|24"));
    EXPECT_TRUE(TcpVoteAnswered(tcp));
    EXPECT_TRUE(WebAnswered(web));
    EXPECT_TRUE(LabelsShow(1, 0, 0));

    dialogs.answer = IDYES;
    Find<QAction>("miClose")->trigger();
    EXPECT_EQ(dialogs.boxes.size(), 3u);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(server->Listener().Active());
    EXPECT_FALSE(server->Web().Active());
    EXPECT_TRUE(Refused(tcp));
    EXPECT_TRUE(Refused(web));
}

// F2 asks the desktop to open the voting page, from the host and port as stored.
class WebWindowAddress : public ResultsWindow {
protected:
    void SetUp() override {}
};

TEST_F(WebWindowAddress, F2OpensTheVotingPage) {
    struct Case {
        std::string settings;
        QString address;
    };
    // 65536 is written into the address as it stands; the server listens on its low 16
    // bits, which is 0 here: a port of the system's choosing.
    const Case cases[] = {
        {"TCPServerPort=0\nHTTPServerPort=0\n", QStringLiteral("http://127.0.0.1:0")},
        {"TCPServerPort=0\nHTTPServerHost=192.168.1.10\nHTTPServerPort=65536\n",
         QStringLiteral("http://192.168.1.10:65536")},
        {"TCPServerPort=0\nHTTPServerHost=h%1%2\nHTTPServerPort=0\n",
         QStringLiteral("http://h%1%2:0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        Start(c.settings);
        dialogs.opened.clear();
        QTest::keyClick(form.get(), Qt::Key_F2);
        EXPECT_EQ(dialogs.opened, QStringList{c.address});
        EXPECT_TRUE(server->Web().Active());
        form.reset();
    }
}

}  // namespace
}  // namespace voxtal
