// The page for phones at "/p": its votes counted once per device token and lesson, the token
// cookie, the plain-form path with its redirect, and the voting page's routes left exactly as
// they were whatever cookie a request carries.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ClearLesson.h"
#include "Config.h"
#include "HttpAnswer.h"
#include "VoteCore.h"
#include "WebPages.h"
#include "WebServerFixture.h"

namespace voxtal {
namespace {

using test::Exchange;
using test::Header;
using test::ParseAnswer;

const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::string kOtherToken = "fedcba9876543210fedcba9876543210";

bool IsToken(const std::string& s) {
    return std::regex_match(s, std::regex("[0-9a-f]{32}"));
}

// The token a Set-Cookie header gives, after checking the cookie's attributes; "" without one.
std::string CookieToken(const test::ParsedAnswer& a) {
    const std::string setCookie = Header(a, "set-cookie");
    if (setCookie == "<none>") return {};
    std::smatch m;
    EXPECT_TRUE(std::regex_match(
        setCookie, m,
        std::regex("voxtal_device=([0-9a-f]{32}); Max-Age=31536000; Path=/p; SameSite=Strict; "
                   "HttpOnly")))
        << setCookie;
    return m.size() > 1 ? m[1].str() : std::string("<malformed>");
}

// ---- socket-free parts ----

TEST(DeviceToken, OnlyAWellFormedTokenUnderItsOwnNameIsTaken) {
    const struct {
        std::string header;
        std::string token;
        bool present;
    } cases[] = {
        {"", "", false},
        {"voxtal_device=" + kToken, kToken, true},
        {"a=1; voxtal_device=" + kToken + "; b=2", kToken, true},
        {"a=1;voxtal_device=" + kToken, kToken, true},
        {"voxtal_device=" + kToken + "; voxtal_device=" + kOtherToken, kToken, true},
        {"voxtal_device=0123456789ABCDEF0123456789ABCDEF", "", true},  // upper case: not ours
        {"voxtal_device=" + kToken.substr(1), "", true},               // 31 digits
        {"voxtal_device=" + kToken + "0", "", true},                   // 33 digits
        {"voxtal_device=0123456789abcdef0123456789abcdeg", "", true},
        {"voxtal_device=", "", true},
        {"voxtal_device=\"" + kToken + "\"", "", true},
        {"xvoxtal_device=" + kToken, "", false},
        {"voxtal_devicex=" + kToken, "", false},
        {"voxtal_device", "", false},
        {";;; ;", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WebPages::DeviceTokenOf(c.header), c.token) << c.header;
        EXPECT_EQ(WebPages::DeviceCookieValue(c.header).has_value(), c.present) << c.header;
    }
}

TEST(DeviceToken, NewTokensAre128RandomBitsInHex) {
    std::set<std::string> seen;
    std::array<int, 16> digitCount{};
    for (int i = 0; i < 2000; ++i) {
        const std::string token = WebPages::NewDeviceToken();
        ASSERT_TRUE(IsToken(token)) << token;
        EXPECT_EQ(WebPages::DeviceTokenOf("voxtal_device=" + token), token);
        seen.insert(token);
        for (char c : token)
            ++digitCount[static_cast<std::size_t>(c <= '9' ? c - '0' : c - 'a' + 10)];
    }
    EXPECT_EQ(seen.size(), 2000u);
    // 64 000 digits: every digit near 4 000; a broken source (constant, few bits) is far off.
    for (int n : digitCount) {
        EXPECT_GT(n, 3500);
        EXPECT_LT(n, 4500);
    }
}

TEST(HttpResponseHeaders, ExtraHeadersComeBeforeConnectionAndCannotSplitTheHead) {
    net::HttpResponse r;
    r.SetStatus(303, "See Other");
    r.AddHeader("Location", "/p\r\nSet-Cookie: x=1");
    r.AddHeader("Cache-Control", "no-store");
    EXPECT_EQ(r.HeadText(),
              "HTTP/1.1 303 See Other\r\nContent-Length: 0\r\nLocation: /pSet-Cookie: x=1\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
}

TEST(PhonePage, MadeForPhonesSmallSelfContainedAndEscaped) {
    const std::string page =
        WebPages::PhonePageText("<b>\"5\" & 'a'</b>", "Нормально.", "Так себе...", {});
    EXPECT_LE(page.size(), 16u * 1024);
    EXPECT_NE(page.find(R"(<meta name="viewport" content="width=device-width, initial-scale=1">)"),
              std::string::npos);
    EXPECT_NE(page.find("<span>&lt;b&gt;&quot;5&quot; &amp; &#39;a&#39;&lt;/b&gt;</span>"),
              std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("<span>Нормально.</span>"), std::string::npos);
    EXPECT_NE(page.find(R"(role="status")"), std::string::npos);
    EXPECT_NE(page.find("prefers-color-scheme:dark"), std::string::npos);
    // No external resource: every address is one of this server's.
    const std::regex address(R"re((src|href|action)="([^"]*)")re");
    std::vector<std::string> addresses;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), address);
         it != std::sregex_iterator(); ++it)
        addresses.push_back((*it)[2].str());
    EXPECT_EQ(addresses, (std::vector<std::string>{"/p/form/5", "/img5.png", "/p/form/4",
                                                   "/img4.png", "/p/form/3", "/img3.png"}));
    EXPECT_EQ(page.find("http:"), std::string::npos);
    EXPECT_EQ(page.find("https:"), std::string::npos);
    EXPECT_EQ(page.find("@import"), std::string::npos);
    EXPECT_EQ(page.find("url("), std::string::npos);
    // Three real buttons, each a form of its own that posts.
    std::size_t buttons = 0;
    for (std::size_t at = page.find("<button type=\"submit\">"); at != std::string::npos;
         at = page.find("<button type=\"submit\">", at + 1))
        ++buttons;
    EXPECT_EQ(buttons, 3u);
    EXPECT_EQ(page.find("method=\"get\""), std::string::npos);
}

// ---- the core: one vote per device and lesson ----

TEST(DeviceVotes, CountOncePerTokenAndLessonWhateverTheAddressRule) {
    for (const bool oneIpOneVoice : {false, true}) {
        SCOPED_TRACE(oneIpOneVoice ? "IsOneIPOneVoice=1" : "IsOneIPOneVoice=0");
        VoteCore core;
        core.SetOneIPOneVoice(oneIpOneVoice);
        const struct {
            const char* what;
            const char* token;  // nullptr: a vote through "/"
            const char* grade;
            bool counted;
            VoteCore::Counts after;
        } steps[] = {
            {"first phone", kToken.c_str(), "5", true, {0, 0, 1}},
            {"second phone, same address", kOtherToken.c_str(), "4", true, {0, 1, 1}},
            {"first phone again", kToken.c_str(), "3", false, {0, 1, 1}},
            // Phone votes do not use up the address: "/" keeps the address rule for itself.
            {"voting page, same address", nullptr, "3", true, {1, 1, 1}},
            {"voting page again", nullptr, "3", !oneIpOneVoice, {oneIpOneVoice ? 1 : 2, 1, 1}},
            {"second phone again", kOtherToken.c_str(), "5", false, {oneIpOneVoice ? 1 : 2, 1, 1}},
        };
        std::size_t lines = 0;
        for (const auto& s : steps) {
            if (s.token) {
                EXPECT_EQ(core.RecordDeviceVote("192.168.1.40", s.grade, s.token), s.counted)
                    << s.what;
            } else {
                core.RecordVote({}, "192.168.1.40", s.grade);
            }
            EXPECT_EQ(core.Snapshot(), s.after) << s.what;
            // Every request is logged, counted or not, in the web vote's format.
            const std::vector<std::string> log = core.LogLines();
            ASSERT_EQ(log.size(), ++lines) << s.what;
            EXPECT_TRUE(
                std::regex_match(log.back(), std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d - )"
                                                        R"(\(192\.168\.1\.40\): )" +
                                                        std::string(s.grade) + R"(\.)")))
                << log.back();
        }
        std::vector<bool> counted;
        core.CurrentLesson().records.ForEach(
            [&](const VoteRecord& r) { counted.push_back(r.counted); });
        EXPECT_EQ(counted, (std::vector<bool>{true, true, false, true, !oneIpOneVoice, false}));
        EXPECT_EQ(core.DeviceCount(), 2u);
    }
}

TEST(DeviceVotes, ClearingStartsANewLessonForTokensAndALessonNotKeptStaysWhole) {
    VoteCore core;
    core.SetOneIPOneVoice(true);
    EXPECT_TRUE(core.RecordDeviceVote("10.0.0.5", "5", kToken));
    // Keeping the lesson failed: the second step never comes, and its phones have voted.
    const Lesson notKept = core.BeginClear();
    EXPECT_EQ(notKept.devices, (std::unordered_set<std::string>{kToken}));
    EXPECT_TRUE(core.RecordDeviceVote("10.0.0.5", "4", kOtherToken));
    EXPECT_EQ(core.DeviceCount(), 2u);
    EXPECT_FALSE(core.RecordDeviceVote("10.0.0.5", "3", kToken));
    EXPECT_FALSE(core.RecordDeviceVote("10.0.0.5", "3", kOtherToken));
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 1, 1}));
    const Lesson ended = test::ClearLesson(core);
    EXPECT_EQ(ended.devices, (std::unordered_set<std::string>{kToken, kOtherToken}));
    EXPECT_EQ(core.DeviceCount(), 0u);
    EXPECT_TRUE(core.RecordDeviceVote("10.0.0.5", "3", kToken));
    EXPECT_TRUE(core.RecordDeviceVote("10.0.0.5", "3", kOtherToken));
}

// ---- over HTTP ----

std::string Request(const std::string& method, const std::string& target,
                    const std::string& extraHeaders = {}) {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}
std::string WithCookie(const std::string& value) {
    return "Cookie: " + value + "\r\n";
}

// What becomes of the device cookie in an answer.
enum class CookieOut { None, Same, New };

struct PhoneCase {
    const char* name;
    std::string request;
    std::string statusLine;
    std::string location;  // "<none>" for none
    std::string contentType;
    std::string body;    // expected body; "<page>" for the phone page with some status text
    std::string status;  // the page's status text, when body is "<page>"
    CookieOut cookie;
    VoteCore::Counts votes;
};

void PrintTo(const PhoneCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kCounted5 = "Оценка «5» учтена. Спасибо!";
const std::string kCounted4 = "Оценка «4» учтена. Спасибо!";
const std::string kCounted3 = "Оценка «3» учтена. Спасибо!";
const std::string kRefused = "Вы уже голосовали на этом уроке.";
const std::string kHtml = "text/html; charset=utf-8";
const std::string kText = "text/plain; charset=utf-8";
const std::string kNone = "<none>";
const std::string kPage = "<page>";
const std::string kOversizedCookie =
    "a=" + std::string(1100, 'x') + "; voxtal_device=" + kToken;  // over the 1 KB bound

const PhoneCase kPhoneCases[] = {
    {"Page",
     Request("GET", "/p"),
     "HTTP/1.1 200 OK",
     kNone,
     kHtml,
     kPage,
     "",
     CookieOut::None,
     {0, 0, 0}},
    {"PageWithQuery",
     Request("GET", "/p?from=qr"),
     "HTTP/1.1 200 OK",
     kNone,
     kHtml,
     kPage,
     "",
     CookieOut::None,
     {0, 0, 0}},
    {"PageRenewsAGoodToken",
     Request("GET", "/p", WithCookie("voxtal_device=" + kToken)),
     "HTTP/1.1 200 OK",
     kNone,
     kHtml,
     kPage,
     "",
     CookieOut::Same,
     {0, 0, 0}},
    {"PageReplacesAForgedToken",
     Request("GET", "/p", WithCookie("voxtal_device=../../etc")),
     "HTTP/1.1 200 OK",
     kNone,
     kHtml,
     kPage,
     "",
     CookieOut::New,
     {0, 0, 0}},
    {"PageHead",
     Request("HEAD", "/p"),
     "HTTP/1.1 200 OK",
     kNone,
     kHtml,
     "",
     "",
     CookieOut::None,
     {0, 0, 0}},
    {"VoteWithoutToken",
     Request("POST", "/p/vote/5"),
     "HTTP/1.1 200 OK",
     kNone,
     kText,
     kCounted5,
     "",
     CookieOut::New,
     {0, 0, 1}},
    {"VoteWithToken",
     Request("POST", "/p/vote/4", WithCookie("voxtal_device=" + kToken)),
     "HTTP/1.1 200 OK",
     kNone,
     kText,
     kCounted4,
     "",
     CookieOut::Same,
     {0, 1, 0}},
    {"VoteWithTokenAmongOtherCookies",
     Request("POST", "/p/vote/3", WithCookie("theme=dark; voxtal_device=" + kToken + "; z=1")),
     "HTTP/1.1 200 OK",
     kNone,
     kText,
     kCounted3,
     "",
     CookieOut::Same,
     {1, 0, 0}},
    {"VoteWithTokenInASecondCookieHeader",
     Request("POST", "/p/vote/3", WithCookie("theme=dark") + WithCookie("voxtal_device=" + kToken)),
     "HTTP/1.1 200 OK",
     kNone,
     kText,
     kCounted3,
     "",
     CookieOut::Same,
     {1, 0, 0}},
    {"VoteWithForgedToken",
     Request("POST", "/p/vote/5", WithCookie("voxtal_device=" + kToken.substr(0, 31) + "G")),
     "HTTP/1.1 200 OK",
     kNone,
     kText,
     kCounted5,
     "",
     CookieOut::New,
     {0, 0, 1}},
    {"VoteWithEmptyToken",
     Request("POST", "/p/vote/5", WithCookie("voxtal_device=")),
     "HTTP/1.1 200 OK",
     kNone,
     kText,
     kCounted5,
     "",
     CookieOut::New,
     {0, 0, 1}},
    {"VoteWithOversizedCookie",
     Request("POST", "/p/vote/5", WithCookie(kOversizedCookie)),
     "HTTP/1.1 200 OK",
     kNone,
     kText,
     kCounted5,
     "",
     CookieOut::New,
     {0, 0, 1}},
    {"VoteWithFormBody",
     Request("POST", "/p/vote/4",
             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n") +
         "grade=3",
     "HTTP/1.1 200 OK",
     kNone,
     kText,
     kCounted4,
     "",
     CookieOut::New,
     {0, 1, 0}},
    {"VoteLowerCasePost",
     Request("post", "/p/vote/4"),
     "HTTP/1.1 200 OK",
     kNone,
     kText,
     kCounted4,
     "",
     CookieOut::New,
     {0, 1, 0}},
    {"FormVote",
     Request("POST", "/p/form/5"),
     "HTTP/1.1 303 See Other",
     "/p/counted/5",
     kNone,
     "",
     "",
     CookieOut::New,
     {0, 0, 1}},
    {"FormVoteWithToken",
     Request("POST", "/p/form/3", WithCookie("voxtal_device=" + kToken)),
     "HTTP/1.1 303 See Other",
     "/p/counted/3",
     kNone,
     "",
     "",
     CookieOut::Same,
     {1, 0, 0}},
    {"GetOnVoteEndpoint",
     Request("GET", "/p/vote/5", WithCookie("voxtal_device=" + kToken)),
     "HTTP/1.1 303 See Other",
     "/p",
     kNone,
     "",
     "",
     CookieOut::None,
     {0, 0, 0}},
    {"HeadOnVoteEndpoint",
     Request("HEAD", "/p/vote/4"),
     "HTTP/1.1 303 See Other",
     "/p",
     kNone,
     "",
     "",
     CookieOut::None,
     {0, 0, 0}},
    {"GetOnFormEndpoint",
     Request("GET", "/p/form/3"),
     "HTTP/1.1 303 See Other",
     "/p",
     kNone,
     "",
     "",
     CookieOut::None,
     {0, 0, 0}},
    {"CountedPage",
     Request("GET", "/p/counted/4"),
     "HTTP/1.1 200 OK",
     kNone,
     kHtml,
     kPage,
     kCounted4,
     CookieOut::None,
     {0, 0, 0}},
    {"RefusedPage",
     Request("GET", "/p/again"),
     "HTTP/1.1 200 OK",
     kNone,
     kHtml,
     kPage,
     kRefused,
     CookieOut::None,
     {0, 0, 0}},
    {"GradeOutsideRange",
     Request("POST", "/p/vote/6"),
     "HTTP/1.1 200 OK",
     kNone,
     kNone,
     "",
     "",
     CookieOut::None,
     {0, 0, 0}},
    {"PutOnVoteEndpoint",
     Request("PUT", "/p/vote/5"),
     "HTTP/1.1 200 OK",
     kNone,
     kNone,
     "",
     "",
     CookieOut::None,
     {0, 0, 0}},
    {"CookieOverTheHeaderLimit",
     Request("POST", "/p/vote/5", WithCookie("voxtal_device=" + std::string(9000, 'a'))),
     "HTTP/1.1 431 Request Header Fields Too Large",
     kNone,
     kNone,
     "",
     "",
     CookieOut::None,
     {0, 0, 0}},
};

class PhoneRequestTest : public test::WebServerFixture,
                         public ::testing::WithParamInterface<PhoneCase> {};

TEST_P(PhoneRequestTest, AnswerCookieAndVotes) {
    const PhoneCase& c = GetParam();
    const test::ParsedAnswer a = ParseAnswer(Exchange(port, c.request));
    ASSERT_TRUE(a.complete);
    EXPECT_EQ(a.statusLine, c.statusLine);
    EXPECT_EQ(Header(a, "location"), c.location);
    EXPECT_EQ(Header(a, "content-type"), c.contentType);
    EXPECT_EQ(Header(a, "connection"), "close");
    if (c.body == kPage) {
        const std::string page =
            WebPages::PhonePageText(config.Hint5, config.Hint4, config.Hint3, c.status);
        EXPECT_EQ(a.body, page);
        EXPECT_EQ(Header(a, "content-length"), std::to_string(page.size()));
    } else {
        EXPECT_EQ(a.body, c.body);
    }
    // Every answer of a phone route is kept out of caches; the empty answer stays as it was.
    const bool phoneAnswer = c.contentType != kNone || c.location != kNone;
    EXPECT_EQ(Header(a, "cache-control"), phoneAnswer ? "no-store" : kNone);
    const std::string token = CookieToken(a);
    switch (c.cookie) {
        case CookieOut::None:
            EXPECT_EQ(token, "") << "Set-Cookie: " << Header(a, "set-cookie");
            break;
        case CookieOut::Same:
            EXPECT_EQ(token, kToken);
            break;
        case CookieOut::New:
            EXPECT_TRUE(IsToken(token)) << token;
            EXPECT_NE(token, kToken);
            break;
    }
    EXPECT_EQ(core.Snapshot(), c.votes);
    const int votes = c.votes[0] + c.votes[1] + c.votes[2];
    EXPECT_EQ(core.LogLineCount(), static_cast<std::size_t>(votes));
    EXPECT_EQ(core.DeviceCount(), static_cast<std::size_t>(votes));
}

INSTANTIATE_TEST_SUITE_P(Requests, PhoneRequestTest, ::testing::ValuesIn(kPhoneCases),
                         [](const auto& info) { return std::string(info.param.name); });

class PhoneVotingTest : public test::WebServerFixture {
protected:
    // A phone's vote: the outcome's words and the token the answer sets.
    std::pair<std::string, std::string> Vote(const std::string& path, const std::string& token,
                                             const char* source = "127.0.0.1") {
        const test::ParsedAnswer a = ParseAnswer(Exchange(
            port, Request("POST", path, token.empty() ? "" : WithCookie("voxtal_device=" + token)),
            source));
        return {a.statusLine == "HTTP/1.1 303 See Other" ? Header(a, "location") : a.body,
                CookieToken(a)};
    }
};

// Phones behind one shared address each vote once with the address rule on; a phone that keeps
// its token is refused until the results are cleared; a vote through "/" still follows the
// address rule.
TEST_F(PhoneVotingTest, OneVotePerPhoneBehindOneAddress) {
    config.IsOneIPOneVoice = 1;
    core.SetOneIPOneVoice(true);
    Start();
    const auto [first, phoneA] = Vote("/p/vote/5", "");
    EXPECT_EQ(first, kCounted5);
    ASSERT_TRUE(IsToken(phoneA));
    const auto [second, phoneB] = Vote("/p/form/4", "");
    EXPECT_EQ(second, "/p/counted/4");
    ASSERT_TRUE(IsToken(phoneB));
    EXPECT_NE(phoneA, phoneB);

    EXPECT_EQ(Vote("/p/vote/3", phoneA), std::make_pair(kRefused, phoneA));
    EXPECT_EQ(Vote("/p/form/3", phoneB), std::make_pair(std::string("/p/again"), phoneB));
    EXPECT_EQ(Vote("/p/vote/3", phoneA, "127.0.0.9"), std::make_pair(kRefused, phoneA));
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 1, 1}));

    // "/" from the same address: the address has not voted by the old rule yet, then has.
    Exchange(port, Request("GET", "/m3.htm"));
    Exchange(port, Request("GET", "/m3.htm"));
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{1, 1, 1}));

    test::ClearLesson(core);
    EXPECT_EQ(Vote("/p/vote/4", phoneA), std::make_pair(kCounted4, phoneA));
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 1, 0}));
    // 7 requests, the separator, 1 more.
    EXPECT_EQ(core.LogLineCount(), 9u);
}

// The voting page's routes answer exactly as before, byte for byte, whatever cookie comes with
// the request: no cookie is set and no header is added.
TEST_F(PhoneVotingTest, VotingPageRoutesIgnoreCookiesByteForByte) {
    const char* const paths[] = {"/",         "/m5.htm",   "/m4.htm",   "/m3.htm",
                                 "/img5.png", "/img4.png", "/img3.png", "/nothing"};
    const std::string cookies[] = {"voxtal_device=" + kToken, "voxtal_device=forged",
                                   kOversizedCookie};
    for (const char* path : paths) {
        for (const char* method : {"GET", "HEAD", "POST"}) {
            const std::string plain = Exchange(port, Request(method, path));
            // The exact head of an answer of the voting page's routes.
            const test::ParsedAnswer a = ParseAnswer(plain);
            std::string head = "HTTP/1.1 200 OK\r\n";
            if (Header(a, "content-type") != kNone)
                head += "Content-Type: " + Header(a, "content-type") + "\r\n";
            head +=
                "Content-Length: " + Header(a, "content-length") + "\r\nConnection: close\r\n\r\n";
            EXPECT_EQ(plain.substr(0, head.size()), head) << method << " " << path;
            for (const std::string& cookie : cookies)
                EXPECT_EQ(Exchange(port, Request(method, path, WithCookie(cookie))), plain)
                    << method << " " << path << " with " << cookie.substr(0, 40);
        }
    }
    EXPECT_EQ(core.DeviceCount(), 0u);
    // Every vote of "/" counted as before: 3 grades x 3 methods x 4 requests each.
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{12, 12, 12}));
}

}  // namespace
}  // namespace voxtal
