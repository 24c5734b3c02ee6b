// The lesson's name from the results window: its dialog and suggestions, the class screen, and
// the history window's filter, chart order and places of the files.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ClassScreen.h"
#include "DialogAnswers.h"
#include "HistoryWindow.h"
#include "LessonFiles.h"
#include "LessonName.h"
#include "LessonNameDialog.h"
#include "ResultsWindowFixture.h"
#include "ScratchDir.h"
#include "VoxtalSever.h"

namespace voxtal {
namespace {

// Writes the bytes as given; binary mode keeps the \r\n row endings unchanged.
void WriteFile(const QString& path, const std::string& text) {
    std::ofstream(path.toStdString(), std::ios::binary) << text;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadText(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The box's item texts in list order, so whole lists can be compared at once.
QStringList Items(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

// Lessons of three classes and one without a name, oldest first; the history file keeps them
// in the order they ended.
std::string ThreeClasses() {
    // A history file as the program reads it: byte-order mark, header, then first vote, last vote,
    // three counts, total, mean with a decimal comma, and the name; 5;0;0 gives 5,00 and 0;0;4
    // gives 3,00, so the counts run from grade 5 down to 3.
    return std::string(kUtf8Bom) + HistoryHeaderRow() +
           "01.03.2025 09:00:00;01.03.2025 09:40:00;5;0;0;5;5,00;7Б · алгебра\r\n"
           "01.03.2025 10:00:00;01.03.2025 10:40:00;0;4;0;4;4,00;9А · геометрия\r\n"
           "02.03.2025 09:00:00;02.03.2025 09:40:00;0;0;4;4;3,00;7Б · алгебра\r\n"
           "02.03.2025 11:00:00;02.03.2025 11:40:00;1;1;0;2;4,50;\r\n"
           "03.03.2025 09:00:00;03.03.2025 09:40:00;2;2;0;4;4,50;7Б · алгебра\r\n"
           "03.03.2025 12:00:00;03.03.2025 12:40:00;0;1;1;2;3,50;11В\r\n";
}

// Points XDG_CONFIG_HOME at a scratch folder; members are built before the constructor body runs,
// so configHome_ exists when its path is used.
class LessonNameWindow : public test::ResultsWindowFixture {
protected:
    // The name is kept in the user's configuration: one of this test's own.
    LessonNameWindow() { env_.Set("XDG_CONFIG_HOME", configHome_.Path()); }

    void Start() {
        // The history sits in the fixture's folder under a fixed name, so a test that writes h.csv
        // before Start has its lessons read at start.
        history = dir.FilePath(QStringLiteral("h.csv"));
        ResultsWindowFixture::Start(
            "TCPServerPort=0\nHTTPServerPort=0\nHistoryFile=" + history.toStdString() + "\n");
    }
    QString history;
    test::ScratchDir configHome_;
    test::EnvOverride env_;
};

TEST_F(LessonNameWindow, MenuItemWithCtrlLAfterTheClassScreensOffersPastNames) {
    WriteFile(dir.FilePath(QStringLiteral("h.csv")), ThreeClasses());
    Start();
    auto* n3 = form->findChild<QMenu*>(QStringLiteral("N3"));
    ASSERT_NE(n3, nullptr);
    QStringList names;
    for (QAction* a : n3->actions()) names << a->objectName();
    const auto at = names.indexOf(QStringLiteral("miLessonName"));
    // Greater than zero both finds the item and leaves a place before it for the class screen's
    // item.
    ASSERT_GT(at, 0);
    EXPECT_EQ(names[at - 1], QStringLiteral("miClassScreen"));
    QAction* item = n3->actions()[at];
    EXPECT_EQ(item->text(), QStringLiteral("Название урока…"));
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));

    // Ctrl+L: the past names, newest first, each once; the typed name is the lesson's.
    QStringList offered;
    QString shownAtFirst = QStringLiteral("not shown");
    // The first callback acts on the dialog once it is shown, the second opens it; here the
    // opening is the real shortcut pressed on the window.
    test::WithModal<LessonNameDialog>(
        [&](LessonNameDialog* d) {
            offered = Items(d->NameBox);
            shownAtFirst = d->NameBox->currentText();
            // The spaces around the typed name are trimmed before it becomes the lesson's name.
            d->NameBox->setEditText(QStringLiteral("  8Г · физика  "));
            d->accept();
        },
        [&] { QTest::keyClick(form.get(), Qt::Key_L, Qt::ControlModifier); });
    // 11В, the newest lesson's name, comes first; 7Б, in three rows, appears once; the row with no
    // name adds nothing.
    EXPECT_EQ(offered, (QStringList{QStringLiteral("11В"), QStringLiteral("7Б · алгебра"),
                                    QStringLiteral("9А · геометрия")}));
    // The box starts empty: no past name is preselected for a lesson that has none yet.
    EXPECT_EQ(shownAtFirst, QString());
    EXPECT_EQ(server->LessonName(), "8Г · физика");

    // The dialog opens with the name; a choice from the list, cancelled, changes nothing.
    test::WithModal<LessonNameDialog>(
        [&](LessonNameDialog* d) {
            shownAtFirst = d->NameBox->currentText();
            // Index 1 is 7Б · алгебра; rejecting must leave the name accepted before.
            d->NameBox->setCurrentIndex(1);
            d->reject();
        },
        [&] { form->miLessonNameClick(); });
    EXPECT_EQ(shownAtFirst, QStringLiteral("8Г · физика"));
    EXPECT_EQ(server->LessonName(), "8Г · физика");

    // Chosen from the list and accepted.
    test::WithModal<LessonNameDialog>(
        [&](LessonNameDialog* d) {
            // Index 2 is still 9А · геометрия, so the name accepted earlier, never in a finished
            // lesson, has not been put ahead of the history's names.
            d->NameBox->setCurrentIndex(2);
            d->accept();
        },
        [&] { form->miLessonNameClick(); });
    EXPECT_EQ(server->LessonName(), "9А · геометрия");
}

// The class screen shows the name above everything else, and follows a change at once.
TEST_F(LessonNameWindow, TheClassScreenShowsTheNameAboveEverything) {
    Start();
    // Opened before any name is set, so the name label starts hidden.
    ClassScreen* s = OpenWithF11();
    ASSERT_NE(s, nullptr);
    auto* name = s->findChild<QLabel*>(QStringLiteral("LessonName"));
    ASSERT_NE(name, nullptr);
    EXPECT_FALSE(name->isVisible());
    // The screen's other parts; their places without a name are kept to compare once the name is
    // shown and removed again.
    const char* parts[] = {"JoinCaption", "JoinAddress", "QrCode", "Chart",
                           "Face5",       "Count5",      "Total"};
    std::vector<QRect> unnamed;
    for (const char* p : parts) unnamed.push_back(s->findChild<QWidget*>(p)->geometry());

    test::WithModal<LessonNameDialog>(
        [&](LessonNameDialog* d) {
            d->NameBox->setEditText(QStringLiteral("7Б · алгебра"));
            d->accept();
        },
        [&] { form->miLessonNameClick(); });
    ASSERT_TRUE(name->isVisible());
    EXPECT_EQ(name->text(), QStringLiteral("7Б · алгебра"));
    EXPECT_EQ(name->accessibleName(), QStringLiteral("7Б · алгебра"));
    EXPECT_TRUE(s->rect().contains(name->geometry()));
    const QFontMetrics fm(name->font());
    // The text fits the label's contents in width and height, so it is not clipped.
    EXPECT_LE(fm.horizontalAdvance(name->text()), name->contentsRect().width());
    EXPECT_LE(fm.height(), name->contentsRect().height());
    // Readable from the back, as the screen's other main texts.
    EXPECT_GE(name->font().pixelSize(), s->height() * 3 / 100);
    for (const char* p : parts) {
        const QRect r = s->findChild<QWidget*>(p)->geometry();
        // Every other part starts below the label's bottom and stays on screen, so the name moves
        // them down rather than covering them.
        EXPECT_GT(r.top(), name->geometry().bottom()) << p;
        EXPECT_TRUE(s->rect().contains(r)) << p;
    }

    // Without a name the screen is laid out as before.
    server->SetLessonName("");
    // A name changed on the server rather than through the dialog is shown after an explicit
    // Refresh; every part must then be back where it was.
    s->Refresh();
    EXPECT_FALSE(name->isVisible());
    for (std::size_t i = 0; i < std::size(parts); ++i)
        EXPECT_EQ(s->findChild<QWidget*>(parts[i])->geometry(), unnamed[i]) << parts[i];
}

// Display text of one table cell.
QString Cell(const QTableView* table, int row, int column) {
    return table->model()->index(row, column).data().toString();
}

TEST(HistoryFilterTest, TheTableAndTheChartFollowTheFilterOldestFirst) {
    test::ScratchDir dir;
    const QString path = dir.FilePath(QStringLiteral("h.csv"));
    WriteFile(path, ThreeClasses());
    // No parent window: the history window works from the file path alone.
    HistoryWindow window(nullptr, path);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_NE(window.Filter, nullptr);
    // All lessons first, then the names newest first, the same order as the name dialog's
    // suggestions.
    EXPECT_EQ(Items(window.Filter),
              (QStringList{QStringLiteral("Все уроки"), QStringLiteral("11В"),
                           QStringLiteral("7Б · алгебра"), QStringLiteral("9А · геометрия")}));
    // The lesson's name is the table's last column.
    const int nameColumn = window.Table->model()->columnCount() - 1;
    EXPECT_EQ(window.Table->model()->headerData(nameColumn, Qt::Horizontal).toString(),
              QStringLiteral("Урок"));

    struct Case {
        int filter;
        std::vector<QString> ends;  // the table's rows, oldest first
        std::vector<double> means;
    };
    // Filter 0 keeps all six rows, 2 the three 7Б rows and 3 the single 9А row; each mean is that
    // row's own.
    const Case cases[] = {
        {0,
         {QStringLiteral("01.03.2025 09:40:00"), QStringLiteral("01.03.2025 10:40:00"),
          QStringLiteral("02.03.2025 09:40:00"), QStringLiteral("02.03.2025 11:40:00"),
          QStringLiteral("03.03.2025 09:40:00"), QStringLiteral("03.03.2025 12:40:00")},
         {5.0, 4.0, 3.0, 4.5, 4.5, 3.5}},
        {2,
         {QStringLiteral("01.03.2025 09:40:00"), QStringLiteral("02.03.2025 09:40:00"),
          QStringLiteral("03.03.2025 09:40:00")},
         {5.0, 3.0, 4.5}},
        {3, {QStringLiteral("01.03.2025 10:40:00")}, {4.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        window.Filter->setCurrentIndex(c.filter);
        // Empty for Все уроки, where rows of any name appear, so the name column is compared only
        // under a named filter.
        const QString name = window.Filter->currentData().toString();
        ASSERT_EQ(window.Table->model()->rowCount(), static_cast<int>(c.ends.size()));
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            // Column 1 is the last vote's time, different in each row here, so it pins both which
            // rows are kept and their order.
            EXPECT_EQ(Cell(window.Table, static_cast<int>(i), 1), c.ends[i]);
            if (!name.isEmpty()) {
                EXPECT_EQ(Cell(window.Table, static_cast<int>(i), nameColumn), name);
            }
        }
        // The chart: one bar per lesson in the table's order, left to right, each as high as
        // its mean, with the day under it.
        const auto bars = HistoryBars(window.Shown(), window.ChartBox->size());
        ASSERT_EQ(bars.size(), c.means.size());
        // Bars rise from the grade 2 line, so one grade of height is the first bar's height over
        // its mean minus 2: a 90-pixel bar for 5,00 gives 30 pixels, and a 3,00 lesson must then
        // be 30 pixels high.
        const double perGrade = bars[0].height() / (c.means[0] - 2.0);
        for (std::size_t i = 0; i < bars.size(); ++i) {
            EXPECT_NEAR(bars[i].height(), (c.means[i] - 2.0) * perGrade, 1e-6) << i;
            if (i > 0) {
                // Each bar ends before the next begins: no overlap, strictly left to right.
                EXPECT_LT(bars[i - 1].right(), bars[i].left()) << i;
            }
        }
        const auto dates =
            HistoryChartDates(window.Shown(), window.ChartBox->size(), window.fontMetrics());
        ASSERT_EQ(dates.size(), c.ends.size());
        for (std::size_t i = 0; i < dates.size(); ++i) {
            // The label is the day and month, the first five characters: 01.03.2025 09:40:00 gives
            // 01.03.
            EXPECT_EQ(dates[i].text, c.ends[i].left(5));
            EXPECT_NEAR(dates[i].box.center().x(), bars[i].center().x(), 1e-6);
            // Below its bar and inside the chart box.
            EXPECT_GE(dates[i].box.top(), bars[i].bottom());
            EXPECT_LE(dates[i].box.bottom(), window.ChartBox->height());
        }
    }
}

TEST(HistoryFilterTest, ALongHistoryShowsItsNewestLessonsAtTheEnd) {
    test::ScratchDir dir;
    const QString path = dir.FilePath(QStringLiteral("h.csv"));
    std::string text = std::string(kUtf8Bom) + HistoryHeaderRow();
    // 100 lessons one day apart, each 2400 seconds long, so no two share a day; the names
    // alternate, 50 each.
    const std::time_t t0 = 1'700'000'000;
    for (int i = 0; i < 100; ++i) {
        LessonSummary lesson{{i % 3, 1, 1}, t0 + i * 86400, t0 + i * 86400 + 2400};
        lesson.name = i % 2 ? "7Б" : "9А";
        text += HistoryRow(lesson);
    }
    WriteFile(path, text);
    HistoryWindow window(nullptr, path);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Filter 0 shows all 100 lessons and filter 1 the 50 of one name; the scroll bar check
    // requires both to overflow the table.
    for (int filter : {0, 1}) {
        window.Filter->setCurrentIndex(filter);
        // Lets pending events run so the window has finished reacting to the filter change before
        // the scroll bar is read.
        QCoreApplication::processEvents();
        const QScrollBar* bar = window.Table->verticalScrollBar();
        // A nonzero maximum makes the next check meaningful: scrolled to the end, not merely
        // unable to scroll.
        EXPECT_GT(bar->maximum(), 0);
        EXPECT_EQ(bar->value(), bar->maximum());
        // The chart shows the newest lessons, the very newest on the right.
        const auto dates =
            HistoryChartDates(window.Shown(), window.ChartBox->size(), window.fontMetrics());
        ASSERT_FALSE(dates.empty());
        // The rightmost label is the newest shown lesson's date, taken from its start, which falls
        // on the same day as its end.
        EXPECT_EQ(dates.back().text,
                  QString::fromStdString(window.Shown().back()->start.substr(0, 5)));
        // The chart holds kHistoryChartLessons bars even with 50 or 100 lessons in the table.
        EXPECT_EQ(HistoryBars(window.Shown(), window.ChartBox->size()).size(),
                  static_cast<std::size_t>(kHistoryChartLessons));
    }
}

// Where the files are, and a file the desktop has no program for.
TEST(HistoryFilterTest, TheWindowNamesTheFolderAndAFileItCannotOpen) {
    // Records each path given to be opened and each message box shown, and openSucceeds sets
    // whether opening works.
    test::ScopedDialogAnswers dialogs;
    test::ScratchDir dir;
    const QString path = dir.FilePath(QStringLiteral("h.csv"));
    // Two seconds apart; no error comes back for a writable path.
    LessonSummary lesson{{1, 0, 0}, 1'765'839'616, 1'765'839'618};
    lesson.name = "7Б";
    ASSERT_EQ(AppendHistoryRow(path.toStdString(), lesson), std::nullopt);
    HistoryEntry entry = ParseHistory(ReadText(path)).at(0);
    // The results file's place follows from the history path and the row; its folder is made here
    // so the row has a file to open.
    const QString results = QString::fromStdString(LessonResultsPath(path.toStdString(), entry));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(results).absolutePath()));
    WriteFile(results, "x");

    HistoryWindow window(nullptr, path);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_NE(window.PathLabel, nullptr);
    EXPECT_EQ(window.PathLabel->text(), path);
    ASSERT_NE(window.OpenFolder, nullptr);
    EXPECT_EQ(window.OpenFolder->text(), QStringLiteral("Открыть папку"));

    // Each round clicks Открыть папку, then activates the first row; when opening fails, each of
    // the two shows one box whose text is the path.
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens);
        dialogs.openSucceeds = opens;
        dialogs.opened.clear();
        dialogs.boxes.clear();
        QTest::mouseClick(window.OpenFolder, Qt::LeftButton);
        window.Table->setCurrentIndex(window.Table->model()->index(0, 0));
        // Emits activated directly, as Enter or a double click on the row would.
        emit window.Table->activated(window.Table->currentIndex());
        // The folder, then the results file, in the order of the two actions.
        EXPECT_EQ(dialogs.opened, (QStringList{dir.QPath(), results}));
        if (opens) {
            EXPECT_TRUE(dialogs.boxes.empty());
        } else {
            ASSERT_EQ(dialogs.boxes.size(), 2u);
            EXPECT_EQ(dialogs.boxes[0].message, dir.QPath());
            EXPECT_EQ(dialogs.boxes[1].message, results);
        }
    }
}

}  // namespace
}  // namespace voxtal
