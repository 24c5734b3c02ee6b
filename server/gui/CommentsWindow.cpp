/*
 * Lists the lesson's comments in one captioned list per grade, each under that grade's face, with
 * the total count in the window title. The constructor builds a face, a caption and a list for
 * each grade, then calls Refresh. Refresh asks the core for a version number and rebuilds every
 * list only when that number differs from the one last shown.
 */
#include "CommentsWindow.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QVBoxLayout>

#include "CommonUnit.h"

namespace voxtal {

namespace {

constexpr int kFaceSize = 40;

// The count fills the %1 placeholder of the translated title; the constructor passes 0 until its
// own Refresh sets the real count.
QString Title(std::size_t count) {
    return QCoreApplication::translate("CommentsWindow", "Комментарии учеников (%1)").arg(count);
}

}  // namespace

CommentsWindow::CommentsWindow(const VoteCore& core, QWidget* parent)
    : QWidget(parent, Qt::Window), core_(core) {
    setObjectName(QStringLiteral("CommentsWindow"));
    setFont(AppFont());
    setWindowTitle(Title(0));
    auto* layout = new QVBoxLayout(this);
    // Highest grade first, as the grade table orders them.
    for (const Grade& g : kGrades) {
        auto* head = new QHBoxLayout;
        auto* face = new QLabel(this);
        face->setPixmap(
            QPixmap(GradePicture(g))
                .scaled(kFaceSize, kFaceSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        face->setFixedSize(kFaceSize, kFaceSize);
        face->setAccessibleName(GradeCaption(g));
        auto* caption = new QLabel(this);
        caption->setObjectName(QStringLiteral("Caption%1").arg(g.value));
        caption->setTextFormat(Qt::PlainText);
        head->addWidget(face);
        head->addWidget(caption, 1);
        layout->addLayout(head);
        auto* list = new QListWidget(this);
        list->setObjectName(QStringLiteral("Comments%1").arg(g.value));
        list->setWordWrap(true);
        list->setTextElideMode(Qt::ElideNone);
        list->setAccessibleName(GradeCsvLabel(g));
        caption->setBuddy(list);
        layout->addWidget(list, 1);
        lists_[CountIndex(g.value)] = list;
        captions_[CountIndex(g.value)] = caption;
    }
    resize(460, 560);
    Refresh();
}

void CommentsWindow::Open() {
    Refresh();
    show();
    raise();
    activateWindow();
}

void CommentsWindow::Refresh() {
    const uint64_t version = core_.CommentsVersion();
    // shownVersion_ starts at UINT64_MAX, so the first call, from the constructor, always rebuilds
    // unless the core reports that very number.
    if (version == shownVersion_) return;
    shownVersion_ = version;
    const LessonComments comments = core_.Comments();
    setWindowTitle(Title(comments.size()));
    // Each grade walks the whole comment set and keeps the core's order within the grade; 30
    // comments and three grades cost 90 checks.
    for (const Grade& g : kGrades) {
        QListWidget* list = lists_[CountIndex(g.value)];
        list->clear();
        for (const LessonComment& c : comments) {
            if (c.grade != g.value) continue;
            // A list item shows its text as it is: markup in a comment stays text.
            list->addItem(QString::fromStdString(c.text));
        }
        // The caption pairs the grade's label with the number of items its list now holds.
        captions_[CountIndex(g.value)]->setText(
            QStringLiteral("%1: %2").arg(GradeCsvLabel(g)).arg(list->count()));
    }
}

}  // namespace voxtal
