// The page for phones at "/p": its votes counted once per device token and lesson and only
// with a token this server issued, never from another site's page, at most
// MaxDevicesPerAddress phones per address; the token cookie, the plain-form path with its
// redirects, the cached pictures, and the voting page's routes left exactly as they were
// whatever cookie a request carries.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ClearLesson.h"
#include "Config.h"
#include "DeviceTokens.h"
#include "HttpAnswer.h"
#include "Resources.h"
#include "ScratchDir.h"
#include "VoteCore.h"
#include "WebPages.h"
#include "WebServerFixture.h"

namespace voxtal {
namespace {

using test::Exchange;
using test::Header;
using test::ParseAnswer;

// The fixture's secret, and tokens issued under it and under another one.
const DeviceTokens::Secret kSecret{1, 2, 3, 4, 5, 6, 7, 8, 9};
const DeviceTokens kTokens(kSecret);
const std::string kToken = kTokens.Issue();
const std::string kOtherToken = kTokens.Issue();
const std::string kStrangerToken = DeviceTokens(DeviceTokens::Secret{9}).Issue();
// A well-formed token of earlier versions: 128 random bits without a tag.
const std::string kOldToken = "0123456789abcdef0123456789abcdef";

bool IsToken(const std::string& s) {
    return std::regex_match(s, std::regex("[0-9a-f]{64}"));
}

// The token a Set-Cookie header gives, after checking the cookie's attributes; "" without one.
std::string CookieToken(const test::ParsedAnswer& a) {
    const std::string setCookie = Header(a, "set-cookie");
    if (setCookie == "<none>") return {};
    std::smatch m;
    EXPECT_TRUE(std::regex_match(
        setCookie, m,
        std::regex("voxtal_device=([0-9a-f]{64}); Max-Age=31536000; Path=/p; SameSite=Lax; "
                   "HttpOnly")))
        << setCookie;
    return m.size() > 1 ? m[1].str() : std::string("<malformed>");
}

// ---- socket-free parts ----

TEST(DeviceCookie, OnlyTheValueUnderItsOwnNameIsTaken) {
    const struct {
        std::string header;
        std::optional<std::string> value;
    } cases[] = {
        {"", std::nullopt},
        {"voxtal_device=" + kToken, kToken},
        {"a=1; voxtal_device=" + kToken + "; b=2", kToken},
        {"a=1;voxtal_device=" + kToken, kToken},
        {"voxtal_device=" + kToken + "; voxtal_device=" + kOtherToken, kToken},
        {"voxtal_device=", ""},
        {"voxtal_device=\"" + kToken + "\"", "\"" + kToken + "\""},
        {"xvoxtal_device=" + kToken, std::nullopt},
        {"voxtal_devicex=" + kToken, std::nullopt},
        {"voxtal_device", std::nullopt},
        {";;; ;", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<std::string_view> value = WebPages::DeviceCookieValue(c.header);
        EXPECT_EQ(value ? std::optional<std::string>(*value) : std::nullopt, c.value) << c.header;
    }
}

TEST(DeviceTokens, IssuedTokensAre128RandomBitsAndTheirTag) {
    std::set<std::string> seen;
    std::array<int, 16> digitCount{};
    for (int i = 0; i < 2000; ++i) {
        const std::string token = kTokens.Issue();
        ASSERT_TRUE(IsToken(token)) << token;
        ASSERT_EQ(kTokens.Identity(token), token.substr(0, 32));
        // The same secret checks it in another object (another run); another secret does not.
        ASSERT_EQ(DeviceTokens(kSecret).Identity(token), token.substr(0, 32));
        ASSERT_EQ(DeviceTokens().Identity(token), "");
        seen.insert(token.substr(0, 32));
        for (char c : token.substr(0, 32))
            ++digitCount[static_cast<std::size_t>(c <= '9' ? c - '0' : c - 'a' + 10)];
    }
    EXPECT_EQ(seen.size(), 2000u);
    // 64 000 digits: every digit near 4 000; a broken source (constant, few bits) is far off.
    for (int n : digitCount) {
        EXPECT_GT(n, 3500);
        EXPECT_LT(n, 4500);
    }
}

TEST(DeviceTokens, OnlyAnIssuedTokenAsIssuedIsTaken) {
    std::vector<std::string> forged = {
        "",
        kOldToken,
        kStrangerToken,
        kToken.substr(0, 63),
        kToken + "0",
        kToken.substr(0, 32) + kOtherToken.substr(32),  // another token's tag
        kToken.substr(0, 32) + std::string(32, '0'),
    };
    std::string upper = kToken;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper != kToken) forged.push_back(upper);
    // Every single digit changed.
    for (std::size_t i = 0; i < kToken.size(); ++i) {
        std::string t = kToken;
        t[i] = t[i] == '0' ? '1' : '0';
        forged.push_back(t);
    }
    for (const std::string& token : forged) EXPECT_EQ(kTokens.Identity(token), "") << token;
    EXPECT_EQ(kTokens.Identity(kToken), kToken.substr(0, 32));
}

TEST(DeviceTokens, TheSecretIsKeptInItsFileReadableByItsOwnerOnly) {
    test::ScratchDir dir;
    const std::string path = dir / "device-key";
    std::string reason;
    const DeviceTokens::Secret first = DeviceTokens::KeptSecret(path, reason);
    EXPECT_EQ(reason, "");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 65);
    EXPECT_EQ(DeviceTokens::KeptSecret(path, reason), first);
    EXPECT_EQ(reason, "");
    const std::string issued = DeviceTokens(first).Issue();

    // A damaged file gets a new secret, and the old tokens are no longer taken.
    dir.WriteFile("device-key", "not a key\n");
    const DeviceTokens::Secret second = DeviceTokens::KeptSecret(path, reason);
    EXPECT_EQ(reason, "");
    EXPECT_NE(second, first);
    EXPECT_EQ(DeviceTokens::KeptSecret(path, reason), second);
    EXPECT_EQ(DeviceTokens(second).Identity(issued), "");

    // Where nothing can be kept, a secret for this run and the reason; what is there stays.
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
    for (const std::string& place : {dir / "folder", dir / "device-key/below", std::string()}) {
        const DeviceTokens::Secret a = DeviceTokens::KeptSecret(place, reason);
        EXPECT_NE(reason, "") << place;
        EXPECT_NE(DeviceTokens::KeptSecret(place, reason), a) << place;
    }
    EXPECT_EQ(DeviceTokens::KeptSecret(path, reason), second);
}

// Which requests come from another site's page.
TEST(OtherSite, OriginAndFetchSiteAgainstTheHost) {
    const struct {
        std::optional<std::string_view> origin;
        std::string_view host;
        std::string_view fetchSite;
        bool other;
    } cases[] = {
        {std::nullopt, "192.168.1.10:7123", "", false},  // neither: judged by its token
        {"http://192.168.1.10:7123", "192.168.1.10:7123", "", false},
        {"http://Teacher-PC.local:7123", "teacher-pc.local:7123", "same-origin", false},
        {"http://teacher-pc", "teacher-pc:80", "", false},
        {std::nullopt, "teacher-pc", "none", false},  // typed or opened from a bookmark
        {"http://192.168.1.10:7124", "192.168.1.10:7123", "", true},
        {"http://192.168.1.10", "192.168.1.10:7123", "", true},
        {"https://192.168.1.10:7123", "192.168.1.10:7123", "", true},
        {"http://evil.example", "192.168.1.10:7123", "", true},
        {"http://192.168.1.10:7123.evil.example", "192.168.1.10:7123", "", true},
        {"null", "192.168.1.10:7123", "", true},
        {"", "192.168.1.10:7123", "", true},
        {"http://192.168.1.10:7123", "", "", true},
        {"http://a, http://b", "a", "", true},
        {std::nullopt, "192.168.1.10:7123", "cross-site", true},
        {std::nullopt, "192.168.1.10:7123", "Same-Site", true},
        {"http://192.168.1.10:7123", "192.168.1.10:7123", "cross-site", true},
    };
    for (const auto& c : cases) {
        net::HttpRequest r{"POST", "/p/vote/5", "10.0.0.1"};
        r.origin = c.origin;
        r.host = c.host;
        r.fetchSite = c.fetchSite;
        EXPECT_EQ(WebPages::FromAnotherSite(r), c.other)
            << (c.origin ? *c.origin : "(no origin)") << " to " << c.host << ", " << c.fetchSite;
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
    EXPECT_EQ(addresses, (std::vector<std::string>{"/p/form/5", "/p/img5-1.png", "/p/form/4",
                                                   "/p/img4-1.png", "/p/form/3", "/p/img3-1.png"}));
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

using Outcome = DeviceVoteResult::Outcome;
constexpr DeviceVoteResult Counted(int grade) {
    return {Outcome::Counted, grade};
}
constexpr DeviceVoteResult Again(int grade) {
    return {Outcome::AlreadyVoted, grade};
}
constexpr DeviceVoteResult kTooManyPhones{Outcome::TooManyDevices, 0};

}  // namespace

// Found by the test framework next to the type.
void PrintTo(const DeviceVoteResult& r, std::ostream* os) {
    *os << "outcome " << static_cast<int>(r.outcome) << ", grade " << r.grade;
}

namespace {

TEST(DeviceVotes, CountOncePerTokenAndLessonWhateverTheAddressRule) {
    for (const bool oneIpOneVoice : {false, true}) {
        SCOPED_TRACE(oneIpOneVoice ? "IsOneIPOneVoice=1" : "IsOneIPOneVoice=0");
        VoteCore core;
        core.SetOneIPOneVoice(oneIpOneVoice);
        const struct {
            const char* what;
            const char* token;  // nullptr: a vote through "/"
            const char* grade;
            DeviceVoteResult result;
            VoteCore::Counts after;
        } steps[] = {
            {"first phone", "phone-a", "5", Counted(5), {0, 0, 1}},
            {"second phone, same address", "phone-b", "4", Counted(4), {0, 1, 1}},
            {"first phone again", "phone-a", "3", Again(5), {0, 1, 1}},
            // Phone votes do not use up the address: "/" keeps the address rule for itself.
            {"voting page, same address", nullptr, "3", {}, {1, 1, 1}},
            {"voting page again", nullptr, "3", {}, {oneIpOneVoice ? 1 : 2, 1, 1}},
            {"second phone again", "phone-b", "5", Again(4), {oneIpOneVoice ? 1 : 2, 1, 1}},
        };
        std::size_t lines = 0;
        for (const auto& s : steps) {
            if (s.token) {
                EXPECT_EQ(core.RecordDeviceVote("192.168.1.40", s.grade, s.token), s.result)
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

// At most MaxDevicesPerAddress phones count per address and lesson; a phone that counted is
// told its grade, not that there are too many; the count is the lesson's.
TEST(DeviceVotes, AtMostTheLimitOfPhonesCountPerAddressAndLesson) {
    VoteCore core;
    core.SetMaxDevicesPerAddress(2);
    const struct {
        const char* address;
        const char* token;
        const char* grade;
        DeviceVoteResult result;
    } steps[] = {
        {"10.0.0.1", "a", "5", Counted(5)},
        {"10.0.0.1", "b", "4", Counted(4)},
        {"10.0.0.1", "c", "3", kTooManyPhones},
        {"10.0.0.1", "c", "3", kTooManyPhones},
        {"10.0.0.1", "a", "3", Again(5)},
        {"10.0.0.2", "c", "3", Counted(3)},
        {"10.0.0.1", "c", "4", Again(3)},
        {"10.0.0.2", "a", "4", Again(5)},
        {"10.0.0.2", "d", "5", Counted(5)},
        {"10.0.0.2", "e", "5", kTooManyPhones},
        {"10.0.0.1", "x", "7", {}},  // not a grade: counts nothing, takes no place
    };
    for (const auto& s : steps)
        EXPECT_EQ(core.RecordDeviceVote(s.address, s.grade, s.token), s.result)
            << s.token << " from " << s.address;
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{1, 1, 2}));
    EXPECT_EQ(core.LogLineCount(), std::size(steps));

    // A clear in two steps: a phone that votes between them starts the next lesson and keeps
    // its place at its address.
    const Lesson kept = core.BeginClear();
    EXPECT_EQ(kept.devices.size(), 4u);
    EXPECT_EQ(kept.devices.at("a"), (DeviceVote{"10.0.0.1", 5}));
    EXPECT_EQ(core.RecordDeviceVote("10.0.0.3", "5", "f"), Counted(5));
    core.EndClear(kept);
    EXPECT_EQ(core.DeviceCount(), 1u);
    EXPECT_EQ(core.RecordDeviceVote("10.0.0.1", "3", "c"), Counted(3));
    EXPECT_EQ(core.RecordDeviceVote("10.0.0.3", "4", "g"), Counted(4));
    EXPECT_EQ(core.RecordDeviceVote("10.0.0.3", "4", "h"), kTooManyPhones);

    // 0 or less: 60.
    for (const int64_t setting : {int64_t{0}, int64_t{-5}}) {
        VoteCore fresh;
        fresh.SetMaxDevicesPerAddress(setting);
        for (int i = 0; i < 60; ++i)
            ASSERT_EQ(fresh.RecordDeviceVote("10.0.0.1", "4", std::to_string(i)), Counted(4));
        EXPECT_EQ(fresh.RecordDeviceVote("10.0.0.1", "4", "60"), kTooManyPhones);
    }
}

TEST(DeviceVotes, ClearingStartsANewLessonForTokensAndALessonNotKeptStaysWhole) {
    VoteCore core;
    core.SetOneIPOneVoice(true);
    core.SetMaxDevicesPerAddress(2);
    EXPECT_EQ(core.RecordDeviceVote("10.0.0.5", "5", kToken), Counted(5));
    // Keeping the lesson failed: the second step never comes, and its phones have voted and
    // hold their places at their address.
    const Lesson notKept = core.BeginClear();
    EXPECT_EQ(notKept.devices, (DeviceVotes{{kToken, DeviceVote{"10.0.0.5", 5}}}));
    EXPECT_EQ(core.RecordDeviceVote("10.0.0.5", "4", kOtherToken), Counted(4));
    EXPECT_EQ(core.DeviceCount(), 2u);
    EXPECT_EQ(core.RecordDeviceVote("10.0.0.5", "3", kToken), Again(5));
    EXPECT_EQ(core.RecordDeviceVote("10.0.0.5", "3", kOtherToken), Again(4));
    EXPECT_EQ(core.RecordDeviceVote("10.0.0.5", "3", "third"), kTooManyPhones);
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 1, 1}));
    const Lesson ended = test::ClearLesson(core);
    EXPECT_EQ(ended.devices, (DeviceVotes{{kToken, DeviceVote{"10.0.0.5", 5}},
                                          {kOtherToken, DeviceVote{"10.0.0.5", 4}}}));
    EXPECT_EQ(core.DeviceCount(), 0u);
    EXPECT_EQ(core.RecordDeviceVote("10.0.0.5", "3", kToken), Counted(3));
    EXPECT_EQ(core.RecordDeviceVote("10.0.0.5", "3", kOtherToken), Counted(3));
}

// ---- over HTTP ----

std::string Request(const std::string& method, const std::string& target,
                    const std::string& extraHeaders = {}) {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}
std::string WithCookie(const std::string& value) {
    return "Cookie: " + value + "\r\n";
}
std::string WithToken(const std::string& token, const std::string& more = {}) {
    return WithCookie("voxtal_device=" + token) + more;
}

// What becomes of the device cookie in an answer.
enum class CookieOut { None, Same, New };

struct PhoneCase {
    const char* name;
    std::string request;
    std::string statusLine;
    std::string location;  // "<none>" for none
    std::string contentType;
    std::string body;    // expected body; "<page>" for the phone page with the status text below
    std::string status;  // the page's status text, when body is "<page>"
    std::string cacheControl;  // "<none>" for none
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
const std::string kAgain5 = "Вы уже голосовали на этом уроке: «5».";
const std::string kAgain4 = "Вы уже голосовали на этом уроке: «4».";
const std::string kRenew = "Обновите страницу и проголосуйте ещё раз.";
const std::string kTooMany = "С этой сети уже проголосовало слишком много устройств.";
const std::string kOtherSite = "Голосовать можно только со страницы голосования.";
const std::string kHtml = "text/html; charset=utf-8";
const std::string kText = "text/plain; charset=utf-8";
const std::string kPng = "image/png";
const std::string kNone = "<none>";
const std::string kPage = "<page>";
const std::string kPicture5 = "<picture 5>";
const std::string kIcon = "<icon>";
const std::string kNoStore = "no-store";
const std::string kForever = "public, max-age=31536000, immutable";
const std::string kDay = "public, max-age=86400";
const std::string kOversizedCookie =
    "a=" + std::string(1100, 'x') + "; voxtal_device=" + kToken;  // over the 1 KB bound
const std::string kForged = kToken.substr(0, 63) + (kToken.back() == '0' ? "1" : "0");

// A page of the phone's with its status text.
PhoneCase PageCase(const char* name, std::string request, std::string status, CookieOut cookie) {
    return {name,  std::move(request), "HTTP/1.1 200 OK", kNone,  kHtml,
            kPage, std::move(status),  kNoStore,          cookie, {0, 0, 0}};
}
// A vote by the page's script, answered with words.
PhoneCase VoteCase(const char* name, std::string request, std::string words, CookieOut cookie,
                   VoteCore::Counts votes) {
    return {name,
            std::move(request),
            "HTTP/1.1 200 OK",
            kNone,
            kText,
            std::move(words),
            "",
            kNoStore,
            cookie,
            votes};
}
// A vote by the plain form, answered with a redirect to an outcome page.
PhoneCase FormCase(const char* name, std::string request, std::string location, CookieOut cookie,
                   VoteCore::Counts votes) {
    return {name,
            std::move(request),
            "HTTP/1.1 303 See Other",
            std::move(location),
            kNone,
            "",
            "",
            kNoStore,
            cookie,
            votes};
}

const PhoneCase kPhoneCases[] = {
    // A page load issues a token, or renews the one this server issued.
    PageCase("Page", Request("GET", "/p"), "", CookieOut::New),
    PageCase("PageWithQuery", Request("GET", "/p?from=qr"), "", CookieOut::New),
    PageCase("PageRenewsAnIssuedToken", Request("GET", "/p", WithToken(kToken)), "",
             CookieOut::Same),
    PageCase("PageReplacesAForgedToken", Request("GET", "/p", WithToken("../../etc")), "",
             CookieOut::New),
    PageCase("PageReplacesATokenOfEarlierVersions", Request("GET", "/p", WithToken(kOldToken)), "",
             CookieOut::New),
    PageCase("PageReplacesATokenOfAnotherServer", Request("GET", "/p", WithToken(kStrangerToken)),
             "", CookieOut::New),
    PageCase("PageWithOversizedCookie", Request("GET", "/p", WithCookie(kOversizedCookie)), "",
             CookieOut::New),
    {"PageHead",
     Request("HEAD", "/p"),
     "HTTP/1.1 200 OK",
     kNone,
     kHtml,
     "",
     "",
     kNoStore,
     CookieOut::New,
     {0, 0, 0}},
    PageCase("CountedPage", Request("GET", "/p/counted/4", WithToken(kToken)), kCounted4,
             CookieOut::Same),
    PageCase("RefusedPage", Request("GET", "/p/again"), kRefused, CookieOut::New),
    PageCase("AgainPage", Request("GET", "/p/again/5"), kAgain5, CookieOut::New),
    PageCase("RenewPage", Request("GET", "/p/renew", WithToken(kForged)), kRenew, CookieOut::New),
    PageCase("FullPage", Request("GET", "/p/full"), kTooMany, CookieOut::New),

    // Only an issued token votes.
    VoteCase("VoteWithIssuedToken", Request("POST", "/p/vote/4", WithToken(kToken)), kCounted4,
             CookieOut::Same, {0, 1, 0}),
    VoteCase(
        "VoteWithTokenAmongOtherCookies",
        Request("POST", "/p/vote/3", WithCookie("theme=dark; voxtal_device=" + kToken + "; z=1")),
        kCounted3, CookieOut::Same, {1, 0, 0}),
    VoteCase("VoteWithTokenInASecondCookieHeader",
             Request("POST", "/p/vote/3", WithCookie("theme=dark") + WithToken(kToken)), kCounted3,
             CookieOut::Same, {1, 0, 0}),
    VoteCase("VoteWithFormBody",
             Request("POST", "/p/vote/4",
                     WithToken(kToken,
                               "Content-Type: application/x-www-form-urlencoded\r\n"
                               "Content-Length: 7\r\n")) +
                 "grade=3",
             kCounted4, CookieOut::Same, {0, 1, 0}),
    VoteCase("VoteLowerCasePost", Request("post", "/p/vote/5", WithToken(kToken)), kCounted5,
             CookieOut::Same, {0, 0, 1}),
    VoteCase("VoteWithoutToken", Request("POST", "/p/vote/5"), kRenew, CookieOut::None, {0, 0, 0}),
    VoteCase("VoteWithForgedToken", Request("POST", "/p/vote/5", WithToken(kForged)), kRenew,
             CookieOut::None, {0, 0, 0}),
    VoteCase("VoteWithTokenOfEarlierVersions", Request("POST", "/p/vote/5", WithToken(kOldToken)),
             kRenew, CookieOut::None, {0, 0, 0}),
    VoteCase("VoteWithTokenOfAnotherServer",
             Request("POST", "/p/vote/5", WithToken(kStrangerToken)), kRenew, CookieOut::None,
             {0, 0, 0}),
    VoteCase("VoteWithEmptyToken", Request("POST", "/p/vote/5", WithToken("")), kRenew,
             CookieOut::None, {0, 0, 0}),
    VoteCase("VoteWithOversizedCookie", Request("POST", "/p/vote/5", WithCookie(kOversizedCookie)),
             kRenew, CookieOut::None, {0, 0, 0}),
    FormCase("FormVoteWithToken", Request("POST", "/p/form/3", WithToken(kToken)), "/p/counted/3",
             CookieOut::Same, {1, 0, 0}),
    FormCase("FormVoteWithoutToken", Request("POST", "/p/form/5"), "/p/renew", CookieOut::None,
             {0, 0, 0}),

    // Another site's page never votes, whatever cookie the browser sends along.
    VoteCase("VoteFromTheServersOwnOrigin",
             Request("POST", "/p/vote/5", WithToken(kToken, "Origin: http://127.0.0.1\r\n")),
             kCounted5, CookieOut::Same, {0, 0, 1}),
    VoteCase("VoteFromTheServersOwnPage",
             Request("POST", "/p/vote/5", WithToken(kToken, "Sec-Fetch-Site: same-origin\r\n")),
             kCounted5, CookieOut::Same, {0, 0, 1}),
    {"VoteFromAnotherOrigin",
     Request("POST", "/p/vote/5", WithToken(kToken, "Origin: http://evil.example\r\n")),
     "HTTP/1.1 403 Forbidden",
     kNone,
     kText,
     kOtherSite,
     "",
     kNoStore,
     CookieOut::None,
     {0, 0, 0}},
    {"VoteFromAnotherSite",
     Request("POST", "/p/vote/5", WithToken(kToken, "Sec-Fetch-Site: cross-site\r\n")),
     "HTTP/1.1 403 Forbidden",
     kNone,
     kText,
     kOtherSite,
     "",
     kNoStore,
     CookieOut::None,
     {0, 0, 0}},
    {"FormVoteFromAnOpaqueOrigin",
     Request("POST", "/p/form/5", WithToken(kToken, "Origin: null\r\n")),
     "HTTP/1.1 403 Forbidden",
     kNone,
     kHtml,
     kPage,
     kOtherSite,
     kNoStore,
     CookieOut::None,
     {0, 0, 0}},

    // A vote endpoint asked with another method only leads to the page.
    FormCase("GetOnVoteEndpoint", Request("GET", "/p/vote/5", WithToken(kToken)), "/p",
             CookieOut::None, {0, 0, 0}),
    FormCase("HeadOnVoteEndpoint", Request("HEAD", "/p/vote/4"), "/p", CookieOut::None, {0, 0, 0}),
    FormCase("GetOnFormEndpoint", Request("GET", "/p/form/3"), "/p", CookieOut::None, {0, 0, 0}),

    // The page's pictures and the icon may be kept by the browser.
    {"PhonePicture",
     Request("GET", "/p/img5-1.png", WithToken(kToken)),
     "HTTP/1.1 200 OK",
     kNone,
     kPng,
     kPicture5,
     "",
     kForever,
     CookieOut::None,
     {0, 0, 0}},
    {"Icon",
     Request("GET", "/favicon.ico"),
     "HTTP/1.1 200 OK",
     kNone,
     kPng,
     kIcon,
     "",
     kDay,
     CookieOut::None,
     {0, 0, 0}},

    {"GradeOutsideRange",
     Request("POST", "/p/vote/6", WithToken(kToken)),
     "HTTP/1.1 200 OK",
     kNone,
     kNone,
     "",
     "",
     kNone,
     CookieOut::None,
     {0, 0, 0}},
    {"PutOnVoteEndpoint",
     Request("PUT", "/p/vote/5", WithToken(kToken)),
     "HTTP/1.1 200 OK",
     kNone,
     kNone,
     "",
     "",
     kNone,
     CookieOut::None,
     {0, 0, 0}},
    {"CookieOverTheHeaderLimit",
     Request("POST", "/p/vote/5", WithCookie("voxtal_device=" + std::string(9000, 'a'))),
     "HTTP/1.1 431 Request Header Fields Too Large",
     kNone,
     kNone,
     "",
     "",
     kNone,
     CookieOut::None,
     {0, 0, 0}},
};

std::string Bytes(const QByteArray& bytes) {
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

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
        // Comments are on by default: their field follows the status, shown after a counted
        // vote and hidden until the script shows it everywhere else.
        const bool counted =
            c.status == kCounted5 || c.status == kCounted4 || c.status == kCounted3;
        const std::string page = WebPages::PhonePageText(
            config.Hint5, config.Hint4, config.Hint3, c.status,
            counted ? WebPages::WhyField::Shown : WebPages::WhyField::Hidden);
        EXPECT_EQ(a.body, page);
        EXPECT_EQ(Header(a, "content-length"), std::to_string(page.size()));
    } else if (c.body == kPicture5) {
        EXPECT_EQ(a.body, Bytes(GradePictureBytes(5)));
    } else if (c.body == kIcon) {
        QFile icon(ServerIconPaths().constLast());
        ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
        EXPECT_EQ(a.body, Bytes(icon.readAll()));
        EXPECT_EQ(a.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
    } else {
        EXPECT_EQ(a.body, c.body);
    }
    EXPECT_EQ(Header(a, "cache-control"), c.cacheControl);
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
            // Issued by this server: it votes.
            EXPECT_EQ(kTokens.Identity(token), token.substr(0, 32));
            break;
    }
    EXPECT_EQ(core.Snapshot(), c.votes);
    // Only votes with an issued token from the server's own page reach the core.
    const int votes = c.votes[0] + c.votes[1] + c.votes[2];
    EXPECT_EQ(core.LogLineCount(), static_cast<std::size_t>(votes));
    EXPECT_EQ(core.DeviceCount(), static_cast<std::size_t>(votes));
}

INSTANTIATE_TEST_SUITE_P(Requests, PhoneRequestTest, ::testing::ValuesIn(kPhoneCases),
                         [](const auto& info) { return std::string(info.param.name); });

class PhoneVotingTest : public test::WebServerFixture {
protected:
    // A phone loads the page: the token it is given.
    std::string Load(const char* source = "127.0.0.1") {
        return CookieToken(ParseAnswer(Exchange(port, Request("GET", "/p"), source)));
    }
    // A phone's vote: the outcome's words (or where the form leads) and the token the answer
    // sets.
    std::pair<std::string, std::string> Vote(const std::string& path, const std::string& token,
                                             const char* source = "127.0.0.1") {
        const test::ParsedAnswer a = ParseAnswer(
            Exchange(port, Request("POST", path, token.empty() ? "" : WithToken(token)), source));
        return {a.statusLine == "HTTP/1.1 303 See Other" ? Header(a, "location") : a.body,
                CookieToken(a)};
    }
};

// Phones behind one shared address each vote once with the address rule on; a phone that keeps
// its token is told the grade it gave until the results are cleared; a vote through "/" still
// follows the address rule.
TEST_F(PhoneVotingTest, OneVotePerPhoneBehindOneAddress) {
    config.IsOneIPOneVoice = 1;
    core.SetOneIPOneVoice(true);
    Start();
    const std::string phoneA = Load();
    const std::string phoneB = Load();
    ASSERT_TRUE(IsToken(phoneA));
    ASSERT_TRUE(IsToken(phoneB));
    EXPECT_NE(phoneA, phoneB);
    EXPECT_EQ(Vote("/p/vote/5", phoneA), std::make_pair(kCounted5, phoneA));
    EXPECT_EQ(Vote("/p/form/4", phoneB), std::make_pair(std::string("/p/counted/4"), phoneB));

    EXPECT_EQ(Vote("/p/vote/3", phoneA), std::make_pair(kAgain5, phoneA));
    EXPECT_EQ(Vote("/p/form/3", phoneB), std::make_pair(std::string("/p/again/4"), phoneB));
    EXPECT_EQ(Vote("/p/vote/3", phoneA, "127.0.0.9"), std::make_pair(kAgain5, phoneA));
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 1, 1}));

    // "/" from the same address: the address has not voted by the old rule yet, then has.
    Exchange(port, Request("GET", "/m3.htm"));
    Exchange(port, Request("GET", "/m3.htm"));
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{1, 1, 1}));

    // The token outlives the lesson and a restart of the web server.
    test::ClearLesson(core);
    Start();
    EXPECT_EQ(Vote("/p/vote/4", phoneA), std::make_pair(kCounted4, phoneA));
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 1, 0}));
    // 7 requests, the separator, 1 more.
    EXPECT_EQ(core.LogLineCount(), 9u);
}

// Posting again and again from one address, with no cookie, with a forged one, or with a new
// page load before each vote: no more than MaxDevicesPerAddress votes count, and another
// address still has all its places.
TEST_F(PhoneVotingTest, ABallotStufferGetsNoMoreThanTheLimitPerAddress) {
    core.SetMaxDevicesPerAddress(5);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Vote("/p/vote/5", "").first, kRenew);
        EXPECT_EQ(Vote("/p/vote/5", kForged).first, kRenew);
    }
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 0, 0}));
    std::vector<std::string> answers;
    for (int i = 0; i < 8; ++i) answers.push_back(Vote("/p/vote/3", Load()).first);
    EXPECT_EQ(answers, (std::vector<std::string>{kCounted3, kCounted3, kCounted3, kCounted3,
                                                 kCounted3, kTooMany, kTooMany, kTooMany}));
    EXPECT_EQ(Vote("/p/form/3", Load()).first, "/p/full");
    EXPECT_EQ(Vote("/p/vote/4", Load("127.0.0.2"), "127.0.0.2").first, kCounted4);
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{5, 1, 0}));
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
