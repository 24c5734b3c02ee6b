// The HTTP layer with a handler of the test's own: what the handler is told, what becomes of
// its answer, and of an exception it throws.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "HttpAnswer.h"
#include "HttpServer.h"
#include "Slowdown.h"
#include "StreamServer.h"

namespace voxtal {
namespace {

using test::Exchange;
using test::Header;
using test::ParseAnswer;

// Far more than a socket's buffers hold, so the answer goes out in many writes.
const std::string& BigBody() {
    // Built once on first use: 12 MiB of the letters 'a' to 'w' repeating every 23 bytes (byte 23
    // is 'a' again, byte 24 'b'), so a lost, doubled or shifted chunk makes the body compare
    // unequal.
    static const std::string body = [] {
        std::string bytes(12 * 1024 * 1024, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
        return bytes;
    }();
    return body;
}

// What the handler was told about one request, copied into owned strings so the record does not
// depend on the request object after the handler returns.
struct Seen {
    std::string method;
    std::string path;
    std::string peer;
};

class HttpLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.SetPort(0);
        server.Activate();
        port = server.LocalPort();
    }

    // Returns a copy taken under the lock, because the handler appends from server threads while
    // the test reads.
    std::vector<Seen> SeenRequests() {
        std::lock_guard lock(mutex);
        return seen;
    }

    // Declared before server, so the mutex, the record and the handler are built before the server
    // and destroyed after it.
    std::mutex mutex;
    std::vector<Seen> seen;
    // Records every request first, then acts on the path; any path other than the four below
    // leaves the response untouched.
    const net::HttpHandler handler = [this](const net::HttpRequest& request,
                                            net::HttpResponse& response) {
        {
            std::lock_guard lock(mutex);
            seen.push_back({std::string(request.method), std::string(request.documentPath),
                            std::string(request.peerAddress)});
        }
        // The record is pushed before this throw, so failing requests still appear in
        // SeenRequests.
        if (request.documentPath == "/throw") throw std::runtime_error("page failed: \"x\"");
        // Throws a value that is not a std::exception; the tests expect the body "Unknown error"
        // for it.
        if (request.documentPath == "/throw-other") throw 42;
        if (request.documentPath == "/big") {
            response.SetContentType("application/octet-stream");
            response.SetConstantBody(BigBody());
        }
        if (request.documentPath == "/text") {
            response.SetContentType("text/plain");
            response.SetBody("made for this request");
        }
    };
    // Each accepted connection gets its own HttpConnection sharing the one handler, with the peer
    // address moved into it.
    net::StreamServer server{[this](std::string peer) {
                                 return std::make_unique<net::HttpConnection>(handler,
                                                                              std::move(peer));
                             },
                             2};
    uint16_t port = 0;
};

// The method keeps its case as sent; the path is percent-decoded with the query cut off, so
// "/a%20b/c%3Fd?e=f" becomes "/a b/c?d", a decoded %3F not starting a query.
TEST_F(HttpLayerTest, HandlerLearnsMethodAsSentDecodedPathAndPeer) {
    Exchange(port, "gEt /a%20b/c%3Fd?e=f HTTP/1.1\r\n\r\n", "127.0.0.2");
    Exchange(port, "POST /x HTTP/1.0\r\nContent-Length: 2\r\n\r\nab", "127.0.0.7");
    const std::vector<Seen> s = SeenRequests();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].method, "gEt");
    EXPECT_EQ(s[0].path, "/a b/c?d");
    EXPECT_EQ(s[0].peer, "127.0.0.2");
    EXPECT_EQ(s[1].method, "POST");
    EXPECT_EQ(s[1].path, "/x");
    EXPECT_EQ(s[1].peer, "127.0.0.7");
}

// Each of these methods gets an empty 200 answer without the handler being called.
TEST_F(HttpLayerTest, OtherMethodsNeverReachTheHandler) {
    for (const char* method : {"PUT", "DELETE", "OPTIONS", "TRACE", "PATCH", "CONNECT", "FOO"}) {
        const std::string raw =
            Exchange(port, std::string(method) + " /text HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(raw, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            << method;
    }
    EXPECT_TRUE(SeenRequests().empty());
}

TEST_F(HttpLayerTest, HandlerErrorBecomesInternalServerErrorWithItsMessage) {
    // The HEAD case keeps the length of the error text (16 for page failed: "x") but sends no
    // body; "Unknown error" is 13 bytes.
    const struct {
        const char* request;
        const char* body;
        const char* length;
    } cases[] = {
        {"GET /throw HTTP/1.1\r\n\r\n", "page failed: \"x\"", "16"},
        {"HEAD /throw HTTP/1.1\r\n\r\n", "", "16"},
        {"GET /throw-other HTTP/1.1\r\n\r\n", "Unknown error", "13"},
    };
    for (const auto& c : cases) {
        const test::ParsedAnswer a = ParseAnswer(Exchange(port, c.request));
        EXPECT_EQ(a.statusLine, "HTTP/1.1 500 Internal Server Error") << c.request;
        EXPECT_EQ(Header(a, "content-length"), c.length) << c.request;
        EXPECT_EQ(Header(a, "connection"), "close") << c.request;
        EXPECT_EQ(a.body, c.body) << c.request;
    }
    // The server goes on answering.
    const test::ParsedAnswer a = ParseAnswer(Exchange(port, "GET /text HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(a.body, "made for this request");
}

// The content type goes out exactly as set, with no charset added; 21 is the length of "made for
// this request".
TEST_F(HttpLayerTest, OwnBodyAndContentTypeWithoutCharSet) {
    EXPECT_EQ(Exchange(port, "GET /text HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 21\r\n"
              "Connection: close\r\n\r\nmade for this request");
    EXPECT_EQ(Exchange(port, "HEAD /text HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 21\r\n"
              "Connection: close\r\n\r\n");
}

// The client reads only when asked, so the server must go on writing through many partial writes
// until the whole 12 MiB is out.
TEST_F(HttpLayerTest, LargeAnswerArrivesWholeAtASlowReader) {
    test::LoopbackClient c(port);
    c.Send("GET /big HTTP/1.1\r\n\r\n");
    const std::optional<std::string> raw = c.ReadToClose(test::Scaled(std::chrono::seconds(30)));
    ASSERT_TRUE(raw.has_value());
    const test::ParsedAnswer a = ParseAnswer(*raw);
    EXPECT_EQ(Header(a, "content-length"), std::to_string(BigBody().size()));
    ASSERT_EQ(a.body.size(), BigBody().size());
    // Compared with EXPECT_TRUE so that a failure does not print two 12 MiB strings.
    EXPECT_TRUE(a.body == BigBody());
}

// The connection is closed after the first answer, and the handler sees just one request.
TEST_F(HttpLayerTest, OnlyOneRequestPerConnection) {
    // A second request sent on the same connection is never answered.
    const std::string raw = Exchange(port, "GET /text HTTP/1.1\r\n\r\nGET /text HTTP/1.1\r\n\r\n");
    EXPECT_EQ(raw,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 21\r\n"
              "Connection: close\r\n\r\nmade for this request");
    EXPECT_EQ(SeenRequests().size(), 1u);
}

}  // namespace
}  // namespace voxtal
