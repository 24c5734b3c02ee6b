// The results window of the server program, reading its settings from a scratch folder, with
// every dialog answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTest>
#include <fstream>
#include <memory>
#include <string>

#include "DialogAnswers.h"
#include "ScratchDir.h"
#include "VoxtalSever.h"

namespace voxtal::test {

class ResultsWindowFixture : public testing::Test {
protected:
    ResultsWindowFixture() { dialogs.answer = IDNO; }
    void TearDown() override { form.reset(); }

    // A window reading the given settings lines from a folder of its own, shown and active.
    void Start(const std::string& settings) {
        std::ofstream(dir.FilePath(QStringLiteral("Config.ini")).toStdString()) << "[Voxtal]\n"
                                                                                << settings;
        const std::string folder = dir.QPath().toStdString();
        form = std::make_unique<TVoxtalSeverForm>(
            nullptr, [folder](TConfig& c) { c.DirForConfig = folder; });
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // Answers the close confirmation (No unless a test says otherwise); declared first, so
    // it outlives the window.
    ScopedDialogAnswers dialogs;
    ScratchDir dir;
    std::unique_ptr<TVoxtalSeverForm> form;
};

}  // namespace voxtal::test
