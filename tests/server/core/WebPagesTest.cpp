// The socket-free parts of the web pages: the document path of a request target, the method
// rule, the route table and what the handler answers.

#include <gtest/gtest.h>

#include <string>

#include "Config.h"
#include "DeviceTokens.h"
#include "HttpServer.h"
#include "VoteCore.h"
#include "WebPages.h"

namespace voxtal {
namespace {

// Each case pins one pass over the input: "%" with two hex digits becomes that byte, and a "%"
// without them is copied and scanning resumes at the next character. Trace "%%35": the first "%"
// is followed by "%3", so it is kept, and "%35" then gives "5". Trace "%2535": "%25" gives "%",
// and the "35" after it is never rescanned.
TEST(PercentDecode, DecodesValidEscapesAndKeepsEverythingElse) {
    const struct {
        std::string in;
        // Both sides are std::string, so the last case's zero byte is compared with its length
        // instead of ending the text.
        std::string out;
    } cases[] = {
        {"", ""},
        {"/m5.htm", "/m5.htm"},
        {"/m%35.htm", "/m5.htm"},
        {"%2f%2F", "//"},                        // either letter case of hex digits
        {"/%D0%92%D0%BE", "/\xD0\x92\xD0\xBE"},  // UTF-8 bytes come out as they were sent
        {"a+b", "a+b"},                          // "+" is no blank in a path
        {"%", "%"},
        {"%4", "%4"},
        {"ab%", "ab%"},
        {"%zz5", "%zz5"},
        {"%4g", "%4g"},
        {"%%35", "%5"},    // the first "%" has no hex digits after it; the second escape decodes
        {"%2535", "%35"},  // decoded once only
        {std::string("%00x", 4), std::string("\0x", 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(net::PercentDecode(c.in), c.out) << "input: " << c.in;
}

TEST(DocumentPath, CutsTheQueryBeforeDecoding) {
    const struct {
        const char* target;
        const char* path;
    } cases[] = {
        {"/", "/"},
        {"/?", "/"},
        {"/m5.htm?x=1", "/m5.htm"},
        {"/m5.htm?x=1?y", "/m5.htm"},
        {"/m%3F5.htm", "/m?5.htm"},  // an encoded "?" belongs to the path
        {"/m5.htm%3Fx", "/m5.htm?x"},
        {"/m%35.htm?a%3Fb", "/m5.htm"},
        {"/m5.htm#top", "/m5.htm#top"},  // only "?" starts something else
        {"*", "*"},
        {"http://127.0.0.1:7123/m4.htm?x", "/m4.htm"},
        {"HTTP://host/img3.png", "/img3.png"},
        {"http://host", "/"},
        {"http://host?x=1", "/"},
        {"https://host/m%33.htm", "/m3.htm"},
        {"httpx://host/m5.htm", "httpx://host/m5.htm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(net::DocumentPath(c.target), c.path) << "target: " << c.target;
}

// The match ignores letter case but not length, so "GETS", "GE" and the empty string are refused;
// of the handled methods only HEAD, in any case, is a head request.
TEST(HttpMethods, GetHeadAndPostInAnyCaseReachTheHandler) {
    const struct {
        const char* method;
        bool handled;
        bool head;
    } cases[] = {
        {"GET", true, false},      {"get", true, false},    {"gEt", true, false},
        {"HEAD", true, true},      {"head", true, true},    {"POST", true, false},
        {"post", true, false},     {"PUT", false, false},   {"DELETE", false, false},
        {"OPTIONS", false, false}, {"TRACE", false, false}, {"PATCH", false, false},
        {"GETS", false, false},    {"GE", false, false},    {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net::IsHandledMethod(c.method), c.handled) << c.method;
        EXPECT_EQ(net::IsHeadMethod(c.method), c.head) << c.method;
    }
}

// Every head text ends in "Connection: close" and a blank line; a Content-Type line appears only
// after SetContentType, with "; charset=" only when a charset is passed.
TEST(HttpResponse, HeadTextOfTheEmptyAnswerAndOfAPage) {
    net::HttpResponse empty;
    EXPECT_EQ(empty.HeadText(),
              "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

    net::HttpResponse page;
    page.SetContentType("text/html", "utf-8");
    // Content-Length counts body bytes, line break included: "<p>\r\n" is 5.
    page.SetBody("<p>\r\n");
    EXPECT_EQ(page.HeadText(),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
              "Content-Length: 5\r\nConnection: close\r\n\r\n");

    net::HttpResponse picture;
    picture.SetContentType("image/png");
    picture.SetConstantBody("0123456789");
    // Set last, the status still reaches the status line, and the length of 10 comes from the
    // constant body set before it.
    picture.SetStatus(500, "Internal Server Error");
    EXPECT_EQ(picture.HeadText(),
              "HTTP/1.1 500 Internal Server Error\r\nContent-Type: image/png\r\n"
              "Content-Length: 10\r\nConnection: close\r\n\r\n");
}

// FindRoute matches the whole path exactly and case-sensitively and gives null on no match. Graded
// routes exist only for grades 3 to 5, "#" is no wildcard, "/p" and "/p/" both reach the phone
// page, and "/p/again" alone is another kind than "/p/again/5".
TEST(WebRoutes, ExactAndCaseSensitive) {
    using Kind = WebPages::Kind;
    const struct {
        const char* path;
        bool routed;
        Kind kind;
        // Routes without a grade carry 0; for unrouted cases kind and grade are placeholders that
        // are never compared.
        int grade;
    } cases[] = {
        {"/", true, Kind::VotingPage, 0},
        {"/m5.htm", true, Kind::Vote, 5},
        {"/m4.htm", true, Kind::Vote, 4},
        {"/m3.htm", true, Kind::Vote, 3},
        {"/img5.png", true, Kind::Picture, 5},
        {"/img4.png", true, Kind::Picture, 4},
        {"/img3.png", true, Kind::Picture, 3},
        {"/p", true, Kind::PhonePage, 0},
        {"/p/", true, Kind::PhonePage, 0},
        {"/p/vote/5", true, Kind::PhoneVote, 5},
        {"/p/vote/4", true, Kind::PhoneVote, 4},
        {"/p/vote/3", true, Kind::PhoneVote, 3},
        {"/p/form/5", true, Kind::PhoneFormVote, 5},
        {"/p/form/4", true, Kind::PhoneFormVote, 4},
        {"/p/form/3", true, Kind::PhoneFormVote, 3},
        {"/p/counted/5", true, Kind::PhoneCounted, 5},
        {"/p/counted/4", true, Kind::PhoneCounted, 4},
        {"/p/counted/3", true, Kind::PhoneCounted, 3},
        {"/p/again", true, Kind::PhoneRefused, 0},
        {"/p/again/5", true, Kind::PhoneAgain, 5},
        {"/p/again/4", true, Kind::PhoneAgain, 4},
        {"/p/again/3", true, Kind::PhoneAgain, 3},
        {"/p/renew", true, Kind::PhoneRenew, 0},
        {"/p/full", true, Kind::PhoneFull, 0},
        {"/p/img5-1.png", true, Kind::PhonePicture, 5},
        {"/p/img4-1.png", true, Kind::PhonePicture, 4},
        {"/p/img3-1.png", true, Kind::PhonePicture, 3},
        {"/favicon.ico", true, Kind::Icon, 0},
        {"/p/img5.png", false, Kind::VotingPage, 0},
        {"/p/again/6", false, Kind::VotingPage, 0},
        {"/P", false, Kind::VotingPage, 0},
        {"/p/vote/6", false, Kind::VotingPage, 0},
        {"/p/vote/", false, Kind::VotingPage, 0},
        {"/p/counted/", false, Kind::VotingPage, 0},
        {"", false, Kind::VotingPage, 0},
        {"//", false, Kind::VotingPage, 0},
        {"/M5.HTM", false, Kind::VotingPage, 0},
        {"/m5.html", false, Kind::VotingPage, 0},
        {"/m5.htm/", false, Kind::VotingPage, 0},
        {"/m6.htm", false, Kind::VotingPage, 0},
        {"/m2.htm", false, Kind::VotingPage, 0},
        {"m5.htm", false, Kind::VotingPage, 0},
        {"/img5.PNG", false, Kind::VotingPage, 0},
        {"/img6.png", false, Kind::VotingPage, 0},
        {"/index.html", false, Kind::VotingPage, 0},
        {"/favicon.png", false, Kind::VotingPage, 0},
        // The per-grade routes' patterns themselves, and a grade beyond the table.
        {"/m#.htm", false, Kind::VotingPage, 0},
        {"/p/img#-1.png", false, Kind::VotingPage, 0},
        {"/m0.htm", false, Kind::VotingPage, 0},
    };
    for (const auto& c : cases) {
        const WebPages::Route* route = WebPages::FindRoute(c.path);
        // The ASSERT ends the test at the first routing mismatch; for expected misses the loop
        // then skips the field checks.
        ASSERT_EQ(route != nullptr, c.routed) << c.path;
        if (!route) continue;
        // The route's own path equals the query, so a hit is a whole-path match, not a prefix.
        EXPECT_EQ(route->path, c.path);
        EXPECT_EQ(route->kind, c.kind) << c.path;
        EXPECT_EQ(route->grade, c.grade) << c.path;
    }
}

// The handler on its own: a vote path records exactly one vote with an empty sender name
// and the peer's address; other paths record nothing.
TEST(WebHandler, VotesGoToTheCoreWithAnEmptyName) {
    // The handler is built on its own core, default settings and a default-constructed token set;
    // no socket or server takes part.
    VoteCore core;
    ServerConfig config;
    SetDefaultConfig(config);
    const DeviceTokens tokens;
    const WebPages pages(core, config, tokens);

    // Each step holds the counts, grade 3, 4, 5 in order, expected after it, so they accumulate;
    // "/m3.htm/" matches no route and leaves the content type empty.
    const struct {
        const char* path;
        VoteCore::Counts after;
        const char* contentType;
    } steps[] = {
        {"/", {0, 0, 0}, "text/html"},         {"/m4.htm", {0, 1, 0}, "text/html"},
        {"/img4.png", {0, 1, 0}, "image/png"}, {"/m5.htm", {0, 1, 1}, "text/html"},
        {"/m3.htm", {1, 1, 1}, "text/html"},   {"/m3.htm/", {1, 1, 1}, ""},
    };
    // Counts the vote steps so far, so the log can be checked to grow by exactly one line per
    // vote.
    std::size_t votes = 0;
    for (const auto& step : steps) {
        net::HttpResponse response;
        // The request is method, path and peer address; the path goes in already decoded, so no
        // document-path step is involved here.
        pages.IdHTTPServerCommandGet({"GET", step.path, "192.168.1.40"}, response);
        EXPECT_EQ(core.Snapshot(), step.after) << step.path;
        EXPECT_EQ(response.ContentType(), step.contentType) << step.path;
        // Only Vote routes add a log line; the page and picture steps leave it unchanged, which
        // the size check relies on.
        if (WebPages::FindRoute(step.path) &&
            WebPages::FindRoute(step.path)->kind == WebPages::Kind::Vote) {
            ++votes;
            const std::vector<std::string> log = core.LogLines();
            ASSERT_EQ(log.size(), votes);
            const std::string expectedEnd = std::string(" - (192.168.1.40): ") + step.path[2] + ".";
            EXPECT_TRUE(log.back().ends_with(expectedEnd)) << log.back();
        }
    }
    EXPECT_EQ(core.LogLineCount(), votes);
}

}  // namespace
}  // namespace voxtal
