// The vote sender against scripted servers on the loopback address.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "FakeServer.h"
#include "Slowdown.h"
#include "VoteSender.h"

namespace voxtal {
namespace {

using namespace std::chrono_literals;
using test::ClosedPort;
using test::FakeBehaviour;
using test::FakeServer;
using test::Latch;
using test::Scaled;
using Clock = std::chrono::steady_clock;

const std::string kRequest = "VOXTAL\r\nPC-07\r\n4\r\n";
const std::string kQuit = "QUIT\r\n";

// Options with a fixed computer name and a count of the event handling steps.
struct CountingOptions {
    int steps = 0;
    SendOptions options;
    explicit CountingOptions(int32_t readTimeoutMs = 30000) {
        options.readTimeoutMs = readTimeoutMs;
        options.computerName = [] { return QStringLiteral("PC-07"); };
        options.processEvents = [this] { ++steps; };
    }
};

TEST(ToAscii7Test, EveryCodeUnitAbove7FBecomesQuestionMark) {
    const struct {
        QString text;
        std::string bytes;
    } cases[] = {
        {QString(), ""},
        {QStringLiteral("CLASS-PC-07"), "CLASS-PC-07"},
        {QString(QChar(0x7F)), "\x7F"},
        {QString(QChar(0x80)), "?"},
        {QStringLiteral("Класс-7"),
         "?????"
         "-7"},
        {QStringLiteral("é ü"), "? ?"},
        {QStringLiteral("a\U0001F600b"), "a??b"},  // a surrogate pair gives two
    };
    for (const auto& c : cases) EXPECT_EQ(ToAscii7(c.text), c.bytes) << c.text.toStdString();
}

struct ReplyCase {
    const char* name;
    std::string reply;
    bool closeAfterReply;
    TSendResult expected;
    bool quitSent;
};

class SendVoteReplyTest : public testing::TestWithParam<ReplyCase> {};

// The exact bytes on the wire, the outcome, and "QUIT" after any complete reply line only.
TEST_P(SendVoteReplyTest, OutcomeAndBytesOnTheWire) {
    const ReplyCase& c = GetParam();
    FakeServer server({c.reply, c.closeAfterReply, {}});
    CountingOptions o;
    const auto start = Clock::now();
    EXPECT_EQ(SendVote(QStringLiteral("127.0.0.1"), server.Port(), 4, o.options), c.expected);
    // Decided by what arrived, not by running into the reply limit.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(o.options.readTimeoutMs));

    const auto connections = server.WaitForConnections(1);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0], kRequest + (c.quitSent ? kQuit : ""));
    EXPECT_EQ(server.Accepted(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SendVoteReplyTest,
    testing::Values(
        ReplyCase{"OkCrLf", "OK\r\n", false, srAccepted, true},
        ReplyCase{"OkLf", "OK\n", false, srAccepted, true},
        ReplyCase{"OkThenClose", "OK\r\n", true, srAccepted, false},
        ReplyCase{"OkThenMore", "OK\r\nOK\r\nextra", false, srAccepted, true},
        ReplyCase{"LowerCase", "ok\r\n", false, srOtherReply, true},
        ReplyCase{"TrailingBlank", "OK \r\n", false, srOtherReply, true},
        ReplyCase{"EmptyLine", "\r\n", false, srOtherReply, true},
        ReplyCase{"TwoCarriageReturns", "OK\r\r\n", false, srOtherReply, true},
        ReplyCase{"HighBytes", "OK\xC2\xA0\r\n", false, srOtherReply, true},
        ReplyCase{"LongestLine", std::string(16384, 'A') + "\n", false, srOtherReply, true},
        ReplyCase{"CloseWithoutReply", "", true, srFailed, false},
        ReplyCase{"OkWithoutLineEnd", "OK", true, srFailed, false},
        ReplyCase{"LineTooLong", std::string(16385, 'A') + "\n", false, srFailed, false},
        ReplyCase{"EndlessLine", std::string(20000, 'A'), false, srFailed, false}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(SendVoteTest, EmptyHostOrPortZeroFailsWithoutWaiting) {
    FakeServer server({"OK\r\n", false, {}});
    const struct {
        QString host;
        uint16_t port;
    } cases[] = {{QString(), server.Port()}, {QStringLiteral("127.0.0.1"), 0}};
    for (const auto& c : cases) {
        CountingOptions o;
        EXPECT_EQ(SendVote(c.host, c.port, 5, o.options), srFailed);
        EXPECT_EQ(o.steps, 0);
    }
}

TEST(SendVoteTest, NothingListeningFailsAtOnce) {
    CountingOptions o;
    const auto start = Clock::now();
    EXPECT_EQ(SendVote(QStringLiteral("127.0.0.1"), ClosedPort(), 5, o.options), srFailed);
    EXPECT_LT(Clock::now() - start, Scaled(2s));
}

TEST(SendVoteTest, ServerThatNeverAnswersFailsAfterTheReadLimit) {
    FakeServer server({"", false, {}});
    CountingOptions o(300);
    const auto start = Clock::now();
    EXPECT_EQ(SendVote(QStringLiteral("127.0.0.1"), server.Port(), 4, o.options), srFailed);
    EXPECT_GE(Clock::now() - start, 300ms);
    // The connection was closed by the client: the server saw its end, without "QUIT".
    const auto connections = server.WaitForConnections(1);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0], kRequest);
    EXPECT_GE(o.steps, 2);  // events were handled while waiting
}

TEST(SendVoteTest, ComputerNameTravelsAsSevenBitAscii) {
    const struct {
        QString name;
        std::string line;
    } cases[] = {{QStringLiteral("Класс-ПК-7"),
                  "?????"
                  "-??"
                  "-7"},
                 {QString(), ""}};
    for (const auto& c : cases) {
        FakeServer server({"OK\r\n", false, {}});
        SendOptions options;
        options.computerName = [&] { return c.name; };
        options.processEvents = [] {};
        EXPECT_EQ(SendVote(QStringLiteral("127.0.0.1"), server.Port(), 3, options), srAccepted);
        const auto connections = server.WaitForConnections(1);
        ASSERT_EQ(connections.size(), 1u);
        EXPECT_EQ(connections[0], "VOXTAL\r\n" + c.line + "\r\n3\r\nQUIT\r\n");
    }
}

TEST(SendVoteTest, HostNameIsResolvedToIPv4) {
    FakeServer server({"OK\r\n", false, {}});
    CountingOptions o;
    EXPECT_EQ(SendVote(QStringLiteral("localhost"), server.Port(), 4, o.options), srAccepted);
}

in_addr Loopback() {
    in_addr address{};
    address.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A resolver the test holds up: it blocks until released (or until its own deadline, so a
// send that waits for it on the window thread fails instead of hanging) and records the
// thread it ran on. Shared with the lookup's thread, which may outlive the send.
struct HeldResolver {
    Latch release;
    Latch returned;
    std::atomic<bool> ranOnCaller{false};
    std::atomic<int> calls{0};
    std::thread::id caller = std::this_thread::get_id();

    static std::function<std::optional<in_addr>(const std::string&)> Make(
        const std::shared_ptr<HeldResolver>& held, std::optional<in_addr> answer) {
        return [held, answer](const std::string& name) -> std::optional<in_addr> {
            ++held->calls;
            held->ranOnCaller = std::this_thread::get_id() == held->caller;
            const bool released = held->release.Wait(Scaled(3s));
            held->returned.Open();
            if (!released || name != "teacher-pc") return std::nullopt;
            return answer;
        };
    }
};

// The server's name is looked up while the window's events flow: the resolver answers only
// after a timer on the sending thread has fired three times.
TEST(SendVoteLookupTest, WindowEventsAreHandledWhileTheNameIsLookedUp) {
    FakeServer server({"OK\r\n", false, {}});
    auto held = std::make_shared<HeldResolver>();
    int ticks = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 3) held->release.Open();
    });
    timer.start();
    SendOptions options;  // the application's own event processing
    options.computerName = [] { return QStringLiteral("PC-07"); };
    options.resolve = HeldResolver::Make(held, Loopback());
    EXPECT_EQ(SendVote(QStringLiteral("teacher-pc"), server.Port(), 4, options), srAccepted);
    EXPECT_GE(ticks, 3);
    EXPECT_FALSE(held->ranOnCaller);
    const auto connections = server.WaitForConnections(1);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0], kRequest + kQuit);
}

struct LookupCase {
    const char* name;
    QString host;
    std::optional<in_addr> answer;
    bool throws;
    int calls;
    TSendResult expected;
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

class SendVoteLookupOutcome : public testing::TestWithParam<LookupCase> {};

// What the lookup gives decides whether a connection is made; an address is never looked up.
TEST_P(SendVoteLookupOutcome, ConnectsOnlyToWhatTheLookupFound) {
    const LookupCase& c = GetParam();
    FakeServer server({"OK\r\n", false, {}});
    auto held = std::make_shared<HeldResolver>();
    held->release.Open();
    CountingOptions o;
    auto resolve = HeldResolver::Make(held, c.answer);
    o.options.resolve = [resolve, c](const std::string& name) {
        if (c.throws) throw std::runtime_error("resolver failed");
        return resolve(name);
    };
    EXPECT_EQ(SendVote(c.host, server.Port(), 4, o.options), c.expected);
    EXPECT_EQ(held->calls, c.calls);
    EXPECT_EQ(server.Accepted(), c.expected == srAccepted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, SendVoteLookupOutcome,
    testing::Values(
        LookupCase{"Found", QStringLiteral("teacher-pc"), Loopback(), false, 1, srAccepted},
        LookupCase{"NotFound", QStringLiteral("teacher-pc"), std::nullopt, false, 1, srFailed},
        LookupCase{"ResolverThrows", QStringLiteral("teacher-pc"), Loopback(), true, 0, srFailed},
        LookupCase{"AddressLiteral", QStringLiteral("127.0.0.1"), std::nullopt, false, 0,
                   srAccepted}),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

// A lookup that does not answer ends the send as a failure after the connection limit, or at
// once when the window closes; the send does not wait for the resolver's thread.
TEST(SendVoteLookupTest, LookupThatNeverAnswersDoesNotHoldTheSend) {
    const struct {
        const char* name;
        int32_t connectTimeoutMs;
        bool closeWindow;
    } cases[] = {{"connection limit", 600, false}, {"window closed", kConnectTimeoutMs, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server({"OK\r\n", false, {}});
        auto held = std::make_shared<HeldResolver>();
        CountingOptions o;
        o.options.connectTimeoutMs = c.connectTimeoutMs;
        o.options.resolve = HeldResolver::Make(held, Loopback());
        if (c.closeWindow) o.options.abandoned = [&] { return o.steps >= 3; };
        const auto start = Clock::now();
        EXPECT_EQ(SendVote(QStringLiteral("teacher-pc"), server.Port(), 4, o.options), srFailed);
        const auto took = Clock::now() - start;
        if (c.closeWindow) {
            EXPECT_EQ(o.steps, 3);
        } else {
            EXPECT_GE(took, std::chrono::milliseconds(c.connectTimeoutMs));
            EXPECT_GE(o.steps, c.connectTimeoutMs / kConnectStepMs - 1);
        }
        EXPECT_FALSE(held->returned.Wait(0ms)) << "the send waited for the resolver";
        // A late answer reaches nobody and connects nowhere.
        held->release.Open();
        ASSERT_TRUE(held->returned.Wait());
        EXPECT_EQ(server.Accepted(), 0u);
    }
}

TEST(SendVoteTest, TwoSendsUseTwoConnections) {
    FakeServer server({"OK\r\n", false, {}});
    CountingOptions o;
    EXPECT_EQ(SendVote(QStringLiteral("127.0.0.1"), server.Port(), 5, o.options), srAccepted);
    EXPECT_EQ(SendVote(QStringLiteral("127.0.0.1"), server.Port(), 3, o.options), srAccepted);
    const auto connections = server.WaitForConnections(2);
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0], "VOXTAL\r\nPC-07\r\n5\r\nQUIT\r\n");
    EXPECT_EQ(connections[1], "VOXTAL\r\nPC-07\r\n3\r\nQUIT\r\n");
    EXPECT_EQ(server.Accepted(), 2u);
}

// The server answers only after a timer on the sending thread has fired three times, which
// can happen only if the send keeps the application's events flowing.
TEST(SendVoteTest, ApplicationEventsAreHandledWhileWaitingForTheReply) {
    Latch ticked;
    FakeServer server({"OK\r\n", false, [&] { return ticked.Wait(); }});
    int ticks = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 3) ticked.Open();
    });
    timer.start();
    SendOptions options;  // the application's own event processing
    options.computerName = [] { return QStringLiteral("PC-07"); };
    options.readTimeoutMs = 30000;
    EXPECT_EQ(SendVote(QStringLiteral("127.0.0.1"), server.Port(), 4, options), srAccepted);
    EXPECT_GE(ticks, 3);
}

// A modal box opened from the window while the reply is awaited (the About box, the close
// question) and kept open for longer than the reply limit: the send goes on after it closes,
// and a reply that came in while it was open, or comes right after, still counts.
TEST(SendVoteTest, ModalBoxDuringTheWaitDoesNotUseUpTheReplyLimit) {
    constexpr int kReplyLimitMs = 600;
    constexpr int kBoxOpenMs = 1000;
    const struct {
        const char* name;
        bool replyWhileOpen;
    } cases[] = {{"reply while the box is open", true}, {"reply after the box closed", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Latch opened;
        Latch closed;
        QObject sendingThread;
        FakeServer server({"OK\r\n", false, [&] {
                               // The request is in: the box opens in the send's handling of
                               // events while it waits for the reply.
                               QMetaObject::invokeMethod(
                                   &sendingThread,
                                   [&] {
                                       QDialog box;
                                       QTimer::singleShot(0, &box, [&] { opened.Open(); });
                                       QTimer::singleShot(kBoxOpenMs, &box, &QDialog::accept);
                                       box.exec();
                                       closed.Open();
                                   },
                                   Qt::QueuedConnection);
                               return (c.replyWhileOpen ? opened : closed).Wait();
                           }});
        SendOptions options;  // the application's own event processing
        options.computerName = [] { return QStringLiteral("PC-07"); };
        options.readTimeoutMs = kReplyLimitMs;
        const auto start = Clock::now();
        EXPECT_EQ(SendVote(QStringLiteral("127.0.0.1"), server.Port(), 4, options), srAccepted);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kBoxOpenMs));
        const auto connections = server.WaitForConnections(1);
        ASSERT_EQ(connections.size(), 1u);
        EXPECT_EQ(connections[0], kRequest + kQuit);
    }
}

// A server that keeps sending after its reply cannot hold the send in its closing step.
TEST(SendVoteTest, ClosingDoesNotWaitForAServerThatKeepsSending) {
    FakeBehaviour behaviour{"OK\r\n", false, {}};
    behaviour.streamAfterReply = true;
    FakeServer server(behaviour);
    CountingOptions o;
    const auto start = Clock::now();
    EXPECT_EQ(SendVote(QStringLiteral("127.0.0.1"), server.Port(), 4, o.options), srAccepted);
    EXPECT_LT(Clock::now() - start, Scaled(5s));
    EXPECT_EQ(server.WaitForConnections(1).size(), 1u);
}

TEST(SendVoteTest, AbandonedSendEndsAtOnceAndClosesTheConnection) {
    FakeServer server({"", false, {}});
    CountingOptions o(60000);
    o.options.abandoned = [&] { return o.steps >= 1; };
    const auto start = Clock::now();
    EXPECT_EQ(SendVote(QStringLiteral("127.0.0.1"), server.Port(), 4, o.options), srFailed);
    EXPECT_LT(Clock::now() - start, Scaled(10s));
    const auto connections = server.WaitForConnections(1);
    ASSERT_EQ(connections.size(), 1u);
}

// A listener whose accept queue is full drops further connection attempts unanswered, like
// a machine that does not answer at all.
TEST(SendVoteTest, ConnectionAttemptIsLimitedAndKeepsEventsFlowing) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    // Fill the queue: attempts that complete take its places; stop at the first that hangs.
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        fillers.push_back(fd);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), size);
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 300) == 0) break;
    }
    CountingOptions o;
    o.options.connectTimeoutMs = 600;
    const auto start = Clock::now();
    EXPECT_EQ(SendVote(QStringLiteral("127.0.0.1"), ntohs(address.sin_port), 4, o.options),
              srFailed);
    EXPECT_GE(Clock::now() - start, 600ms);
    EXPECT_GE(o.steps, 600 / kConnectStepMs);
    for (const int fd : fillers) ::close(fd);
    ::close(listener);
}

}  // namespace
}  // namespace voxtal
