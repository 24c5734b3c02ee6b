// The stream server's deadlines, drain and defences against held connections, with a
// connection whose commands come from the test's client: "in N" sets a deadline N ms ahead,
// "clear" removes it, "ticks K" makes the next K deadlines answer "tick" and go on, "drain N" /
// "drainifmore N" answer "bye" and end with a drain of N ms. Any other line is answered "ok";
// the part of a line still waiting for its LF is the connection's unfinished input.

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LoopbackClient.h"
#include "SocketIo.h"
#include "StreamServer.h"

namespace voxtal {
namespace {

using namespace std::chrono_literals;
using test::LoopbackClient;
using test::WaitUntil;

// The peers whose deadline the server reported, in order.
struct Log {
    std::mutex mutex;
    std::vector<std::string> expired;

    void Add(const std::string& who) {
        std::lock_guard lock(mutex);
        expired.push_back(who);
    }
    std::vector<std::string> Expired() {
        std::lock_guard lock(mutex);
        return expired;
    }
};

class CommandConnection final : public net::StreamConnection {
public:
    CommandConnection(Log& log, std::string name) : log_(log), name_(std::move(name)) {}

    void Feed(const char* data, std::size_t size) override {
        pending_.append(data, size);
        for (std::size_t lf; (lf = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            Command(line);
        }
    }
    void EndOfInput() override { closing_ = true; }
    bool Closing() const override { return closing_; }
    std::string& Output() override { return output_; }
    Clock::time_point Deadline() const override { return deadline_; }
    bool OnDeadline() override {
        log_.Add(name_);
        if (ticks_ == 0) return false;
        --ticks_;
        output_ += "tick\n";
        deadline_ = Clock::now() + 20ms;
        return true;
    }
    Drain DrainAfterOutput() const override { return drain_; }
    std::size_t PendingBytes() const override { return pending_.size(); }

private:
    void Command(const std::string& line) {
        const std::size_t blank = line.find(' ');
        const std::string word = line.substr(0, blank);
        const long number = blank == std::string::npos ? 0 : std::stol(line.substr(blank + 1));
        if (word == "in") {
            deadline_ = Clock::now() + std::chrono::milliseconds(number);
        } else if (word == "clear") {
            deadline_ = kNoDeadline;
        } else if (word == "ticks") {
            ticks_ = static_cast<int>(number);
        } else if (word == "drain" || word == "drainifmore") {
            output_ += "bye\n";
            closing_ = true;
            drain_ = {std::chrono::milliseconds(number), word == "drainifmore"};
            return;
        }
        output_ += "ok\n";
    }

    Log& log_;
    const std::string name_;
    std::string pending_;
    std::string output_;
    bool closing_ = false;
    Clock::time_point deadline_ = kNoDeadline;
    int ticks_ = 0;
    Drain drain_;
};

class StreamServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.SetPort(0);
        server.Activate();
    }

    // A client from its own address, so the log tells the connections apart.
    std::unique_ptr<LoopbackClient> Client(const char* source) {
        const std::size_t before = server.OpenConnections();
        auto client = std::make_unique<LoopbackClient>(server.LocalPort(), source);
        EXPECT_TRUE(WaitUntil([&] { return server.OpenConnections() > before; }));
        return client;
    }
    // Sends a command and waits for its "ok".
    static void Command(LoopbackClient& client, const std::string& line) {
        ASSERT_TRUE(client.Send(line + "\n"));
        ASSERT_EQ(client.ReadLine(), "ok\n") << line;
    }

    Log log;
    net::StreamServer server{
        [this](std::string peer) { return std::make_unique<CommandConnection>(log, peer); }, 1};
};

// The peer's address as a connection is given it: the text inet_ntop writes, at the edges of
// each part and across the range.
TEST(PeerAddressTest, DottedTextAsTheSystemWritesIt) {
    std::vector<uint32_t> addresses = {0,          0xFFFFFFFF, 0x7F000001, 0xC0A80117,
                                       0x0A000009, 0x01020304, 0x09630A64, 0x6400FF09};
    for (uint32_t a = 1; a != 0 && addresses.size() < 5000; a = a * 2654435761u + 12345)
        addresses.push_back(a);
    for (uint32_t a : addresses) {
        in_addr in{htonl(a)};
        char expected[INET_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET, &in, expected, sizeof expected), nullptr);
        EXPECT_EQ(net::FormatIPv4(a), expected) << std::hex << a;
    }
}

TEST_F(StreamServerTest, NearestDeadlineWinsAndClosesItsConnection) {
    auto far = Client("127.0.0.2");
    auto near = Client("127.0.0.3");
    Command(*far, "in 3600000");
    Command(*near, "in 50");
    EXPECT_TRUE(near->WaitClosed());
    EXPECT_EQ(log.Expired(), std::vector<std::string>{"127.0.0.3"});
    EXPECT_EQ(server.OpenConnections(), 1u);
    // The far one is still served.
    Command(*far, "ticks 0");
}

TEST_F(StreamServerTest, ClearedDeadlineNeverExpires) {
    auto cleared = Client("127.0.0.2");
    auto later = Client("127.0.0.3");
    Command(*cleared, "in 30");
    Command(*cleared, "clear");
    Command(*later, "in 200");
    // Deadlines are heard of in their order: when the later one has passed, the cleared
    // one would have too.
    EXPECT_TRUE(later->WaitClosed());
    EXPECT_EQ(log.Expired(), std::vector<std::string>{"127.0.0.3"});
    EXPECT_EQ(server.OpenConnections(), 1u);
    Command(*cleared, "ticks 0");
}

TEST_F(StreamServerTest, ConnectionMayGoOnAfterItsDeadline) {
    auto client = Client("127.0.0.2");
    Command(*client, "ticks 2");
    Command(*client, "in 20");
    const std::optional<std::string> rest = client->ReadToClose();
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(*rest, "tick\ntick\n");
    EXPECT_EQ(log.Expired().size(), 3u);
}

TEST_F(StreamServerTest, DrainShutsSendingAndWaitsForThePeer) {
    auto client = Client("127.0.0.2");
    ASSERT_TRUE(client->Send("drain 3600000\n"));
    // The answer, then the end of the server's sending side.
    const std::optional<std::string> rest = client->ReadToClose();
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(*rest, "bye\n");
    EXPECT_FALSE(client->WasReset());
    // What the client still sends is read and dropped; the connection stays until it closes.
    ASSERT_TRUE(client->Send(std::string(100000, 'x')));
    EXPECT_EQ(server.OpenConnections(), 1u);
    client->Close();
    EXPECT_TRUE(WaitUntil([&] { return server.OpenConnections() == 0; }));
}

TEST_F(StreamServerTest, DrainEndsAtItsDeadlineOrAtOnceWhenNothingMoreCame) {
    // Neither client closes: the server ends both, one when its drain time is up, the other at
    // once since nothing more had arrived (its drain time is far away).
    auto timed = Client("127.0.0.2");
    auto quiet = Client("127.0.0.3");
    ASSERT_TRUE(timed->Send("drain 50\n"));
    ASSERT_TRUE(quiet->Send("drainifmore 3600000\n"));
    for (LoopbackClient* c : {timed.get(), quiet.get()}) {
        const std::optional<std::string> rest = c->ReadToClose();
        ASSERT_TRUE(rest.has_value());
        EXPECT_EQ(*rest, "bye\n");
    }
    EXPECT_TRUE(WaitUntil([&] { return server.OpenConnections() == 0; }));
    EXPECT_TRUE(log.Expired().empty());
}

TEST_F(StreamServerTest, DeactivationClosesWaitingAndDrainingConnections) {
    auto waiting = Client("127.0.0.2");
    auto draining = Client("127.0.0.3");
    Command(*waiting, "in 3600000");
    ASSERT_TRUE(draining->Send("drain 3600000\n"));
    ASSERT_EQ(draining->ReadLine(), "bye\n");
    server.Deactivate();
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.OpenConnections(), 0u);
    EXPECT_TRUE(waiting->WaitClosed());
    EXPECT_TRUE(draining->WaitClosed());
    EXPECT_TRUE(log.Expired().empty());
}

// ---- Connections held open -------------------------------------------------------------

// A server of command connections with its own settings, on a free port.
class HeldConnectionsTest : public ::testing::Test {
protected:
    void Start(unsigned threads, int32_t maxPerAddress, std::size_t pendingLimit) {
        server = std::make_unique<net::StreamServer>(
            [this](std::string peer) { return std::make_unique<CommandConnection>(log, peer); },
            threads);
        server->SetPort(0);
        server->SetMaxConnectionsPerAddress(maxPerAddress);
        server->SetPendingLimit(pendingLimit);
        server->Activate();
    }
    std::unique_ptr<LoopbackClient> Client(const char* source) {
        const std::size_t before = server->OpenConnections();
        auto client = std::make_unique<LoopbackClient>(server->LocalPort(), source);
        EXPECT_TRUE(WaitUntil([&] { return server->OpenConnections() > before; }));
        return client;
    }
    static void Command(LoopbackClient& client, const std::string& line) {
        ASSERT_TRUE(client.Send(line + "\n"));
        ASSERT_EQ(client.ReadLine(), "ok\n") << line;
    }
    // Sends part of a line and waits until the server holds the given sum unfinished.
    void Hold(LoopbackClient& client, std::size_t bytes, std::size_t sum) {
        ASSERT_TRUE(client.Send(std::string(bytes, 'x')));
        ASSERT_TRUE(WaitUntil([&] { return server->PendingBytes() == sum; }))
            << server->PendingBytes() << " held, " << sum << " expected";
    }

    Log log;
    std::unique_ptr<net::StreamServer> server;
};

class ReplacementTest : public HeldConnectionsTest, public testing::WithParamInterface<unsigned> {};

// One device behind a shared address holding connections must not lock the others out: a
// newcomer at the limit takes the place of the address's connection quiet longest, wherever
// that one is served.
TEST_P(ReplacementTest, ANewcomerAtTheAddressLimitReplacesItsQuietestConnection) {
    Start(GetParam(), 3, net::kDefaultPendingLimit);
    auto quiet = Client("127.0.0.2");
    auto talking = Client("127.0.0.2");
    auto answered = Client("127.0.0.2");
    auto elsewhere = Client("127.0.0.3");
    Command(*talking, "clear");
    Command(*answered, "clear");

    // Replacing leaves the count where it was: the newcomer is known by its answers.
    LoopbackClient newcomer(server->LocalPort(), "127.0.0.2");
    EXPECT_TRUE(quiet->WaitClosed());
    for (LoopbackClient* c : {&newcomer, talking.get(), answered.get(), elsewhere.get()})
        Command(*c, "clear");
    Command(*answered, "clear");
    // The next one replaces the quietest of those left: the one that spoke least lately.
    LoopbackClient another(server->LocalPort(), "127.0.0.2");
    EXPECT_TRUE(newcomer.WaitClosed());
    Command(another, "clear");
    EXPECT_TRUE(WaitUntil([&] { return server->OpenConnections() == 4u; }));
}

INSTANTIATE_TEST_SUITE_P(Loops, ReplacementTest, testing::Values(1u, 2u),
                         [](const auto& info) { return std::to_string(info.param) + "Loops"; });

TEST_F(HeldConnectionsTest, UnfinishedInputPastTheBoundClosesTheConnectionHoldingTheMost) {
    Start(1, 100, 10000);
    auto big = Client("127.0.0.2");
    auto middle = Client("127.0.0.2");
    auto idle = Client("127.0.0.2");
    auto small = Client("127.0.0.2");
    Command(*idle, "clear");
    Hold(*big, 6000, 6000);
    Hold(*middle, 3000, 9000);
    // Past the bound: the biggest goes, whoever took the sum past it.
    Hold(*small, 2000, 5000);
    EXPECT_TRUE(big->WaitClosed());
    // A newcomer's input that would be the most goes itself.
    auto greedy = Client("127.0.0.2");
    ASSERT_TRUE(greedy->Send(std::string(9000, 'x')));
    EXPECT_TRUE(greedy->WaitClosed());
    EXPECT_EQ(server->PendingBytes(), 5000u);

    // Those holding less, and the idle one holding nothing, are served as before; a finished
    // line no longer counts.
    Command(*middle, "");
    Command(*idle, "clear");
    EXPECT_EQ(server->PendingBytes(), 2000u);
    server->Deactivate();
    EXPECT_EQ(server->PendingBytes(), 0u);
}

// The server's end of a client's connection, found among this process's descriptors.
int ServerEnd(const LoopbackClient& client) {
    sockaddr_in mine{};
    socklen_t length = sizeof mine;
    if (::getsockname(client.Descriptor(), reinterpret_cast<sockaddr*>(&mine), &length) != 0)
        return -1;
    int found = -1;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* e = dir ? ::readdir(dir) : nullptr) {
        const int fd = std::atoi(e->d_name);
        sockaddr_in peer{};
        length = sizeof peer;
        if (e->d_name[0] == '.' || fd == client.Descriptor() ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
            continue;
        if (peer.sin_port == mine.sin_port && peer.sin_addr.s_addr == mine.sin_addr.s_addr)
            found = fd;
    }
    if (dir) ::closedir(dir);
    return found;
}

// A peer cut off without closing is found out by the system's probes within two minutes; a
// live peer answers them and stays however long it is idle.
TEST_F(HeldConnectionsTest, AcceptedConnectionsProbeTheirPeerWhenIdle) {
    Start(1, 0, net::kDefaultPendingLimit);
    auto client = Client("127.0.0.2");
    const int fd = ServerEnd(*client);
    ASSERT_GE(fd, 0);
    const auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t length = sizeof value;
        EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    const int idle = option(IPPROTO_TCP, TCP_KEEPIDLE);
    const int interval = option(IPPROTO_TCP, TCP_KEEPINTVL);
    const int probes = option(IPPROTO_TCP, TCP_KEEPCNT);
    EXPECT_LE(idle + interval * probes, 120);
    EXPECT_GE(probes, 3);  // a probe or two lost on the way do not end a live connection
    EXPECT_GE(idle, 30);   // the system's probes of a live idle peer stay rare
    Command(*client, "clear");
}

}  // namespace
}  // namespace voxtal
