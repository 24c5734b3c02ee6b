// One copy of the server per user and vote port: a later start reaches the running copy,
// which comes to the front; a socket left behind by a copy that died is taken over.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTest>
#include <cstring>

#include "InstanceChannel.h"
#include "ResultsWindowFixture.h"
#include "ScratchDir.h"
#include "Slowdown.h"

namespace voxtal {
namespace {

const int kWaitMs = test::ScaledMs(5000);

TEST(InstanceChannelTest, NameIsThisUsersAndThePorts) {
    const QString name = InstanceChannel::NameFor(5123);
    EXPECT_TRUE(name.endsWith(QStringLiteral("VoxtalServer-%1-5123").arg(::getuid())))
        << name.toStdString();
    EXPECT_NE(name, InstanceChannel::NameFor(5124));
}

TEST(InstanceChannelTest, ALaterStartReachesTheRunningCopy) {
    test::ScratchDir dir;
    const QString name = QString::fromStdString(dir / "channel");
    InstanceChannel running(name);
    int shown = 0;
    QObject::connect(&running, &InstanceChannel::ShowRequested, [&shown] { ++shown; });
    EXPECT_FALSE(InstanceChannel(name).AskRunningCopy()) << "nothing listens yet";
    ASSERT_TRUE(running.Listen());

    for (int start = 1; start <= 2; ++start) {
        InstanceChannel later(name);
        EXPECT_TRUE(later.AskRunningCopy());
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown == start; }, kWaitMs)) << shown;
    }
    // Another port's channel is another copy's.
    EXPECT_FALSE(InstanceChannel(name + QStringLiteral("-2")).AskRunningCopy());
}

TEST(InstanceChannelTest, ASocketLeftBehindIsTakenOver) {
    test::ScratchDir dir;
    const std::string path = dir / "channel";
    {
        // A copy that died: its socket file stays, with no one listening.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    const QString name = QString::fromStdString(path);
    InstanceChannel start(name);
    EXPECT_FALSE(start.AskRunningCopy());
    ASSERT_TRUE(start.Listen());
    int shown = 0;
    QObject::connect(&start, &InstanceChannel::ShowRequested, [&shown] { ++shown; });
    EXPECT_TRUE(InstanceChannel(name).AskRunningCopy());
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown == 1; }, kWaitMs)) << shown;
}

class BroughtToFront : public test::ResultsWindowFixture {};

TEST_F(BroughtToFront, AMinimizedWindowComesBackActive) {
    Start("TCPServerPort=0\nHTTPServerPort=0\nHistoryFile=-\n");
    form->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([this] { return form->isMinimized(); }, kWaitMs));
    form->BringToFront();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !form->isMinimized(); }, kWaitMs));
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([this] { return form->isActiveWindow(); }, kWaitMs));
}

}  // namespace
}  // namespace voxtal
