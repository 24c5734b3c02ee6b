// Clients that send without pause: they must not take a listener thread from the others, their
// unsent answers must not pile up in the server, and closing must stay prompt. Also the vote
// connection without a socket, and a failed thread start during activation.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "Listening.h"
#include "LoopbackClient.h"
#include "Slowdown.h"
#include "StreamServer.h"
#include "VoteCore.h"
#include "VoteListener.h"
#include "VoteProtocol.h"

namespace voxtal {
namespace {

using test::kSlowdown;
using test::LoopbackClient;
using test::Scaled;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// --- The connection without its socket -------------------------------------------------------

TEST(VoteConnectionTest, AnswersAndClosingDoNotDependOnHowTheBytesArrive) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string answers;
        bool closing;
        std::size_t logged;
    };
    const Case cases[] = {
        {"one request", "VOXTAL\r\nPC\r\n5\r\n", "OK\r\n", false, 1},
        {"two, LF only", "VOXTAL\nA\n4\nVOXTAL\nB\n3\n", "OK\r\nOK\r\n", false, 2},
        {"unfinished request", "VOXTAL\r\nPC\r\n5", "", false, 0},
        {"answers before QUIT stay, nothing after it counts", "VOXTAL\nA\n5\nQUIT\nVOXTAL\nB\n5\n",
         "OK\r\n", true, 1},
        {"line over the limit", "VOXTAL\n" + std::string(VoteProtocol::kMaxLine + 1, 'x') + "\n",
         "", true, 0},
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {c.bytes.size(), std::size_t{1}, std::size_t{3}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            VoteCore core;
            VoteConnection connection(core, "10.0.0.7");
            std::string answers;
            for (std::size_t at = 0; at < c.bytes.size() && !connection.Closing(); at += piece) {
                connection.Feed(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
                answers += connection.Output();
                connection.Output().clear();
            }
            EXPECT_EQ(answers, c.answers);
            EXPECT_EQ(connection.Closing(), c.closing);
            ASSERT_EQ(core.LogLineCount(), c.logged);
            if (c.logged) {
                EXPECT_NE(core.LogLines()[0].find("(10.0.0.7): "), std::string::npos);
            }
        }
    }
    VoteCore core;
    VoteConnection connection(core, "10.0.0.7");
    connection.Feed("VOXTAL\nPC\n", 10);
    connection.EndOfInput();
    EXPECT_TRUE(connection.Closing());
    connection.Feed("5\n", 2);  // nothing is handled after the end
    EXPECT_EQ(connection.Output(), "");
    EXPECT_EQ(core.LogLineCount(), 0u);
}

// A part of a line counts against the listener's bound of unfinished input while it waits for
// its end, and its memory goes once the line is complete: a client between requests holds
// nothing, whatever it sent before.
TEST(VoteConnectionTest, APartOfALineIsHeldOnlyUntilItsEnd) {
    VoteCore core;
    VoteConnection connection(core, "10.0.0.7");
    const std::string name(VoteProtocol::kMaxLine, 'n');
    connection.Feed("VOXTAL\n", 7);
    EXPECT_EQ(connection.PendingBytes(), 0u);
    connection.Feed(name.data(), name.size());
    EXPECT_GE(connection.PendingBytes(), name.size());
    EXPECT_LE(connection.PendingBytes(), 2 * name.size());
    connection.Feed("\n5\n", 3);
    EXPECT_EQ(connection.Output(), "OK\r\n");
    EXPECT_EQ(connection.PendingBytes(), 0u);
    // The next part of a line takes only what it needs.
    connection.Feed("VOX", 3);
    EXPECT_GT(connection.PendingBytes(), 0u);
    EXPECT_LT(connection.PendingBytes(), 256u);
}

// --- Streaming clients --------------------------------------------------------------------

// A plain blocking connection to 127.0.0.1:port; receiveBuffer > 0 makes its window small.
int Connect(uint16_t port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A client that writes whole vote requests back to back as fast as the server takes them and
// reads its answers on a second thread.
class Streamer {
public:
    Streamer(uint16_t port, std::string name, long long maxRequests)
        : fd_(Connect(port)), request_("VOXTAL\n" + name + "\n5\n") {
        // Big pieces: the client outpaces the server, whose socket buffer then stays full.
        constexpr int kPerChunk = 8192;
        std::string chunk;
        for (int i = 0; i < kPerChunk; ++i) chunk += request_;
        writer_ = std::thread([this, chunk, maxRequests] {
            while (!stop_.load() && sent_.load() + kPerChunk <= maxRequests) {
                if (!SendAll(fd_, chunk)) break;
                sent_.fetch_add(kPerChunk);
            }
            ::shutdown(fd_, SHUT_WR);
        });
        reader_ = std::thread([this] {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                for (ssize_t i = 0; i < n; ++i) {
                    // Every byte must continue "OK\r\n" in order.
                    if (buffer[i] != "OK\r\n"[received_ % 4]) wrong_ = true;
                    ++received_;
                }
            }
        });
    }
    ~Streamer() {
        Finish();
        ::close(fd_);
    }

    void Stop() { stop_.store(true); }
    void Finish() {
        Stop();
        if (writer_.joinable()) writer_.join();
        if (reader_.joinable()) reader_.join();
    }
    long long Sent() const { return sent_.load(); }
    long long Answers() const { return received_ / 4; }
    bool AnswersWellFormed() const { return !wrong_ && received_ % 4 == 0; }

private:
    int fd_;
    std::string request_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> sent_{0};
    long long received_ = 0;  // reader thread only until joined
    bool wrong_ = false;
    std::thread writer_;
    std::thread reader_;
};

// One normal vote as the client program casts it; the time until its "OK".
std::chrono::duration<double, std::milli> NormalVote(uint16_t port) {
    const auto t0 = Clock::now();
    LoopbackClient client(port);
    EXPECT_TRUE(client.Send("VOXTAL\r\nnormal\r\n4\r\n"));
    EXPECT_EQ(client.ReadLine(Scaled(10s)), "OK\r\n");
    const auto took = Clock::now() - t0;
    client.Send("QUIT\r\n");
    return took;
}

class BusyClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener.SetPort(0);
        listener.Activate();
        port = listener.LocalPort();
    }
    void TearDown() override { listener.Deactivate(); }

    VoteCore core;
    VoteListener listener{core, 2};
    uint16_t port = 0;
};

TEST_F(BusyClientTest, StreamersDoNotDelayANormalVoteAndGetOneOkPerCountedVote) {
    // More streamers than threads, so that every thread has at least one in practice.
    constexpr int kStreamers = 4;
    // They stream until the normal votes are done; the cap only bounds the log if they are not.
    constexpr long long kMaxEach = static_cast<long long>(1'000'000 / kSlowdown);
    std::vector<std::unique_ptr<Streamer>> streamers;
    for (int i = 0; i < kStreamers; ++i)
        streamers.push_back(std::make_unique<Streamer>(port, "S" + std::to_string(i), kMaxEach));
    ASSERT_TRUE(test::WaitUntil([&] { return core.LogLineCount() > 1000; }));

    std::vector<double> ms;
    for (int i = 0; i < 60; ++i) ms.push_back(NormalVote(port).count());
    long long sent = 0;
    for (auto& s : streamers) s->Stop();
    for (auto& s : streamers) {
        s->Finish();
        sent += s->Sent();
        EXPECT_TRUE(s->AnswersWellFormed());
        EXPECT_EQ(s->Answers(), s->Sent());
    }
    std::sort(ms.begin(), ms.end());
    // Starved, a vote waited for seconds; the bound (every vote within a second) is far from
    // that and generous for a loaded test machine.
    EXPECT_LT(ms.back(), Scaled(1s).count()) << "median " << ms[ms.size() / 2] << " ms";
    const VoteCore::Counts counts = core.Snapshot();
    EXPECT_EQ(counts[1], 60);
    EXPECT_EQ(counts[2], sent);
    EXPECT_EQ(core.LogLineCount(), static_cast<std::size_t>(sent + 60));
}

TEST_F(BusyClientTest, AStreamerThatReadsNoAnswersIsHeldBackAndHoldsLittle) {
    // A small receive window: the answers wait in the server, which must then stop reading.
    const int fd = Connect(port, 4096);
    ASSERT_GE(fd, 0);
    std::string chunk;
    for (int i = 0; i < 1024; ++i) chunk += "VOXTAL\nX\n5\n";
    long long sent = 0;
    bool held = false;
    const auto deadline = Clock::now() + Scaled(30s);
    while (!held && Clock::now() < deadline && sent < (1LL << 30)) {
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        // Held back: nothing more is taken for a whole second.
        pollfd p{fd, POLLOUT, 0};
        held = ::poll(&p, 1, 1000) == 0;
    }
    EXPECT_TRUE(held) << sent << " bytes taken without pause";
    // What the server took is bounded by the socket buffers, not by how long it streams.
    EXPECT_LT(sent, 64LL << 20);
    // Others are still served, and closing is prompt.
    EXPECT_LT(NormalVote(port).count(), Scaled(2s).count());
    const auto t0 = Clock::now();
    listener.Deactivate();
    EXPECT_LT(Clock::now() - t0, Scaled(1s));
    ::close(fd);
}

TEST_F(BusyClientTest, DeactivationEndsWithinASecondWhileStreamersRun) {
    std::vector<std::unique_ptr<Streamer>> streamers;
    for (int i = 0; i < 4; ++i)
        streamers.push_back(std::make_unique<Streamer>(port, "S" + std::to_string(i), 1LL << 40));
    ASSERT_TRUE(test::WaitUntil([&] { return core.LogLineCount() > 20000; }));
    const auto t0 = Clock::now();
    listener.Deactivate();
    EXPECT_LT(Clock::now() - t0, Scaled(1s));
    EXPECT_FALSE(listener.Active());
    for (auto& s : streamers) s->Finish();  // the closed connections end them
    EXPECT_EQ(listener.OpenConnections(), 0u);
}

// --- Thread start failure --------------------------------------------------------------------

net::ThreadStarter PlainStart() {
    return [](std::function<void()> run) { return std::thread(std::move(run)); };
}

// A thread starter whose start number `failing` fails, as on a system out of threads.
net::ThreadStarter FailingStart(int failing) {
    auto starts = std::make_shared<int>(0);
    return [starts, failing](std::function<void()> run) {
        if (++*starts == failing)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(run));
    };
}

// A connection that closes once it has heard from its peer.
class ClosingConnection final : public net::StreamConnection {
public:
    void Feed(const char*, std::size_t) override {}
    void EndOfInput() override {}
    bool Closing() const override { return true; }
    std::string& Output() override { return output_; }

private:
    std::string output_;
};

TEST(StreamServerStartTest, AFailedThreadStartLeavesNothingBehind) {
    std::atomic<int> sessions{0};
    net::StreamServer server(
        [&](std::string) {
            sessions.fetch_add(1);
            return std::make_unique<ClosingConnection>();
        },
        3);
    server.SetThreadStarter(FailingStart(2));
    server.SetPort(0);
    // The failure carries the thread's error, not only its text.
    try {
        server.Activate();
        ADD_FAILURE() << "activation succeeded although a thread did not start";
    } catch (const net::BindError& e) {
        EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again) << e.what();
    }
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.LocalPort(), 0);
    server.Deactivate();  // nothing left to join or trip over

    // The next activation starts afresh and serves.
    server.SetThreadStarter(PlainStart());
    server.Activate();
    ASSERT_TRUE(server.Active());
    LoopbackClient client(server.LocalPort());
    ASSERT_TRUE(client.Send("x"));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(sessions.load(), 1);
    server.Deactivate();
}

TEST(StreamServerStartTest, AFailedThreadStartOfTheVoteServerLeavesNothingBehind) {
    VoteCore core;
    net::StreamServer server(
        [&core](std::string peer) { return std::make_unique<VoteConnection>(core, peer); }, 3);
    server.SetThreadStarter(FailingStart(3));
    server.SetPort(0);
    EXPECT_THROW(server.Activate(), net::BindError);
    EXPECT_FALSE(server.Active());
    server.Deactivate();

    server.SetThreadStarter(PlainStart());
    server.Activate();
    ASSERT_TRUE(server.Active());
    LoopbackClient client(server.LocalPort());
    ASSERT_TRUE(client.Send("VOXTAL\r\nPC\r\n5\r\n"));
    EXPECT_EQ(client.ReadLine(), "OK\r\n");
    server.Deactivate();
    EXPECT_EQ(core.LogLineCount(), 1u);
}

TEST(StreamServerStartTest, ZeroThreadsMeansOnePerCore) {
    EXPECT_EQ(net::EventLoopThreads(0), std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(net::EventLoopThreads(3), 3u);
    VoteCore core;
    net::StreamServer votes(
        [&core](std::string peer) { return std::make_unique<VoteConnection>(core, peer); }, 0);
    EXPECT_EQ(votes.ThreadCount(), net::EventLoopThreads(0));
}

}  // namespace
}  // namespace voxtal
