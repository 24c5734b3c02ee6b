// The results window when the desktop session ends: the close question at log-off, the
// close that follows it, and a log-off cancelled after Yes.
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QTest>
#include <memory>

#include "CommonUnit.h"
#include "DialogAnswers.h"
#include "LogOffQuestion.h"
#include "ScratchDir.h"
#include "ServerProgram.h"
#include "VoteListener.h"
#include "VoteServer.h"
#include "VoxtalSever.h"
#include "WebServer.h"

namespace voxtal {
namespace {

class ServerLogOff : public testing::Test {
protected:
    void SetUp() override {
        dir_.WriteFile("Config.ini", "[Voxtal]\nTCPServerPort=0\nHTTPServerPort=0\n");
        program_.Start(dir_.Path());
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
        ASSERT_TRUE(Server().Listener().Active());
    }

    void TearDown() override { program_.End(); }

    VoteServer& Server() { return *program_.server; }

    std::size_t Questions() const { return dialogs_.Count(QStringLiteral("Закрыть программу?")); }

    LogOffQuestion& LogOff() {
        auto* logOff = form_->findChild<LogOffQuestion*>();
        EXPECT_NE(logOff, nullptr);
        return *logOff;
    }

    // A close request from the title bar's close button, as the window system delivers it.
    bool TitleBarClose() {
        QCloseEvent e;
        QSpontaneKeyEvent::setSpontaneous(&e);
        QApplication::instance()->notify(form_.get(), &e);
        return e.isAccepted();
    }

    test::ScratchDir dir_;
    test::ScopedDialogAnswers dialogs_;
    test::ServerProgram program_;
    std::unique_ptr<TVoxtalSeverForm>& form_ = program_.form;
};

// Yes at log-off is asked once: the close of the ending session stops both servers without
// a second question.
TEST_F(ServerLogOff, YesIsAskedOnce) {
    EXPECT_TRUE(LogOff().SessionMayEnd(true));
    EXPECT_TRUE(form_->close());
    EXPECT_EQ(Questions(), 1u);
    EXPECT_FALSE(Server().Listener().Active());
    EXPECT_FALSE(Server().Web().Active());
}

// No refuses the log-off; the servers keep running and a later close asks again.
TEST_F(ServerLogOff, NoRefusesAndKeepsRunning) {
    dialogs_.answer = IDNO;
    EXPECT_FALSE(LogOff().SessionMayEnd(true));
    EXPECT_TRUE(form_->isVisible());
    EXPECT_TRUE(Server().Listener().Active());
    EXPECT_FALSE(form_->close());
    EXPECT_EQ(Questions(), 2u);
}

// Yes, then the log-off is cancelled by another program: the title bar's close button asks,
// and so does the menu's close command once the user has worked with the window.
TEST_F(ServerLogOff, CancelledAfterYesAsksAgain) {
    ASSERT_TRUE(LogOff().SessionMayEnd(true));
    dialogs_.answer = IDNO;
    EXPECT_FALSE(TitleBarClose());
    EXPECT_EQ(Questions(), 2u);

    dialogs_.answer = IDYES;
    ASSERT_TRUE(LogOff().SessionMayEnd(true));
    QTest::keyClick(form_.get(), Qt::Key_Shift);
    dialogs_.answer = IDNO;
    form_->findChild<QAction*>(QStringLiteral("miClose"))->trigger();
    EXPECT_EQ(Questions(), 4u);
    EXPECT_TRUE(form_->isVisible());
    EXPECT_TRUE(Server().Listener().Active());
}

}  // namespace
}  // namespace voxtal
