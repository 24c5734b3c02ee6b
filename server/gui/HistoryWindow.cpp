/*
 * Shows the lessons recorded in the history file as a table, with a bar chart of each lesson's
 * mean grade below it. The constructor reads the file once into read_. When no file is configured,
 * the file cannot be read or it holds no lessons, only an explanatory text is shown. Otherwise
 * HistoryModel and HistoryChart each keep a reference to read_.lessons, newest first, rather than
 * a copy. For that reason the destructor deletes them before it clears read_.
 */
#include "HistoryWindow.h"

#include <malloc.h>

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "CommonUnit.h"
#include "FileErrorBox.h"
#include "Grades.h"

namespace voxtal {
namespace {

// Means map linearly onto the plot between these two grades, so a bar's height shows how far the
// mean lies above 2.
constexpr double kChartFloor = 2.0;  // grade at the bottom of the chart
constexpr double kChartTop = 5.0;
constexpr int kMarginLeft = 22;
constexpr int kMarginOther = 8;

// The window's grade colours: a mean near 5 in the green of grade 5, and so on; below the
// lowest grade's half (or no number) in the lowest grade's.
QColor MeanColour(double mean) {
    // Picks the highest grade whose half-way point below it the mean reaches: with grades 3 to 5,
    // a mean of 4.4 passes 3.5 but not 4.5, so it takes grade 4's colour.
    int nearest = kLowestGrade;
    for (int grade = kLowestGrade + 1; grade <= kHighestGrade; ++grade)
        if (mean >= grade - 0.5) nearest = grade;
    const GradeRgb c = GradeOf(nearest).colour;
    return QColor(c.r, c.g, c.b);
}

// The left margin leaves room for the grade numbers; width and height are clamped at zero, so a
// tiny widget yields an empty area rather than a negative one.
QRectF PlotArea(QSize box) {
    return QRectF(kMarginLeft, kMarginOther, std::max(0, box.width() - kMarginLeft - kMarginOther),
                  std::max(0, box.height() - 2 * kMarginOther));
}

double GradeY(const QRectF& plot, double grade) {
    // Grades outside 2 to 5 are clamped to the plot's edges; in a plot 120 pixels high, a mean of
    // 4.25 gives f = 0.75 and lies 90 pixels above the bottom.
    const double f = std::clamp((grade - kChartFloor) / (kChartTop - kChartFloor), 0.0, 1.0);
    return plot.bottom() - f * plot.height();
}

class HistoryChart : public QWidget {
public:
    HistoryChart(QWidget* parent, const std::vector<HistoryEntry>& entries)
        : QWidget(parent), entries_(entries) {
        setMinimumHeight(140);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        const QRectF plot = PlotArea(size());
        p.setPen(QColor(200, 200, 200));
        // Draws a grey line and a black label for each grade; the pen goes back to grey after each
        // label, so the next line is grey again.
        for (int grade = kLowestGrade; grade <= kHighestGrade; ++grade) {
            const double y = GradeY(plot, grade);
            p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            p.setPen(Qt::black);
            p.drawText(QRectF(0, y - 8, kMarginLeft - 4, 16), Qt::AlignRight | Qt::AlignVCenter,
                       QString::number(grade));
            p.setPen(QColor(200, 200, 200));
        }
        const std::vector<QRectF> bars = HistoryBars(entries_, size());
        const std::size_t shown = bars.size();
        // HistoryBars places bar i for entry n-1-i, so reading entries_ with the same index gives
        // each bar the colour of the mean that set its height.
        for (std::size_t i = 0; i < shown; ++i) {
            const HistoryEntry& e = entries_[shown - 1 - i];  // oldest shown on the left
            p.fillRect(bars[i], MeanColour(e.mean));
        }
    }

private:
    // A reference into the window's read_, which must outlive the chart.
    const std::vector<HistoryEntry>& entries_;
};

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// The lessons as a table; the texts of a cell are made when it is shown, so a long history
// costs no more than its lessons.
class HistoryModel : public QAbstractTableModel {
public:
    HistoryModel(QObject* parent, const std::vector<HistoryEntry>& entries)
        : QAbstractTableModel(parent), entries_(entries), format_(InterfaceFileFormat()) {
        headers_ = {QCoreApplication::translate("HistoryWindow", "Начало"),
                    QCoreApplication::translate("HistoryWindow", "Конец")};
        for (const Grade& g : kGrades) headers_ << GradeCaption(g);
        headers_ << QCoreApplication::translate("HistoryWindow", "Всего")
                 << QCoreApplication::translate("HistoryWindow", "Средняя");
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(entries_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(headers_.size());
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < headers_.size())
            return headers_[section];
        return {};
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const int column = index.column();
        // Every column from the first count onward holds a number and is right-aligned; the two
        // time columns keep the default alignment.
        if (role == Qt::TextAlignmentRole && column >= 2)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole) return {};
        const HistoryEntry& e = entries_[static_cast<std::size_t>(index.row())];
        if (column == 0) return Text(e.start);
        if (column == 1) return Text(e.end);
        // Columns run start, end, one count per grade in the grade table's order, then total and
        // mean; with three grades, columns 2 to 4 are counts, 5 is the total and 6 the mean.
        constexpr int kTotalColumn = 2 + static_cast<int>(kGradeCount);
        if (column < kTotalColumn)
            return QString::number(
                CountOf(e.counts, kGrades[static_cast<std::size_t>(column - 2)].value));
        if (column == kTotalColumn) return QString::number(e.total);
        return Text(MeanText(e.mean, format_));
    }

private:
    const std::vector<HistoryEntry>& entries_;
    const FileFormat format_;  // of the interface language
    QStringList headers_;
};

}  // namespace

std::vector<QRectF> HistoryBars(const std::vector<HistoryEntry>& newestFirst, QSize box) {
    // Only the newest kHistoryChartLessons lessons are drawn; i runs oldest first, so the newest
    // bar ends up on the right.
    const std::size_t n =
        std::min<std::size_t>(newestFirst.size(), static_cast<std::size_t>(kHistoryChartLessons));
    std::vector<QRectF> bars;
    if (n == 0) return bars;
    const QRectF plot = PlotArea(box);
    // Each lesson gets an equal slot of at most 40 pixels, and its bar fills 70% of the slot,
    // centred. In a 560-wide box the plot is 530 wide, so 20 lessons give 26.5-pixel slots and
    // 18.55-pixel bars. With 5 lessons the slot is capped at 40, which leaves the right of the
    // plot empty.
    const double slot = std::min(plot.width() / static_cast<double>(n), 40.0);
    const double width = std::max(1.0, slot * 0.7);
    for (std::size_t i = 0; i < n; ++i) {
        const HistoryEntry& e = newestFirst[n - 1 - i];
        const double top = GradeY(plot, e.mean);
        const double left = plot.left() + static_cast<double>(i) * slot + (slot - width) / 2;
        // The bar runs from the mean's height down to the plot's bottom, so a mean at or below 2
        // gives a bar of zero height.
        bars.emplace_back(left, top, width, plot.bottom() - top);
    }
    return bars;
}

HistoryWindow::HistoryWindow(QWidget* parent, const QString& historyPath) : QDialog(parent) {
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QCoreApplication::translate("HistoryWindow", "Вокстал (история уроков)"));
    resize(560, 440);
    auto* layout = new QVBoxLayout(this);

    QString hint;
    if (historyPath.isEmpty()) {
        hint = QCoreApplication::translate(
            "HistoryWindow",
            "История уроков не ведётся.\n\n"
            "Чтобы её включить, впишите в файл настроек Config.ini строку с именем файла "
            "истории, например:\n"
            "HistoryFile=%PERSONAL%/Вокстал история.csv\n"
            "и перезапустите программу. Итоги урока будут добавляться в этот файл при "
            "«Очистить данные» и при выходе из программы.");
    } else {
        // A failure reported by ReadHistory shows its error text in place of the table.
        if (const FileStatus error = ReadHistory(historyPath.toStdString(), read_)) {
            hint = FileErrorText(FileTask::ReadHistory, *error);
        } else {
            if (read_.lessons.empty())
                hint = QCoreApplication::translate(
                           "HistoryWindow",
                           "В истории пока нет уроков.\n\n"
                           "Итоги урока добавляются в файл\n%1\n"
                           "при «Очистить данные» и при выходе из программы, если был хотя бы "
                           "один засчитанный голос.")
                           .arg(historyPath);
        }
    }

    if (!hint.isEmpty()) {
        Hint = new QLabel(hint, this);
        Hint->setObjectName(QStringLiteral("Hint"));
        Hint->setTextFormat(Qt::PlainText);
        Hint->setWordWrap(true);
        Hint->setAlignment(Qt::AlignCenter);
        Hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(Hint);
        // With a hint shown, no notices, table or chart are made.
        return;
    }

    QStringList notices;
    if (read_.cut)
        notices << QCoreApplication::translate(
            "HistoryWindow", "Показаны только последние уроки: файл истории слишком большой.");
    if (read_.skippedRows != 0)
        notices << QCoreApplication::translate("HistoryWindow",
                                               "Пропущены повреждённые строки файла истории: %1.")
                       .arg(read_.skippedRows);
    if (!notices.isEmpty()) {
        Notice = new QLabel(notices.join(u'\n'), this);
        Notice->setObjectName(QStringLiteral("Notice"));
        Notice->setTextFormat(Qt::PlainText);
        Notice->setWordWrap(true);
        layout->addWidget(Notice);
    }

    Table = new QTableView(this);
    Table->setObjectName(QStringLiteral("Table"));
    Table->setModel(new HistoryModel(Table, read_.lessons));
    Table->verticalHeader()->hide();
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Every row is as high as the first, so a long history is laid out without measuring each.
    Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Table->resizeColumnsToContents();
    // Double click or Enter on a lesson opens its results file, where one was kept.
    const std::string history = historyPath.toStdString();
    connect(Table, &QTableView::activated, this, [this, history](const QModelIndex& index) {
        // Rows beyond read_.lessons are ignored; an empty path from FindLessonResults means no
        // results file was found, and nothing opens.
        if (!index.isValid() || index.row() >= static_cast<int>(read_.lessons.size())) return;
        const HistoryEntry& e = read_.lessons[static_cast<std::size_t>(index.row())];
        const QString path = QString::fromStdString(FindLessonResults(history, e));
        if (!path.isEmpty()) OpenAddress(path);
    });
    // A stretch of 3 against the chart's 2 gives the table three fifths of the spare height.
    layout->addWidget(Table, 3);

    ChartBox = new HistoryChart(this, read_.lessons);
    ChartBox->setObjectName(QStringLiteral("ChartBox"));
    ChartBox->setAccessibleName(
        QCoreApplication::translate("HistoryWindow", "Средняя оценка по урокам"));
    layout->addWidget(ChartBox, 2);
}

HistoryWindow::~HistoryWindow() {
    // The table and the chart read the lessons: they go first.
    delete Table;
    delete ChartBox;
    // A long history is many small blocks; their memory goes back to the system with the
    // window, not only to the heap.
    read_ = {};
    ::malloc_trim(0);
}

}  // namespace voxtal
