// The lesson history window: the lessons of the history file, oldest first and the newest
// last, a filter by the lesson's name, and a bar chart of the filtered lessons' mean grade.
#pragma once

#include <QDialog>
#include <QRectF>
#include <QSize>
#include <QString>
#include <vector>

#include "LessonFiles.h"

class QComboBox;
class QFontMetrics;
class QLabel;
class QPushButton;
class QTableView;

namespace voxtal {

// The chart shows at most this many lessons, the newest.
inline constexpr int kHistoryChartLessons = 30;

// The lessons the window shows, oldest first.
using ShownLessons = std::vector<const HistoryEntry*>;

// The bars of the chart in a box of the given size: the newest kHistoryChartLessons lessons
// of `oldestFirst`, oldest on the left. A bar rises from the grade 2 line to the lesson's
// mean grade; the top of the box is grade 5, the bottom has room for the dates.
std::vector<QRectF> HistoryBars(const ShownLessons& oldestFirst, QSize box);

// The dates under the chart's axis, each centred under its bar ("01.03" of a lesson that
// began on 01.03.2025); where they would overlap only every second, third, … bar has one,
// the newest always among them.
struct ChartDate {
    QRectF box;
    QString text;
};
std::vector<ChartDate> HistoryChartDates(const ShownLessons& oldestFirst, QSize box,
                                         const QFontMetrics& metrics);

class HistoryWindow : public QDialog {
    Q_OBJECT

public:
    // historyPath: the history file with its macros expanded; empty when none is kept.
    HistoryWindow(QWidget* parent, const QString& historyPath);
    ~HistoryWindow() override;

    // Every lesson read, newest first.
    const std::vector<HistoryEntry>& Entries() const { return read_.lessons; }
    // The lessons the filter lets through, oldest first: the table's rows and the chart's.
    const ShownLessons& Shown() const { return shown_; }
    // Shows only the lessons of that name; an empty name shows all of them ("Все уроки").
    void ShowLessonsNamed(const QString& name);

    QLabel* Hint = nullptr;       // shown instead of table and chart when there is no lesson
    QLabel* Notice = nullptr;     // above the table when the file was read only in part
    QComboBox* Filter = nullptr;  // "Все уроки", then every lesson name in the history
    QTableView* Table = nullptr;
    QWidget* ChartBox = nullptr;
    QLabel* PathLabel = nullptr;        // the history file's path
    QPushButton* OpenFolder = nullptr;  // "Открыть папку": the history file's folder

private:
    // Opens the file with the desktop's program for it; when there is none, a box names it.
    void OpenFile(const QString& path);

    HistoryRead read_;
    ShownLessons shown_;
};

}  // namespace voxtal
