// The HTTP connection fed bytes directly: the same answer however the bytes are split, what
// comes after the request, the header limit, and how the connection asks to end.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "HttpServer.h"

namespace voxtal {
namespace {

using namespace std::chrono_literals;
using net::HttpConnection;
using Clock = net::StreamConnection::Clock;

struct Seen {
    std::string method;
    std::string path;
    std::string peer;
    std::string cookie;
    std::string body{};
    bool bodyCut = false;
    bool operator==(const Seen&) const = default;
};

// A handler that records what it is told and answers with the path.
struct Recorder {
    std::vector<Seen> seen;
    net::HttpHandler handler = [this](const net::HttpRequest& request,
                                      net::HttpResponse& response) {
        seen.push_back({std::string(request.method), std::string(request.documentPath),
                        std::string(request.peerAddress), std::string(request.cookie),
                        std::string(request.body), request.bodyCut});
        response.SetContentType("text/plain");
        response.SetBody("path " + std::string(request.documentPath));
    };
};

// What a connection has done once the bytes are in.
struct Outcome {
    std::string output;
    bool closing = false;
    std::vector<Seen> seen;
    bool operator==(const Outcome&) const = default;
};

// Feeds the pieces in order, as separate reads.
Outcome FeedPieces(const std::vector<std::string>& pieces) {
    Recorder recorder;
    HttpConnection connection(recorder.handler, "10.1.2.3");
    std::string output;
    for (const std::string& piece : pieces) {
        connection.Feed(piece.data(), piece.size());
        output += connection.Output();
        connection.Output().clear();
    }
    return {output, connection.Closing(), recorder.seen};
}

std::string Answer(std::string_view path) {
    const std::string body = "path " + std::string(path);
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

struct Case {
    const char* name;
    std::string request;
    std::string answer;  // the whole output, empty when unanswered
    bool closing;
};

class HttpSplitTest : public ::testing::TestWithParam<Case> {};

// Beast's own tests feed every split of a message; the answer must not depend on where the
// reads end, nor on reads of a single byte.
TEST_P(HttpSplitTest, SameOutcomeAtEveryBytePosition) {
    const Case& c = GetParam();
    const Outcome whole = FeedPieces({c.request});
    EXPECT_EQ(whole.output, c.answer);
    EXPECT_EQ(whole.closing, c.closing);
    for (std::size_t at = 1; at < c.request.size(); ++at) {
        const Outcome split = FeedPieces({c.request.substr(0, at), c.request.substr(at)});
        ASSERT_EQ(split, whole) << "split at " << at;
    }
    std::vector<std::string> bytes;
    for (char ch : c.request) bytes.emplace_back(1, ch);
    EXPECT_EQ(FeedPieces(bytes), whole);
}

const std::string kHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 7\r\nConnection: close\r\n\r\n";
const std::string kEmpty = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Requests, HttpSplitTest,
    ::testing::Values(
        Case{"Get", "GET /a%20b?q=1 HTTP/1.1\r\nHost: x\r\n\r\n", Answer("/a b"), true},
        Case{"BareLf", "GET /lf HTTP/1.1\nHost: x\n\n", Answer("/lf"), true},
        Case{"MixedLineEnds", "GET /m HTTP/1.1\r\nHost: x\n\r\n", Answer("/m"), true},
        // The head ends at the bare empty line, not at the CR LF pairs of the body.
        Case{"BareLfBeforeCrLfPairs", "POST /b HTTP/1.1\nContent-Length: 4\n\n\r\n\r\n",
             Answer("/b"), true},
        Case{"Head", "HEAD /h HTTP/1.1\r\n\r\n", kHead, true},
        Case{"PostWithBody", "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", Answer("/p"),
             true},
        Case{"ChunkedBody",
             "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
             Answer("/c"), true},
        Case{"OtherMethod", "PUT /x HTTP/1.1\r\n\r\n", kEmpty, true},
        Case{"Unparsable", "GET\r\n\r\n", "", true},
        Case{"BadChunkSize", "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "",
             true},
        Case{"Unfinished", "GET /x HTTP/1.1\r\nHost: x\r\n", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The handler is given the body's first kHttpBodyLimit bytes, however they are framed and
// split.
TEST(HttpConnectionTest, HandlerIsGivenTheBodyUpToItsLimit) {
    const std::string full(net::kHttpBodyLimit, 'b');
    const auto chunked = [](const std::vector<std::string>& chunks) {
        std::string text = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (const std::string& chunk : chunks) {
            char size[16];
            std::snprintf(size, sizeof size, "%zx", chunk.size());
            text.append(size).append("\r\n").append(chunk).append("\r\n");
        }
        return text + "0\r\n\r\n";
    };
    const auto sized = [](const std::string& body) {
        return "POST /p HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    };
    const struct {
        const char* name;
        std::string request;
        std::string body;
        bool cut;
    } cases[] = {
        {"none", "GET /p HTTP/1.1\r\n\r\n", "", false},
        {"sized", sized("why=%D0%B0+b"), "why=%D0%B0+b", false},
        {"chunks", chunked({"wh", "y=1"}), "why=1", false},
        {"at the limit", sized(full), full, false},
        {"over the limit", sized(full + "xyz"), full, true},
        {"chunks over the limit", chunked({full.substr(1), "ccc"}), full.substr(1) + "c", true},
        {"GET with a body", "GET /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t at : {std::size_t{0}, c.request.size() / 2, c.request.size() - 1}) {
            const Outcome outcome = FeedPieces({c.request.substr(0, at), c.request.substr(at)});
            ASSERT_EQ(outcome.seen.size(), 1u) << "split at " << at;
            EXPECT_EQ(outcome.seen[0].body, c.body) << "split at " << at;
            EXPECT_EQ(outcome.seen[0].bodyCut, c.cut) << "split at " << at;
        }
    }
}

TEST(HttpConnectionTest, ContinueOnlyWhileTheBodyIsAwaited) {
    const std::string head =
        "POST /e HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
    const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
    EXPECT_EQ(FeedPieces({head, "ab"}).output, cont + Answer("/e"));
    EXPECT_EQ(FeedPieces({head, "a", "b"}).output, cont + Answer("/e"));
    // The body came with the header: nothing to wait for.
    EXPECT_EQ(FeedPieces({head + "ab"}).output, Answer("/e"));
    // HTTP/1.0 knows no interim answers.
    std::string old = head;
    old.replace(old.find("1.1"), 3, "1.0");
    EXPECT_EQ(FeedPieces({old, "ab"}).output, Answer("/e"));
}

TEST(HttpConnectionTest, HandlerLearnsPeerAndBoundedCookie) {
    const std::string fits(net::kHttpCookieLimit - 3, 'c');
    const struct {
        std::string cookieLines;
        std::string cookie;
    } cases[] = {
        {"", ""},
        {"Cookie: a=1\r\nCookie: b=2\r\n", "a=1; b=2"},
        {"Cookie: " + fits + "\r\n", fits},
        // Joined they pass the limit: the handler gets none of it.
        {"Cookie: " + fits + "\r\nCookie: x=1\r\n", ""},
    };
    for (const auto& c : cases) {
        const Outcome o = FeedPieces({"GET / HTTP/1.1\r\n" + c.cookieLines + "\r\n"});
        ASSERT_EQ(o.seen.size(), 1u);
        EXPECT_EQ(o.seen[0], (Seen{"GET", "/", "10.1.2.3", c.cookie})) << c.cookieLines;
    }
}

TEST(HttpConnectionTest, HeaderOverTheLimitIsAnswered431AndDrained) {
    Recorder recorder;
    const std::string start = "GET / HTTP/1.1\r\nX: ";
    for (const std::size_t size :
         {std::size_t{net::kHttpHeaderLimit}, std::size_t{net::kHttpHeaderLimit} + 1}) {
        // The header, up to its empty line, is exactly `size` bytes long.
        const std::string request = start + std::string(size - start.size() - 4, 'v') + "\r\n\r\n";
        HttpConnection connection(recorder.handler, "10.1.2.3");
        connection.Feed(request.data(), request.size());
        ASSERT_TRUE(connection.Closing());
        if (size == net::kHttpHeaderLimit) {
            EXPECT_EQ(connection.Output(), Answer("/"));
            continue;
        }
        EXPECT_EQ(connection.Output(),
                  "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
                  "Connection: close\r\n\r\n");
        // The rest of the header is still on its way: drained even when nothing waits yet.
        const net::StreamConnection::Drain drain = connection.DrainAfterOutput();
        EXPECT_EQ(drain.time, net::kHttpDrainTime);
        EXPECT_FALSE(drain.onlyIfMoreArrived);
    }
    EXPECT_EQ(recorder.seen.size(), 1u);
}

TEST(HttpConnectionTest, BytesAfterTheRequestAreNeverHandledButDrained) {
    const struct {
        const char* name;
        std::string bytes;
        bool moreArrived;
    } cases[] = {
        {"exact", "GET /a HTTP/1.1\r\n\r\n", false},
        {"pipelined", "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n", true},
        {"trailing", "POST /a HTTP/1.1\r\nContent-Length: 1\r\n\r\nxy", true},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        HttpConnection connection(recorder.handler, "10.1.2.3");
        connection.Feed(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(connection.Output(), Answer("/a")) << c.name;
        EXPECT_EQ(recorder.seen.size(), 1u) << c.name;
        const net::StreamConnection::Drain drain = connection.DrainAfterOutput();
        EXPECT_EQ(drain.time, net::kHttpDrainTime) << c.name;
        // Without bytes after the request the server only drains what it finds waiting.
        EXPECT_EQ(drain.onlyIfMoreArrived, !c.moreArrived) << c.name;
        // Whatever the client sends afterwards is not answered.
        connection.Output().clear();
        connection.Feed("GET /c HTTP/1.1\r\n\r\n", 19);
        EXPECT_EQ(connection.Output(), "") << c.name;
    }
}

TEST(HttpConnectionTest, RequestTimeoutIsTheDeadlineAndClosesWithoutDrain) {
    Recorder recorder;
    const Clock::time_point opened = Clock::now() - 1h;
    HttpConnection connection(recorder.handler, "10.1.2.3", 250ms, opened);
    EXPECT_EQ(connection.Deadline(), opened + 250ms);
    connection.Feed("GET / HTTP/1.1\r\n", 16);
    // Parts of a request do not move the deadline.
    EXPECT_EQ(connection.Deadline(), opened + 250ms);
    EXPECT_FALSE(connection.OnDeadline());
    EXPECT_EQ(connection.Output(), "");

    // A peer that goes away before a whole request ends the connection quietly.
    HttpConnection leaving(recorder.handler, "10.1.2.3");
    leaving.Feed("GET / HT", 8);
    leaving.EndOfInput();
    EXPECT_TRUE(leaving.Closing());
    EXPECT_EQ(leaving.Output(), "");
    EXPECT_EQ(leaving.DrainAfterOutput().time, Clock::duration::zero());
    EXPECT_TRUE(recorder.seen.empty());
}

// A client that sends its head a byte every few seconds is no longer served than a silent
// one: the head has ten seconds from the connection's start, however it arrives; a body then
// has the rest of the request timeout.
TEST(HttpConnectionTest, HeadMustBeWholeWithinTenSecondsOfTheStart) {
    Recorder recorder;
    const Clock::time_point before = Clock::now();
    HttpConnection fresh(recorder.handler, "10.1.2.3");
    EXPECT_GE(fresh.Deadline(), before + 10s);
    EXPECT_LE(fresh.Deadline(), Clock::now() + 10s);

    const Clock::time_point opened = Clock::now() - 1h;
    HttpConnection connection(recorder.handler, "10.1.2.3", net::kHttpRequestTimeout, opened);
    const std::string head = "POST /m5.htm HTTP/1.1\r\nContent-Length: 4\r\n";
    for (char c : head) {
        connection.Feed(&c, 1);
        ASSERT_EQ(connection.Deadline(), opened + 10s);
    }
    connection.Feed("\r\nab", 4);
    EXPECT_EQ(connection.Deadline(), opened + net::kHttpRequestTimeout);
    connection.Feed("cd", 2);
    EXPECT_EQ(connection.Output(), Answer("/m5.htm"));
}

// What a connection holds of an unfinished head counts against the server's bound, and is
// given back once the head has been parsed, whether the request goes on or is refused.
TEST(HttpConnectionTest, UnfinishedHeadIsHeldOnlyUntilItIsParsed) {
    Recorder recorder;
    const std::string field = "GET / HTTP/1.1\r\nX: " + std::string(5000, 'v');
    const struct {
        const char* name;
        std::string rest;
        bool answered;
    } cases[] = {
        {"answered", "\r\n\r\n", true},
        {"body awaited", "\r\nContent-Length: 9\r\n\r\nabc", false},
        {"too large", std::string(4000, 'v'), true},
    };
    for (const auto& c : cases) {
        HttpConnection connection(recorder.handler, "10.1.2.3");
        EXPECT_EQ(connection.PendingBytes(), 0u) << c.name;
        connection.Feed(field.data(), field.size());
        EXPECT_GE(connection.PendingBytes(), field.size()) << c.name;
        EXPECT_LE(connection.PendingBytes(), 4 * field.size()) << c.name;
        connection.Feed(c.rest.data(), c.rest.size());
        EXPECT_EQ(connection.PendingBytes(), 0u) << c.name;
        EXPECT_EQ(connection.Closing(), c.answered) << c.name;
    }
}

TEST(HttpConnectionTest, HandlerExceptionBecomes500WithItsMessage) {
    const net::HttpHandler failing = [](const net::HttpRequest& request, net::HttpResponse&) {
        if (request.documentPath == "/other") throw 7;
        throw std::runtime_error("broken page");
    };
    const struct {
        std::string request;
        std::string output;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Length: 11\r\nConnection: close\r\n\r\nbroken page"},
        {"HEAD / HTTP/1.1\r\n\r\n",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Length: 11\r\nConnection: close\r\n\r\n"},
        {"GET /other HTTP/1.1\r\n\r\n",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Length: 13\r\nConnection: close\r\n\r\nUnknown error"},
    };
    for (const auto& c : cases) {
        HttpConnection connection(failing, "10.1.2.3");
        connection.Feed(c.request.data(), c.request.size());
        EXPECT_TRUE(connection.Closing());
        EXPECT_EQ(connection.Output(), c.output) << c.request;
    }
}

}  // namespace
}  // namespace voxtal
