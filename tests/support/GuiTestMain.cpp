// Main of the GUI tests: one application object on the offscreen platform (also when the
// test list is read, which happens without the tests' environment).
#include <gtest/gtest.h>

#include <QApplication>

#include "ScratchDir.h"

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The server keeps its lesson history in the user's data folder by default, and the
    // class screen's monitor in the user's configuration: never the real user's.
    voxtal::test::ScratchDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.QPath().toLocal8Bit());
    voxtal::test::ScratchDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.QPath().toLocal8Bit());
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
