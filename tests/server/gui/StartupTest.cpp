// Start-up of the results window: settings, binding and activating both servers, and the
// one error box when a step fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <string>
#include <vector>

#include "CommonUnit.h"
#include "DialogAnswers.h"
#include "LoopbackClient.h"
#include "PaintCounter.h"
#include "ScratchDir.h"
#include "ServerProgram.h"
#include "Slowdown.h"
#include "VoteCore.h"
#include "VoteListener.h"
#include "VoteServer.h"
#include "VoxtalSever.h"
#include "WebServer.h"

namespace voxtal {
namespace {

// Each test writes Config.ini into a scratch folder and starts the program from it, while a second
// listener holds a port the system picked so a test can point a setting at a port already taken.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose; LocalPort() then gives the real port, which the
        // taken-port tests write into the settings and expect in the error text.
        squatter.SetPort(0);
        squatter.Activate();
    }

    void WriteConfig(const std::string& text) { dir.WriteFile("Config.ini", text); }

    test::ScratchDir dir;
    test::ScopedDialogAnswers dialogs;

    // Another program holding a port, for the start-up to find it taken.
    VoteCore otherCore;
    // Built after otherCore because members are initialised in declaration order, so the reference
    // it takes is already valid.
    VoteListener squatter{otherCore};
    // The box's words for the squatted port.
    QString PortTaken() const {
        return QStringLiteral("Порт %1 уже занят другой программой.").arg(squatter.LocalPort());
    }
};

TEST_F(StartupTest, StartsBothServersFromTheSettingsFile) {
    // The section name is lower case here, yet the test expects IsOneIPOneVoice to be read from
    // it.
    WriteConfig("[voxtal]\nTCPServerPort=0\nHTTPServerPort=0\nIsOneIPOneVoice=1\n");
    const test::ServerProgram program(dir.Path());
    VoteServer& server = *program.server;
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(server.Config().IsOneIPOneVoice);
    ASSERT_TRUE(server.Listener().Active());
    ASSERT_TRUE(server.Web().Active());
    test::LoopbackClient client(server.Listener().LocalPort());
    // With one voice per address both requests are answered OK, but only the first is counted, so
    // the snapshot shows a single grade-5 vote in its last place.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client.Send("VOXTAL\r\nPC\r\n5\r\n"));
        EXPECT_EQ(client.ReadLine(), "OK\r\n");
    }
    EXPECT_EQ(server.Votes().Snapshot(), (VoteCore::Counts{0, 0, 1}));
}

TEST_F(StartupTest, LogByteLimitComesFromTheSettingsFile) {
    WriteConfig("[Voxtal]\nTCPServerPort=0\nHTTPServerPort=0\nMaxLogMegabytes=1\n");
    const test::ServerProgram program(dir.Path());
    VoteServer& server = *program.server;
    EXPECT_EQ(server.Config().MaxLogMegabytes, 1);
    ASSERT_TRUE(server.Listener().Active());
    test::LoopbackClient client(server.Listener().LocalPort());
    // About 3 MiB of distinct names, each line near the protocol's longest.
    for (int i = 0; i < 100; ++i) {
        // The name is the index plus 16,000 letters and the grade is 15,999 zeros before the 4, so
        // each vote still counts as grade 4 while its log line runs past 32,000 bytes; 100 of them
        // make about 3 MiB.
        const std::string request = "VOXTAL\r\n" + std::to_string(i) + std::string(16'000, 'n') +
                                    "\r\n" + std::string(15'999, '0') + "4\r\n";
        ASSERT_TRUE(client.Send(request));
        ASSERT_EQ(client.ReadLine(), "OK\r\n");
    }
    EXPECT_EQ(server.Votes().Snapshot(), (VoteCore::Counts{0, 100, 0}));
    // 1 << 20 is 1,048,576 bytes, the one megabyte set in the file.
    EXPECT_LE(server.Votes().LogBytes(), std::size_t{1} << 20);
    const auto lines = server.Votes().LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], VoteStore::DroppedNotice(100 - (lines.size() - 1)));
}

TEST_F(StartupTest, TakenVotePortShowsOneErrorBoxNamingItAndTheWebServerRuns) {
    WriteConfig("[Voxtal]\nTCPServerPort=" + std::to_string(squatter.LocalPort()) +
                "\nHTTPServerPort=0\n");
    const test::ServerProgram program(dir.Path());
    VoteServer& server = *program.server;
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].message, PortTaken());
    // The flags may hold more than the icon, so only the error-icon bits are compared.
    EXPECT_EQ(dialogs.boxes[0].flagsOrSeconds & MB_ICONERROR, MB_ICONERROR);
    EXPECT_FALSE(server.Listener().Active());
    // A failed vote port does not stop the web server from starting.
    EXPECT_TRUE(server.Web().Active());
}

TEST_F(StartupTest, TakenWebPortLeavesTheVoteListenerServing) {
    WriteConfig(
        "[Voxtal]\nTCPServerPort=0\nHTTPServerPort=" + std::to_string(squatter.LocalPort()) + "\n");
    const test::ServerProgram program(dir.Path());
    VoteServer& server = *program.server;
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].message, PortTaken());
    ASSERT_TRUE(server.Listener().Active());
    EXPECT_FALSE(server.Web().Active());
    test::LoopbackClient client(server.Listener().LocalPort());
    ASSERT_TRUE(client.Send("VOXTAL\r\nPC\r\n4\r\n"));
    EXPECT_EQ(client.ReadLine(), "OK\r\n");
}

TEST_F(StartupTest, UnreadableSettingsFileShowsTheFileErrorAndStartsNoServer) {
    // A link to itself where the file should be: it exists but cannot be opened, even by root.
    const std::string path = dir / "Config.ini";
    // A link to itself fails to open with a loop error whatever the permissions.
    ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0);
    const test::ServerProgram program(dir.Path());
    VoteServer& server = *program.server;
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].message.contains(QString::fromStdString(dir / "Config.ini")))
        << dialogs.boxes[0].message.toStdString();
    EXPECT_FALSE(server.Listener().Active());
    EXPECT_FALSE(server.Web().Active());
    // The settings keep this port when the file cannot be read.
    EXPECT_EQ(server.Config().TCPServerPort, 5123);
}

TEST_F(StartupTest, RefreshNoticeIsHandledOnTheWindowThread) {
    WriteConfig("[Voxtal]\nTCPServerPort=0\nHTTPServerPort=0\n");
    const test::ServerProgram program(dir.Path());
    VoteServer& server = *program.server;
    // The start's own refresh first.
    QCoreApplication::sendPostedEvents(program.form.get(), WM_UPDATE_RESULTS);
    const test::EventCounter notices(program.form.get(), WM_UPDATE_RESULTS);
    test::LoopbackClient client(server.Listener().LocalPort());
    // Two votes in one write; both OK lines arrive together as 8 bytes.
    ASSERT_TRUE(client.Send("VOXTAL\r\nPC\r\n3\r\nVOXTAL\r\nPC\r\n3\r\n"));
    ASSERT_EQ(client.ReadBytes(8), "OK\r\nOK\r\n");
    // The network thread only posted the notice: the counter changes when the window's thread
    // has handled it (at once, or at the end of the refresh interval that the start's refresh
    // began).
    const auto* label = program.form->findChild<QLabel*>(QStringLiteral("Label3"));
    ASSERT_NE(label, nullptr);
    // The posted notice has not been handled yet, so the label still shows 0.
    EXPECT_EQ(label->text(), QStringLiteral("0"));
    QCoreApplication::sendPostedEvents(program.form.get(), WM_UPDATE_RESULTS);
    // Both votes led to a single posted notice.
    EXPECT_EQ(notices.count, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return label->text() == QStringLiteral("2"); },
                                test::ScaledMs(5000)));
}

}  // namespace
}  // namespace voxtal
