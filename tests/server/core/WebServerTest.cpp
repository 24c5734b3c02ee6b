// The web server on loopback, spoken to through raw sockets: every answer is compared with
// what it must be byte for byte (status line, content type, length, "Connection: close",
// body), and every vote is checked in the core's counters and log.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Config.h"
#include "HttpAnswer.h"
#include "Resources.h"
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

// The exact body of "/" under default settings: every line ends in CR LF, there is no closing
// </html>, and each of the three links pairs a vote path with its picture and, as alt text, the
// hint for that grade.
const std::string kVotingPage =
    "<!DOCTYPE html>\r\n"
    "<html>\r\n"
    "<head>\r\n"
    "<meta charset=\"UTF-8\">\r\n"
    "<title>Вокстал</title>\r\n"
    "</head>\r\n"
    "<body>\r\n"
    "<h1>Вокстал</h1>\r\n"
    "<p><a href=\"/m5.htm\"><img src=\"/img5.png\" alt=\"Все классно!\"></a> "
    "<a href=\"/m4.htm\"><img src=\"/img4.png\" alt=\"Нормально.\"></a> "
    "<a href=\"/m3.htm\"><img src=\"/img3.png\" alt=\"Так себе...\"></a></p>\r\n"
    "</body>\r\n";

// The exact body of every vote answer, counted or not; the meta refresh sends the browser back to
// "/" after three seconds.
const std::string kThanksPage =
    "<!DOCTYPE html>\r\n"
    "<html>\r\n"
    "<head>\r\n"
    "<meta charset=\"UTF-8\">\r\n"
    "<title>Вокстал</title>\r\n"
    "<meta http-equiv=\"refresh\" content=\"3;URL=/\" >\r\n"
    "</head>\r\n"
    "<body>\r\n"
    "<h1>Спасибо</h1>\r\n"
    "<p><a href=\"/\">Назад</a></p>\r\n"
    "</body>\r\n";

// Picture5, Picture4 and Picture3 must stay adjacent and in this order, since ExpectAnswer derives
// the grade from the distance to Picture5.
enum class Answer { VotingPage, Thanks, Empty, Picture5, Picture4, Picture3 };

// Copies with the explicit size so zero bytes inside the PNG data stay in the string.
std::string PictureBytes(int grade) {
    const QByteArray bytes = GradePictureBytes(grade);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Checks a whole answer: status line, the headers that matter and the body. A HEAD answer
// carries the length of the full body but no body.
void ExpectAnswer(const std::string& raw, Answer kind, bool head) {
    // Answer::Empty keeps this placeholder as its expected content type and an empty body, so its
    // Content-Length must be 0.
    std::string contentType = "<none>";
    std::string body;
    switch (kind) {
        case Answer::VotingPage:
            contentType = "text/html; charset=utf-8";
            body = kVotingPage;
            break;
        case Answer::Thanks:
            contentType = "text/html; charset=utf-8";
            body = kThanksPage;
            break;
        case Answer::Empty:
            break;
        case Answer::Picture5:
        case Answer::Picture4:
        case Answer::Picture3:
            contentType = "image/png";
            // Grade from position: Picture4 is one after Picture5, so 5 - 1 = 4.
            body = PictureBytes(5 - (static_cast<int>(kind) - static_cast<int>(Answer::Picture5)));
            // An empty expected body would let a missing picture pass against an empty answer; the
            // ASSERT leaves only ExpectAnswer.
            ASSERT_FALSE(body.empty());
            break;
    }
    const test::ParsedAnswer a = ParseAnswer(raw);
    ASSERT_TRUE(a.complete) << raw;
    EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(Header(a, "content-type"), contentType);
    // For HEAD too the length is that of the full body, while the body compared below is empty.
    EXPECT_EQ(Header(a, "content-length"), std::to_string(body.size()));
    EXPECT_EQ(Header(a, "connection"), "close");
    EXPECT_EQ(a.body, head ? std::string() : body);
}

class WebServerTest : public test::WebServerFixture {};

// One raw request and what must come back; votes are the core's counts after it, starting from
// zero, and head stays false except for HEAD cases.
struct RequestCase {
    const char* name;
    std::string request;
    Answer answer;
    VoteCore::Counts votes;  // grade 3, 4, 5
    bool head = false;
};

// Test names and failure messages show the case by its name.
void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds a complete request with a Host field and the blank line; the target goes out as given, so
// escapes and absolute targets reach the server unchanged.
std::string Get(const std::string& target, const std::string& method = "GET") {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Each name becomes a test name and must be unique. Unhandled methods and unrouted paths still get
// "200 OK" with an empty body and count nothing, even with a body; "/m%3F5.htm" decodes to
// "/m?5.htm" and "/m5.htm%00" to a path ending in a zero byte, neither a route.
const RequestCase kRequestCases[] = {
    {"VotingPage", Get("/"), Answer::VotingPage, {0, 0, 0}},
    {"VotingPageWithQuery", Get("/?lang=ru"), Answer::VotingPage, {0, 0, 0}},
    {"Vote5", Get("/m5.htm"), Answer::Thanks, {0, 0, 1}},
    {"Vote4", Get("/m4.htm"), Answer::Thanks, {0, 1, 0}},
    {"Vote3", Get("/m3.htm"), Answer::Thanks, {1, 0, 0}},
    {"VoteWithQuery", Get("/m5.htm?x=1"), Answer::Thanks, {0, 0, 1}},
    {"VoteWithTwoQuestionMarks", Get("/m4.htm?a=1?b"), Answer::Thanks, {0, 1, 0}},
    {"VotePercentEncoded", Get("/m%35.htm"), Answer::Thanks, {0, 0, 1}},
    {"VoteFirstLetterEncoded", Get("/%6d3.htm"), Answer::Thanks, {1, 0, 0}},
    {"VoteAbsoluteTarget", Get("http://127.0.0.1/m3.htm?x"), Answer::Thanks, {1, 0, 0}},
    {"VoteHttp10", "GET /m5.htm HTTP/1.0\r\n\r\n", Answer::Thanks, {0, 0, 1}},
    {"HeadVote", Get("/m4.htm", "HEAD"), Answer::Thanks, {0, 1, 0}, true},
    {"HeadVotingPage", Get("/", "HEAD"), Answer::VotingPage, {0, 0, 0}, true},
    {"PostVote", Get("/m4.htm", "POST"), Answer::Thanks, {0, 1, 0}},
    {"PostVoteWithBody",
     "POST /m4.htm HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
     "Content-Length: 7\r\n\r\ngrade=4",
     Answer::Thanks,
     {0, 1, 0}},
    {"PostVoteChunked",
     "POST /m3.htm HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
     "3\r\nabc\r\n0\r\n\r\n",
     Answer::Thanks,
     {1, 0, 0}},
    {"LowerCaseGet", Get("/m4.htm", "get"), Answer::Thanks, {0, 1, 0}},
    {"MixedCaseGetPage", Get("/", "Get"), Answer::VotingPage, {0, 0, 0}},
    {"LowerCaseHead", Get("/m5.htm", "head"), Answer::Thanks, {0, 0, 1}, true},
    {"LowerCasePost", Get("/m3.htm", "post"), Answer::Thanks, {1, 0, 0}},
    {"Put", Get("/m4.htm", "PUT"), Answer::Empty, {0, 0, 0}},
    {"PutWithBody",
     "PUT /m4.htm HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
     Answer::Empty,
     {0, 0, 0}},
    {"Delete", Get("/m4.htm", "DELETE"), Answer::Empty, {0, 0, 0}},
    {"Options", Get("/m4.htm", "OPTIONS"), Answer::Empty, {0, 0, 0}},
    {"Trace", Get("/m5.htm", "TRACE"), Answer::Empty, {0, 0, 0}},
    {"UnknownMethod", Get("/m5.htm", "VOTE"), Answer::Empty, {0, 0, 0}},
    {"UpperCasePath", Get("/M5.HTM"), Answer::Empty, {0, 0, 0}},
    {"HtmlSuffix", Get("/m5.html"), Answer::Empty, {0, 0, 0}},
    {"TrailingSlash", Get("/m5.htm/"), Answer::Empty, {0, 0, 0}},
    {"IndexHtml", Get("/index.html"), Answer::Empty, {0, 0, 0}},
    {"RobotsTxt", Get("/robots.txt"), Answer::Empty, {0, 0, 0}},
    {"DoubleSlash", Get("//m5.htm"), Answer::Empty, {0, 0, 0}},
    {"GradeOutsideRange", Get("/m6.htm"), Answer::Empty, {0, 0, 0}},
    {"EncodedQuestionMark", Get("/m%3F5.htm"), Answer::Empty, {0, 0, 0}},
    {"EncodedNul", Get("/m5.htm%00"), Answer::Empty, {0, 0, 0}},
    {"Picture5", Get("/img5.png"), Answer::Picture5, {0, 0, 0}},
    {"Picture4", Get("/img4.png"), Answer::Picture4, {0, 0, 0}},
    {"Picture3", Get("/img3.png"), Answer::Picture3, {0, 0, 0}},
    {"PictureWithQuery", Get("/img5.png?v=2"), Answer::Picture5, {0, 0, 0}},
    {"PictureHead", Get("/img4.png", "HEAD"), Answer::Picture4, {0, 0, 0}, true},
    {"PictureUpperCase", Get("/IMG5.PNG"), Answer::Empty, {0, 0, 0}},
};

// Each parameter runs on a fresh fixture, so server, core and log start empty for every case.
class WebRequestTest : public WebServerTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(WebRequestTest, AnswerAndVotes) {
    const RequestCase& c = GetParam();
    const std::string raw = Exchange(port, c.request);
    ExpectAnswer(raw, c.answer, c.head);
    EXPECT_EQ(core.Snapshot(), c.votes);
    // Each vote counted here adds exactly one log line, so the sum of the three counts equals the
    // line count.
    const int votes = c.votes[0] + c.votes[1] + c.votes[2];
    EXPECT_EQ(core.LogLineCount(), static_cast<std::size_t>(votes));
}

INSTANTIATE_TEST_SUITE_P(Requests, WebRequestTest, ::testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Exchange's third argument sets the source address, which the log line names.
TEST_F(WebServerTest, WebVoteIsLoggedWithEmptyNameAndThePeerAddress) {
    const struct {
        const char* source;
        const char* path;
        const char* lineEnd;
    } votes[] = {
        {"127.0.0.1", "/m5.htm", " - (127.0.0.1): 5."},
        {"127.0.0.3", "/m3.htm?x=1", " - (127.0.0.3): 3."},
        {"127.0.0.4", "/m%34.htm", " - (127.0.0.4): 4."},
    };
    for (const auto& v : votes) Exchange(port, Get(v.path), v.source);
    const std::vector<std::string> log = core.LogLines();
    ASSERT_EQ(log.size(), std::size(votes));
    // The stamp is 19 characters, a dotted date with a four-digit year, a blank and a
    // colon-separated time, and " - (" follows it at once, so the empty name adds nothing in
    // between.
    const std::regex stamp(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d - \(.*)");
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_TRUE(std::regex_match(log[i], stamp)) << log[i];
        // Only the grade is logged, not the target: the query and the escape in "/m%34.htm" leave
        // no trace.
        EXPECT_EQ(log[i].substr(19), votes[i].lineEnd);
    }
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{1, 1, 1}));
}

TEST_F(WebServerTest, SecondVoteFromOneAddressStillThanksButIsNotCounted) {
    // The core setting is changed while the server is down, and Start then builds a new server
    // over the same core.
    web->Deactivate();
    core.SetOneIPOneVoice(true);
    Start();
    ExpectAnswer(Exchange(port, Get("/m5.htm"), "127.0.0.5"), Answer::Thanks, false);
    ExpectAnswer(Exchange(port, Get("/m4.htm"), "127.0.0.5"), Answer::Thanks, false);
    ExpectAnswer(Exchange(port, Get("/m4.htm"), "127.0.0.6"), Answer::Thanks, false);
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 1, 1}));
    const std::vector<std::string> log = core.LogLines();
    // The refused vote is still logged, so three lines, and the second carries its grade 4.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].substr(19), " - (127.0.0.5): 4.");
}

TEST_F(WebServerTest, HintsAreInsertedAsTheSettingsHoldThem) {
    web->Deactivate();
    // The hints go into the alt attributes as they are: quotes, tags, "&" and "%s" are neither
    // escaped nor formatted, and an empty hint gives an empty alt.
    config.Hint5 = R"(say "hi")";
    config.Hint4 = "<b>bold</b> & 100%s";
    config.Hint3 = "";
    Start();
    const test::ParsedAnswer a = ParseAnswer(Exchange(port, Get("/")));
    const std::string line9 =
        "<p><a href=\"/m5.htm\"><img src=\"/img5.png\" alt=\"say \"hi\"\"></a> "
        "<a href=\"/m4.htm\"><img src=\"/img4.png\" alt=\"<b>bold</b> & 100%s\"></a> "
        "<a href=\"/m3.htm\"><img src=\"/img3.png\" alt=\"\"></a></p>\r\n";
    std::string expected = kVotingPage;
    const std::size_t at = expected.find("<p>");
    // Replaces everything from "<p>" up to "</body>" in the default page with the expected links
    // line, keeping the head and "</body>".
    expected.replace(at, expected.find("</body>") - at, line9);
    EXPECT_EQ(a.body, expected);
    // The length follows the changed body, not the default page's.
    EXPECT_EQ(Header(a, "content-length"), std::to_string(expected.size()));
}

TEST_F(WebServerTest, PicturesAre128PixelPalettePngsWithTransparency) {
    // Each picture must decode as a 128 by 128 PNG with an 8-bit palette that has alpha, and its
    // top-left pixel must be fully transparent.
    for (const char* path : {"/img5.png", "/img4.png", "/img3.png"}) {
        const test::ParsedAnswer a = ParseAnswer(Exchange(port, Get(path)));
        EXPECT_EQ(Header(a, "content-type"), "image/png");
        QImage image;
        ASSERT_TRUE(image.loadFromData(
            QByteArray(a.body.data(), static_cast<qsizetype>(a.body.size())), "PNG"))
            << path;
        EXPECT_EQ(image.size(), QSize(128, 128)) << path;
        EXPECT_EQ(image.format(), QImage::Format_Indexed8) << path;
        EXPECT_TRUE(image.hasAlphaChannel()) << path;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << path << ": corner not transparent";
    }
}

// Requests the server cannot or will not parse: the connection ends without a single byte
// of answer, and the server goes on serving and counting.
TEST_F(WebServerTest, UnparsableRequestsEndOnlyTheirOwnConnectionUnanswered) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"no blank in the request line", "GARBAGE\r\n\r\n"},
        {"no blank, then a header", "GET/m5.htm\r\nHost: x\r\n\r\n"},
        {"binary", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\r\n\r\n", 15)},
        {"unknown version", "GET /m5.htm HTTP/2.0\r\n\r\n"},
        {"no version", "GET /m5.htm\r\n\r\n"},
        {"bad header line", "GET /m5.htm HTTP/1.1\r\nno colon here\r\n\r\n"},
        {"bad content length", "POST /m5.htm HTTP/1.1\r\nContent-Length: x\r\n\r\n"},
    };
    // Each bad connection must close with zero bytes of answer, and a good vote right after shows
    // the server still serves, so grade 5 ends at the number of cases.
    for (const auto& c : cases) {
        LoopbackClient bad(port);
        bad.Send(c.bytes);
        const std::optional<std::string> answer = bad.ReadToClose();
        ASSERT_TRUE(answer.has_value()) << c.name << ": connection left open";
        EXPECT_EQ(*answer, "") << c.name;
        ExpectAnswer(Exchange(port, Get("/m5.htm")), Answer::Thanks, false);
    }
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 0, static_cast<int32_t>(std::size(cases))}));
    EXPECT_EQ(core.LogLineCount(), std::size(cases));
}

TEST_F(WebServerTest, RequestArrivingInPiecesIsAnsweredOnceComplete) {
    const std::string request = Get("/m4.htm");
    LoopbackClient bytewise(port);
    // Sends all but the final byte, one Send per byte; 50 ms of silence show that no answer starts
    // before the request is whole.
    for (char ch : request.substr(0, request.size() - 1)) bytewise.Send(std::string(1, ch));
    ASSERT_TRUE(bytewise.StaysSilent(std::chrono::milliseconds(50)));
    // Other connections are served while this one waits for its last byte.
    ExpectAnswer(Exchange(port, Get("/m5.htm")), Answer::Thanks, false);
    // Only the other connection's grade 5 is counted; the waiting vote is not yet recorded.
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 0, 1}));
    bytewise.Send(request.substr(request.size() - 1));
    const std::optional<std::string> answer = bytewise.ReadToClose();
    ASSERT_TRUE(answer.has_value());
    ExpectAnswer(*answer, Answer::Thanks, false);
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 1, 1}));
}

TEST_F(WebServerTest, HalfSentRequestThatIsAbandonedRecordsNothing) {
    {
        // Both connections close when the block ends: this one after half a header, the other
        // without a byte.
        LoopbackClient half(port);
        half.Send("GET /m5.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        ASSERT_TRUE(half.StaysSilent(std::chrono::milliseconds(50)));
        ExpectAnswer(Exchange(port, Get("/m3.htm")), Answer::Thanks, false);
        // A browser's unused speculative connection: opened and closed without a byte.
        LoopbackClient unused(port);
    }
    ExpectAnswer(Exchange(port, Get("/")), Answer::VotingPage, false);
    // Only the /m3.htm vote counts and logs; the abandoned grade 5 request left nothing.
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{1, 0, 0}));
    EXPECT_EQ(core.LogLineCount(), 1u);
}

TEST_F(WebServerTest, VoteOfABrowserThatLeavesBeforeTheAnswerStaysRecorded) {
    for (int i = 0; i < 20; ++i) {
        // Each client sends a whole vote and closes at the end of its loop turn without reading.
        LoopbackClient gone(port);
        gone.Send(Get("/m4.htm"));
    }  // closed without reading a byte
    // The wait's result is not asserted; if votes arrive late, the equality check below fails
    // instead.
    test::WaitUntil([&] { return core.Snapshot()[1] >= 20; }, Scaled(std::chrono::seconds(10)));
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 20, 0}));
    ExpectAnswer(Exchange(port, Get("/m5.htm")), Answer::Thanks, false);
    // Twenty abandoned votes plus this one give 21 log lines.
    EXPECT_EQ(core.LogLineCount(), 21u);
}

TEST_F(WebServerTest, ExpectContinueGetsTheGoAheadBeforeTheBody) {
    LoopbackClient c(port);
    // The head promises 5 bytes and asks to continue; the body is held back until the interim
    // answer arrives.
    c.Send("POST /m5.htm HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    const std::string goAhead = "HTTP/1.1 100 Continue\r\n\r\n";
    ASSERT_TRUE(c.ReadAtLeast(goAhead.size()));
    EXPECT_EQ(c.Received(), goAhead);
    // No vote is counted before the body is in, though the head names a vote path.
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 0, 0}));
    c.Send("a=1&b");
    const std::optional<std::string> all = c.ReadToClose();
    ASSERT_TRUE(all.has_value());
    // The interim answer and the final one share the connection, the interim one first.
    ASSERT_EQ(all->substr(0, goAhead.size()), goAhead);
    ExpectAnswer(all->substr(goAhead.size()), Answer::Thanks, false);
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 0, 1}));
}

TEST_F(WebServerTest, DeactivateClosesOpenConnectionsAndReturns) {
    LoopbackClient idle(port);
    LoopbackClient half(port);
    half.Send("GET /m5.htm HTTP/1.1\r\n");
    ExpectAnswer(Exchange(port, Get("/")), Answer::VotingPage, false);

    // Runs Deactivate on another thread and waits a bounded time, so a hang fails the test instead
    // of blocking it.
    auto stopped = std::async(std::launch::async, [this] { web->Deactivate(); });
    ASSERT_EQ(stopped.wait_for(Scaled(std::chrono::seconds(20))), std::future_status::ready)
        << "Deactivate did not return";
    EXPECT_FALSE(web->Active());
    const std::optional<std::string> idleEnd = idle.ReadToClose();
    const std::optional<std::string> halfEnd = half.ReadToClose();
    ASSERT_TRUE(idleEnd.has_value());
    ASSERT_TRUE(halfEnd.has_value());
    // Neither the idle nor the half-sent connection gets a byte before it is closed.
    EXPECT_EQ(*idleEnd, "");
    EXPECT_EQ(*halfEnd, "");
    EXPECT_EQ(core.LogLineCount(), 0u);

    // Activated again it serves as before.
    web->Activate();
    // LocalPort is read anew: port 0 lets the system pick the port, which may differ after
    // reactivation.
    ExpectAnswer(Exchange(web->LocalPort(), Get("/m4.htm")), Answer::Thanks, false);
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 1, 0}));
}

TEST_F(WebServerTest, ManyConcurrentVotesAreAllCounted) {
    // Two event loops, so votes are also recorded from two server threads at once.
    web->Deactivate();
    Start(net::kHttpRequestTimeout, 2);
    constexpr int kThreads = 8;
    constexpr int kVotesEach = 50;
    std::vector<std::thread> voters;
    std::atomic<int> answered{0};
    for (int t = 0; t < kThreads; ++t) {
        voters.emplace_back([&, t] {
            const std::string source = "127.0.1." + std::to_string(t + 1);
            // t % 3 puts three threads on grade 3 (t = 0, 3, 6), three on grade 4 (1, 4, 7) and
            // two on grade 5 (2, 5), each from its own address.
            const char* path = t % 3 == 0 ? "/m3.htm" : t % 3 == 1 ? "/m4.htm" : "/m5.htm";
            for (int i = 0; i < kVotesEach; ++i) {
                const test::ParsedAnswer a = ParseAnswer(Exchange(port, Get(path), source.c_str()));
                if (a.body == kThanksPage) answered.fetch_add(1);
            }
        });
    }
    for (auto& v : voters) v.join();
    EXPECT_EQ(answered.load(), kThreads * kVotesEach);
    const VoteCore::Counts counts = core.Snapshot();
    // So 3 × 50 = 150, 150 and 2 × 50 = 100 votes, 400 in all, none lost to concurrent recording.
    EXPECT_EQ(counts[0], 3 * kVotesEach);
    EXPECT_EQ(counts[1], 3 * kVotesEach);
    EXPECT_EQ(counts[2], 2 * kVotesEach);
    EXPECT_EQ(core.LogLineCount(), static_cast<std::size_t>(kThreads * kVotesEach));
}

}  // namespace
}  // namespace voxtal
