// The results window when the desktop session ends: the close question at log-off, the
// close that follows it, and a log-off cancelled after Yes.
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>

#include "CommonUnit.h"
#include "LogOffQuestion.h"
#include "VoteListener.h"
#include "VoxtalSever.h"
#include "WebServer.h"

namespace voxtal {
namespace {

class ServerLogOff : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        std::ofstream(dir_.filePath(QStringLiteral("Config.ini")).toStdString())
            << "[Voxtal]\nTCPServerPort=0\nHTTPServerPort=0\n";
        SetMessageBoxHook([this](const QString& message, const QString&, uint32_t) {
            if (message == QStringLiteral("Закрыть программу?")) ++questions_;
            return answer_;
        });
        const std::string folder = dir_.path().toStdString();
        form_ = std::make_unique<TVoxtalSeverForm>(
            nullptr, [folder](TConfig& c) { c.DirForConfig = folder; });
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
        ASSERT_TRUE(form_->Listener().Active());
    }

    void TearDown() override {
        form_.reset();
        SetMessageBoxHook({});
    }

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

    QTemporaryDir dir_;
    std::unique_ptr<TVoxtalSeverForm> form_;
    int answer_ = IDYES;
    int questions_ = 0;
};

// Yes at log-off is asked once: the close of the ending session stops both servers without
// a second question.
TEST_F(ServerLogOff, YesIsAskedOnce) {
    EXPECT_TRUE(LogOff().SessionMayEnd(true));
    EXPECT_TRUE(form_->close());
    EXPECT_EQ(questions_, 1);
    EXPECT_FALSE(form_->Listener().Active());
    EXPECT_FALSE(form_->Web().Active());
}

// No refuses the log-off; the servers keep running and a later close asks again.
TEST_F(ServerLogOff, NoRefusesAndKeepsRunning) {
    answer_ = IDNO;
    EXPECT_FALSE(LogOff().SessionMayEnd(true));
    EXPECT_TRUE(form_->isVisible());
    EXPECT_TRUE(form_->Listener().Active());
    EXPECT_FALSE(form_->close());
    EXPECT_EQ(questions_, 2);
}

// Yes, then the log-off is cancelled by another program: the title bar's close button asks,
// and so does the menu's close command once the user has worked with the window.
TEST_F(ServerLogOff, CancelledAfterYesAsksAgain) {
    ASSERT_TRUE(LogOff().SessionMayEnd(true));
    answer_ = IDNO;
    EXPECT_FALSE(TitleBarClose());
    EXPECT_EQ(questions_, 2);

    answer_ = IDYES;
    ASSERT_TRUE(LogOff().SessionMayEnd(true));
    QTest::keyClick(form_.get(), Qt::Key_Shift);
    answer_ = IDNO;
    form_->findChild<QAction*>(QStringLiteral("miClose"))->trigger();
    EXPECT_EQ(questions_, 4);
    EXPECT_TRUE(form_->isVisible());
    EXPECT_TRUE(form_->Listener().Active());
}

}  // namespace
}  // namespace voxtal
