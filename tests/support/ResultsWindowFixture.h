// The results window of the server program, built on its application as main builds it,
// reading its settings from a scratch folder, with every dialog answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTest>
#include <fstream>
#include <memory>
#include <string>

#include "ClassScreen.h"
#include "DialogAnswers.h"
#include "ScratchDir.h"
#include "ServerProgram.h"
#include "VoteServer.h"
#include "VoxtalSever.h"

namespace voxtal::test {

class ResultsWindowFixture : public testing::Test {
protected:
    ResultsWindowFixture() { dialogs.answer = IDNO; }
    void TearDown() override { program.End(); }

    // A window reading the given settings lines from a folder of its own, shown and active.
    void Start(const std::string& settings) {
        std::ofstream(dir.FilePath(QStringLiteral("Config.ini")).toStdString()) << "[Voxtal]\n"
                                                                                << settings;
        program.Start(dir.Path());
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // F11 in the results window: its class screen, once shown.
    ClassScreen* OpenWithF11() {
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form.get(), Qt::Key_F11);
        ClassScreen* s = form->ClassScreenWindow();
        EXPECT_NE(s, nullptr);
        if (s) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(s));
        }
        return s;
    }

    // Answers the close confirmation (No unless a test says otherwise); declared first, so
    // it outlives the window.
    ScopedDialogAnswers dialogs;
    ScratchDir dir;
    ServerProgram program;
    // The program's application and its results window; resetting the window ends the
    // program as closing it does, and the application stays to be asked what it kept.
    std::unique_ptr<VoteServer>& server = program.server;
    std::unique_ptr<TVoxtalSeverForm>& form = program.form;
};

}  // namespace voxtal::test
