#include "HistoryWindow.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "CommonUnit.h"
#include "Grades.h"

namespace voxtal {
namespace {

constexpr double kChartFloor = 2.0;  // grade at the bottom of the chart
constexpr double kChartTop = 5.0;
constexpr int kMarginLeft = 22;
constexpr int kMarginOther = 8;

// The window's grade colours: a mean near 5 in the green of grade 5, and so on.
QColor MeanColour(double mean) {
    const GradeRgb c = GradeOf(mean >= 4.5 ? 5 : mean >= 3.5 ? 4 : 3).colour;
    return QColor(c.r, c.g, c.b);
}

QRectF PlotArea(QSize box) {
    return QRectF(kMarginLeft, kMarginOther, std::max(0, box.width() - kMarginLeft - kMarginOther),
                  std::max(0, box.height() - 2 * kMarginOther));
}

double GradeY(const QRectF& plot, double grade) {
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
        for (int grade = 3; grade <= 5; ++grade) {
            const double y = GradeY(plot, grade);
            p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            p.setPen(Qt::black);
            p.drawText(QRectF(0, y - 8, kMarginLeft - 4, 16), Qt::AlignRight | Qt::AlignVCenter,
                       QString::number(grade));
            p.setPen(QColor(200, 200, 200));
        }
        const std::vector<QRectF> bars = HistoryBars(entries_, size());
        const std::size_t shown = bars.size();
        for (std::size_t i = 0; i < shown; ++i) {
            const HistoryEntry& e = entries_[shown - 1 - i];  // oldest shown on the left
            p.fillRect(bars[i], MeanColour(e.mean));
        }
    }

private:
    const std::vector<HistoryEntry>& entries_;
};

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

std::vector<QRectF> HistoryBars(const std::vector<HistoryEntry>& newestFirst, QSize box) {
    const std::size_t n =
        std::min<std::size_t>(newestFirst.size(), static_cast<std::size_t>(kHistoryChartLessons));
    std::vector<QRectF> bars;
    if (n == 0) return bars;
    const QRectF plot = PlotArea(box);
    const double slot = std::min(plot.width() / static_cast<double>(n), 40.0);
    const double width = std::max(1.0, slot * 0.7);
    for (std::size_t i = 0; i < n; ++i) {
        const HistoryEntry& e = newestFirst[n - 1 - i];
        const double top = GradeY(plot, e.mean);
        const double left = plot.left() + static_cast<double>(i) * slot + (slot - width) / 2;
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
        std::string text;
        std::string reason;
        if (!ReadHistoryFile(historyPath.toStdString(), text, reason)) {
            hint = QCoreApplication::translate("HistoryWindow",
                                               "Не удалось прочитать файл истории уроков\n%1\n%2")
                       .arg(historyPath, QString::fromStdString(reason));
        } else {
            entries_ = ParseHistory(text);
            if (entries_.empty())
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

    Table = new QTableWidget(static_cast<int>(entries_.size()), 7, this);
    Table->setObjectName(QStringLiteral("Table"));
    QStringList headers = {QCoreApplication::translate("HistoryWindow", "Начало"),
                           QCoreApplication::translate("HistoryWindow", "Конец")};
    for (const Grade& g : kGrades) headers << GradeCaption(g);
    headers << QCoreApplication::translate("HistoryWindow", "Всего")
            << QCoreApplication::translate("HistoryWindow", "Средняя");
    Table->setHorizontalHeaderLabels(headers);
    Table->verticalHeader()->hide();
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int r = 0; r < static_cast<int>(entries_.size()); ++r) {
        const HistoryEntry& e = entries_[static_cast<std::size_t>(r)];
        const int64_t counts[kGradeCount] = {e.count3, e.count4, e.count5};  // lowest first
        QStringList cells = {Text(e.start), Text(e.end)};
        for (const Grade& g : kGrades) cells << QString::number(CountOf(counts, g.value));
        cells << QString::number(e.total) << QString::number(e.mean, 'f', 2).replace(u'.', u',');
        for (int c = 0; c < 7; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (c >= 2) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            Table->setItem(r, c, item);
        }
    }
    Table->resizeColumnsToContents();
    // Double click or Enter on a lesson opens its results file, where one was kept.
    const std::string history = historyPath.toStdString();
    connect(Table, &QTableWidget::activated, this, [this, history](const QModelIndex& index) {
        if (!index.isValid() || index.row() >= static_cast<int>(entries_.size())) return;
        const HistoryEntry& e = entries_[static_cast<std::size_t>(index.row())];
        const QString path = QString::fromStdString(LessonResultsPath(history, e));
        if (!path.isEmpty() && QFileInfo(path).isFile()) OpenAddress(path);
    });
    layout->addWidget(Table, 3);

    ChartBox = new HistoryChart(this, entries_);
    ChartBox->setObjectName(QStringLiteral("ChartBox"));
    ChartBox->setAccessibleName(
        QCoreApplication::translate("HistoryWindow", "Средняя оценка по урокам"));
    layout->addWidget(ChartBox, 2);
}

}  // namespace voxtal
