// With the English interface no text a user reads keeps a Russian letter: every window, menu,
// box, page and file of both programs, walked as the user would meet it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClassScreen.h"
#include "CommonUnit.h"
#include "Config.h"
#include "DialogAnswers.h"
#include "EnglishSupport.h"
#include "FakeServer.h"
#include "FileErrorBox.h"
#include "HistoryWindow.h"
#include "Language.h"
#include "LessonFiles.h"
#include "LocalTime.h"
#include "LogOffQuestion.h"
#include "LogUnit.h"
#include "MessageOKUnit.h"
#include "ScratchDir.h"
#include "ServerProgram.h"
#include "VoteStore.h"
#include "VoxtalSever.h"
#include "WebPages.h"

namespace voxtal {
namespace {

using namespace l10n_test;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the text unchanged in binary mode, replacing any earlier file at that path.
void WriteFile(const QString& path, const std::string& text) {
    std::ofstream(path.toStdString(), std::ios::binary) << text;
}

// The server program reading the given settings lines from dir.
std::unique_ptr<test::ServerProgram> ServerProgramWith(const test::ScratchDir& dir,
                                                       const std::string& settings) {
    // The settings go into dir before the program is made, because the program is given only the
    // folder to read them from.
    WriteSettings(dir, settings);
    return std::make_unique<test::ServerProgram>(dir.Path());
}

// Defaults with the default hints translated into whichever language is installed, so under "en"
// Hint5 is "Great!".
ServerConfig DefaultSettings() {
    ServerConfig config;
    SetDefaultConfig(config);
    TranslateDefaultHints(config);
    return config;
}

Lesson SomeLesson() {
    VoteCore core;
    core.RecordVote("PC-1", "10.0.0.1", "5");
    core.RecordVote("PC-2", "10.0.0.2", "4");
    core.RecordVote("PC-1", "10.0.0.1", "3");  // a second vote from one address
    core.RecordVote("PC-3", "10.0.0.3", "x");  // not a grade
    return core.CurrentLesson();
}

// Each entry drives one part of the server program as a user would meet it and returns the texts
// it showed, the recorded boxes included.
const Surface kSurfaces[] = {
    {"ResultsWindowAndItsBoxes",
     [](test::ScopedDialogAnswers& dialogs, const test::ScratchDir& dir) {
         const auto program = ServerProgramWith(dir, FreePorts());
         auto& form = program->form;
         // One vote, so the window has a result to show and to save.
         program->server->Core().RecordVote("PC-1", "10.0.0.1", "5");
         form->miAboutClick();
         // The folder "missing" does not exist, so saving fails once the save dialog returns this
         // path, and the error box follows.
         dialogs.savePath = QString::fromStdString(dir.Path() + "/missing/results.csv");
         form->miSaveClick();  // the save dialog, then the error box
         dialogs.answer = IDNO;
         form->close();  // the close question
         // Gathered after close(), so the list holds the form's texts and every recorded box, from
         // the about box to the close question.
         QStringList texts = TextsOf(form.get());
         texts << TextsOf(dialogs);
         return texts;
     }},
    {"HistoryErrorBox",
     [](test::ScopedDialogAnswers& dialogs, const test::ScratchDir& dir) {
         // The history file is a folder: clearing cannot add the lesson's totals.
         QDir(QString::fromStdString(dir.Path())).mkdir(QStringLiteral("history.csv"));
         const auto program =
             ServerProgramWith(dir, FreePorts() + "HistoryFile=" + dir.Path() + "/history.csv\n");
         auto& form = program->form;
         program->server->Core().RecordVote("PC-1", "10.0.0.1", "5");
         // Clearing with a vote recorded tries to add the totals to the history file; that write
         // fails, so the recorded error box is checked next.
         form->miClearClick();
         EXPECT_FALSE(dialogs.boxes.empty());
         return TextsOf(dialogs);
     }},
    {"RetryBoxAtTheEnd",
     [](test::ScopedDialogAnswers& /*dialogs*/, const test::ScratchDir& dir) {
         // The history file is a folder: the lesson cannot be kept when the window closes.
         QDir(QString::fromStdString(dir.Path())).mkdir(QStringLiteral("history.csv"));
         const auto program =
             ServerProgramWith(dir, FreePorts() + "HistoryFile=" + dir.Path() + "/history.csv\n");
         auto& form = program->form;
         program->server->Core().RecordVote("PC-1", "10.0.0.1", "5");
         // Both boxes for real: the close question is answered Yes, the retry box is left
         // with its second button.
         SetMessageBoxHook({});
         QStringList texts;
         // close() does not return while a box is open, so a 5 ms timer running inside the box's
         // own event loop reads the box, records its texts and presses Yes or, where there is no
         // Yes, Cancel.
         QTimer poll;
         poll.setInterval(5);
         QObject::connect(&poll, &QTimer::timeout, [&] {
             auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
             // Ticks that come before a box is shown, or between two boxes, do nothing.
             if (!box || !box->isVisible()) return;
             texts << TextsOf(box);
             if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                 yes->click();
             else
                 box->button(QMessageBox::Cancel)->click();
         });
         poll.start();
         form->close();
         // Stopped once close() returns, so no tick runs after the boxes are gone.
         poll.stop();
         // "Retry" must be among the texts, which shows the retry box was reached and read and not
         // just the close question; on failure all texts are printed, joined by '|'.
         EXPECT_TRUE(texts.contains(QStringLiteral("Retry"))) << texts.join(u'|').toStdString();
         return texts;
     }},
    {"LogWindowWithDroppedLines",
     [](test::ScopedDialogAnswers&, const test::ScratchDir& dir) {
         // Five votes against a limit of two log lines, so the log has lines to drop.
         const auto program = ServerProgramWith(dir, FreePorts() + "MaxLogLines=2\n");
         auto& form = program->form;
         for (int i = 0; i < 5; ++i) program->server->Core().RecordVote("PC-1", "10.0.0.1", "4");
         TLogForm& log = form->LogWindow();
         log.SetLog(program->server->Votes().SnapshotLog());
         QStringList texts = TextsOf(&log);
         const LogSnapshot snapshot = program->server->Votes().SnapshotLog();
         // A line of its own, made for the asking.
         texts << QString::fromStdString(snapshot.Line(0));
         return texts;
     }},
    {"ClassScreenWithBannersAndHiddenResults",
     [](test::ScopedDialogAnswers&, const test::ScratchDir& dir) {
         // JoinHost is set, so the class screen has a join address to show.
         const auto program = ServerProgramWith(dir, FreePorts() + "JoinHost=teacher.local\n");
         auto& form = program->form;
         form->miClassScreenClick();
         ClassScreen* screen = form->ClassScreenWindow();
         EXPECT_NE(screen, nullptr);
         // Without the window an empty list is returned, and the empty list makes the test's
         // ASSERT fail.
         if (!screen) return QStringList();
         screen->Refresh();
         // Texts are read twice: after Refresh, then again with results hidden and both server
         // states changed, so the texts those states bring are read as well.
         QStringList texts = TextsOf(screen);
         screen->SetResultsHidden(true);
         screen->SetServerStates({false, true, 7123}, {false, true, 5123});
         texts << TextsOf(screen);
         return texts;
     }},
    {"HistoryWindowWithoutHistory",
     [](test::ScopedDialogAnswers&, const test::ScratchDir&) {
         // An empty path: the window with no history file set.
         HistoryWindow window(nullptr, QString());
         return TextsOf(&window);
     }},
    {"HistoryWindowEmptyAndUnreadable",
     [](test::ScopedDialogAnswers&, const test::ScratchDir& dir) {
         // One path to a file that does not exist and one to a folder, so both the empty state and
         // the unreadable state are read.
         HistoryWindow empty(nullptr, QString::fromStdString(dir.Path() + "/none.csv"));
         HistoryWindow folder(nullptr, QString::fromStdString(dir.Path()));
         return TextsOf(&empty) + TextsOf(&folder);
     }},
    {"HistoryWindowWithLessons",
     [](test::ScopedDialogAnswers&, const test::ScratchDir& dir) {
         const std::string path = dir.Path() + "/history.csv";
         // std::nullopt means the row was written.
         EXPECT_EQ(AppendHistoryRow(path, SomeLesson().summary), std::nullopt);
         HistoryWindow window(nullptr, QString::fromStdString(path));
         return TextsOf(&window);
     }},
    {"HistoryWindowReadInPart",
     [](test::ScopedDialogAnswers&, const test::ScratchDir& dir) {
         // Larger than the window reads, with a damaged row among the newest.
         const std::string row = HistoryRow(SomeLesson().summary);
         // Reserving room up front means the string does not grow again while the row is repeated.
         std::string text;
         text.reserve(kHistoryReadBytes + 2 * row.size());
         while (text.size() < kHistoryReadBytes + row.size()) text += row;
         const std::string path = dir.Path() + "/history.csv";
         std::ofstream(path, std::ios::binary) << text << "garbage\r\n" << row;
         HistoryWindow window(nullptr, QString::fromStdString(path));
         EXPECT_NE(window.Notice, nullptr);
         // The notice must have exactly one line break, that is, two lines; -1 when Notice is null
         // keeps the check failing without dereferencing null.
         EXPECT_EQ(window.Notice ? window.Notice->text().count(u'\n') : -1, 1);
         return TextsOf(&window);
     }},
    {"SelfClosingBoxItself",
     [](test::ScopedDialogAnswers&, const test::ScratchDir&) {
         // With the hook empty, ShowMessageOK shows its real box; the first callback reads that
         // box and rejects it, so the call in the second one can return.
         SetShowMessageOKHook({});
         QStringList texts;
         test::WithModal<QDialog>(
             [&](QDialog* box) {
                 texts = TextsOf(box);
                 box->reject();
             },
             [] { return ShowMessageOK(QStringLiteral("Voxtal"), QStringLiteral("Text"), 20); });
         EXPECT_FALSE(texts.isEmpty());
         return texts;
     }},
    {"QuestionBoxButtons",
     [](test::ScopedDialogAnswers&, const test::ScratchDir&) {
         // The same for the question box that AskCloseProgram opens, so its real button texts are
         // read.
         SetMessageBoxHook({});
         QStringList texts;
         test::WithModal<QMessageBox>(
             [&](QMessageBox* box) {
                 texts = TextsOf(box);
                 box->reject();
             },
             [] { return AskCloseProgram(); });
         EXPECT_FALSE(texts.isEmpty());
         return texts;
     }},
    {"WebPages",
     [](test::ScopedDialogAnswers&, const test::ScratchDir&) {
         const ServerConfig c = DefaultSettings();
         const std::string voting = WebPages::VotingPageText(c.Hint5, c.Hint4, c.Hint3);
         // CountedText(4) is the counted-grade text for a 4, the one the phone page gets after a
         // vote.
         const std::string phone =
             WebPages::PhonePageText(c.Hint5, c.Hint4, c.Hint3, WebPages::CountedText(4));
         // Both pages must declare lang="en" as well as keep out Russian letters.
         EXPECT_NE(voting.find(R"(<html lang="en">)"), std::string::npos);
         EXPECT_NE(phone.find(R"(<html lang="en">)"), std::string::npos);
         return QStringList{
             QString::fromStdString(voting), QString::fromStdString(WebPages::ThanksPageText()),
             QString::fromStdString(phone), QString::fromStdString(WebPages::RefusedText())};
     }},
    {"ResultsAndHistoryFiles",
     [](test::ScopedDialogAnswers&, const test::ScratchDir&) {
         Lesson lesson = SomeLesson();
         // A nonzero count, so ResultsCsv is given dropped records to write about.
         lesson.droppedRecords = 7;
         const std::string results = ResultsCsv(lesson, std::time(nullptr));
         // SomeLesson's grades 5, 4 and 3 give 4.00, written with a decimal point.
         EXPECT_NE(results.find("Mean grade;4.00"), std::string::npos) << results;
         return QStringList{QString::fromStdString(results),
                            QString::fromStdString(HistoryHeaderRow()),
                            QString::fromStdString(HistoryRow(lesson.summary))};
     }},
    {"FileErrorReasons",
     [](test::ScopedDialogAnswers&, const test::ScratchDir& dir) {
         QStringList texts;
         // Three writes that fail: a file under a folder that does not exist, the scratch folder
         // itself, and a path below /proc/version, which is a file and not a folder on Linux.
         for (const std::string& path :
              {dir.Path() + "/missing/a.csv", dir.Path(), std::string("/proc/version/a")}) {
             const FileStatus error = WriteFileAtomically(path, "x");
             EXPECT_TRUE(error);
             // A write that succeeds by mistake adds an empty text; the EXPECT_TRUE just above has
             // already failed for it.
             texts << (error ? FileErrorText(FileTask::KeepLesson, *error) : QString());
         }
         return texts;
     }},
};

TEST_P(EnglishInterface, NoRussianLetterInAnyText) {
    const QStringList texts = GetParam().texts(dialogs_, dir_);
    // An empty list would check nothing, so it fails the test; each text holding a Cyrillic letter
    // is printed in full.
    ASSERT_FALSE(texts.isEmpty());
    for (const QString& text : texts) EXPECT_FALSE(HasCyrillic(text)) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(ServerSurfaces, EnglishInterface, testing::ValuesIn(kSurfaces),
                         [](const testing::TestParamInfo<Surface>& info) {
                             // Each generated test is named after its surface.
                             return std::string(info.param.name);
                         });

// The English words themselves where a user relies on them, and the files' formats.
TEST(EnglishWords, CaptionsPagesAndFiles) {
    ASSERT_EQ(InstallTranslation("en"), "en");
    const ServerConfig c = DefaultSettings();
    EXPECT_EQ(c.Hint5, "Great!");
    EXPECT_EQ(c.Hint4, "OK.");
    EXPECT_EQ(c.Hint3, "So-so...");
    EXPECT_EQ(WebPages::CountedText(5), "Grade “5” counted. Thank you!");
    const std::string header = HistoryHeaderRow();
    const std::string row = HistoryRow(SomeLesson().summary);
    // "yyyy-mm-dd hh:nn:ss" twice, then the counts, the mean with a decimal point, the
    // lesson's name (none) and the number of comments.
    EXPECT_EQ(header,
              "Start;End;Excellent (5);Good (4);Not so good (3);Total;Mean grade;Lesson;"
              "Comments\r\n");
    // SomeLesson gives one vote each of 5, 4 and 3, total 3, mean 4.00, an empty lesson name and 0
    // comments.
    EXPECT_TRUE(row.ends_with(";1;1;1;3;4.00;;0\r\n")) << row;
    // A year-first date such as 2026-03-02 has '-' at index 4, where a Russian date has a digit.
    EXPECT_EQ(row[4], '-');
    // A history written in English and one in Russian read back together, newest first.
    const std::string english =
        HistoryHeaderRow() + "2026-03-02 10:00:00;2026-03-02 10:45:00;2;1;0;3;4.67\r\n";
    InstallTranslation("ru");
    const std::string russian =
        "01.03.2026 09:00:00;01.03.2026 09:45:00;0;1;1;2;3,50\r\n"
        "03.03.2026 09:00:00;03.03.2026 09:45:00;1;0;0;1;5,00\r\n";
    // The result is sorted by time, newest first, across both date formats: entries[0] is 3 March
    // with one 5, entries[1] is the English 2 March row, and entries[2] is 1 March, whose "3,50"
    // is read as 3.5.
    const auto entries = ParseHistory(english + russian);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(CountOf(entries[0].counts, 5), 1);
    EXPECT_EQ(entries[1].end, "2026-03-02 10:45:00");
    EXPECT_DOUBLE_EQ(entries[1].mean, 4.67);
    EXPECT_DOUBLE_EQ(entries[2].mean, 3.5);
}

// The interface language for one test, Russian again after it.
struct InterfaceLanguageForTest {
    // The destructor also runs when an ASSERT leaves the test early, so Russian comes back either
    // way.
    explicit InterfaceLanguageForTest(const char* language) { InstallTranslation(language); }
    ~InterfaceLanguageForTest() { InstallTranslation("ru"); }
};

std::time_t LocalTime(int year, int month, int day, int hour, int minute) {
    // Seconds are always zero here.
    return test::LocalTime(year, month, day, hour, minute, 0);
}

// Lessons kept in English are named as in Russian, and the newest of them stay.
TEST(EnglishFiles, LessonsAcrossMonthsKeepTheNewestResultsFilesAndTheOneJustWritten) {
    const InterfaceLanguageForTest english("en");
    ASSERT_EQ(InterfaceLanguage(), "en");
    test::ScratchDir dir;
    const std::string history = dir.Path() + "/history.csv";
    const QString folder = QString::fromStdString(dir.Path() + "/history-lessons");
    // 205 lessons, one every 16 hours from 2 March on: to the end of June.
    const std::time_t first = LocalTime(2026, 3, 2, 9, 0);
    Lesson lesson = SomeLesson();
    std::vector<QString> names;
    // Each lesson lasts 2400 s, 40 minutes, and the expected file name is taken before the lesson
    // is kept.
    const auto keep = [&](std::time_t start) {
        lesson.summary.firstVote = start;
        lesson.summary.lastVote = start + 2400;
        names.push_back(QString::fromStdString(LessonResultsName(lesson.summary)));
        return KeepLessonFiles(history, lesson, start + 2400);
    };
    for (int i = 0; i < 205; ++i) {
        // 205 steps of 16 hours; 204·57600 still fits in an int.
        ASSERT_EQ(keep(first + i * 16 * 3600), std::nullopt);
        ASSERT_TRUE(QFileInfo::exists(folder + u'/' + names.back())) << names.back().toStdString();
    }
    // Start and end with '-' instead of ':', then the counts of 5, 4 and 3.
    EXPECT_EQ(names[0], QStringLiteral("2026-03-02 09-00-00 - 2026-03-02 09-40-00 (1-1-1).csv"));
    // Only 200 files remain, names[5] to names[204]; sorting by name gives the same order, since
    // each name begins with a year-first time.
    QStringList newest(names.begin() + 5, names.end());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), newest);
    // Each row of the history opens its lesson's file, the newest 200 of them.
    const auto entries = ParseHistory(ReadFile(QString::fromStdString(history)));
    ASSERT_EQ(entries.size(), 205u);
    // ParseHistory puts the newest first, so entries 0 to 199 find their files and entries 200 to
    // 204, the five oldest, find none.
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(FindLessonResults(history, entries[i]).empty(), i >= 200) << i;

    // A lesson whose clock was set back keeps its file; the oldest of the others goes.
    ASSERT_EQ(keep(LocalTime(2025, 12, 15, 23, 0)), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(folder + u'/' + names.back()));
    // names[5] was the oldest file left, so keeping the December lesson removes it and the count
    // stays at 200.
    EXPECT_FALSE(QFileInfo::exists(folder + u'/' + names[5]));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 200);
}

// One history file keeps the format of its header, whichever language appends to it.
TEST(EnglishFiles, AHistoryFileKeepsTheFormatOfItsHeader) {
    struct Case {
        const char* fileLanguage;
        const char* interfaceLanguage;
        // dd.mm.yyyy has '.' at index 2; yyyy-mm-dd has '-' at index 4.
        char dateMark;  // the third character of a Russian date, the fifth of another
        char decimalMark;
    };
    // A Russian file appended to in English, and an English file appended to in Russian.
    const Case cases[] = {{"ru", "en", '.', ','}, {"en", "ru", '-', '.'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileLanguage);
        test::ScratchDir dir;
        const std::string path = dir.Path() + "/history.csv";
        {
            // The first row, written in the file's language, also creates the header that fixes
            // the file's format.
            const InterfaceLanguageForTest language(c.fileLanguage);
            ASSERT_EQ(AppendHistoryRow(path, SomeLesson().summary), std::nullopt);
        }
        const InterfaceLanguageForTest language(c.interfaceLanguage);
        ASSERT_EQ(AppendHistoryRow(path, {{1, 0, 0}, 1'765'839'616, 1'765'839'618}), std::nullopt);
        const auto rows = ParseCsv(ReadFile(QString::fromStdString(path)));
        // The header and two rows.
        ASSERT_EQ(rows.size(), 3u);
        for (std::size_t r = 1; r < rows.size(); ++r) {
            SCOPED_TRACE(r);
            // The lesson's and the comments' columns too, found by their names in the file's
            // language.
            ASSERT_EQ(rows[r].size(), 9u);
            for (int t = 0; t < 2; ++t) {
                const std::string& time = rows[r][static_cast<std::size_t>(t)];
                // 19 characters, as in "2026-03-02 10:00:00" or "02.03.2026 10:00:00".
                ASSERT_EQ(time.size(), 19u);
                EXPECT_EQ(c.dateMark == '.' ? time[2] : time[4], c.dateMark) << time;
            }
            // Column 6 is the mean, which must use the file's decimal mark and not the
            // interface's.
            EXPECT_NE(rows[r][6].find(c.decimalMark), std::string::npos) << rows[r][6];
        }
        // Both rows read back, whichever language wrote them.
        EXPECT_EQ(ParseHistory(ReadFile(QString::fromStdString(path))).size(), 2u);
    }
}

// The history window writes numbers as the interface language does, whatever the file's.
TEST(EnglishFiles, HistoryWindowShowsTheMeanInTheInterfaceLanguage) {
    test::ScratchDir dir;
    const QString path = QString::fromStdString(dir.Path() + "/history.csv");
    // A Russian header with a BOM, then one Russian-dated row and one year-first row, both with
    // decimal commas. Means: (4·5+6·4+4·3)/14 = 56/14 = 4.00 and (5·5+6·4+3·3)/14 = 58/14 ≈ 4.14.
    WriteFile(path, std::string(kUtf8Bom) +
                        "Начало;Конец;Отлично (5);Хорошо (4);Не очень (3);Всего;Средняя оценка\r\n"
                        "01.03.2026 09:00:00;01.03.2026 09:45:00;4;6;4;14;4,00\r\n"
                        "2026-03-02 09:00:00;2026-03-02 09:45:00;5;6;3;14;4,14\r\n");
    const std::pair<const char*, QStringList> cases[] = {
        {"en", {QStringLiteral("4.00"), QStringLiteral("4.14")}},  // oldest first
        {"ru", {QStringLiteral("4,00"), QStringLiteral("4,14")}},
    };
    for (const auto& [language, means] : cases) {
        SCOPED_TRACE(language);
        const InterfaceLanguageForTest interface(language);
        HistoryWindow window(nullptr, path);
        ASSERT_NE(window.Table, nullptr);
        const QAbstractItemModel* model = window.Table->model();
        ASSERT_EQ(model->rowCount(), 2);
        // Column 6 is the mean, shown with the interface language's decimal mark; row 0 is the
        // oldest lesson.
        EXPECT_EQ(model->index(0, 6).data().toString(), means[0]);
        EXPECT_EQ(model->index(1, 6).data().toString(), means[1]);
    }
}

// Switching back to Russian restores the source texts exactly.
TEST(EnglishWords, BackToRussianRestoresTheSourceTexts) {
    ASSERT_EQ(InstallTranslation("en"), "en");
    const std::string english = WebPages::ThanksPageText();
    EXPECT_EQ(InstallTranslation("ru"), "ru");
    // The Russian page differs from the English one and opens with a plain <html>, with no lang
    // attribute.
    EXPECT_NE(WebPages::ThanksPageText(), english);
    EXPECT_TRUE(WebPages::ThanksPageText().starts_with("<!DOCTYPE html>\r\n<html>\r\n"));
    ServerConfig c = DefaultSettings();
    // Default hints are translated anew on each call, so they follow the language installed now.
    EXPECT_EQ(c.Hint5, "Все классно!");
}

}  // namespace
}  // namespace voxtal
