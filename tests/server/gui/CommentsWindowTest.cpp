// The window of the pupils' comments, opened with F6 from the results window: grouped by
// grade under each face and caption, following the lesson live, markup shown as text.

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <string>

#include "ClearLesson.h"
#include "CommentsWindow.h"
#include "ResultsWindowFixture.h"
#include "Slowdown.h"
#include "VoxtalSever.h"

namespace voxtal {
namespace {

const int kWaitMs = test::ScaledMs(5000);

class CommentsFromResultsWindow : public test::ResultsWindowFixture {
protected:
    void SetUp() override { Start("TCPServerPort=0\nHTTPServerPort=0\n"); }

    // A phone's counted vote and its comment, as the phone page records them.
    void Comment(const std::string& phone, const char* grade, const std::string& text) {
        VoteCore& core = server->Core();
        ASSERT_EQ(core.RecordDeviceVote("10.0.0.9", grade, phone).outcome,
                  DeviceVoteResult::Outcome::Counted);
        ASSERT_EQ(core.RecordComment(phone, text), CommentOutcome::Stored);
    }
    // The texts of a grade's list, top to bottom.
    static QStringList Texts(const CommentsWindow& w, int grade) {
        QStringList texts;
        for (int i = 0; i < w.ListOf(grade)->count(); ++i)
            texts << w.ListOf(grade)->item(i)->text();
        return texts;
    }
};

TEST_F(CommentsFromResultsWindow, TheLastItemOfTheSettingsMenuWithF6) {
    auto* n3 = form->findChild<QMenu*>(QStringLiteral("N3"));
    ASSERT_NE(n3, nullptr);
    QAction* last = n3->actions().back();
    EXPECT_EQ(last->objectName(), QStringLiteral("miComments"));
    EXPECT_EQ(last->text(), QStringLiteral("Комментарии учеников…"));
    EXPECT_EQ(last->shortcut(), QKeySequence(Qt::Key_F6));
    EXPECT_EQ(form->CommentsWindowShown(), nullptr);
}

TEST_F(CommentsFromResultsWindow, GroupedByGradeLiveAndAsPlainText) {
    server->Core().SetCommentShuffle([](std::size_t bound) { return bound; });  // arrival order
    Comment("a", "5", "Понятно объяснили");
    Comment("b", "3", "<b>Скучно</b> &amp; долго");
    QTest::keyClick(form.get(), Qt::Key_F6);
    CommentsWindow* w = form->CommentsWindowShown();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Комментарии учеников (2)"));
    EXPECT_EQ(Texts(*w, 5), QStringList{QStringLiteral("Понятно объяснили")});
    EXPECT_TRUE(Texts(*w, 4).isEmpty());
    // Markup is the pupil's text, not the window's.
    EXPECT_EQ(Texts(*w, 3), QStringList{QStringLiteral("<b>Скучно</b> &amp; долго")});
    auto* caption3 = w->findChild<QLabel*>(QStringLiteral("Caption3"));
    ASSERT_NE(caption3, nullptr);
    EXPECT_EQ(caption3->text(), QStringLiteral("Не очень (3): 1"));
    EXPECT_EQ(caption3->textFormat(), Qt::PlainText);
    EXPECT_EQ(w->ListOf(3)->accessibleName(), QStringLiteral("Не очень (3)"));

    // A comment that comes while the window is open shows without a hand on it.
    Comment("c", "5", "Хочу ещё задач");
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->ListOf(5)->count() == 2; }, kWaitMs));
    EXPECT_EQ(Texts(*w, 5),
              (QStringList{QStringLiteral("Понятно объяснили"), QStringLiteral("Хочу ещё задач")}));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Комментарии учеников (3)"));

    // A clear keeps them with the lesson written and leaves the window empty.
    test::ClearLesson(server->Core());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->ListOf(5)->count() == 0; }, kWaitMs));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Комментарии учеников (0)"));
    EXPECT_TRUE(Texts(*w, 3).isEmpty());
}

// The window shows the core's order, the shuffle's, not the order the comments came in.
TEST_F(CommentsFromResultsWindow, InTheShuffledOrder) {
    server->Core().SetCommentShuffle([](std::size_t) { return std::size_t{0}; });
    Comment("a", "4", "первый");
    Comment("b", "4", "второй");
    Comment("c", "4", "третий");
    QTest::keyClick(form.get(), Qt::Key_F6);
    CommentsWindow* w = form->CommentsWindowShown();
    ASSERT_NE(w, nullptr);
    QStringList expected;
    for (const LessonComment& c : server->Core().Comments())
        expected << QString::fromStdString(c.text);
    EXPECT_EQ(Texts(*w, 4), expected);
    EXPECT_EQ(expected, (QStringList{QStringLiteral("третий"), QStringLiteral("первый"),
                                     QStringLiteral("второй")}));
}

}  // namespace
}  // namespace voxtal
