// The web server at its edges: oversized headers, bare line feeds, long bodies, requests that
// never complete, bytes left unread after the answer, and clients that never pause.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Config.h"
#include "HttpAnswer.h"
#include "Slowdown.h"
#include "VoteCore.h"
#include "WebServerFixture.h"

namespace voxtal {
namespace {

using test::Exchange;
using test::Header;
using test::LoopbackClient;
using test::ParseAnswer;
using test::Scaled;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class WebEdgeTest : public test::WebServerFixture {
protected:
    // The thanks page's answer for a vote; counted in the core.
    void ExpectThanks(const std::string& raw, const char* what) {
        const test::ParsedAnswer a = ParseAnswer(raw);
        EXPECT_TRUE(a.complete) << what << ": " << raw;
        EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK") << what;
        EXPECT_NE(a.body.find("<h1>Спасибо</h1>"), std::string::npos) << what;
    }
};

TEST_F(WebEdgeTest, HeaderBlockOverTheLimitIsAnswered431AndClosed) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"one long field", "GET /m5.htm HTTP/1.1\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n"},
        {"long request line", "GET /m5.htm?" + std::string(9000, 'q') + " HTTP/1.1\r\n\r\n"},
        {"many fields, bare LF", "GET /m5.htm HTTP/1.1\n" +
                                     [] {
                                         std::string f;
                                         for (int i = 0; i < 600; ++i)
                                             f += "X-F" + std::to_string(i) + ": value\n";
                                         return f;
                                     }() +
                                     "\n"},
        {"never ends", "GET /m5.htm HTTP/1.1\r\nX-Pad: " + std::string(20000, 'b')},
    };
    for (const auto& c : cases) {
        LoopbackClient bad(port);
        bad.Send(c.bytes);
        const std::optional<std::string> raw = bad.ReadToClose();
        ASSERT_TRUE(raw.has_value()) << c.name << ": connection left open";
        const test::ParsedAnswer a = ParseAnswer(*raw);
        EXPECT_TRUE(a.complete) << c.name;
        EXPECT_EQ(a.statusLine, "HTTP/1.1 431 Request Header Fields Too Large") << c.name;
        EXPECT_EQ(Header(a, "connection"), "close") << c.name;
        EXPECT_EQ(Header(a, "content-length"), "0") << c.name;
        EXPECT_EQ(a.body, "") << c.name;
    }
    // A header just within the limit is served; nothing above was counted.
    const std::string fits =
        "GET /m5.htm HTTP/1.1\r\nX-Pad: " + std::string(8000, 'c') + "\r\n\r\n";
    ASSERT_LE(fits.size(), net::kHttpHeaderLimit);
    ExpectThanks(Exchange(port, fits), "within the limit");
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 0, 1}));
}

TEST_F(WebEdgeTest, RequestAndHeaderLinesMayEndInABareLineFeed) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"all bare LF", "GET /m5.htm HTTP/1.1\nHost: x\n\n"},
        {"mixed", "GET /m5.htm HTTP/1.1\r\nHost: x\nAccept: */*\r\n\n"},
        {"blank line CR LF after bare LF lines", "GET /m5.htm HTTP/1.0\nHost: x\n\r\n"},
        {"POST with a body after bare LF", "POST /m5.htm HTTP/1.1\nContent-Length: 5\n\nab\ncd"},
    };
    for (const auto& c : cases) ExpectThanks(Exchange(port, c.bytes), c.name);
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 0, 4}));
}

TEST_F(WebEdgeTest, ABodyOfAnyLengthIsReadAndDropped) {
    // Far over what a vote needs, sent in pieces while the server reads.
    constexpr std::size_t kLength = 20 << 20;
    {
        LoopbackClient c(port);
        ASSERT_TRUE(c.Send("POST /m4.htm HTTP/1.1\r\nContent-Length: " + std::to_string(kLength) +
                           "\r\n\r\n"));
        const std::string piece(64 << 10, 'v');
        for (std::size_t sent = 0; sent < kLength; sent += piece.size()) ASSERT_TRUE(c.Send(piece));
        const std::optional<std::string> raw = c.ReadToClose();
        ASSERT_TRUE(raw.has_value());
        ExpectThanks(*raw, "long body");
    }
    {
        LoopbackClient c(port);
        std::string chunked = "POST /m3.htm HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (int i = 0; i < 64; ++i) chunked += "10000\r\n" + std::string(0x10000, 'w') + "\r\n";
        chunked += "0\r\n\r\n";
        ASSERT_TRUE(c.Send(chunked));
        const std::optional<std::string> raw = c.ReadToClose();
        ASSERT_TRUE(raw.has_value());
        ExpectThanks(*raw, "chunked body");
    }
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{1, 1, 0}));
}

TEST_F(WebEdgeTest, ARequestNotWholeWithinTheTimeoutEndsItsConnection) {
    Start(400ms);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"half a header", "GET /m5.htm HTTP/1.1\r\nHost: x\r\n"},
        {"body never complete", "POST /m5.htm HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc"},
        {"nothing at all", ""},
    };
    for (const auto& c : cases) {
        LoopbackClient slow(port);
        slow.Send(c.bytes);
        const auto t0 = Clock::now();
        const std::optional<std::string> raw = slow.ReadToClose(Scaled(10s));
        ASSERT_TRUE(raw.has_value()) << c.name << ": still open";
        EXPECT_EQ(*raw, "") << c.name;
        EXPECT_GE(Clock::now() - t0, 300ms) << c.name << ": closed before its time";
    }
    // The limit is on the whole request, not on silence: a client that keeps sending a byte
    // now and then is cut off as well.
    {
        LoopbackClient dribbler(port);
        dribbler.Send("GET /m5.htm HTTP/1.1\r\n");
        const auto t0 = Clock::now();
        while (!dribbler.Closed() && Clock::now() - t0 < Scaled(10s)) {
            if (!dribbler.Send("X")) break;
            dribbler.ReadAtLeast(1, 50ms);  // paces the bytes; returns at once when closed
        }
        EXPECT_LT(Clock::now() - t0, Scaled(5s)) << "a dribbling client kept its connection";
    }
    // A request that arrives in time is served as always.
    ExpectThanks(Exchange(port, "GET /m4.htm HTTP/1.1\r\n\r\n"), "in time");
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 1, 0}));
}

TEST_F(WebEdgeTest, UnreadBytesAfterTheRequestDoNotTurnTheCloseIntoAReset) {
    const struct {
        const char* name;
        std::string extra;
    } cases[] = {
        {"a second request", "GET /m4.htm HTTP/1.1\r\n\r\n"},
        {"trailing bytes", std::string(200 << 10, 't')},
    };
    for (const auto& c : cases) {
        LoopbackClient conn(port);
        // Everything in one go, before the answer is read.
        ASSERT_TRUE(conn.Send("GET /m5.htm HTTP/1.1\r\n\r\n" + c.extra));
        // Give the server the time to answer and close while the bytes are still unread.
        ASSERT_TRUE(conn.ReadAtLeast(1));
        const std::optional<std::string> raw = conn.ReadToClose();
        ASSERT_TRUE(raw.has_value()) << c.name;
        EXPECT_FALSE(conn.WasReset()) << c.name;
        ExpectThanks(*raw, c.name);
    }
    // One request per connection: the second one was read and dropped.
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 0, 2}));
}

// A client that sends without pause on one connection: an endless body, or requests back to
// back on fresh connections without reading the answers first.
class WebStreamer {
public:
    WebStreamer(uint16_t port, bool endlessBody) {
        thread_ = std::thread([this, port, endlessBody] {
            const std::string piece(64 << 10, 'z');
            std::string requests;
            for (int i = 0; i < 2000; ++i) requests += "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
            while (!stop_.load()) try {
                    LoopbackClient c(port);
                    if (endlessBody) {
                        c.Send("POST / HTTP/1.1\r\nContent-Length: 1000000000000\r\n\r\n");
                        while (!stop_.load() && c.Send(piece)) {
                        }
                    } else {
                        c.Send(requests);
                        c.ReadToClose(Scaled(2s));
                        if (c.Received().compare(0, 15, "HTTP/1.1 200 OK") == 0)
                            answers_.fetch_add(1);
                    }
                } catch (const std::exception&) {
                    // The server has been deactivated: nothing to connect to any more.
                    break;
                }
        });
    }
    ~WebStreamer() { Stop(); }
    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    int Answers() const { return answers_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> answers_{0};
    std::thread thread_;
};

TEST_F(WebEdgeTest, ClientsThatNeverPauseDoNotDelayOthersOrClosing) {
    Start(net::kHttpRequestTimeout, 2);
    std::vector<std::unique_ptr<WebStreamer>> streamers;
    for (int i = 0; i < 4; ++i)
        streamers.push_back(std::make_unique<WebStreamer>(port, i % 2 == 0));
    ASSERT_TRUE(test::WaitUntil([&] { return streamers[1]->Answers() >= 3; }, Scaled(10s)))
        << streamers[1]->Answers() << " answers";
    std::vector<double> ms;
    for (int i = 0; i < 60; ++i) {
        const auto t0 = Clock::now();
        ExpectThanks(Exchange(port, "GET /m4.htm HTTP/1.1\r\n\r\n"), "beside the streamers");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // Starved, a request waited for seconds; the bound (every request within a second) is far
    // from that and generous for a loaded test machine.
    EXPECT_LT(ms.back(), Scaled(1s).count()) << "median " << ms[ms.size() / 2] << " ms";
    EXPECT_EQ(core.Snapshot()[1], 60);
    const auto t0 = Clock::now();
    web->Deactivate();
    EXPECT_LT(Clock::now() - t0, Scaled(1s));
    for (auto& s : streamers) s->Stop();
}

}  // namespace
}  // namespace voxtal
