// Keeping a lesson from the results window: the Файл menu's commands, the history row at
// every clear and at the end, the error box of an unwritable file, and the history window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CommonUnit.h"
#include "DialogAnswers.h"
#include "HistoryWindow.h"
#include "LessonFiles.h"
#include "LessonJournal.h"
#include "ResultsWindowFixture.h"
#include "ScratchDir.h"
#include "Slowdown.h"
#include "VoxtalSever.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '{' << l.join(QStringLiteral(", ")).toStdString() << '}';
}

namespace voxtal {
namespace {

std::string ReadFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const QString& path, const std::string& text) {
    std::ofstream(path.toStdString(), std::ios::binary) << text;
}

QString Cell(const QTableView* table, int row, int column) {
    return table->model()->index(row, column).data().toString();
}

void SelectFirstRow(QTableView* table) {
    table->setCurrentIndex(table->model()->index(0, 0));
}

class LessonWindow : public test::ResultsWindowFixture {
protected:
    LessonWindow() { dialogs.answer = IDYES; }  // the close confirmation's answer

    // A window reading the given settings lines from a folder of its own.
    void Start(const std::string& settings) {
        ResultsWindowFixture::Start("TCPServerPort=0\nHTTPServerPort=0\n" + settings);
    }

    // Closes the window as the user would, answering Yes.
    void CloseWindow() {
        form->close();
        form.reset();
    }

    std::vector<QStringList> ErrorBoxes() const {
        std::vector<QStringList> errors;
        for (const auto& b : dialogs.boxes)
            if (b.kind == "std" && b.caption == QStringLiteral("Ошибка!"))
                errors.push_back({b.caption, b.message});
        return errors;
    }
};

TEST_F(LessonWindow, FileMenuHasSaveAndHistoryAboveExit) {
    Start("");
    auto* file = form->findChild<QMenu*>(QStringLiteral("N1"));
    ASSERT_NE(file, nullptr);
    QStringList texts;
    for (QAction* a : file->actions())
        if (!a->isSeparator()) texts << a->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Сохранить результаты…"),
                                  QStringLiteral("История уроков…"), QStringLiteral("Выход")}));
    auto* save = form->findChild<QAction*>(QStringLiteral("miSave"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
}

TEST_F(LessonWindow, SaveWritesTheLessonWhereTheUserChose) {
    Start("IsOneIPOneVoice=1\n");
    const QString target = dir.FilePath(QStringLiteral("итоги.csv"));
    dialogs.savePath = target;
    server->Core().RecordVote("PC;1", "10.0.0.1", "5");
    server->Core().RecordVote("PC;1", "10.0.0.1", "4");
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(dialogs.asked.size(), 1u);

    // Proposed: the documents folder, named by the date and time of saving.
    const QFileInfo proposed(dialogs.asked[0].defaultPath);
    EXPECT_EQ(
        proposed.absolutePath(),
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).absolutePath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^Вокстал \d{4}-\d\d-\d\d \d\d-\d\d\.csv$)"))
                    .match(proposed.fileName())
                    .hasMatch())
        << proposed.fileName().toStdString();

    const auto rows = ParseCsv(ReadFile(target));
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[rows.size() - 2][1], "PC;1");
    EXPECT_EQ(rows[rows.size() - 2][4], "да");
    EXPECT_EQ(rows[rows.size() - 1][3], "4");
    EXPECT_EQ(rows[rows.size() - 1][4], "нет");
    EXPECT_TRUE(dialogs.boxes.empty());

    // Cancelled: nothing written, nothing said.
    dialogs.savePath.clear();
    form->miSaveClick();
    EXPECT_TRUE(dialogs.boxes.empty());
    // A place that cannot be written: one error box naming the file; the counts stay.
    dialogs.savePath = dir.FilePath(QStringLiteral("no/such/folder/r.csv"));
    form->miSaveClick();
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_TRUE(ErrorBoxes()[0][1].contains(dialogs.savePath));
    EXPECT_EQ(server->Votes().Snapshot(), (VoteCore::Counts{0, 0, 1}));
}

TEST_F(LessonWindow, HistoryGetsARowPerLessonAcrossClearsAndRuns) {
    const QString history = dir.FilePath(QStringLiteral("история.csv"));
    const std::string setting = "HistoryFile=" + history.toStdString() + "\n";
    Start(setting);
    server->Core().RecordVote("a", "10.0.0.1", "5");
    server->Core().RecordVote("b", "10.0.0.2", "4");
    form->miClearClick();  // lesson 1
    form->miClearClick();  // an empty lesson: no row
    server->Core().RecordVote("c", "10.0.0.3", "9");
    form->miClearClick();  // no counted vote: no row
    server->Core().RecordVote("c", "10.0.0.3", "3");
    dialogs.answer = IDNO;
    form->close();  // the program goes on: no row yet
    ASSERT_TRUE(form->isVisible());
    EXPECT_EQ(ParseCsv(ReadFile(history)).size(), 2u);
    dialogs.answer = IDYES;
    CloseWindow();  // lesson 2, at the end of the program

    Start(setting);
    server->Core().RecordVote("d", "10.0.0.4", "5");
    form->miClearClick();  // lesson 3
    CloseWindow();         // nothing since the clear: no row
    EXPECT_TRUE(ErrorBoxes().empty());

    const auto rows = ParseCsv(ReadFile(history));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][0], "Начало");
    const std::vector<std::vector<std::string>> counts = {{"1", "1", "0", "2", "4,50", "", "0"},
                                                          {"0", "0", "1", "1", "3,00", "", "0"},
                                                          {"1", "0", "0", "1", "5,00", "", "0"}};
    for (std::size_t i = 0; i < counts.size(); ++i)
        EXPECT_EQ(std::vector<std::string>(rows[i + 1].begin() + 2, rows[i + 1].end()), counts[i])
            << "lesson " << i + 1;
}

TEST_F(LessonWindow, UnwritableHistoryShowsOneErrorBoxAndLosesNothing) {
    // The history file's name is taken by a folder.
    const QString history = dir.FilePath(QStringLiteral("folder.csv"));
    ASSERT_TRUE(QDir().mkpath(history));
    Start("IsOneIPOneVoice=1\nHistoryFile=" + history.toStdString() + "\n");
    server->Core().RecordVote("a", "10.0.0.1", "5");
    server->Core().RecordVote("b", "10.0.0.2", "3");
    // While the error box is open, a pupil who has voted tries again.
    VoteCore::Counts countsDuringBox{};
    dialogs.decide = [&](const test::ScopedDialogAnswers::Box& box) {
        if (box.caption == QStringLiteral("Ошибка!")) {
            server->Core().RecordVote("a", "10.0.0.1", "5");
            countsDuringBox = server->Votes().Snapshot();
        }
        return IDYES;
    };
    form->miClearClick();
    dialogs.decide = nullptr;
    const auto errors = ErrorBoxes();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0][1].contains(history)) << errors[0][1].toStdString();
    EXPECT_EQ(countsDuringBox, (VoteCore::Counts{1, 0, 1}));
    // Counters, addresses and the lesson's votes are all still there, and the log shows no
    // clear.
    EXPECT_EQ(server->Votes().Snapshot(), (VoteCore::Counts{1, 0, 1}));
    EXPECT_EQ(server->Votes().AddressCount(), 2u);
    EXPECT_EQ(server->Votes().CurrentLesson().records.Size(), 3u);
    const auto log = server->Votes().LogLines();
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string(VoteCore::kSeparator)), 0);
    server->Core().RecordVote("a", "10.0.0.1", "5");  // still refused
    EXPECT_EQ(server->Votes().Snapshot(), (VoteCore::Counts{1, 0, 1}));
    // The counter labels show the kept results again.
    QTRY_COMPARE_WITH_TIMEOUT(form->findChild<QLabel*>(QStringLiteral("Label5"))->text(),
                              QStringLiteral("1"), test::ScaledMs(5000));
    // At the end of the program: one more error box, once, answered "Выйти без сохранения".
    dialogs.decide = [](const test::ScopedDialogAnswers::Box& box) {
        return box.caption == QStringLiteral("Ошибка!") ? IDCANCEL : IDYES;
    };
    CloseWindow();
    ASSERT_EQ(ErrorBoxes().size(), 2u);
    EXPECT_EQ(dialogs.boxes.back().flagsOrSeconds & 0x0F, int64_t{MB_RETRYCANCEL});
}

TEST_F(LessonWindow, AtTheEndAFailedWriteIsRetriedUntilTheUserGivesUp) {
    struct Case {
        const char* title;
        int answer;  // to the error box; the folder appears before the second answer
        bool kept;
    };
    const Case cases[] = {{"retried once the folder is there", IDRETRY, true},
                          {"given up", IDCANCEL, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The history's folder is missing until the user has seen the box once.
        const QString folder = dir.FilePath(QString::fromUtf8(c.title));
        const QString history = folder + QStringLiteral("/h.csv");
        Start("HistoryFile=" + history.toStdString() + "\n");
        server->Core().RecordVote("a", "10.0.0.1", "4");
        int errorBoxes = 0;
        dialogs.decide = [&](const test::ScopedDialogAnswers::Box& box) {
            if (box.caption != QStringLiteral("Ошибка!")) return IDYES;
            EXPECT_EQ(box.flagsOrSeconds & 0x0F, int64_t{MB_RETRYCANCEL});
            if (++errorBoxes == 1) QDir().mkpath(folder);
            return c.answer;
        };
        CloseWindow();
        dialogs.decide = nullptr;
        EXPECT_EQ(errorBoxes, 1);
        const auto entries = ParseHistory(ReadFile(history));
        ASSERT_EQ(entries.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(CountOf(entries[0].counts, 4), 1);
            EXPECT_TRUE(QFileInfo::exists(
                QString::fromStdString(LessonResultsPath(history.toStdString(), entries[0]))));
        }
    }
}

// An unattended end (a signal, a lost display) with a history that cannot be written: the
// lesson goes to the folder of unsaved lessons, the error output names where it could not go,
// why, and where it went, and the program's status says so. No box: no one is there.
struct UnattendedCase {
    const char* title;
    // Makes the history unwritable; returns its path.
    std::function<std::string(const test::ScratchDir&)> history;
    bool duringRetryBox;  // the signal comes while the "Повторить" box is open
    bool dataFolderGone;  // the user's data folder cannot be made: the temporary folder
    const char* reason;
};

void PrintTo(const UnattendedCase& c, std::ostream* os) {
    *os << c.title;
}

class UnattendedEnd : public LessonWindow, public testing::WithParamInterface<UnattendedCase> {
protected:
    // Under the test's own temporary folder (TMPDIR), never the machine's: the cases run side
    // by side, and a user's unsaved lessons are not a test's to remove.
    static QString TempFolder() {
        return QDir::tempPath() + QStringLiteral("/VoxtalServer-unsaved-%1").arg(::getuid());
    }
};

TEST_P(UnattendedEnd, KeepsTheLessonInTheUnsavedFolderAndTheNextStartOffersIt) {
    const UnattendedCase& c = GetParam();
    test::ScratchDir dataHome;
    test::ScratchDir tempHome;
    test::EnvOverride env;
    env.Set("TMPDIR", tempHome.Path());
    // A file where the data folder would be made.
    if (c.dataFolderGone) dataHome.WriteFile("file", "");
    env.Set("XDG_DATA_HOME", c.dataFolderGone ? dataHome / "file" : dataHome.Path());
    const QString unsaved =
        c.dataFolderGone ? TempFolder()
                         : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                               QStringLiteral("/unsaved");

    const std::string history = c.history(dir);
    Start("HistoryFile=" + history + "\n");
    server->Core().RecordVote("a", "10.0.0.1", "5");
    server->Core().RecordVote("b", "10.0.0.2", "5");
    server->Core().RecordVote("c", "10.0.0.3", "3");
    testing::internal::CaptureStderr();
    if (c.duringRetryBox) {
        // "Выход" by hand, then the session ends while the box asks.
        dialogs.decide = [this](const test::ScopedDialogAnswers::Box& box) {
            if (box.caption != QStringLiteral("Ошибка!")) return IDYES;
            form->EndBySignal();
            return IDCANCEL;
        };
        form->close();
        dialogs.decide = nullptr;
    } else {
        form->EndBySignal();
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(form->LessonLeftUnsaved());
    form.reset();
    EXPECT_EQ(ErrorBoxes().size(), c.duringRetryBox ? 1u : 0u);

    const QString unsavedHistory = unsaved + QStringLiteral("/history.csv");
    const auto rows = ParseHistory(ReadFile(unsavedHistory));
    ASSERT_EQ(rows.size(), 1u) << errors;
    EXPECT_EQ(CountOf(rows[0].counts, 5), 2);
    EXPECT_EQ(CountOf(rows[0].counts, 3), 1);
    const std::string results = LessonResultsPath(unsavedHistory.toStdString(), rows[0]);
    const std::string resultsText = ReadFile(QString::fromStdString(results));
    // The summary, a blank row, the header and three votes.
    EXPECT_EQ(std::count(resultsText.begin(), resultsText.end(), '\n'), 14);
    EXPECT_NE(errors.find(history), std::string::npos) << errors;
    EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    EXPECT_NE(errors.find(unsavedHistory.toStdString()), std::string::npos) << errors;
    EXPECT_NE(errors.find(results), std::string::npos) << errors;
    // No temporary file ("<name>.csv.XXXXXX") stays anywhere.
    for (const QString& folder : {unsaved, unsaved + QStringLiteral("/history-lessons"),
                                  QString::fromStdString(dir.Path())})
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            EXPECT_FALSE(name.contains(QStringLiteral(".csv.")))
                << folder.toStdString() << "/" << name.toStdString();

    // The next start keeps a history that can be written: No keeps the lesson for later, Yes
    // adds it to the history with its results file and empties the folder.
    const QString good = dir.FilePath(QStringLiteral("good.csv"));
    const QString offer =
        QStringLiteral("Найден несохранённый урок от %1: 3 голосов. Добавить в историю?");
    for (const int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
        Start("HistoryFile=" + good.toStdString() + "\n");
        dialogs.boxes.clear();
        dialogs.answer = answer;
        form->OfferUnsavedLessons();
        dialogs.answer = IDYES;
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(
            dialogs.boxes[0].message,
            offer.arg(QLocale(QStringLiteral("ru"))
                          .toString(QDateTime::fromString(QString::fromStdString(rows[0].start),
                                                          QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                                    QLocale::ShortFormat)));
        EXPECT_EQ(dialogs.boxes[0].flagsOrSeconds, MB_YESNO | MB_ICONQUESTION);
        const auto kept = ParseHistory(ReadFile(good));
        ASSERT_EQ(kept.size(), answer == IDYES ? 1u : 0u);
        EXPECT_EQ(QFileInfo::exists(unsaved), answer == IDNO);
        if (answer == IDYES) {
            EXPECT_EQ(kept[0].start, rows[0].start);
            EXPECT_EQ(kept[0].end, rows[0].end);
            EXPECT_EQ(kept[0].total, 3);
            EXPECT_EQ(
                ReadFile(QString::fromStdString(LessonResultsPath(good.toStdString(), kept[0]))),
                resultsText);
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(results)));
        }
        CloseWindow();
    }
    // Nothing is offered once it is in the history.
    Start("HistoryFile=" + good.toStdString() + "\n");
    dialogs.boxes.clear();
    form->OfferUnsavedLessons();
    EXPECT_TRUE(dialogs.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    History, UnattendedEnd,
    testing::Values(UnattendedCase{"AFolder",
                                   [](const test::ScratchDir& d) {
                                       QDir().mkpath(QString::fromStdString(d / "folder.csv"));
                                       return d / "folder.csv";
                                   },
                                   false, false, "это папка, а не файл"},
                    UnattendedCase{"AFifo",
                                   [](const test::ScratchDir& d) {
                                       ::mkfifo((d / "fifo.csv").c_str(), 0644);
                                       return d / "fifo.csv";
                                   },
                                   false, false, "No such device or address"},
                    UnattendedCase{"AMissingFolder",
                                   [](const test::ScratchDir& d) { return d / "no/h.csv"; }, false,
                                   true, "папка не найдена"},
                    UnattendedCase{"SignalDuringTheRetryBox",
                                   [](const test::ScratchDir& d) {
                                       QDir().mkpath(QString::fromStdString(d / "folder.csv"));
                                       return d / "folder.csv";
                                   },
                                   true, false, "это папка, а не файл"}),
    [](const testing::TestParamInfo<UnattendedCase>& info) {
        return std::string(info.param.title);
    });

TEST_F(LessonWindow, HistoryIsKeptByDefaultAcrossRunsUnlessSwitchedOff) {
    struct Case {
        const char* title;
        std::string setting;
        std::size_t lessons;
    };
    const Case cases[] = {{"no HistoryFile key", "", 2}, {"HistoryFile=-", "HistoryFile=-\n", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        test::ScratchDir dataHome;
        test::EnvOverride env;
        env.Set("XDG_DATA_HOME", dataHome.QPath().toStdString());
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        ASSERT_TRUE(folder.startsWith(dataHome.QPath())) << folder.toStdString();
        const QString history = folder + QStringLiteral("/history.csv");

        Start(c.setting);
        server->Core().RecordVote("a", "10.0.0.1", "5");
        CloseWindow();  // lesson 1, at the end of the first run
        Start(c.setting);
        server->Core().RecordVote("b", "10.0.0.2", "3");
        form->miClearClick();  // lesson 2
        CloseWindow();
        EXPECT_TRUE(ErrorBoxes().empty());

        EXPECT_EQ(ParseHistory(ReadFile(history)).size(), c.lessons);
        const QStringList results =
            QDir(folder + QStringLiteral("/history-lessons")).entryList(QDir::Files);
        EXPECT_EQ(static_cast<std::size_t>(results.size()), c.lessons);
        if (c.lessons == 0) {
            // Only the key of the phones' tokens, which is kept with or without a history.
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot |
                                             QDir::Hidden),
                      QStringList{QStringLiteral("device-key")});
        }
    }
}

TEST_F(LessonWindow, ALessonRowOpensItsResultsFile) {
    const QString history = dir.FilePath(QStringLiteral("h.csv"));
    Start("HistoryFile=" + history.toStdString() + "\n");
    server->Core().RecordVote("a", "10.0.0.1", "5");
    form->miClearClick();
    const auto entries = ParseHistory(ReadFile(history));
    ASSERT_EQ(entries.size(), 1u);
    const QString results =
        QString::fromStdString(LessonResultsPath(history.toStdString(), entries[0]));
    ASSERT_TRUE(QFileInfo::exists(results));

    const std::pair<const char*, std::function<void(QTableView*)>> ways[] = {
        {"Enter", [](QTableView* t) { QTest::keyClick(t, Qt::Key_Return); }},
        {"double click",
         [](QTableView* t) {
             const QRect cell = t->visualRect(t->model()->index(0, 2));
             // A double click is a click, then the second press as a double click.
             QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, cell.center());
             QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, cell.center());
         }},
    };
    for (const auto& [title, act] : ways) {
        SCOPED_TRACE(title);
        dialogs.opened.clear();
        HistoryWindow window(form.get(), history);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_NE(window.Table, nullptr);
        window.Table->setFocus();
        SelectFirstRow(window.Table);
        act(window.Table);
        EXPECT_EQ(dialogs.opened, QStringList{results});
    }
    // A row whose results file is gone opens nothing.
    ASSERT_TRUE(QFile::remove(results));
    dialogs.opened.clear();
    HistoryWindow window(form.get(), history);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    SelectFirstRow(window.Table);
    QTest::keyClick(window.Table, Qt::Key_Return);
    EXPECT_TRUE(dialogs.opened.isEmpty());
}

TEST_F(LessonWindow, HistoryCommandShowsTheWindowOfTheSetFile) {
    const QString history = dir.FilePath(QStringLiteral("h.csv"));
    WriteFile(history, std::string(kUtf8Bom) + HistoryHeaderRow() +
                           HistoryRow({{0, 1, 1}, 1'700'000'000, 1'700'000'100}));
    Start("HistoryFile=" + history.toStdString() + "\n");
    int rows = -1;
    test::WithModal<HistoryWindow>(
        [&](HistoryWindow* w) {
            rows = w->Table ? w->Table->model()->rowCount() : 0;
            w->close();
        },
        [&] { form->miHistoryClick(); });
    EXPECT_EQ(rows, 1);
}

// The history window, drawn from a fixture file.
TEST(HistoryWindowTest, ListsTheLessonsNewestLastAndChartsTheirMeansInTheSameOrder) {
    test::ScratchDir dir;
    const QString path = dir.FilePath(QStringLiteral("h.csv"));
    WriteFile(path, std::string(kUtf8Bom) + HistoryHeaderRow() +
                        "01.03.2025 09:00:00;01.03.2025 09:40:00;5;0;0;5;5,00\r\n"
                        "03.03.2025 09:00:00;03.03.2025 09:40:00;0;0;4;4;3,00\r\n"
                        "02.03.2025 09:00:00;02.03.2025 09:40:00;1;2;1;4;4,00\r\n");
    HistoryWindow window(nullptr, path);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.Hint, nullptr);
    EXPECT_EQ(window.Notice, nullptr);  // read whole
    ASSERT_NE(window.Table, nullptr);
    ASSERT_EQ(window.Table->model()->rowCount(), 3);
    // The file's "Начало" and "Конец" are titled for what they are.
    const auto header = [&](int c) {
        return window.Table->model()->headerData(c, Qt::Horizontal).toString();
    };
    EXPECT_EQ(header(0), QStringLiteral("Первый голос"));
    EXPECT_EQ(header(1), QStringLiteral("Последний голос"));
    const QStringList newest = {QStringLiteral("03.03.2025 09:00:00"),
                                QStringLiteral("03.03.2025 09:40:00"),
                                QStringLiteral("0"),
                                QStringLiteral("0"),
                                QStringLiteral("4"),
                                QStringLiteral("4"),
                                QStringLiteral("3,00")};
    for (int c = 0; c < 7; ++c) EXPECT_EQ(Cell(window.Table, 2, c), newest[c]);
    EXPECT_EQ(Cell(window.Table, 1, 1), QStringLiteral("02.03.2025 09:40:00"));
    EXPECT_EQ(Cell(window.Table, 0, 6), QStringLiteral("5,00"));

    // Oldest on the left: 5,00, then 4,00, then 3,00, each bar as high as its mean.
    ASSERT_NE(window.ChartBox, nullptr);
    const auto bars = HistoryBars(window.Shown(), window.ChartBox->size());
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_LT(bars[0].left(), bars[1].left());
    EXPECT_LT(bars[1].left(), bars[2].left());
    EXPECT_DOUBLE_EQ(bars[0].bottom(), bars[2].bottom());
    EXPECT_NEAR(bars[0].height(), 3 * bars[2].height(), 1e-6);  // from the grade 2 line
    EXPECT_NEAR(bars[1].height(), 2 * bars[2].height(), 1e-6);
    const QImage image = window.ChartBox->grab().toImage();
    const QColor colours[] = {QColor(0, 128, 0), QColor(22, 83, 209), QColor(128, 0, 128)};
    const qreal ratio = image.devicePixelRatio();
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const QPointF middle = bars[i].center() * ratio;
        EXPECT_EQ(image.pixelColor(middle.toPoint()), colours[i]) << "bar " << i;
        const QPointF above(bars[i].center().x(), bars[i].top() - 3);
        EXPECT_NE(image.pixelColor((above * ratio).toPoint()), colours[i]) << "bar " << i;
    }
}

TEST(HistoryWindowTest, AHistoryReadInPartSaysSo) {
    const std::time_t t0 = 1'700'000'000;
    const std::string row = HistoryRow({{1, 2, 3}, t0, t0});
    // Enough rows of one length that the window reads only the newest of them.
    const std::size_t shown = kHistoryReadBytes / row.size();
    const std::size_t many = shown + 2000;
    std::string large = std::string(kUtf8Bom) + HistoryHeaderRow();
    large.reserve(large.size() + many * row.size());
    for (std::size_t i = 0; i < many; ++i)
        large += HistoryRow({{1, 2, 3}, t0, t0 + static_cast<std::time_t>(i) * 60});
    const std::string garbage = "garbage\r\n";
    const std::string damaged =
        std::string(kUtf8Bom) + HistoryHeaderRow() + row + "garbage\r\n" + row + ";;;\r\n\r\n";
    struct Case {
        const char* title;
        std::string text;
        std::size_t lessons;
        QString notice;
    };
    const Case cases[] = {
        {"damaged rows", damaged, 2,
         QStringLiteral("Пропущены повреждённые строки файла истории: 2.")},
        {"larger than is read", large, shown,
         QStringLiteral("Показаны только последние уроки: файл истории слишком большой.")},
        {"larger and damaged", large + garbage, (kHistoryReadBytes - garbage.size()) / row.size(),
         QStringLiteral("Показаны только последние уроки: файл истории слишком большой.\n"
                        "Пропущены повреждённые строки файла истории: 1.")},
    };
    test::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const QString path = dir.FilePath(QStringLiteral("h.csv"));
        WriteFile(path, c.text);
        HistoryWindow window(nullptr, path);
        ASSERT_NE(window.Notice, nullptr);
        EXPECT_EQ(window.Notice->text(), c.notice);
        ASSERT_NE(window.Table, nullptr);
        EXPECT_EQ(static_cast<std::size_t>(window.Table->model()->rowCount()), c.lessons);
        EXPECT_EQ(window.Entries().size(), c.lessons);
        // The newest lessons are the ones shown, the newest last.
        if (c.text.size() > kHistoryReadBytes) {
            EXPECT_EQ(Cell(window.Table, static_cast<int>(c.lessons) - 1, 1).toStdString(),
                      FormatVoteTime(t0 + static_cast<std::time_t>(many - 1) * 60));
        }
    }
}

TEST(HistoryWindowTest, WithoutLessonsItSaysHowToGetThem) {
    test::ScratchDir dir;
    const QString headerOnly = dir.FilePath(QStringLiteral("empty.csv"));
    WriteFile(headerOnly, std::string(kUtf8Bom) + HistoryHeaderRow());
    const QString zeroBytes = dir.FilePath(QStringLiteral("zero.csv"));
    WriteFile(zeroBytes, "");
    const std::pair<QString, QString> cases[] = {
        {QString(), QStringLiteral("HistoryFile=")},  // no history kept: how to switch it on
        {dir.FilePath(QStringLiteral("missing.csv")), QStringLiteral("пока нет уроков")},
        {headerOnly, QStringLiteral("пока нет уроков")},
        {zeroBytes, QStringLiteral("пока нет уроков")},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path.toStdString());
        HistoryWindow window(nullptr, path);
        EXPECT_EQ(window.Table, nullptr);
        EXPECT_EQ(window.ChartBox, nullptr);
        ASSERT_NE(window.Hint, nullptr);
        EXPECT_TRUE(window.Hint->text().contains(expected)) << window.Hint->text().toStdString();
        if (!path.isEmpty()) {
            EXPECT_TRUE(window.Hint->text().contains(path));
        }
    }
}

// --- a lesson restored from the journal ---------------------------------------------------------

struct RestoreAnswer {
    const char* name;
    int answer;  // to "Восстановлен урок…": IDYES continues, IDNO keeps it and starts anew
    bool historyWritable;  // the history can take the restored lesson
    bool endsBySignal;     // an end signal comes while the box is open
    bool counting;         // the restored lesson goes on counting
    int rows;              // history rows written by the answer
    bool askedAgain;       // the next start offers it again
};

void PrintTo(const RestoreAnswer& c, std::ostream* os) {
    *os << c.name;
}

class RestoredLesson : public LessonWindow, public testing::WithParamInterface<RestoreAnswer> {
protected:
    // A run killed with three votes counted: its journal as the kill left it.
    void KilledRun(const std::string& settings) {
        Start(settings);
        server->Core().RecordVote("a", "10.0.0.1", "5");
        server->Core().RecordVote("b", "10.0.0.2", "4");
        server->Core().RecordVote("c", "10.0.0.3", "4");
        ASSERT_NE(server->Journal(), nullptr);
        server->Journal()->Flush();
        journal = QString::fromStdString(server->Journal()->Path());
        const std::string bytes = ReadFile(journal);
        CloseWindow();
        program.End();
        WriteFile(journal, bytes);
    }
    QString journal;
};

TEST_P(RestoredLesson, TheAnswerDecidesWhereItGoes) {
    const RestoreAnswer& c = GetParam();
    const QString history =
        dir.FilePath(c.historyWritable ? QStringLiteral("h.csv") : QStringLiteral("no/h.csv"));
    const std::string settings = "HistoryFile=" + history.toStdString() + "\n";
    ASSERT_NO_FATAL_FAILURE(KilledRun(settings));
    const VoteCore::Counts restored{0, 2, 1};

    Start(settings);
    ASSERT_TRUE(server->RestoredLesson());
    EXPECT_EQ(server->Votes().Snapshot(), restored);
    const QString when =
        QLocale(QStringLiteral("ru"))
            .toString(QDateTime::fromSecsSinceEpoch(server->RestoredLesson()->firstVote),
                      QLocale::ShortFormat);
    const std::size_t rows = ParseHistory(ReadFile(history)).size();
    dialogs.boxes.clear();
    dialogs.decide = [&](const test::ScopedDialogAnswers::Box&) {
        if (c.endsBySignal) form->EndBySignal();
        return c.answer;
    };
    form->OfferRestoredLesson();
    dialogs.decide = {};
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.boxes[0].message,
              QStringLiteral("Восстановлен урок от %1: 3 голосов.").arg(when));
    EXPECT_EQ(dialogs.boxes[0].flagsOrSeconds, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(ParseHistory(ReadFile(history)).size(), rows + std::size_t(c.rows));
    const VoteCore::Counts counts = server->Votes().Snapshot();
    EXPECT_EQ(counts, c.counting ? restored : VoteCore::Counts{});

    if (!c.endsBySignal) {
        dialogs.answer = IDYES;  // the close confirmation
        CloseWindow();
    }
    program.End();
    // Asked again with the same lesson, or nothing is left to ask.
    EXPECT_EQ(QFileInfo::exists(journal), c.askedAgain);
    Start(settings);
    EXPECT_EQ(server->RestoredLesson().has_value(), c.askedAgain);
    if (c.askedAgain) {
        EXPECT_EQ(server->Votes().Snapshot(), restored);
    }
    server->ContinueRestoredLesson();
}

// A lesson killed while its vote was closed comes back closed, and the window says so.
TEST_F(RestoredLesson, AClosedVoteComesBackClosedInTheMenu) {
    const std::string settings =
        "HistoryFile=" + dir.FilePath(QStringLiteral("h.csv")).toStdString() + "\n";
    Start(settings);
    server->Core().RecordVote("a", "10.0.0.1", "5");
    server->SetVotingOpen(false);
    server->Journal()->Flush();
    journal = QString::fromStdString(server->Journal()->Path());
    const std::string bytes = ReadFile(journal);
    CloseWindow();
    program.End();
    WriteFile(journal, bytes);

    Start(settings);
    ASSERT_TRUE(server->RestoredLesson());
    EXPECT_FALSE(server->VotingOpen());
    auto* item = form->findChild<QAction*>(QStringLiteral("miCloseVoting"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("Открыть голосование"));
    server->ContinueRestoredLesson();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RestoredLesson,
    testing::Values(
        // Continued: counted on, and kept in the history at the end as any lesson.
        RestoreAnswer{"Continue", IDYES, true, false, true, 0, false},
        RestoreAnswer{"SaveAndStartNew", IDNO, true, false, false, 1, false},
        // A history that cannot take it: the lesson stays, and is offered again.
        RestoreAnswer{"SaveButTheHistoryFails", IDNO, false, false, true, 0, true},
        // Unattended: nobody answered before the end.
        RestoreAnswer{"EndSignalBeforeTheAnswer", IDYES, true, true, true, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voxtal
