// Main of the GUI tests: one application object on the offscreen platform (also when the
// test list is read, which happens without the tests' environment).
#include <gtest/gtest.h>

#include <QApplication>

#include "AvahiSandbox.h"
#include "ScratchDir.h"

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The server keeps its lesson history in the user's data folder by default, and the
    // class screen's monitor in the user's configuration: never the real user's.
    voxtal::test::ScratchDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.QPath().toLocal8Bit());
    voxtal::test::ScratchDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.QPath().toLocal8Bit());
    // The server announces itself and the client may search: only on a bus of the tests' own.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", voxtal::test::PrivateSystemBusAddress().c_str());
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
