// The lesson history window: the lessons of the history file, newest first, and a bar chart
// of their mean grade.
#pragma once

#include <QDialog>
#include <QRectF>
#include <QSize>
#include <vector>

#include "LessonFiles.h"

class QLabel;
class QTableView;

namespace voxtal {

// The chart shows at most this many lessons, the newest.
inline constexpr int kHistoryChartLessons = 30;

// The bars of the chart in a box of the given size: the newest kHistoryChartLessons lessons
// of `newestFirst`, oldest on the left. A bar rises from the grade 2 line to the lesson's
// mean grade; the top of the box is grade 5.
std::vector<QRectF> HistoryBars(const std::vector<HistoryEntry>& newestFirst, QSize box);

class HistoryWindow : public QDialog {
    Q_OBJECT

public:
    // historyPath: the history file with its macros expanded; empty when none is kept.
    HistoryWindow(QWidget* parent, const QString& historyPath);
    ~HistoryWindow() override;

    const std::vector<HistoryEntry>& Entries() const { return read_.lessons; }

    QLabel* Hint = nullptr;    // shown instead of table and chart when there is no lesson
    QLabel* Notice = nullptr;  // above the table when the file was read only in part
    QTableView* Table = nullptr;
    QWidget* ChartBox = nullptr;

private:
    HistoryRead read_;
};

}  // namespace voxtal
