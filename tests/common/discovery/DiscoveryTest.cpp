/*
 * Tests the Qt-driven Avahi poll adapter, the trimming of service names, and a publisher and
 * browser talking through a sandboxed daemon. The watch and timeout tests pass a log struct to
 * their callbacks as the user-data pointer. They wait on the Qt event loop with qWaitFor, then
 * call Settle so anything else already due gets its turn before the counts are checked. The
 * DiscoveryTest fixture starts a private bus in SetUp and skips the test when the sandbox reports
 * a reason. Each test starts the daemon itself, so a browser can be watched before the daemon
 * exists and after it dies.
 */
#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>
#include <optional>
#include <string>

#include "AvahiPoll.h"
#include "AvahiSandbox.h"
#include "Discovery.h"
#include "Slowdown.h"

namespace voxtal::discovery {
namespace {

using test::kSlowdown;

// Upper bound for every wait in this file, scaled by kSlowdown: a factor of 2 gives 30000 ms. The
// waits return as soon as their condition holds.
constexpr int kWaitMs = static_cast<int>(15000 * kSlowdown);
const char* const kType = "_voxtal._tcp";

// Lets the event loop run through what is already due.
void Settle() {
    // Several passes, not one, so work posted while one pass runs is also handled. This is a fixed
    // number of rounds, not a wait for anything.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// A connected AF_UNIX pair. A byte written to fd[1] makes fd[0] readable. A failed socketpair is
// only recorded by EXPECT_EQ and leaves both fds at -1.
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~SocketPair() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
};

// What one watch's callbacks saw.
struct WatchLog {
    int calls = 0;
    // The event passed to the last call. Zero until the first call.
    AvahiWatchEvent lastEvent = static_cast<AvahiWatchEvent>(0);
    // What watch_get_events returned during the last call. The tests expect it to match the event
    // there, and 0 outside a callback.
    AvahiWatchEvent eventsSeenInside = static_cast<AvahiWatchEvent>(0);
    const AvahiPoll* api = nullptr;
    bool freeInside = false;
};

// Reads one byte on IN, so with two bytes written the socket stays readable. A watch that was not
// freed would then be called again.
void OnWatch(AvahiWatch* w, int fd, AvahiWatchEvent event, void* data) {
    auto* log = static_cast<WatchLog*>(data);
    ++log->calls;
    log->lastEvent = event;
    log->eventsSeenInside = log->api->watch_get_events(w);
    if (event & AVAHI_WATCH_IN) {
        char byte;
        (void)::read(fd, &byte, 1);
    }
    if (log->freeInside) log->api->watch_free(w);
}

TEST(AvahiPollTest, WatchFreedInsideItsOwnCallbackIsNeverCalledAgain) {
    QtAvahiPoll poll;
    const AvahiPoll* api = poll.Api();
    SocketPair pair;
    // The callback frees the watch itself, so the handle returned by watch_new is not kept.
    WatchLog log{.api = api, .freeInside = true};
    api->watch_new(api, pair.fd[0], AVAHI_WATCH_IN, &OnWatch, &log);
    ASSERT_EQ(::write(pair.fd[1], "ab", 2), 2);  // stays readable after the first byte
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.calls > 0; }, kWaitMs));
    EXPECT_EQ(log.lastEvent, AVAHI_WATCH_IN);
    EXPECT_EQ(log.eventsSeenInside, AVAHI_WATCH_IN);
    EXPECT_EQ(poll.LiveWatches(), 0);
    Settle();  // the freed watch is destroyed here; the second byte must not reach it
    EXPECT_EQ(log.calls, 1);
}

// Two watches ready in the same round, each freeing the other: the library frees watches of
// one connection from inside another's callback; the one freed must not be called after.
struct CrossLog {
    const AvahiPoll* api = nullptr;
    AvahiWatch* other[2] = {nullptr, nullptr};
    int calls = 0;
};

TEST(AvahiPollTest, WatchFreedByAnotherCallbackInTheSameRoundIsNotCalled) {
    QtAvahiPoll poll;
    const AvahiPoll* api = poll.Api();
    SocketPair a, b;
    CrossLog log{.api = api};
    // A captureless lambda, so it converts to the plain function pointer that watch_new takes.
    const auto onReady = [](AvahiWatch* w, int, AvahiWatchEvent, void* data) {
        auto* log = static_cast<CrossLog*>(data);
        ++log->calls;
        // Whichever watch runs first frees the other, then itself. The second watch was also
        // ready, so a call count above 1 means a freed watch was still called.
        log->api->watch_free(log->other[0] == w ? log->other[1] : log->other[0]);
        log->api->watch_free(w);
    };
    log.other[0] = api->watch_new(api, a.fd[0], AVAHI_WATCH_IN, onReady, &log);
    log.other[1] = api->watch_new(api, b.fd[0], AVAHI_WATCH_IN, onReady, &log);
    ASSERT_EQ(::write(a.fd[1], "x", 1), 1);
    ASSERT_EQ(::write(b.fd[1], "x", 1), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.calls > 0; }, kWaitMs));
    Settle();
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(poll.LiveWatches(), 0);
}

TEST(AvahiPollTest, WatchFollowsTheDirectionsAskedFor) {
    QtAvahiPoll poll;
    const AvahiPoll* api = poll.Api();
    SocketPair pair;
    WatchLog log{.api = api};
    // A fresh socket is writable at once, so OUT fires without anything being written.
    AvahiWatch* w = api->watch_new(api, pair.fd[0], AVAHI_WATCH_OUT, &OnWatch, &log);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.calls > 0; }, kWaitMs));
    EXPECT_EQ(log.lastEvent, AVAHI_WATCH_OUT);
    EXPECT_EQ(api->watch_get_events(w), 0) << "outside a callback";

    // Only reading now: a writable socket no longer calls, a byte to read does.
    api->watch_update(w, AVAHI_WATCH_IN);
    // Lets calls already queued for OUT run before the count is reset. Only calls made after the
    // switch to IN are then counted.
    Settle();
    log.calls = 0;
    Settle();
    EXPECT_EQ(log.calls, 0);
    ASSERT_EQ(::write(pair.fd[1], "x", 1), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.calls > 0; }, kWaitMs));
    EXPECT_EQ(log.lastEvent, AVAHI_WATCH_IN);
    api->watch_free(w);
    EXPECT_EQ(poll.LiveWatches(), 0);
}

struct TimeoutLog {
    int calls = 0;
    const AvahiPoll* api = nullptr;
    bool freeInside = false;
};

void OnTimeout(AvahiTimeout* t, void* data) {
    auto* log = static_cast<TimeoutLog*>(data);
    ++log->calls;
    if (log->freeInside) log->api->timeout_free(t);
}

TEST(AvahiPollTest, TimeoutFiresNoEarlierThanItsTimeAndMayFreeItself) {
    QtAvahiPoll poll;
    const AvahiPoll* api = poll.Api();
    TimeoutLog log{.api = api, .freeInside = true};
    struct timeval when {};
    // The library's times are absolute: this gives now plus 200 ms.
    avahi_elapse_time(&when, 200, 0);
    QElapsedTimer clock;
    clock.start();
    api->timeout_new(api, &when, &OnTimeout, &log);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.calls > 0; }, kWaitMs));
    EXPECT_GE(clock.elapsed(), 195);  // the library's times are absolute; a ms may round away
    EXPECT_EQ(poll.LiveTimeouts(), 0);
    Settle();
    EXPECT_EQ(log.calls, 1);
}

TEST(AvahiPollTest, TimeoutUpdatedOrDisabled) {
    QtAvahiPoll poll;
    const AvahiPoll* api = poll.Api();
    TimeoutLog disabled{.api = api};
    TimeoutLog rearmed{.api = api};
    struct timeval now {};
    // Zero elapsed: due now.
    avahi_elapse_time(&now, 0, 0);
    // Due at once, then disabled before the loop runs: never fires.
    AvahiTimeout* off = api->timeout_new(api, &now, &OnTimeout, &disabled);
    api->timeout_update(off, nullptr);
    // Without a time it waits until given one; a time in the past fires at once.
    AvahiTimeout* later = api->timeout_new(api, nullptr, &OnTimeout, &rearmed);
    Settle();
    EXPECT_EQ(rearmed.calls, 0);
    struct timeval past {};
    avahi_elapse_time(&past, 0, 0);
    // Ten seconds before now, already past when it is set.
    past.tv_sec -= 10;
    api->timeout_update(later, &past);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rearmed.calls > 0; }, kWaitMs));
    Settle();
    EXPECT_EQ(disabled.calls, 0);
    EXPECT_EQ(rearmed.calls, 1) << "a timeout fires once per time given";
    api->timeout_free(off);
    api->timeout_free(later);
    EXPECT_EQ(poll.LiveTimeouts(), 0);
}

struct FitCase {
    std::string name;
    std::string expected;
};

class FitServiceNameTest : public testing::TestWithParam<FitCase> {};

TEST_P(FitServiceNameTest, CutsOnACharacterBoundary) {
    const std::string fitted = FitServiceName(GetParam().name);
    EXPECT_EQ(fitted, GetParam().expected);
    // The cases show a limit of 63 bytes. 63 'a' stays whole, and a 64th byte is cut. Thirty-one
    // two-byte letters make 62 bytes, and "a" plus 31 of them make exactly 63. 61 'a' plus a
    // four-byte character would be 65, so the character is dropped.
    EXPECT_LE(fitted.size(), kMaxServiceNameBytes);
}

// Exactly at the limit.
const std::string k63(63, 'a');
// "Ж" is two bytes: 31 of them take 62 bytes, a 32nd would need 64.
std::string Zh(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "Ж";
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Names, FitServiceNameTest,
    testing::Values(FitCase{"teacher-pc", "teacher-pc"}, FitCase{k63, k63}, FitCase{k63 + "b", k63},
                    FitCase{Zh(40), Zh(31)}, FitCase{"a" + Zh(40), "a" + Zh(31)},
                    // A four-byte character that would straddle the limit goes whole.
                    FitCase{std::string(61, 'a') + "\xF0\x9F\x98\x80", std::string(61, 'a')},
                    FitCase{"bad\xFF", "bad\xEF\xBF\xBD"}));

class DiscoveryTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string reason = test::AvahiSandbox::Unsupported();
        // A non-empty reason from the sandbox skips the test rather than failing it.
        if (!reason.empty()) GTEST_SKIP() << reason;
        // Made only when supported. The optional's destructor stops the sandbox when the fixture
        // ends.
        sandbox_.emplace();
        ASSERT_TRUE(sandbox_->StartBus());
    }

    static ServicePublisher::Service Teacher(std::string name, uint16_t port) {
        // TXT entries are "key=value" strings. The browser reports them split into pairs, in the
        // same order.
        return {std::move(name), kType, port, {"v=1", "http=7123", "host=teacher"}};
    }

    static bool WaitFor(const std::function<bool()>& ready) {
        return QTest::qWaitFor(ready, kWaitMs);
    }

    static std::vector<QString> Names(const ServiceBrowser& browser) {
        std::vector<QString> names;
        // Keeps the browser's listing order, so tests compare exact sequences.
        for (const FoundService& s : browser.Services()) names.push_back(s.name);
        return names;
    }

    std::optional<test::AvahiSandbox> sandbox_;
};

TEST_F(DiscoveryTest, PublishedServiceIsListedOnceResolvedAndGoesWhenWithdrawn) {
    ASSERT_TRUE(sandbox_->StartDaemon());
    auto publisher = std::make_unique<ServicePublisher>(Teacher("Кабинет 12", 5123));
    // PublishedName stays empty until the registration has gone through.
    ASSERT_TRUE(WaitFor([&] { return !publisher->PublishedName().empty(); }));
    EXPECT_EQ(publisher->PublishedName(), "Кабинет 12");

    ServiceBrowser browser(kType);
    browser.Start();
    EXPECT_TRUE(browser.Available());
    // Loopback reports the service over IPv4 and IPv6: it is listed once, by its IPv4 address.
    ASSERT_TRUE(WaitFor([&] { return browser.Services().size() == 1; }));
    // Lets a late second report of the same service arrive before the count is checked again.
    Settle();
    ASSERT_EQ(browser.Services().size(), 1u);
    const FoundService s = browser.Services().front();
    EXPECT_EQ(s.name, QStringLiteral("Кабинет 12"));
    EXPECT_EQ(s.address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(s.port, 5123);
    EXPECT_EQ(s.hostName, QStringLiteral("voxtal-test.local"));
    const std::vector<std::pair<QString, QString>> txt{
        {"v", "1"}, {"http", "7123"}, {"host", "teacher"}};
    EXPECT_EQ(s.txt, txt);

    // Destroying the publisher withdraws the service.
    publisher.reset();
    EXPECT_TRUE(WaitFor([&] { return browser.Services().empty(); }));
}

TEST_F(DiscoveryTest, TwoServersOfOneNameAreBothListedOneWithTheAlternative) {
    ASSERT_TRUE(sandbox_->StartDaemon());
    ServicePublisher first(Teacher("teacher-pc", 5123));
    ASSERT_TRUE(WaitFor([&] { return !first.PublishedName().empty(); }));
    ServicePublisher second(Teacher("teacher-pc", 5124));
    ASSERT_TRUE(WaitFor([&] { return !second.PublishedName().empty(); }));
    EXPECT_EQ(first.PublishedName(), "teacher-pc");
    // The second registration under a taken name gets " #2" appended.
    EXPECT_EQ(second.PublishedName(), "teacher-pc #2");

    ServiceBrowser browser(kType);
    browser.Start();
    ASSERT_TRUE(WaitFor([&] { return browser.Services().size() == 2; }));
    const auto services = browser.Services();
    EXPECT_EQ(services[0].name, QStringLiteral("teacher-pc"));
    EXPECT_EQ(services[0].port, 5123);
    EXPECT_EQ(services[1].name, QStringLiteral("teacher-pc #2"));
    EXPECT_EQ(services[1].port, 5124);
}

TEST_F(DiscoveryTest, WithoutTheDaemonUnavailableThenFindsOnceItStarts) {
    ServiceBrowser browser(kType);
    int changes = 0;
    QObject::connect(&browser, &ServiceBrowser::Changed, [&] { ++changes; });
    QElapsedTimer clock;
    clock.start();
    browser.Start();
    // Start returns within 2000 ms (scaled) even with no daemon running.
    EXPECT_LT(clock.elapsed(), 2000 * kSlowdown) << "the start never waits for the daemon";
    EXPECT_FALSE(browser.Available());

    ASSERT_TRUE(sandbox_->StartDaemon());
    ASSERT_TRUE(WaitFor([&] { return browser.Available(); }));
    // Changed fired at least once while the daemon came up.
    EXPECT_GT(changes, 0);
    ServicePublisher publisher(Teacher("late", 5123));
    EXPECT_TRUE(WaitFor([&] { return Names(browser) == std::vector<QString>{"late"}; }));
}

TEST_F(DiscoveryTest, DaemonThatDiesIsWaitedForAndBothSidesComeBack) {
    ASSERT_TRUE(sandbox_->StartDaemon());
    ServicePublisher publisher(Teacher("teacher-pc", 5123));
    // Retry every 100 ms, so both sides notice the restarted daemon quickly.
    publisher.Session().SetRetryInterval(100);
    ServiceBrowser browser(kType);
    browser.Session().SetRetryInterval(100);
    browser.Start();
    ASSERT_TRUE(WaitFor([&] { return browser.Services().size() == 1; }));

    // With the daemon gone, the browser reports unavailable and drops its list, and the
    // publisher's name goes empty.
    sandbox_->KillDaemon();
    ASSERT_TRUE(WaitFor([&] { return !browser.Available(); }));
    EXPECT_TRUE(browser.Services().empty());
    EXPECT_TRUE(WaitFor([&] { return publisher.PublishedName().empty(); }));

    ASSERT_TRUE(sandbox_->StartDaemon());
    EXPECT_TRUE(WaitFor([&] { return browser.Available(); }));
    EXPECT_TRUE(WaitFor([&] { return Names(browser) == std::vector<QString>{"teacher-pc"}; }));
    // The publisher registers again under its first name.
    EXPECT_EQ(publisher.PublishedName(), "teacher-pc");
}

TEST(DiscoveryNoBusTest, UnavailableAtOnceAndTriesAgainLater) {
    // No StartBus call, so there is no bus to connect to.
    test::AvahiSandbox noBus;
    {
        ServiceBrowser browser(kType);
        browser.Session().SetRetryInterval(50);
        // ClientsMade is a counter shared by the whole process, so the baseline is taken first.
        // Two more clients mean a first attempt and at least one retry after 50 ms.
        const int before = AvahiSession::ClientsMade();
        browser.Start();
        EXPECT_FALSE(browser.Available());
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return AvahiSession::ClientsMade() >= before + 2; }, kWaitMs));
        // The retries keep failing, so the browser stays unavailable.
        EXPECT_FALSE(browser.Available());
    }
}

}  // namespace
}  // namespace voxtal::discovery
