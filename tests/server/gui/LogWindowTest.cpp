// The log window: the log's snapshot, the read-only list over it (only visible rows are laid
// out, selection, copying, end of the log in sight), lines with direction marks in a
// computer name, and saving the shown log into a file.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTextLayout>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "ClearLesson.h"
#include "CommonUnit.h"
#include "DialogAnswers.h"
#include "LessonFiles.h"
#include "LocalTime.h"
#include "LogUnit.h"
#include "ScratchDir.h"
#include "VoteCore.h"
#include "VoteStore.h"

// Lets gtest print a QString in a failure message as its UTF-8 text in quotes. It sits in the
// global namespace beside QString, where gtest's argument-dependent lookup finds it.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace voxtal {
namespace {

std::string NumberedLine(std::size_t i) {
    return "15.12.2026 09:20:09 - PC-" + std::to_string(i) + "(10.0.0." + std::to_string(i % 250) +
           "): 5.";
}

// The time of "15.12.2026 09:20:09" here.
std::time_t LineTime() {
    return test::LocalTime(2026, 12, 15, 9, 20, 9);
}

// A log of these lines, recorded as votes (and separators) at that time: each line is
// "15.12.2026 09:20:09 - name(address): grade." or the separator.
LogSnapshot LogOf(const std::vector<std::string>& lines) {
    VoteCore core;
    // A fixed clock stamps every recorded vote with the same time that the expected lines carry as
    // text.
    core.SetClock([] { return LineTime(); });
    for (const std::string& line : lines) {
        // A separator line is not parsed as a vote: it starts a new lesson, which writes the
        // separator into the log.
        if (line == VoteCore::kSeparator) {
            test::ClearLesson(core);
            continue;
        }
        const std::string_view rest = std::string_view(line).substr(22, line.size() - 23);
        // Searching from the end finds the address's own "): " even when the name itself holds
        // one.
        const std::size_t close = rest.rfind("): ");
        const std::size_t open = rest.rfind('(', close);
        // The name is everything before the address's '(', the address lies between the
        // parentheses, and the grade follows "): ".
        core.RecordVote(rest.substr(0, open), rest.substr(open + 1, close - open - 1),
                        rest.substr(close + 3));
    }
    LogSnapshot log = core.SnapshotLog();
    // The core must give back exactly the given lines, so a line the vote format cannot produce
    // fails here rather than as a puzzling mismatch later.
    EXPECT_EQ(core.LogLines(), lines) << "lines a vote does not make";
    return log;  // it outlives the core
}

std::vector<std::string> NumberedLines(std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) lines.push_back(NumberedLine(i));
    return lines;
}

// Enough lines for several of the store's blocks.
constexpr std::size_t kManyBlocks = 8 * VoteStore::kFirstBlockEntries;

// ---- The snapshot ----------------------------------------------------------------------

TEST(LogSnapshotTest, StaysAsTakenWhileTheLogGrowsAcrossBlocks) {
    const std::size_t taken = kManyBlocks + 10;  // full blocks and a partial one
    VoteCore core;
    core.SetClock([] { return LineTime(); });
    // These votes make exactly NumberedLine(i) at the fixed clock, which the checks below rely on.
    for (std::size_t i = 0; i < taken; ++i)
        core.RecordVote("PC-" + std::to_string(i), "10.0.0." + std::to_string(i % 250), "5");
    const LogSnapshot snapshot = core.SnapshotLog();
    // More votes are added after the snapshot, up to 2 * kManyBlocks lines in all, so the log
    // grows into blocks the snapshot never saw.
    for (std::size_t i = taken; i < 2 * kManyBlocks; ++i)
        core.RecordVote("later " + std::to_string(i), "10.0.0.1", "4");

    // The snapshot still counts only the lines present when it was taken, while the core counts
    // them all.
    ASSERT_EQ(snapshot.Count(), taken);
    ASSERT_EQ(core.LogLineCount(), 2 * kManyBlocks);
    const std::vector<std::string> lines = core.LogLines();
    for (std::size_t i = 0; i < taken; ++i) {
        ASSERT_EQ(snapshot.Line(i), NumberedLine(i)) << i;
        // LineBytes is the line's length in bytes, which is the same as the length of the
        // std::string.
        ASSERT_EQ(snapshot.LineBytes(i), NumberedLine(i).size()) << i;
        ASSERT_EQ(lines[i], NumberedLine(i)) << i;
    }
    // The first later vote follows directly after the snapshot's last line, with no gap and no
    // notice.
    EXPECT_EQ(lines[taken],
              "15.12.2026 09:20:09 - later " + std::to_string(taken) + "(10.0.0.1): 4.");
}

TEST(LogSnapshotTest, TextOfTheLogAcrossBlocks) {
    std::vector<std::string> lines = NumberedLines(kManyBlocks + 3);
    // The separator in the middle is recorded through ClearLesson, so the text also crosses a
    // lesson boundary.
    lines[7] = "---------------";  // a separator too
    const LogSnapshot log = LogOf(lines);
    std::string expected;
    for (const std::string& line : lines) expected += line + "\r\n";
    std::string text;
    for (std::size_t i = 0; i < log.Count(); ++i) {
        // AppendLine adds no line ending of its own; the loop writes "\r\n" after each line, the
        // last one included.
        log.AppendLine(i, text);
        text += "\r\n";
    }
    EXPECT_EQ(text, expected);
    // An empty core gives empty text and a snapshot of zero lines.
    EXPECT_EQ(VoteCore().LogText(), "");
    EXPECT_EQ(VoteCore().SnapshotLog().Count(), 0u);
}

TEST(LogSnapshotTest, DroppingTheOldestLinesLeavesSnapshotsAlone) {
    struct Case {
        const char* what;
        std::size_t lines, drop;
    };
    // Case sizes are measured in the store's first block, so drops end inside it, at its edge,
    // across several blocks, and past the end.
    const std::size_t block = VoteStore::kFirstBlockEntries;
    const Case cases[] = {
        {"a few", 10, 3},
        {"within the first block", 3 * block, block - 1},
        {"the whole first block", 3 * block, block},
        {"across blocks into the partial one", kManyBlocks + 7, kManyBlocks + 2},
        {"everything", block + 5, block + 5},
        {"more than there is", 9, 100},
    };
    constexpr std::time_t kTime = 1'700'000'000;
    const auto voter = [](std::size_t i) { return " - PC-" + std::to_string(i) + "(10.0.0.1): "; };
    const auto line = [&](std::size_t i) { return FormatVoteTime(kTime) + voter(i) + "5."; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VoteStore log;
        for (std::size_t i = 0; i < c.lines; ++i) {
            const std::string v = voter(i);
            log.AddVote(kTime, v, v.size() - 15, "5", true);
        }
        log.StartLesson(log.End());  // the lines are only the log's: dropping frees them
        // This snapshot is taken before the drop and must still show every original line
        // afterwards.
        const LogSnapshot before = log.Snapshot();
        log.DropOldest(c.drop);
        // A drop larger than the log removes only what is there. With 9 lines and a drop of 100, 9
        // are gone, 0 are left, and the log holds just the notice.
        const std::size_t gone = std::min(c.drop, c.lines);
        const std::size_t left = c.lines - gone;
        // The notice counts the lines actually removed, not the number asked for.
        const std::string notice = "… пропущено строк: " + std::to_string(gone);
        ASSERT_EQ(log.Count(), left + 1);  // the notice comes first
        // A separator appended after the drop shows that the store takes new lines after the
        // notice and the kept ones.
        log.AddSeparator();
        const LogSnapshot after = log.Snapshot();
        ASSERT_EQ(after.Count(), left + 2);
        EXPECT_EQ(after.Line(0), notice);
        EXPECT_EQ(after.LineBytes(0), notice.size());
        // The kept lines are the newest ones: row i + 1 holds original line i + drop. When nothing
        // is left, the loop does not run.
        for (std::size_t i = 0; i < left; ++i) ASSERT_EQ(after.Line(i + 1), line(i + c.drop)) << i;
        EXPECT_EQ(after.Line(left + 1), "---------------");
        ASSERT_EQ(before.Count(), c.lines);
        // The earlier snapshot is untouched by the drop and by the later separator.
        for (std::size_t i = 0; i < c.lines; ++i) ASSERT_EQ(before.Line(i), line(i)) << i;
    }
}

// Three threads each record 6000 votes while this thread takes up to 200 snapshots.
TEST(LogSnapshotTest, CoreSnapshotsWhileVotesArrive) {
    VoteCore core;
    constexpr int kThreads = 3;
    constexpr int kVotes = 6000;
    std::vector<std::thread> voters;
    for (int t = 0; t < kThreads; ++t)
        voters.emplace_back([&core, t] {
            for (int i = 0; i < kVotes; ++i)
                core.RecordVote("PC" + std::to_string(t), "10.0.0." + std::to_string(t), "5");
        });
    // Each snapshot holds whole lines, and never fewer than an earlier one.
    std::size_t last = 0;
    std::string fault;
    // The loop stops at the first fault found, so only that fault is reported.
    for (int k = 0; k < 200 && fault.empty(); ++k) {
        const LogSnapshot snapshot = core.SnapshotLog();
        // Snapshots are taken in sequence, so a smaller count than the previous one means lines
        // vanished.
        if (snapshot.Count() < last) fault = "a snapshot lost lines";
        last = snapshot.Count();
        if (last == 0) continue;
        const std::string line = snapshot.Line(last - 1);
        // The last line must be whole: at least 30 bytes, " - PC" right after the 19-character
        // time stamp, and ending in "): 5.". A line caught partway through being written fails
        // this.
        if (line.size() < 30 || line.substr(19, 5) != " - PC" ||
            line.substr(line.size() - 5) != "): 5.")
            fault = "torn line: " + line;
    }
    // The threads are joined before any expectation, so they have finished even when a fault was
    // found.
    for (auto& v : voters) v.join();
    EXPECT_EQ(fault, "");
    const LogSnapshot all = core.SnapshotLog();
    // Once all threads are joined, every vote is present: 3 × 6000 = 18000 lines, in the same
    // order LogLines gives.
    ASSERT_EQ(all.Count(), static_cast<std::size_t>(kThreads * kVotes));
    const auto lines = core.LogLines();
    for (std::size_t i = 0; i < all.Count(); ++i) ASSERT_EQ(all.Line(i), lines[i]);
}

// ---- Direction marks in a computer name ------------------------------------------------

constexpr char kRlo[] = "\u202E";  // right-to-left override
constexpr char kRli[] = "\u2067";  // right-to-left isolate
constexpr char kPdi[] = "\u2069";  // pop directional isolate
// This is the same 22-character prefix that LogOf strips.
constexpr char kPrefix[] = "15.12.2026 09:20:09 - ";

// Whether the characters at these logical positions are drawn left to right in that order
// in a left-to-right line, as the list draws its rows.
bool DrawnInOrder(const QString& text, const std::vector<int>& positions) {
    // The text is laid out as the list draws a row, with the application font and the direction
    // forced to left to right.
    QTextLayout layout(text, QApplication::font());
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // The width is far beyond any test line, so everything stays on one line and cursorToX
    // compares positions on the same line.
    line.setLineWidth(100000);
    layout.endLayout();
    qreal previous = -1;
    for (int p : positions) {
        const qreal x = line.cursorToX(p);
        // The x positions must rise strictly. Any position drawn at or left of the one before
        // means the visual order no longer follows the logical order.
        if (x <= previous) return false;
        previous = x;
    }
    return true;
}

// The positions of the line's own characters: the time stamp before the name and
// "(address): grade." after it (the name's characters are left out: they may go either way).
std::vector<int> OwnPositions(const QString& text, const QString& afterName) {
    std::vector<int> positions;
    // The prefix is ASCII, so its byte count equals its count of QString characters.
    const int prefix = static_cast<int>(std::string(kPrefix).size());
    for (int i = 0; i < prefix; ++i) positions.push_back(i);
    // The last occurrence is taken, so a fake "(address): grade." inside the name is not mistaken
    // for the line's real tail.
    const int tail = static_cast<int>(text.lastIndexOf(afterName));
    for (int i = tail; i < text.size(); ++i) positions.push_back(i);
    return positions;
}

TEST(LogDisplayTest, DirectionMarksInANameDoNotReorderTheLine) {
    struct Case {
        const char* what;
        std::string name;
    };
    const Case cases[] = {
        {"override", std::string(kRlo) + "EVIL-PC"},
        {"override and a stray isolate end", std::string(kPdi) + kRlo + "EVIL"},
        {"unclosed isolate", std::string(kRli) + "\u05D0\u05D1" + kRlo + "X"},
        {"right-to-left letters", "\u05E9\u05DC\u05D5\u05DD"},
        {"a fake address inside", std::string(kRlo) + "A(1.2.3.4): 3. " + kRlo + "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The stored line puts the test name between the usual prefix and a real address and
        // grade.
        const std::string stored = kPrefix + c.name + "(192.168.1.23): 5.";
        const QString raw = QString::fromStdString(stored);
        const QString shown = LogDisplayText(stored);
        const QString tail = QStringLiteral("(192.168.1.23): 5.");
        EXPECT_TRUE(DrawnInOrder(shown, OwnPositions(shown, tail))) << shown.toStdString();
        // Only names holding the override are expected to scramble the raw line. This shows the
        // case really exercises the fault the display text must prevent.
        if (QString::fromStdString(c.name).contains(QChar(0x202E))) {
            EXPECT_FALSE(DrawnInOrder(raw, OwnPositions(raw, tail)))  // the fault shown
                << "the stored line would not be reordered: the case proves nothing";
        }
        // Only invisible marks are added: without them the shown text is the stored one,
        // less the stray isolate end.
        QString bare = shown;
        // U+2068 and U+2069 open and close an isolate. Removing both from each side leaves only
        // what the display text might otherwise have changed.
        bare.remove(QChar(0x2068)).remove(QChar(0x2069));
        QString rawBare = raw;
        rawBare.remove(QChar(0x2068)).remove(QChar(0x2069));
        EXPECT_EQ(bare, rawBare);
    }
}

TEST(LogDisplayTest, OrdinaryLinesAreShownAsStored) {
    const std::string lines[] = {
        std::string(kPrefix) + "CLASS-PC-07(192.168.1.23): 4.",
        std::string(kPrefix) + "(127.0.0.1): 5.",  // a web vote: no name
        std::string(kPrefix) + "PC(::ffff:10.0.0.1): abc.",
        "---------------",
        "",
    };
    // Plain ASCII lines, a web vote with no name, an IPv6-mapped address, the separator and the
    // empty string all come back unchanged.
    for (const std::string& line : lines)
        EXPECT_EQ(LogDisplayText(line), QString::fromStdString(line));
    // Text from outside that is not plain ASCII is isolated: name and grade text each.
    EXPECT_EQ(LogDisplayText(std::string(kPrefix) + "Класс(10.0.0.1): пять."),
              QString::fromUtf8(kPrefix) +
                  QStringLiteral("\u2068Класс\u2069(10.0.0.1): \u2068пять\u2069."));
}

// ---- The window ------------------------------------------------------------------------

class LogWindow : public testing::Test {
protected:
    // Opens the window (not modally) on a snapshot of these lines.
    void Open(const std::vector<std::string>& lines) {
        // The log is set before the window is shown, so the first layout already holds every row.
        form.SetLog(LogOf(lines));
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }

    // Reads each row of the list's model in the given role: DisplayRole for the drawn text,
    // AccessibleTextRole for the stored line.
    QStringList ShownRows(int role) const {
        QStringList rows;
        const QAbstractItemModel* model = form.Memo1->model();
        for (int row = 0; row < model->rowCount(); ++row)
            rows << model->index(row, 0).data(role).toString();
        return rows;
    }

    void ClickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const QRect rect = form.Memo1->visualRect(form.Memo1->model()->index(row, 0));
        // The row's centre must lie inside the viewport, otherwise the click would land on another
        // row or on nothing.
        ASSERT_TRUE(form.Memo1->viewport()->rect().contains(rect.center())) << row;
        QTest::mouseClick(form.Memo1->viewport(), Qt::LeftButton, modifiers, rect.center());
    }

    QString Copied() {
        // The clipboard is cleared first, so a Ctrl+C that copies nothing returns empty text
        // rather than an earlier copy.
        QApplication::clipboard()->clear();
        QTest::keyClick(form.Memo1, Qt::Key_C, Qt::ControlModifier);
        return QApplication::clipboard()->text();
    }

    TLogForm form;
};

TEST_F(LogWindow, ReadOnlyListScrolledToTheEnd) {
    const auto lines = NumberedLines(3 * kManyBlocks);
    Open(lines);
    LogView* view = form.Memo1;
    EXPECT_EQ(view->model()->rowCount(), static_cast<int>(lines.size()));
    EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The list uses Tahoma at 11 pixels and fills the whole window.
    EXPECT_EQ(QFontInfo(view->font()).family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(view->font().pixelSize(), 11);
    EXPECT_EQ(view->geometry(), form.rect());

    // The last line is the last one in sight, whole.
    const QModelIndex last = view->model()->index(static_cast<int>(lines.size()) - 1, 0);
    const QRect lastRect = view->visualRect(last);
    EXPECT_GE(lastRect.top(), 0);
    EXPECT_LT(lastRect.bottom(), view->viewport()->height());
    // The row after the last would not fit, so the list is scrolled as far down as it goes and the
    // last row sits at the bottom.
    EXPECT_GT(lastRect.bottom() + view->RowHeight(), view->viewport()->height());
    EXPECT_EQ(view->indexAt(lastRect.center()), last);
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    EXPECT_EQ(view->currentIndex(), last);
    // The last row is current but nothing is selected.
    EXPECT_TRUE(view->selectionModel()->selection().isEmpty());

    // Typing neither edits nor moves anywhere else than the keys say.
    QTest::keyClicks(view, QStringLiteral("PC-1"));
    // Typed letters neither add nor remove rows, nor do they move the current row as a keyboard
    // search would.
    EXPECT_EQ(ShownRows(Qt::AccessibleTextRole).size(), static_cast<int>(lines.size()));
    EXPECT_EQ(view->currentIndex(), last);
    QTest::keyClick(view, Qt::Key_Home);
    EXPECT_EQ(view->currentIndex().row(), 0);
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    QTest::keyClick(view, Qt::Key_PageDown);
    // Page Down moves by more than one row.
    EXPECT_GT(view->currentIndex().row(), 1);
    QTest::keyClick(view, Qt::Key_End);
    EXPECT_EQ(view->currentIndex(), last);
}

// Counts what the list asks of its delegate.
class CountingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Both counters are mutable because the delegate's overrides are const.
    mutable int sizeHints = 0;
    mutable std::vector<int> paintedRows;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        ++sizeHints;
        return QStyledItemDelegate::sizeHint(option, index);
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        paintedRows.push_back(index.row());
        QStyledItemDelegate::paint(painter, option, index);
    }
};

TEST_F(LogWindow, OnlyTheRowsInSightAreLaidOut) {
    LogView* view = form.Memo1;
    CountingDelegate delegate;
    view->setItemDelegate(&delegate);
    // 200000 rows, with one much longer line far from the end, which is where the window opens.
    auto lines = NumberedLines(200'000);
    lines[1234].insert(22, "a much longer name than every other one in this log ");
    Open(lines);
    // The rows that fit the viewport, plus one partly shown row.
    const int inSight = view->viewport()->height() / view->RowHeight() + 1;
    view->viewport()->repaint();
    // Even with 200000 rows, the delegate is asked for a size hint at most 16 times, so rows are
    // not measured one by one.
    EXPECT_LE(delegate.sizeHints, 16);
    ASSERT_FALSE(delegate.paintedRows.empty());
    delegate.paintedRows.clear();
    view->viewport()->repaint();
    // A second repaint draws no more rows than fit in sight, and the last one drawn is the log's
    // last row.
    EXPECT_LE(static_cast<int>(delegate.paintedRows.size()), inSight);
    EXPECT_EQ(delegate.paintedRows.back(), 199'999);
    // The widest line sets how far the list scrolls sideways.
    const int widest =
        QFontMetrics(view->font()).horizontalAdvance(QString::fromStdString(lines[1234]));
    // The width used for scrolling covers the long line even though that row was never drawn or
    // measured by the delegate.
    EXPECT_GE(view->ContentWidth(), widest);
    EXPECT_GE(view->horizontalScrollBar()->maximum(), widest - view->viewport()->width());
    // The delegate is a local object and the form outlives it, so the view is detached from it
    // before it is destroyed.
    view->setItemDelegate(nullptr);
}

TEST_F(LogWindow, CopiesTheSelectedLinesJoinedByCrLf) {
    const std::vector<std::string> lines = {
        std::string(kPrefix) + "CLASS-PC-07(192.168.1.23): 4.",
        std::string(kPrefix) + "Класс-5(192.168.1.24): 5.",
        std::string(kPrefix) + kRlo + "EVIL(192.168.1.25): 3.",
        "---------------",
        std::string(kPrefix) + "(192.168.1.26): 5.",
    };
    Open(lines);
    // Joins the chosen lines with "\r\n" between them and no ending after the last.
    auto joined = [&](std::initializer_list<int> rows) {
        std::string text;
        for (int r : rows)
            text += (text.empty() ? "" : "\r\n") + lines[static_cast<std::size_t>(r)];
        return QString::fromStdString(text);
    };

    QTest::keyClick(form.Memo1, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Copied(), joined({0, 1, 2, 3, 4}));

    ClickRow(1);
    EXPECT_EQ(Copied(), joined({1}));
    // A Shift-click extends the selection from row 1 to row 3.
    ClickRow(3, Qt::ShiftModifier);
    EXPECT_EQ(Copied(), joined({1, 2, 3}));  // the stored text, direction marks and all
    // A Ctrl-click adds row 0, and a second Ctrl-click on row 2 removes it again.
    ClickRow(0, Qt::ControlModifier);
    EXPECT_EQ(Copied(), joined({0, 1, 2, 3}));  // in the log's order, not the clicks'
    ClickRow(2, Qt::ControlModifier);
    EXPECT_EQ(Copied(), joined({0, 1, 3}));

    // The list shows the isolated text, and gives screen readers the stored one.
    const QStringList shown = ShownRows(Qt::DisplayRole);
    const QStringList stored = ShownRows(Qt::AccessibleTextRole);
    ASSERT_EQ(stored.size(), 5);
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(stored[r].toStdString(), lines[static_cast<std::size_t>(r)]);
        EXPECT_EQ(shown[r], LogDisplayText(lines[static_cast<std::size_t>(r)]));
    }
    // The row with the override is drawn with isolates added, so its drawn text differs from the
    // stored text.
    EXPECT_NE(shown[2], stored[2]);
}

// Ctrl+C copies a selection up to the copy limit; a larger one leaves the clipboard as it was
// and points to saving the log instead.
TEST_F(LogWindow, CopiesUpToTheLimitAndPointsLargerSelectionsToSaving) {
    test::ScopedDialogAnswers dialogs;
    // Any information box the tests raise is answered with OK.
    dialogs.answer = IDOK;
    const std::vector<std::string> lines = {NumberedLine(0),
                                            std::string(kPrefix) + "Класс-5(192.168.1.24): 5.",
                                            "---------------", NumberedLine(3), NumberedLine(4)};
    Open(lines);
    const struct {
        const char* name;
        std::vector<int> rows;
        std::size_t over;  // bytes the text is over the limit
    } cases[] = {
        {"all, at the limit", {0, 1, 2, 3, 4}, 0},
        {"all, a byte over", {0, 1, 2, 3, 4}, 1},
        {"two apart with Cyrillic, at the limit", {1, 3}, 0},
        {"two apart with Cyrillic, a byte over", {1, 3}, 1},
        {"a separator first", {2, 4}, 0},
        {"a separator alone", {2}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        QItemSelection selection;
        for (const int r : c.rows) {
            // The first chosen row gets no "\r\n" in front; each later row does, even when rows
            // between them are not selected.
            text += (r == c.rows.front() ? "" : "\r\n") + lines[static_cast<std::size_t>(r)];
            selection.select(form.Memo1->model()->index(r, 0), form.Memo1->model()->index(r, 0));
        }
        form.Memo1->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        // The text is counted in UTF-8 bytes, so each Cyrillic letter counts twice.
        ASSERT_GE(text.size(), c.over);
        // The limit is set to the text's size minus the case's excess. Text exactly at the limit
        // is copied, and one byte more is refused.
        form.Memo1->SetCopyLimit(text.size() - c.over);
        dialogs.boxes.clear();
        // A known value on the clipboard shows whether a refused copy left it alone.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(form.Memo1, Qt::Key_C, Qt::ControlModifier);
        if (c.over == 0) {
            EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(text));
            EXPECT_TRUE(dialogs.boxes.empty());
            continue;
        }
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("Вокстал (лог)"));
        EXPECT_TRUE(dialogs.boxes[0].message.contains(QStringLiteral("«Сохранить лог…»")))
            << dialogs.boxes[0].message.toStdString();
        // The refusal is an information box with only an OK button.
        EXPECT_EQ(dialogs.boxes[0].flagsOrSeconds, MB_OK | MB_ICONINFORMATION);
    }
}

// Select all and copy on a log larger than the limit: refused, and the window still closes.
TEST_F(LogWindow, CopyAllOfALargeLogIsRefusedAndTheWindowCloses) {
    test::ScopedDialogAnswers dialogs;
    dialogs.answer = IDOK;
    // Even NumberedLine(0) is 40 bytes, so the lines alone reach the limit, and the "\r\n" between
    // them push the text past it.
    const auto lines = NumberedLines(LogView::kCopyLimitBytes / 40);  // 40 bytes a line at least
    Open(lines);
    QTest::keyClick(form.Memo1, Qt::Key_A, Qt::ControlModifier);
    EXPECT_GT(form.Memo1->SelectedBytes(), LogView::kCopyLimitBytes);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(form.Memo1, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    // What was asked for is shown: the whole log was selected.
    EXPECT_EQ(form.Memo1->selectionModel()->selection().size(), 1);
    EXPECT_EQ(form.Memo1->selectionModel()->selection().front().height(),
              static_cast<int>(lines.size()));
    // Closing still works after the refusal, and it empties the list.
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.Memo1->model()->rowCount(), 0);
}

TEST_F(LogWindow, ScreenReadersGetTheListAndTheStoredLines) {
    const std::vector<std::string> lines = {
        std::string(kPrefix) + "CLASS-PC-07(192.168.1.23): 4.",
        std::string(kPrefix) + kRlo + "EVIL(192.168.1.25): 3.",
    };
    Open(lines);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(form.Memo1);
    ASSERT_NE(list, nullptr);
    // Screen readers see the list as a list, with a table interface of one column.
    EXPECT_EQ(list->role(), QAccessible::List);
    QAccessibleTableInterface* table = list->tableInterface();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        QAccessibleInterface* cell = table->cellAt(row, 0);
        ASSERT_NE(cell, nullptr);
        // Each cell's accessible name is the stored line, including the override character.
        EXPECT_EQ(cell->text(QAccessible::Name).toStdString(),
                  lines[static_cast<std::size_t>(row)]);
        // Each cell's reported screen rectangle lies inside the viewport.
        EXPECT_TRUE(form.Memo1->viewport()->rect().contains(
            form.Memo1->viewport()->mapFromGlobal(cell->rect().center())));
    }
}

TEST_F(LogWindow, ClosingReleasesTheSnapshot) {
    VoteCore core;
    for (int i = 0; i < 3; ++i) core.RecordVote("PC", "10.0.0.1", "5");
    form.SetLog(core.SnapshotLog());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // A vote recorded after SetLog does not reach the open window, which shows its own snapshot.
    core.RecordVote("LATE", "10.0.0.2", "4");  // not shown until the window opens again
    EXPECT_EQ(form.Memo1->model()->rowCount(), 3);
    form.close();
    // Closing empties the model and the view's snapshot, so the window holds no lines while
    // hidden.
    EXPECT_EQ(form.Memo1->model()->rowCount(), 0);
    EXPECT_EQ(form.Memo1->Snapshot().Count(), 0u);

    // Opening again with a fresh snapshot shows the later vote as the last row.
    form.SetLog(core.SnapshotLog());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.Memo1->model()->rowCount(), 4);
    EXPECT_TRUE(
        ShownRows(Qt::AccessibleTextRole).back().endsWith(QStringLiteral("LATE(10.0.0.2): 4.")));
}

// ---- Saving the log --------------------------------------------------------------------

class SaveLog : public LogWindow {
protected:
    // Every dialog in these tests is answered with OK unless a test says otherwise.
    void SetUp() override { dialogs.answer = IDOK; }

    // Error boxes in boxes, save dialogs in asked; the save dialog answers savePath.
    test::ScopedDialogAnswers dialogs;
    test::ScratchDir dir;
};

TEST_F(SaveLog, ContextMenuItemWritesTheShownLogAsUtf8WithCrLf) {
    const std::vector<std::string> lines = {
        std::string(kPrefix) + "CLASS-PC-07(192.168.1.23): 4.",
        std::string(kPrefix) + "Класс-5(192.168.1.24): 5.",
        std::string(kPrefix) + kRlo + "EVIL(192.168.1.25): 3.",
        "---------------",
    };
    Open(lines);
    // The list's context menu is built from its actions, and it has exactly one: the save command.
    EXPECT_EQ(form.Memo1->contextMenuPolicy(), Qt::ActionsContextMenu);
    ASSERT_EQ(form.Memo1->actions().size(), 1);
    QAction* item = form.Memo1->actions().front();
    EXPECT_EQ(item, form.miSaveLog);
    EXPECT_EQ(item->text(), QStringLiteral("Сохранить лог…"));

    // The file name is Cyrillic, so saving must handle a non-ASCII path.
    dialogs.savePath = dir.FilePath(QStringLiteral("журнал.txt"));
    item->trigger();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    // The save dialog proposes a file in the Documents folder, named with a date and a time of
    // hours and minutes.
    const QFileInfo proposed(dialogs.asked[0].defaultPath);
    EXPECT_EQ(
        proposed.absolutePath(),
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).absolutePath());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral(R"(^Вокстал \(лог\) \d{4}-\d\d-\d\d \d\d-\d\d\.txt$)"))
            .match(proposed.fileName())
            .hasMatch())
        << proposed.fileName().toStdString();
    EXPECT_TRUE(dialogs.boxes.empty());

    QFile file(dialogs.savePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::string expected;
    for (const std::string& line : lines) expected += line + "\r\n";
    EXPECT_EQ(file.readAll().toStdString(), expected);  // byte for byte, no byte-order mark
}

// The window's rows, a copy, a saved log and the lesson's results file all come from the same
// entries: votes of every kind, a separator and the dropped-lines notice.
TEST_F(SaveLog, WindowCopySavedLogAndResultsFileShowTheSameVotes) {
    VoteCore core;
    core.SetClock([] { return LineTime(); });
    // With room for 6 lines, the seventh line (OLD, then the separator, then five votes) drops
    // OLD, and the notice "пропущено строк: 1" takes the first row.
    core.SetMaxLogLines(6);
    core.RecordVote("OLD", "10.0.0.9", "5");
    test::ClearLesson(core);
    core.RecordVote("CLASS-PC-07", "192.168.1.23", "4");
    // A vote with an empty name shows as just "(address): grade.".
    core.RecordVote({}, "192.168.1.40", "5");
    // A device vote shows in the log like a nameless vote; the long identifier does not appear in
    // the line.
    core.RecordDeviceVote("192.168.1.41", "3", "0123456789abcdef0123456789abcdef");
    core.RecordVote("Класс-5", "192.168.1.24", "7");
    core.RecordVote(std::string(kRlo) + "EVIL", "192.168.1.25", "3");
    const std::vector<std::string> lines = {
        "… пропущено строк: 1",
        "---------------",
        std::string(kPrefix) + "CLASS-PC-07(192.168.1.23): 4.",
        std::string(kPrefix) + "(192.168.1.40): 5.",
        std::string(kPrefix) + "(192.168.1.41): 3.",
        std::string(kPrefix) + "Класс-5(192.168.1.24): 7.",
        std::string(kPrefix) + kRlo + "EVIL(192.168.1.25): 3.",
    };
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";

    form.SetLog(core.SnapshotLog());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QStringList expectedRows;
    for (const std::string& line : lines) expectedRows << QString::fromStdString(line);
    EXPECT_EQ(ShownRows(Qt::AccessibleTextRole), expectedRows);
    QTest::keyClick(form.Memo1, Qt::Key_A, Qt::ControlModifier);
    // A copy has no "\r\n" after the last line, while the saved file does, so the last two bytes
    // are cut from the expected text.
    EXPECT_EQ(Copied(), QString::fromStdString(text.substr(0, text.size() - 2)));
    dialogs.savePath = dir.FilePath(QStringLiteral("log.txt"));
    form.SaveLog();
    QFile file(dialogs.savePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), text);

    // The results file is built from the current lesson alone, so its rows start after the
    // separator.
    const std::string csv = ResultsCsv(core.CurrentLesson(), LineTime());
    const std::string rows[] = {
        "15.12.2026 09:20:09;CLASS-PC-07;192.168.1.23;4;да\r\n",
        "15.12.2026 09:20:09;;192.168.1.40;5;да\r\n",
        "15.12.2026 09:20:09;;192.168.1.41;3;да\r\n",
        "15.12.2026 09:20:09;Класс-5;192.168.1.24;7;нет\r\n",
        "15.12.2026 09:20:09;" + std::string(kRlo) + "EVIL;192.168.1.25;3;да\r\n",
    };
    std::string votes;
    for (const std::string& row : rows) votes += row;
    ASSERT_GE(csv.size(), votes.size());
    // Only the end of the file is compared: the five votes in order, each separated by ";" and
    // ending in "\r\n". Whatever comes before them is not checked.
    EXPECT_EQ(csv.substr(csv.size() - votes.size()), votes);
}

TEST_F(SaveLog, WritesALogOfManyBlocksWhole) {
    // Enough lines to fill several blocks and part of another.
    const auto lines = NumberedLines(kManyBlocks + 100);
    Open(lines);
    dialogs.savePath = dir.FilePath(QStringLiteral("log.txt"));
    form.SaveLog();
    QFile file(dialogs.savePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::string expected;
    for (const std::string& line : lines) expected += line + "\r\n";
    EXPECT_EQ(file.readAll().toStdString(), expected);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(SaveLog, CancelWritesNothing) {
    Open({"---------------"});
    // An empty save path means the save dialog was cancelled.
    dialogs.savePath.clear();
    form.SaveLog();
    EXPECT_EQ(dialogs.asked.size(), 1u);
    EXPECT_TRUE(dialogs.boxes.empty());
    // A cancelled save asks once, shows no box and creates no file.
    EXPECT_TRUE(QDir(dir.QPath()).isEmpty());
}

TEST_F(SaveLog, AFileThatCannotBeWrittenGivesOneErrorBox) {
    Open({"---------------"});
    ASSERT_TRUE(QDir(dir.QPath()).mkdir(QStringLiteral("folder")));
    const QString targets[] = {
        dir.FilePath(QStringLiteral("missing/log.txt")),  // no such folder
        dir.FilePath(QStringLiteral("folder")),           // a folder, not a file
    };
    // Each target fails differently, one with a missing folder and one because it is a folder, yet
    // each gives exactly one error box.
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        dialogs.boxes.clear();
        dialogs.savePath = target;
        form.SaveLog();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("Ошибка!"));
        EXPECT_EQ(dialogs.boxes[0].flagsOrSeconds, MB_OK | MB_ICONERROR);
        // The message starts with the path in the system's separators and "\r\n", and it is longer
        // than that, so a reason follows.
        EXPECT_TRUE(dialogs.boxes[0].message.startsWith(QDir::toNativeSeparators(target) + "\r\n"))
            << dialogs.boxes[0].message.toStdString();
        EXPECT_GT(dialogs.boxes[0].message.size(), target.size() + 2);  // and the reason
    }
    // A failed save does not create the missing folder, and it leaves the existing folder as a
    // folder.
    EXPECT_FALSE(QFileInfo::exists(dir.FilePath(QStringLiteral("missing"))));
    EXPECT_TRUE(QFileInfo(dir.FilePath(QStringLiteral("folder"))).isDir());
}

}  // namespace
}  // namespace voxtal
