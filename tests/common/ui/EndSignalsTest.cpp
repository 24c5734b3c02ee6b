// The orderly end on a signal: only the first end signal counts, and the alarm that bounds an
// event loop which never comes round never cuts a write in progress short.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "EndSignals.h"
#include "Slowdown.h"

namespace voxtal {
namespace {

const int kWaitMs = test::ScaledMs(5000);

// The process's alarm is set (it would end the process unless the event loop cancels it).
bool AlarmArmed() {
    itimerval timer{};
    ::getitimer(ITIMER_REAL, &timer);
    return timer.it_value.tv_sec != 0 || timer.it_value.tv_usec != 0;
}

class EndSignalsTest : public testing::Test {
protected:
    // No test may leave an alarm behind to end the test program later.
    void TearDown() override { ::alarm(0); }
};

TEST_F(EndSignalsTest, FurtherSignalsDuringTheEndsWriteAreIgnoredAndTheWriteCompletes) {
    constexpr std::size_t kBytes = 4u << 20;  // many times what a pipe holds
    int calls = 0;
    bool armedAfterWrite = true;
    std::size_t received = 0;
    const pthread_t windowThread = ::pthread_self();
    EndSignals endSignals([&](int) {
        ++calls;
        // The end writes a large file that drains slowly: the reader takes a first part, then
        // the system sends two more end signals to the writing thread, then the rest is read.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::thread reader([&] {
            char buf[65536];
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n > 0) received += static_cast<std::size_t>(n);
            ::pthread_kill(windowThread, SIGTERM);
            ::pthread_kill(windowThread, SIGHUP);
            while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
                received += static_cast<std::size_t>(n);
            ::close(fds[0]);
        });
        {
            EndSignals::WriteInProgress writing;
            const std::string data(kBytes, 'x');
            std::size_t done = 0;
            while (done < data.size()) {
                const ssize_t n = ::write(fds[1], data.data() + done, data.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
        }
        ::close(fds[1]);
        reader.join();
        armedAfterWrite = AlarmArmed();
    });
    std::raise(SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, kWaitMs));
    EXPECT_EQ(received, kBytes);
    // Nothing is left to end the program before its orderly end is over.
    EXPECT_FALSE(armedAfterWrite);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}

TEST_F(EndSignalsTest, ASignalDuringAWriteGivesTheLoopItsGraceOnlyAfterIt) {
    int calls = 0;
    EndSignals endSignals([&](int) { ++calls; });
    {
        // A lesson being written on the window thread: the loop cannot come round meanwhile.
        EndSignals::WriteInProgress writing;
        std::raise(SIGTERM);
        EXPECT_FALSE(AlarmArmed()) << "the alarm would cut the write short";
        { EndSignals::WriteInProgress nested; }
        EXPECT_FALSE(AlarmArmed()) << "the inner write's end armed the alarm";
    }
    EXPECT_TRUE(AlarmArmed()) << "a loop that hangs after the write would never end";
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, kWaitMs));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(AlarmArmed());
}

// The bound itself: a process whose event loop never comes round after an end signal is
// ended by SIGALRM, also when the signal came during a write.
class HungLoop : public EndSignalsTest, public testing::WithParamInterface<bool> {};

TEST_P(HungLoop, IsEndedByTheAlarm) {
    const bool duringWrite = GetParam();
    // Made before the fork, so the child calls nothing but the handlers' own functions; its
    // event loop never runs.
    EndSignals endSignals([](int) {}, nullptr, std::chrono::seconds(1));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (duringWrite) {
            EndSignals::WriteInProgress writing;
            std::raise(SIGTERM);
        } else {
            std::raise(SIGTERM);
        }
        for (;;) ::pause();
    }
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds(20));
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        QTest::qWait(20);
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the hung process was never ended";
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGALRM);
}

INSTANTIATE_TEST_SUITE_P(Signal, HungLoop, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "DuringAWrite" : "Idle");
                         });

}  // namespace
}  // namespace voxtal
