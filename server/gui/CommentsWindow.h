// The pupils' comments of the lesson, for the teacher's eyes only: grouped by grade under
// each grade's face and caption, with their number in the title. Comments are shown as plain
// text, in the order the core keeps them (a shuffle), and follow the lesson as it changes.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>

#include "Grades.h"
#include "VoteCore.h"

class QLabel;
class QListWidget;

namespace voxtal {

class CommentsWindow : public QWidget {
    Q_OBJECT

public:
    // The core must outlive the window.
    CommentsWindow(const VoteCore& core, QWidget* parent = nullptr);

    // Shows the window, or brings it to the front.
    void Open();
    // Shows the comments as they are now; does nothing when they have not changed.
    void Refresh();

    // A grade's list (for tests).
    QListWidget* ListOf(int grade) const { return lists_[CountIndex(grade)]; }

private:
    const VoteCore& core_;
    std::array<QListWidget*, kGradeCount> lists_{};  // lowest grade first
    std::array<QLabel*, kGradeCount> captions_{};
    uint64_t shownVersion_ = UINT64_MAX;
};

}  // namespace voxtal
