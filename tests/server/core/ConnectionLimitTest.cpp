// Connections held open by one client, and requests whose client gave up before the server
// could take them: neither may keep other pupils out or count a vote twice.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Config.h"
#include "ConnectionLimits.h"
#include "LoopbackClient.h"
#include "Slowdown.h"
#include "StreamServer.h"
#include "VoteCore.h"
#include "VoteListener.h"
#include "VoteProtocol.h"
#include "VoteSender.h"
#include "WebServer.h"

namespace voxtal {
namespace {

// The undefined-behaviour checker of the address-sanitizer flavour verifies a virtual call's
// object through a pipe it opens on the spot; with every descriptor taken that fails and it
// reports a valid object as broken. The tests that use up the process's descriptors therefore
// run in the other flavours only.
#ifdef __SANITIZE_ADDRESS__
#define SKIP_WHEN_OUT_OF_DESCRIPTORS_IS_UNCHECKABLE() \
    GTEST_SKIP() << "the vtable check needs a free descriptor"
#else
#define SKIP_WHEN_OUT_OF_DESCRIPTORS_IS_UNCHECKABLE() (void)0
#endif

using test::LoopbackClient;
using test::Scaled;
using test::WaitUntil;
using namespace std::chrono_literals;

constexpr const char* kVoteRequest = "VOXTAL\r\nPC-7\r\n5\r\n";
constexpr const char* kWebVote = "GET /m5.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

int Total(const VoteCore& core) {
    const auto c = core.Snapshot();
    return c[0] + c[1] + c[2];
}

// A socket made before the process runs out of descriptors and connected afterwards, as a
// pupil's computer would connect while the server is short of them.
class ReservedClient {
public:
    ReservedClient() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~ReservedClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReservedClient(const ReservedClient&) = delete;
    ReservedClient& operator=(const ReservedClient&) = delete;

    bool Connect(uint16_t port, const char* source) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
               ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    bool Send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // The first line of the answer, or empty when none came before the deadline.
    std::string FirstLine(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string got;
        while (got.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return {};
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got.substr(0, got.find('\n') + 1);
    }

    // True when the server closed the connection (in order or with a reset) before the
    // deadline, with no answer.
    bool ClosedUnanswered(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
        char byte;
        return ::recv(fd_, &byte, 1, 0) <= 0;
    }

private:
    int fd_;
};

// Lowers this test process's descriptor limit and restores it on the way out.
class LoweredDescriptorLimit {
public:
    explicit LoweredDescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~LoweredDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    bool Ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

struct Servers {
    VoteCore core;
    ServerConfig config;
    VoteListener listener{core};
    WebServer web{core, config};

    explicit Servers(int32_t maxPerAddress) {
        SetDefaultConfig(config);
        listener.SetPort(0);
        web.SetPort(0);
        listener.SetMaxConnectionsPerAddress(maxPerAddress);
        web.SetMaxConnectionsPerAddress(maxPerAddress);
        listener.Activate();
        web.Activate();
    }
};

// Three votes on each port from a second machine, each answered within a second.
void SecondMachineVotes(Servers& s, std::vector<std::unique_ptr<ReservedClient>>& sockets) {
    ASSERT_EQ(sockets.size(), 6u);
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        SCOPED_TRACE(i);
        ReservedClient& pupil = *sockets[i];
        const bool web = i % 2 == 1;
        ASSERT_TRUE(pupil.Connect(web ? s.web.LocalPort() : s.listener.LocalPort(), "127.0.0.3"));
        ASSERT_TRUE(pupil.Send(web ? kWebVote : kVoteRequest));
        EXPECT_EQ(pupil.FirstLine(Scaled(1s)), web ? "HTTP/1.1 200 OK\r\n" : "OK\r\n");
    }
    EXPECT_EQ(Total(s.core), 6);
}

std::vector<std::unique_ptr<ReservedClient>> ReserveSockets(std::size_t n) {
    std::vector<std::unique_ptr<ReservedClient>> sockets;
    for (std::size_t i = 0; i < n; ++i) sockets.push_back(std::make_unique<ReservedClient>());
    return sockets;
}

// One device behind a school's shared address holding thousands of connections keeps neither
// other machines nor the other devices behind that address out.
TEST(HoldingConnectionsTest, ThousandsFromOneAddressKeepNoOtherMachineOrDeviceOut) {
    Servers s(0);  // the default cap
    auto pupils = ReserveSockets(6);
    const int perPort = 2500;  // five thousand in all
    std::vector<LoopbackClient> held;
    held.reserve(2 * perPort);
    for (int i = 0; i < perPort; ++i) {
        held.emplace_back(s.listener.LocalPort(), "127.0.0.2");
        held.emplace_back(s.web.LocalPort(), "127.0.0.2");
        ASSERT_TRUE(held[held.size() - 2].IsOpen() && held.back().IsOpen()) << i;
    }
    // Each connection past the cap takes the place of the address's one quiet longest: the
    // first ones are closed, the newest are served.
    const auto cap = static_cast<std::size_t>(net::kDefaultMaxConnectionsPerAddress);
    ASSERT_TRUE(WaitUntil(
        [&] { return s.listener.OpenConnections() == cap && s.web.OpenConnections() == cap; }));
    EXPECT_TRUE(held[0].WaitClosed(Scaled(2s)));
    EXPECT_TRUE(held[1].WaitClosed(Scaled(2s)));

    SecondMachineVotes(s, pupils);
    ASSERT_TRUE(held[held.size() - 2].Send(kVoteRequest));
    EXPECT_EQ(held[held.size() - 2].ReadLine(), "OK\r\n");
    ASSERT_TRUE(held.back().Send(kWebVote));
    EXPECT_EQ(held.back().ReadLine(), "HTTP/1.1 200 OK\r\n");
    // Another device behind the same address connects afresh and votes on both ports.
    LoopbackClient phone(s.web.LocalPort(), "127.0.0.2");
    ASSERT_TRUE(phone.Send(kWebVote));
    EXPECT_EQ(phone.ReadLine(), "HTTP/1.1 200 OK\r\n");
    LoopbackClient pc(s.listener.LocalPort(), "127.0.0.2");
    ASSERT_TRUE(pc.Send(kVoteRequest));
    EXPECT_EQ(pc.ReadLine(), "OK\r\n");
    EXPECT_EQ(Total(s.core), 10);
}

TEST(HoldingConnectionsTest, OutOfDescriptorsTheServersMakeRoomForNewcomers) {
    SKIP_WHEN_OUT_OF_DESCRIPTORS_IS_UNCHECKABLE();
    // No cap to speak of: one address takes every descriptor this process may have, the
    // servers' accepted connections and its own together.
    Servers s(1'000'000);
    auto pupils = ReserveSockets(6);
    LoweredDescriptorLimit limit(512);
    ASSERT_TRUE(limit.Ok());
    std::vector<LoopbackClient> held;
    held.reserve(512);
    // Each connection is taken by its server before the next is made, so that both servers
    // hold their share when the descriptors run out: a server with none of its own to close
    // could only refuse a newcomer, and one left in its queue would come before the pupils'.
    const auto taken = [&s](std::size_t n) {
        return WaitUntil(
            [&] { return s.listener.OpenConnections() + s.web.OpenConnections() >= n; },
            Scaled(500ms));
    };
    for (bool web = false;; web = !web) {
        LoopbackClient c(web ? s.web.LocalPort() : s.listener.LocalPort(), "127.0.0.2");
        if (!c.IsOpen()) break;
        held.push_back(std::move(c));
        if (!taken(held.size())) break;  // out of descriptors: the server made room instead
    }
    ASSERT_GT(held.size(), 100u);

    SecondMachineVotes(s, pupils);
}

// One server at a time: a descriptor the one frees for a moment could go to the other.
class NoDescriptorLeftTest : public testing::TestWithParam<bool> {};

TEST_P(NoDescriptorLeftTest, ANewcomerIsRefusedAtOnceNotKeptWaiting) {
    SKIP_WHEN_OUT_OF_DESCRIPTORS_IS_UNCHECKABLE();
    const bool web = GetParam();
    VoteCore core;
    ServerConfig config;
    SetDefaultConfig(config);
    VoteListener listener(core);
    WebServer webServer(core, config);
    listener.SetPort(0);
    webServer.SetPort(0);
    if (web) {
        webServer.Activate();
    } else {
        listener.Activate();
    }
    const uint16_t port = web ? webServer.LocalPort() : listener.LocalPort();
    const std::string request = web ? kWebVote : kVoteRequest;
    auto pupils = ReserveSockets(2);
    LoweredDescriptorLimit limit(256);
    ASSERT_TRUE(limit.Ok());
    // The process's descriptors are all taken by something other than the server.
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    ASSERT_TRUE(pupils[0]->Connect(port, "127.0.0.3"));
    ASSERT_TRUE(pupils[0]->Send(request));
    EXPECT_TRUE(pupils[0]->ClosedUnanswered(Scaled(1s)));
    EXPECT_EQ(Total(core), 0);
    // Once descriptors are free again, so is voting.
    for (const int fd : taken) ::close(fd);
    ASSERT_TRUE(pupils[1]->Connect(port, "127.0.0.3"));
    ASSERT_TRUE(pupils[1]->Send(request));
    EXPECT_EQ(pupils[1]->FirstLine(Scaled(1s)), web ? "HTTP/1.1 200 OK\r\n" : "OK\r\n");
    EXPECT_EQ(Total(core), 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, NoDescriptorLeftTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Web" : "Votes"; });

// ---- A request whose client gave up while the server could not take it -----------------

// A vote server whose loop starts only when released: connections wait in the queue meanwhile,
// as they do while a server is out of descriptors.
class HeldServer {
public:
    HeldServer()
        : server_(
              [this](std::string peer) {
                  return std::make_unique<VoteConnection>(core_, std::move(peer));
              },
              1) {
        server_.SetPort(0);
        server_.SetThreadStarter([this](std::function<void()> run) {
            return std::thread([this, run = std::move(run)] {
                {
                    std::unique_lock lock(mutex_);
                    released_.wait(lock, [this] { return open_; });
                }
                run();
            });
        });
        server_.Activate();
    }
    ~HeldServer() {
        Release();
        server_.Deactivate();
    }

    void Release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        released_.notify_all();
    }
    uint16_t Port() const { return server_.LocalPort(); }
    VoteCore& Core() { return core_; }

private:
    VoteCore core_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
    net::StreamServer server_;
};

enum class Ending { Reset, HalfClose, StayOpen };

struct QueuedCase {
    const char* name;
    std::string sent;
    Ending ending;
    int counted;
};

void PrintTo(const QueuedCase& c, std::ostream* out) {
    *out << c.name;
}

class QueuedRequestTest : public testing::TestWithParam<QueuedCase> {};

TEST_P(QueuedRequestTest, CountsOnlyWhatWasNotAbandoned) {
    const QueuedCase& c = GetParam();
    HeldServer server;
    LoopbackClient client(server.Port());
    ASSERT_TRUE(client.IsOpen());
    ASSERT_TRUE(client.Send(c.sent));
    if (c.ending == Ending::Reset) client.Reset();
    if (c.ending == Ending::HalfClose) client.ShutdownSending();
    // Queued after it: once this is answered, the connection before it has been handled.
    LoopbackClient later(server.Port());
    ASSERT_TRUE(later.Send(std::string(kVoteRequest) + "QUIT\r\n"));

    server.Release();
    EXPECT_EQ(later.ReadLine(), "OK\r\n");
    EXPECT_EQ(Total(server.Core()), c.counted + 1);
    if (c.ending != Ending::Reset) {
        std::string answers;
        for (int i = 0; i < c.counted; ++i) answers += "OK\r\n";
        EXPECT_EQ(client.ReadBytes(answers.size()), answers);
    }
}

const std::string kRequest = kVoteRequest;
INSTANTIATE_TEST_SUITE_P(
    Listener, QueuedRequestTest,
    testing::Values(QueuedCase{"RequestThenReset", kRequest, Ending::Reset, 0},
                    QueuedCase{"RequestAndQuitThenReset", kRequest + "QUIT\r\n", Ending::Reset, 0},
                    QueuedCase{"TwoRequestsThenReset", kRequest + kRequest, Ending::Reset, 0},
                    QueuedCase{"RequestThenHalfClose", kRequest, Ending::HalfClose, 1},
                    QueuedCase{"TwoRequestsThenHalfClose", kRequest + kRequest, Ending::HalfClose,
                               2},
                    QueuedCase{"RequestStillWaiting", kRequest, Ending::StayOpen, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QueuedRequestTest, APupilToldTheVoteFailedAndVotingAgainIsCountedOnce) {
    HeldServer server;
    SendOptions options;
    options.readTimeoutMs = 300;
    options.processEvents = [] {};
    options.computerName = [] { return QStringLiteral("PC-7"); };
    EXPECT_EQ(SendVote(QStringLiteral("127.0.0.1"), server.Port(), 5, options), srFailed);

    server.Release();
    options.readTimeoutMs = 5000;
    EXPECT_EQ(SendVote(QStringLiteral("127.0.0.1"), server.Port(), 5, options), srAccepted);
    EXPECT_EQ(Total(server.Core()), 1);
}

TEST(DescriptorLimitTest, RaisedToTheHardLimit) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    LoweredDescriptorLimit limit(256);
    ASSERT_TRUE(limit.Ok());
    EXPECT_EQ(net::RaiseDescriptorLimit(), before.rlim_max);
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
}

}  // namespace
}  // namespace voxtal
