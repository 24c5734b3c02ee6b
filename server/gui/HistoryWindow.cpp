#include "HistoryWindow.h"

#include <malloc.h>

#include <QAbstractTableModel>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "CommonUnit.h"
#include "FileErrorBox.h"
#include "Grades.h"

namespace voxtal {
namespace {

constexpr double kChartFloor = 2.0;  // grade at the bottom of the chart
constexpr double kChartTop = 5.0;
constexpr int kMarginLeft = 22;
constexpr int kMarginOther = 8;
constexpr int kDatesHeight = 18;  // under the axis

// The window's grade colours: a mean near 5 in the green of grade 5, and so on; below the
// lowest grade's half (or no number) in the lowest grade's.
QColor MeanColour(double mean) {
    int nearest = kLowestGrade;
    for (int grade = kLowestGrade + 1; grade <= kHighestGrade; ++grade)
        if (mean >= grade - 0.5) nearest = grade;
    const GradeRgb c = GradeOf(nearest).colour;
    return QColor(c.r, c.g, c.b);
}

QRectF PlotArea(QSize box) {
    return QRectF(kMarginLeft, kMarginOther, std::max(0, box.width() - kMarginLeft - kMarginOther),
                  std::max(0, box.height() - 2 * kMarginOther - kDatesHeight));
}

double GradeY(const QRectF& plot, double grade) {
    const double f = std::clamp((grade - kChartFloor) / (kChartTop - kChartFloor), 0.0, 1.0);
    return plot.bottom() - f * plot.height();
}

// The slot of each of n bars across the plot.
double SlotWidth(const QRectF& plot, std::size_t n) {
    return std::min(plot.width() / static_cast<double>(n), 40.0);
}

// The newest kHistoryChartLessons of the shown lessons: the index of the first one charted.
std::size_t FirstCharted(const ShownLessons& oldestFirst) {
    const auto most = static_cast<std::size_t>(kHistoryChartLessons);
    return oldestFirst.size() > most ? oldestFirst.size() - most : 0;
}

// The day and month of a row's start: "01.03" of "01.03.2025 09:00", "03-01" of
// "2025-03-01 09:00".
QString DayText(const std::string& start) {
    if (start.size() >= 10 && start[2] == '.') return QString::fromStdString(start.substr(0, 5));
    if (start.size() >= 10 && start[4] == '-') return QString::fromStdString(start.substr(5, 5));
    return QString::fromStdString(start.substr(0, 10));
}

class HistoryChart : public QWidget {
public:
    HistoryChart(QWidget* parent, const ShownLessons& entries)
        : QWidget(parent), entries_(entries) {
        setMinimumHeight(140);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        const QRectF plot = PlotArea(size());
        p.setPen(QColor(200, 200, 200));
        for (int grade = kLowestGrade; grade <= kHighestGrade; ++grade) {
            const double y = GradeY(plot, grade);
            p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            p.setPen(Qt::black);
            p.drawText(QRectF(0, y - 8, kMarginLeft - 4, 16), Qt::AlignRight | Qt::AlignVCenter,
                       QString::number(grade));
            p.setPen(QColor(200, 200, 200));
        }
        const std::vector<QRectF> bars = HistoryBars(entries_, size());
        const std::size_t first = FirstCharted(entries_);
        for (std::size_t i = 0; i < bars.size(); ++i)
            p.fillRect(bars[i], MeanColour(entries_[first + i]->mean));
        p.setPen(Qt::black);
        p.drawLine(QPointF(plot.left(), plot.bottom()), QPointF(plot.right(), plot.bottom()));
        for (const ChartDate& d : HistoryChartDates(entries_, size(), fontMetrics()))
            p.drawText(d.box, Qt::AlignCenter, d.text);
    }

private:
    const ShownLessons& entries_;
};

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// The lessons as a table; the texts of a cell are made when it is shown, so a long history
// costs no more than its lessons.
class HistoryModel : public QAbstractTableModel {
public:
    HistoryModel(QObject* parent, const ShownLessons& entries)
        : QAbstractTableModel(parent), entries_(entries), format_(InterfaceFileFormat()) {
        // The file's "Начало" and "Конец" are the first and the last vote's times.
        headers_ = {QCoreApplication::translate("HistoryWindow", "Первый голос"),
                    QCoreApplication::translate("HistoryWindow", "Последний голос")};
        for (const Grade& g : kGrades) headers_ << GradeCaption(g);
        headers_ << QCoreApplication::translate("HistoryWindow", "Всего")
                 << QCoreApplication::translate("HistoryWindow", "Средняя")
                 << QCoreApplication::translate("HistoryWindow", "Урок");
    }

    // The shown lessons are about to change, and have changed.
    void BeginChange() { beginResetModel(); }
    void EndChange() { endResetModel(); }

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
        if (role == Qt::TextAlignmentRole && column >= 2 && column < columnCount() - 1)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole) return {};
        const HistoryEntry& e = *entries_[static_cast<std::size_t>(index.row())];
        if (column == 0) return Text(e.start);
        if (column == 1) return Text(e.end);
        constexpr int kTotalColumn = 2 + static_cast<int>(kGradeCount);
        if (column < kTotalColumn)
            return QString::number(
                CountOf(e.counts, kGrades[static_cast<std::size_t>(column - 2)].value));
        if (column == kTotalColumn) return QString::number(e.total);
        if (column == kTotalColumn + 1) return Text(MeanText(e.mean, format_));
        return Text(e.name);
    }

private:
    const ShownLessons& entries_;
    const FileFormat format_;  // of the interface language
    QStringList headers_;
};

}  // namespace

std::vector<QRectF> HistoryBars(const ShownLessons& oldestFirst, QSize box) {
    const std::size_t first = FirstCharted(oldestFirst);
    const std::size_t n = oldestFirst.size() - first;
    std::vector<QRectF> bars;
    if (n == 0) return bars;
    const QRectF plot = PlotArea(box);
    const double slot = SlotWidth(plot, n);
    const double width = std::max(1.0, slot * 0.7);
    for (std::size_t i = 0; i < n; ++i) {
        const HistoryEntry& e = *oldestFirst[first + i];
        const double top = GradeY(plot, e.mean);
        const double left = plot.left() + static_cast<double>(i) * slot + (slot - width) / 2;
        bars.emplace_back(left, top, width, plot.bottom() - top);
    }
    return bars;
}

std::vector<ChartDate> HistoryChartDates(const ShownLessons& oldestFirst, QSize box,
                                         const QFontMetrics& metrics) {
    const std::vector<QRectF> bars = HistoryBars(oldestFirst, box);
    std::vector<ChartDate> dates;
    if (bars.empty()) return dates;
    const std::size_t first = FirstCharted(oldestFirst);
    const double slot = SlotWidth(PlotArea(box), bars.size());
    double widest = 0;
    for (std::size_t i = 0; i < bars.size(); ++i)
        widest = std::max<double>(
            widest, metrics.horizontalAdvance(DayText(oldestFirst[first + i]->start)));
    // Every step-th bar from the newest back, with a little room between the dates.
    const auto step = static_cast<std::size_t>(std::max(1.0, std::ceil((widest + 6) / slot)));
    const double top = PlotArea(box).bottom() + 2;
    for (std::size_t back = 0; back < bars.size(); back += step) {
        const std::size_t i = bars.size() - 1 - back;
        const double middle = bars[i].center().x();
        dates.push_back({QRectF(middle - widest / 2 - 3, top, widest + 6, kDatesHeight - 2),
                         DayText(oldestFirst[first + i]->start)});
    }
    std::reverse(dates.begin(), dates.end());
    return dates;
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

    // Every name once, the newest lessons' first.
    Filter = new QComboBox(this);
    Filter->setObjectName(QStringLiteral("Filter"));
    Filter->addItem(QCoreApplication::translate("HistoryWindow", "Все уроки"), QString());
    for (const std::string& name : PastLessonNames(read_.lessons))
        Filter->addItem(Text(name), Text(name));
    Filter->setAccessibleName(QCoreApplication::translate("HistoryWindow", "Урок"));
    layout->addWidget(Filter);

    Table = new QTableView(this);
    Table->setObjectName(QStringLiteral("Table"));
    Table->setModel(new HistoryModel(Table, shown_));
    Table->verticalHeader()->hide();
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Every row is as high as the first, so a long history is laid out without measuring each.
    Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Table->resizeColumnsToContents();
    // Double click or Enter on a lesson opens its results file, where one was kept.
    const std::string history = historyPath.toStdString();
    connect(Table, &QTableView::activated, this, [this, history](const QModelIndex& index) {
        if (!index.isValid() || index.row() >= static_cast<int>(shown_.size())) return;
        const HistoryEntry& e = *shown_[static_cast<std::size_t>(index.row())];
        const QString path = QString::fromStdString(FindLessonResults(history, e));
        if (!path.isEmpty()) OpenFile(path);
    });
    layout->addWidget(Table, 3);

    ChartBox = new HistoryChart(this, shown_);
    ChartBox->setObjectName(QStringLiteral("ChartBox"));
    ChartBox->setAccessibleName(
        QCoreApplication::translate("HistoryWindow", "Средняя оценка по урокам"));
    layout->addWidget(ChartBox, 2);

    // Where the files are.
    auto* place = new QHBoxLayout;
    PathLabel = new QLabel(QDir::toNativeSeparators(historyPath), this);
    PathLabel->setObjectName(QStringLiteral("PathLabel"));
    PathLabel->setTextFormat(Qt::PlainText);
    PathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    PathLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    place->addWidget(PathLabel, 1);
    OpenFolder =
        new QPushButton(QCoreApplication::translate("HistoryWindow", "Открыть папку"), this);
    OpenFolder->setObjectName(QStringLiteral("OpenFolder"));
    OpenFolder->setAutoDefault(false);
    connect(OpenFolder, &QPushButton::clicked, this,
            [this, historyPath] { OpenFile(QFileInfo(historyPath).absolutePath()); });
    place->addWidget(OpenFolder);
    layout->addLayout(place);

    connect(Filter, &QComboBox::currentIndexChanged, this,
            [this] { ShowLessonsNamed(Filter->currentData().toString()); });
    ShowLessonsNamed({});
}

void HistoryWindow::ShowLessonsNamed(const QString& name) {
    auto* model = static_cast<HistoryModel*>(Table->model());
    model->BeginChange();
    const std::string wanted = name.toStdString();
    shown_.clear();
    for (auto e = read_.lessons.rbegin(); e != read_.lessons.rend(); ++e)
        if (wanted.empty() || e->name == wanted) shown_.push_back(&*e);
    model->EndChange();
    Table->resizeColumnsToContents();
    // The newest lesson is the last row: in sight.
    Table->scrollToBottom();
    ChartBox->update();
}

void HistoryWindow::OpenFile(const QString& path) {
    // A desktop without a program for the file would otherwise do nothing at all.
    if (!OpenLocalFile(path))
        AppMessageBox(QDir::toNativeSeparators(path), windowTitle(), MB_OK | MB_ICONINFORMATION);
}

HistoryWindow::~HistoryWindow() {
    // The table and the chart read the lessons: they go first.
    shown_.clear();
    delete Table;
    delete ChartBox;
    // A long history is many small blocks; their memory goes back to the system with the
    // window, not only to the heap.
    read_ = {};
    ::malloc_trim(0);
}

}  // namespace voxtal
