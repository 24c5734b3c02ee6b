// The real server killed with SIGKILL at random moments under a flood of votes, again and
// again: each start restores the lesson the journal held, no vote that had reached the disk (or
// was counted longer than JournalSyncMs ago) is lost, none is made up, and the log is the votes'
// own in the order they were counted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ScratchDir.h"
#include "Slowdown.h"
#include "VoteCore.h"

extern char** environ;

namespace voxtal {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A port free on every address now, below the range of outgoing connections, so that the
// connections of the flood cannot take it between this check and the server's bind.
uint16_t FreePort(std::mt19937& random) {
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    std::uniform_int_distribution<int> pick(10000, std::max(low, 10001) - 1);
    for (;;) {
        const auto port = static_cast<uint16_t>(pick(random));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free) return port;
    }
}

// A connection to the server on loopback; -1 when refused.
int Connect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    return -1;
}

// Vote n's sender and grade: every vote is told from the others by its sender's name.
std::string Sender(int n) {
    return "P" + std::to_string(n);
}
int GradeOf(int n) {
    return 5 - n % 3;
}

// One vote on a connection of its own, as the client sends it; false when the server is gone.
bool Vote(uint16_t port, int n) {
    const int fd = Connect(port);
    if (fd < 0) return false;
    const std::string request =
        "VOXTAL\r\n" + Sender(n) + "\r\n" + std::to_string(GradeOf(n)) + "\r\n";
    std::string answer;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        char buffer[16];
        for (ssize_t got; answer.find('\n') == std::string::npos &&
                          (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer == "OK\r\n";
}

// The real server program in a folder of its own, its settings beside it.
class ServerChild {
public:
    ServerChild(const test::ScratchDir& dir, const std::string& settings) : dir_(dir) {
        std::filesystem::create_directories(dir / "bin");
        std::filesystem::create_directories(dir / "run");
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
        const std::string program = dir / "bin/VoxtalServer";
        // The settings are read beside the program itself, so it is copied, not linked.
        std::filesystem::copy_file(VOXTAL_SERVER_PROGRAM, program,
                                   std::filesystem::copy_options::overwrite_existing);
        dir.WriteFile("bin/Config.ini", "[Voxtal]\n" + settings);
    }
    ~ServerChild() { Kill(); }

    void Start() {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("XDG_DATA_HOME=", 0) && v.rfind("XDG_RUNTIME_DIR=", 0) &&
                v.rfind("QT_QPA_PLATFORM=", 0) && v.rfind("TMPDIR=", 0))
                env.push_back(v);
        }
        env.push_back("XDG_DATA_HOME=" + (dir_ / "data"));
        env.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run"));
        env.push_back("TMPDIR=" + dir_.Path());
        env.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        for (std::string& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        const std::string program = dir_ / "bin/VoxtalServer";
        const std::string errors = dir_ / "stderr";
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        ASSERT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // Waits until the server takes connections on port; false when it ended or the deadline
    // passed.
    bool WaitListening(uint16_t port) {
        const auto deadline = Clock::now() + test::Scaled(milliseconds(20000));
        while (Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            const int fd = Connect(port);
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        return false;
    }

    // SIGKILL, and the process reaped; true when it was still running until then.
    bool Kill() {
        if (pid_ <= 0) return false;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    const test::ScratchDir& dir_;
    pid_t pid_ = -1;
};

// Votes one after another from a thread of its own, numbered from first on, until the server
// is gone; remembers when each was answered.
class Flood {
public:
    Flood(uint16_t port, int first) : first_(first), thread_([this, port] { Run(port); }) {}
    // Ends a flood whose server still runs (a failed test) after its vote in flight.
    ~Flood() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    int Answered() const { return answered_.load(); }
    // Votes answered no later than at.
    int AnsweredBy(Clock::time_point at) {
        std::lock_guard lock(m_);
        return static_cast<int>(std::upper_bound(times_.begin(), times_.end(), at) -
                                times_.begin());
    }
    void Join() { thread_.join(); }

private:
    void Run(uint16_t port) {
        for (int n = first_; !stop_ && Vote(port, n); ++n) {
            std::lock_guard lock(m_);
            times_.push_back(Clock::now());
            ++answered_;
        }
    }

    const int first_;
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::mutex m_;
    std::vector<Clock::time_point> times_;
    std::thread thread_;
};

struct Restored {
    int total = 0;
    VoteCore::Counts counts{};
    std::vector<std::string> lines;
};

Restored Restore(const std::string& journal) {
    VoteCore core;
    core.RestoreJournal(ReadFile(journal));
    Restored r;
    r.counts = core.Snapshot();
    r.total = r.counts[0] + r.counts[1] + r.counts[2];
    r.lines = core.LogLines();
    return r;
}

struct KillCase {
    const char* name;
    int syncMs;
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

class JournalKillTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(JournalKillTest, EveryStartRestoresWhatTheLastKillLeft) {
    constexpr int kKills = 20;
    const int syncMs = GetParam().syncMs;
    std::mt19937 random(std::random_device{}());
    test::ScratchDir dir;
    const uint16_t port = FreePort(random);
    uint16_t webPort;
    while ((webPort = FreePort(random)) == port) {
    }
    ServerChild server(dir, "TCPServerPort=" + std::to_string(port) + "\nHTTPServerPort=" +
                                std::to_string(webPort) + "\nHistoryFile=" + (dir / "h.csv") +
                                "\nJournalSyncMs=" + std::to_string(syncMs) + "\n");
    const std::string journal =
        dir / ("data/VoxtalServer/journal-" + std::to_string(port) + ".bin");
    // A vote counted this long before the kill is on the disk: the period, and room for a
    // machine busy with other work.
    const auto synced = milliseconds(syncMs) + test::Scaled(milliseconds(2000));
    // The kill comes at a random moment of the flood, often past a sync, sometimes before.
    std::uniform_int_distribution<int> killAfterMs(0, syncMs + 700);

    int kept = 0;  // votes the journal holds, numbered from 0
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill + 1) + " after " + std::to_string(kept) +
                     " votes");
        ASSERT_NO_FATAL_FAILURE(server.Start());
        ASSERT_TRUE(server.WaitListening(port)) << ReadFile(dir / "stderr");
        int onDisk = 0;
        int countedLongAgo = 0;
        int sent = 0;
        {
            Flood flood(port, kept);
            const auto killAt = Clock::now() + milliseconds(killAfterMs(random));
            const auto deadline = Clock::now() + test::Scaled(milliseconds(60000));
            while ((flood.Answered() == 0 || Clock::now() < killAt) && Clock::now() < deadline)
                std::this_thread::sleep_for(milliseconds(1));
            ASSERT_GT(flood.Answered(), 0) << "the flood stalled";
            // What the disk holds now cannot be lost by the kill that follows.
            onDisk = Restore(journal).total;
            const auto killedAt = Clock::now();
            ASSERT_TRUE(server.Kill());
            flood.Join();
            countedLongAgo = flood.AnsweredBy(killedAt - synced);
            // The vote in flight at the kill may have been counted without its answer.
            sent = flood.Answered() + 1;
        }
        const Restored r = Restore(journal);
        EXPECT_GE(r.total, onDisk);
        EXPECT_GE(r.total, kept + countedLongAgo);
        EXPECT_LE(r.total, kept + sent);
        // The votes from the first on, in order, none twice, each with its grade.
        ASSERT_EQ(r.lines.size(), static_cast<std::size_t>(r.total));
        VoteCore::Counts counts{};
        for (int n = 0; n < r.total; ++n) {
            const std::string& line = r.lines[static_cast<std::size_t>(n)];
            ASSERT_NE(line.find(" - " + Sender(n) + "(127.0.0.1): " + std::to_string(GradeOf(n))),
                      std::string::npos)
                << "line " << n << ": " << line;
            ++counts[static_cast<std::size_t>(GradeOf(n) - 3)];
        }
        EXPECT_EQ(r.counts, counts);
        kept = r.total;
    }
    // The votes of the whole loop, many of them counted across restarts.
    EXPECT_GT(kept, kKills);
}

INSTANTIATE_TEST_SUITE_P(Sync, JournalKillTest,
                         ::testing::Values(KillCase{"EveryBatch", 0},
                                           KillCase{"EverySecond", 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voxtal
