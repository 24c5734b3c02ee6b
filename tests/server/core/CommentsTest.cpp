// The pupils' comments: the rules of their text, the comment routes of the phone page as a
// table (what is answered, what is stored), the shuffle that hides their arrival order, and
// their place in the lesson's files.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ClearLesson.h"
#include "Comments.h"
#include "Config.h"
#include "DeviceTokens.h"
#include "LessonFiles.h"
#include "VoteCore.h"
#include "WebPages.h"

namespace voxtal {
namespace {

using Answer = WebPages::CommentAnswer;

// ---- The text ----

TEST(CommentText, CleanedTrimmedAndBounded) {
    // The limit counts characters, not bytes: 200 copies of a two-byte letter is 400 bytes and
    // must still pass, while a 201st letter must not.
    const std::string cyrillic200 = [] {
        std::string s;
        for (int i = 0; i < 200; ++i) s += "ж";
        return s;
    }();
    // Each case gives the raw text, the check it must get and what CleanComment leaves in its
    // output: blanks trimmed at both ends, CR dropped but LF kept, control bytes removed, bad
    // UTF-8 replaced, markup left as plain text.
    const struct {
        const char* name;
        std::string raw;
        CommentCheck check;
        std::string kept;
    } cases[] = {
        {"plain", "Мало примеров", CommentCheck::Ok, "Мало примеров"},
        {"trimmed", " \t\r\n Быстро\n\n ", CommentCheck::Ok, "Быстро"},
        {"line breaks stay, CR goes", "раз\r\nдва", CommentCheck::Ok, "раз\nдва"},
        {"C0, DEL and C1 dropped",
         "a\x01\x1b[31mb\x7f\xc2\x85\xc2\x9f"
         "c",
         CommentCheck::Ok, "a[31mbc"},
        {"NUL dropped", std::string("a\0b", 3), CommentCheck::Ok, "ab"},
        {"malformed UTF-8 replaced",
         "a\xff"
         "b",
         CommentCheck::Ok,
         "a\xEF\xBF\xBD"
         "b"},
        {"markup is text", "<b>жирно</b>", CommentCheck::Ok, "<b>жирно</b>"},
        {"empty", "", CommentCheck::Empty, ""},
        {"only blanks and controls", " \n\x01\t ", CommentCheck::Empty, ""},
        {"200 characters of two bytes", cyrillic200, CommentCheck::Ok, cyrillic200},
        {"201 characters", cyrillic200 + "ж", CommentCheck::TooLong, ""},
        {"200 after trimming", "  " + cyrillic200 + "\n", CommentCheck::Ok, cyrillic200},
        {"200 after dropping controls", cyrillic200 + "\x01\x02", CommentCheck::Ok, cyrillic200},
        {"200 characters of four bytes",
         [] {
             // Each four-byte sequence counts as one character, so 800 bytes of them are still
             // within the limit.
             std::string s;
             for (int i = 0; i < 200; ++i) s += "\xF0\x9F\x98\x80";
             return s;
         }(),
         CommentCheck::Ok,
         [] {
             std::string s;
             for (int i = 0; i < 200; ++i) s += "\xF0\x9F\x98\x80";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        // The output starts non-empty, so each case shows that CleanComment overwrites it, and
        // that it comes back empty when the comment is refused (Empty, TooLong).
        std::string kept = "previous";
        EXPECT_EQ(CleanComment(c.raw, kept), c.check) << c.name;
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

// FormFieldValue percent-decodes with '+' as a space. Malformed escapes such as "%zz" and a
// trailing "%4" stay as written. The name must match exactly ("whys" is not "why"). A bare name or
// a missing field gives "". With two fields of the name, the first one wins.
TEST(CommentText, FormFieldDecoded) {
    const struct {
        std::string body;
        std::string value;
    } cases[] = {
        {"why=%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80+2", "пример 2"},
        {"a=1&why=x%26y%3Dz&b=2", "x&y=z"},
        {"why=%0D%0A%zz%4", "\r\n%zz%4"},
        {"whys=1&why", ""},
        {"other=1", ""},
        {"why=a&why=b", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormFieldValue(c.body, "why"), c.value) << c.body;
}

// ---- The routes ----

const DeviceTokens kTokens(DeviceTokens::Secret{7, 7, 7});
// Both tokens come from the same secret, so they are two different phones of one server.
const std::string kToken = kTokens.Issue();
const std::string kOtherToken = kTokens.Issue();
// Keeps the first 63 characters and swaps the last one for a different digit ('0' becomes '1',
// anything else becomes '0'), so only the signature check can catch it.
const std::string kForged = kToken.substr(0, 63) + (kToken.back() == '0' ? "1" : "0");

// Every byte, letters included, is sent as an uppercase %XX escape, so the route's decoder sees
// each byte of the text. Reading it as unsigned char keeps bytes of 0x80 and above from printing
// as negative values. The 4-byte buffer holds '%', two digits and the NUL.
std::string Body(std::string_view text) {
    std::string body = "why=";
    for (unsigned char c : text) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        body += hex;
    }
    return body;
}

// What comes before the comment, for the phone with kToken.
enum class Before {
    Nothing,
    Voted,
    VotedThenCleared,
    VotedThenClosed,
    Commented,
    OtherPhoneFilled
};

// A single row of the route table. The answer is checked on both routes and the stored comments on
// each; askWhy, bodyCut and origin keep their defaults in most rows.
struct RouteCase {
    const char* name;
    Before before;
    std::string token;  // the cookie's token; empty: no cookie
    std::string body;
    Answer answer;
    LessonComments stored;  // the lesson's comments afterwards
    bool askWhy = true;
    bool bodyCut = false;
    std::optional<std::string_view> origin = std::nullopt;
};

void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

// The longest comment accepted; the "Over-long" case adds one more letter.
const std::string k200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "ю";
    return s;
}();

// Expected comments carry grade 4 because Post always votes "4" first. For "Comments full" the
// stored column is unused, and Expected returns what fill() left instead.
const RouteCase kRouteCases[] = {
    {"Counted vote",
     Before::Voted,
     kToken,
     Body("Мало практики"),
     Answer::Sent,
     {{4, "Мало практики"}}},
    {"Without a vote", Before::Nothing, kToken, Body("Зачем?"), Answer::NoVote, {}},
    {"After a clear", Before::VotedThenCleared, kToken, Body("Поздно"), Answer::NoVote, {}},
    {"While voting is closed", Before::VotedThenClosed, kToken, Body("Уже"), Answer::Closed, {}},
    {"Twice for one vote", Before::Commented, kToken, Body("Ещё"), Answer::Again, {{4, "Первый"}}},
    {"Over-long", Before::Voted, kToken, Body(k200 + "ю"), Answer::TooLong, {}},
    {"Longest", Before::Voted, kToken, Body(k200), Answer::Sent, {{4, k200}}},
    {"Body cut by the server", Before::Voted, kToken, Body("a"), Answer::TooLong, {}, true, true},
    {"Control characters",
     Before::Voted,
     kToken,
     Body("\x07Ок\x1b\r\nда\x7f"),
     Answer::Sent,
     {{4, "Ок\nда"}}},
    {"Empty", Before::Voted, kToken, "why=", Answer::Empty, {}},
    {"Blanks only", Before::Voted, kToken, Body(" \r\n\t"), Answer::Empty, {}},
    {"No field", Before::Voted, kToken, "", Answer::Empty, {}},
    {"AskWhy off", Before::Voted, kToken, Body("Нет"), Answer::Off, {}, false},
    {"Forged token", Before::Voted, kForged, Body("Чужой"), Answer::Renew, {}},
    {"No token", Before::Voted, "", Body("Без куки"), Answer::Renew, {}},
    {"Another site",
     Before::Voted,
     kToken,
     Body("С чужого сайта"),
     Answer::OtherSite,
     {},
     true,
     false,
     "http://evil.example"},
    {"Markup kept as text",
     Before::Voted,
     kToken,
     Body("<img src=x onerror=alert(1)>"),
     Answer::Sent,
     {{4, "<img src=x onerror=alert(1)>"}}},
    {"Comments full", Before::OtherPhoneFilled, kToken, Body("Места нет"), Answer::Full, {}},
};

class CommentRouteTest : public testing::TestWithParam<RouteCase> {
protected:
    // Sets the lesson up as the case says, then posts the comment to the route.
    void Post(const RouteCase& c, std::string_view path, net::HttpResponse& response) {
        // AskWhy is set before the pages are built, so the route reads the case's value.
        config.AskWhy = c.askWhy;
        // The answer's words are the pages' own: they outlive it.
        WebPages& pages = pages_.emplace(core, config, kTokens);
        // Votes are recorded under kToken's identity even for the forged and missing-token cases,
        // so a Renew there comes from the cookie, not from a missing vote.
        const std::string identity(kTokens.Identity(kToken));
        switch (c.before) {
            case Before::Nothing:
                break;
            case Before::Voted:
                core.RecordDeviceVote("10.0.0.7", "4", identity);
                break;
            case Before::VotedThenCleared:
                core.RecordDeviceVote("10.0.0.7", "4", identity);
                test::ClearLesson(core);
                break;
            case Before::VotedThenClosed:
                core.RecordDeviceVote("10.0.0.7", "4", identity);
                // The vote is counted first, so the only reason left to refuse the comment is the
                // closed vote.
                core.SetVotingOpen(false);
                break;
            case Before::Commented:
                core.RecordDeviceVote("10.0.0.7", "4", identity);
                ASSERT_EQ(core.RecordComment(identity, "Первый"), CommentOutcome::Stored);
                break;
            case Before::OtherPhoneFilled:
                core.RecordDeviceVote("10.0.0.7", "4", identity);
                fill();
                break;
        }
        // An empty token sends no Cookie header at all, which is the "No token" case.
        const std::string cookie = c.token.empty() ? std::string() : "voxtal_device=" + c.token;
        net::HttpRequest request{"POST", path, "10.0.0.7", cookie};
        // The origin is checked against this host; only "Another site" sends an origin, and one
        // that differs from it.
        request.host = "192.0.2.2:7123";
        request.origin = c.origin;
        request.body = c.body;
        // bodyCut tells the route the server cut the body short; the "Body cut by the server" case
        // expects TooLong even though its body is one letter.
        request.bodyCut = c.bodyCut;
        pages.IdHTTPServerCommandGet(request, response);
    }
    // Other phones' comments until the comments' share of 1 MiB is taken.
    void fill() {
        core.SetMaxLogMegabytes(1);
        const std::string text(190, 'z');
        for (int i = 0;; ++i) {
            const std::string other = "other" + std::to_string(i);
            core.RecordDeviceVote("10.0.1." + std::to_string(i % 200), "5", other);
            if (core.RecordComment(other, text) == CommentOutcome::Full) break;
        }
        filled = core.Comments();
    }
    LessonComments Expected(const RouteCase& c) const {
        return c.before == Before::OtherPhoneFilled ? filled : c.stored;
    }

    VoteCore core;
    ServerConfig config = [] {
        ServerConfig c;
        SetDefaultConfig(c);
        return c;
    }();
    LessonComments filled;
    std::optional<WebPages> pages_;
};

struct ScriptAnswer {
    int status;
    const char* reason;
};

// The script route's status for each answer: 200 only for Sent, 403 for another site, 422 for text
// the pupil can fix, and 409 for every other refusal (NoVote, Closed, Again, Off, Renew, Full).
ScriptAnswer StatusOf(Answer answer) {
    switch (answer) {
        case Answer::Sent:
            return {200, "OK"};
        case Answer::OtherSite:
            return {403, "Forbidden"};
        case Answer::Empty:
        case Answer::TooLong:
            return {422, "Unprocessable Content"};
        default:
            return {409, "Conflict"};
    }
}

TEST_P(CommentRouteTest, TheScriptIsAnsweredInWordsAndOnlyAnAcceptedCommentIsStored) {
    const RouteCase& c = GetParam();
    net::HttpResponse response;
    Post(c, "/p/why", response);
    EXPECT_EQ(response.Status(), StatusOf(c.answer).status);
    EXPECT_EQ(response.Reason(), StatusOf(c.answer).reason);
    EXPECT_EQ(response.ContentType(), "text/plain");
    EXPECT_EQ(std::string(response.Body()), WebPages::CommentAnswerText(c.answer));
    EXPECT_EQ(core.Comments(), Expected(c));
    // The summary's comment count must agree with the list itself.
    EXPECT_EQ(core.Summary().comments, static_cast<int64_t>(Expected(c).size()));
    // A vote is never touched by a comment.
    const int64_t votes =
        c.before == Before::Nothing || c.before == Before::VotedThenCleared ? 0 : 1;
    EXPECT_EQ(CountOf(core.Snapshot(), 4), votes);
}

TEST_P(CommentRouteTest, ThePlainFormIsRedirectedToItsAnswersPage) {
    const RouteCase& c = GetParam();
    net::HttpResponse response;
    Post(c, "/p/form/why", response);
    EXPECT_EQ(response.Status(), 303);
    const std::string location = WebPages::CommentPagePath(c.answer);
    EXPECT_EQ(std::string(response.ExtraHeaders()),
              "Cache-Control: no-store\r\nLocation: " + location + "\r\n");
    EXPECT_EQ(core.Comments(), Expected(c));

    // The page says it; the field stays only where the comment may be sent again.
    WebPages& pages = *pages_;
    net::HttpResponse page;
    pages.IdHTTPServerCommandGet({"GET", location, "10.0.0.7"}, page);
    const std::string body(page.Body());
    EXPECT_NE(body.find("role=\"status\" aria-live=\"polite\">" +
                        WebPages::CommentAnswerText(c.answer) + "</p>"),
              std::string::npos)
        << body;
    // The form comes back only where resending can succeed, after an empty or over-long text, and
    // only while comments are on.
    const bool again = c.answer == Answer::Empty || c.answer == Answer::TooLong;
    EXPECT_EQ(
        body.find("<form id=\"why\" method=\"post\" action=\"/p/form/why\">") != std::string::npos,
        again && c.askWhy);
}

INSTANTIATE_TEST_SUITE_P(Comments, CommentRouteTest, testing::ValuesIn(kRouteCases),
                         [](const auto& info) {
                             // Test names may hold only letters and digits, so spaces and dashes
                             // are dropped ("Over-long" becomes "Overlong").
                             std::string name;
                             for (char ch : std::string(info.param.name))
                                 if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                             return name;
                         });

TEST(CommentRoute, OnlyAPostComments) {
    VoteCore core;
    ServerConfig config;
    SetDefaultConfig(config);
    WebPages pages(core, config, kTokens);
    core.RecordDeviceVote("10.0.0.7", "5", kTokens.Identity(kToken));
    const std::string cookie = "voxtal_device=" + kToken;
    // Even with a counted vote and a body, a GET to either comment route is sent back to /p and
    // stores nothing.
    for (const char* path : {"/p/why", "/p/form/why"}) {
        net::HttpRequest request{"GET", path, "10.0.0.7", cookie};
        request.body = "why=x";
        net::HttpResponse response;
        pages.IdHTTPServerCommandGet(request, response);
        EXPECT_EQ(response.Status(), 303) << path;
        EXPECT_EQ(std::string(response.ExtraHeaders()),
                  "Cache-Control: no-store\r\nLocation: /p\r\n");
    }
    EXPECT_TRUE(core.Comments().empty());
}

// The field comes with the page only where comments are on: a counted vote's answer asks the
// script for it, its page without a script shows it, and AskWhy=0 leaves the page as it was.
TEST(CommentRoute, TheFieldOnlyWhereCommentsAreOn) {
    VoteCore core;
    ServerConfig config;
    SetDefaultConfig(config);
    // Each call builds its own WebPages over the shared core and config, so the AskWhy change
    // below takes effect.
    const auto page = [&](std::string_view path) {
        WebPages pages(core, config, kTokens);
        net::HttpResponse response;
        pages.IdHTTPServerCommandGet({"GET", path, "10.0.0.7"}, response);
        return std::string(response.Body());
    };
    const auto vote = [&](const std::string& token) {
        WebPages pages(core, config, kTokens);
        const std::string cookie = "voxtal_device=" + token;
        net::HttpResponse response;
        pages.IdHTTPServerCommandGet({"POST", "/p/vote/5", "10.0.0.7", cookie}, response);
        return std::string(response.ExtraHeaders());
    };
    const std::string field = R"(<label for="why-text">Почему? (необязательно)</label>)";
    const std::string counter = R"(<p id="why-count">0 / 200</p>)";
    const std::string button = R"(<button type="submit">Отправить</button></form>)";
    for (const char* path : {"/p", "/p/counted/5"}) {
        const std::string body = page(path);
        EXPECT_NE(body.find(field), std::string::npos) << path;
        EXPECT_NE(body.find(counter), std::string::npos) << path;
        EXPECT_NE(body.find(button), std::string::npos) << path;
        EXPECT_NE(body.find(R"(maxlength="200")"), std::string::npos) << path;
    }
    EXPECT_NE(page("/p").find(R"(action="/p/form/why" hidden>)"), std::string::npos);
    EXPECT_NE(page("/p/counted/5").find(R"(action="/p/form/why">)"), std::string::npos);
    EXPECT_NE(vote(kToken).find("X-Ask-Why: 1\r\n"), std::string::npos);
    // The second vote from the same phone is not counted, and so it does not ask for a comment.
    EXPECT_EQ(vote(kToken).find("X-Ask-Why"), std::string::npos);  // already voted

    config.AskWhy = false;
    // With AskWhy off, the counted page equals the plain phone page with only the thanks text.
    const std::string plain = WebPages::PhonePageText(config.Hint5, config.Hint4, config.Hint3,
                                                      "Оценка «5» учтена. Спасибо!");
    EXPECT_EQ(page("/p/counted/5"), plain);
    EXPECT_EQ(page("/p").find("why"), std::string::npos);
    // kOtherToken has not voted yet, so the missing header comes from AskWhy being off, not from a
    // repeated vote.
    EXPECT_EQ(vote(kOtherToken).find("X-Ask-Why"), std::string::npos);
}

// ---- Anonymity ----

// Each lesson gets three comments in a known order; over many lessons with a fixed seed every
// order is about as frequent, so where a comment stands says nothing of when it came.
TEST(CommentShuffle, EveryOrderIsAsLikelyWhateverTheArrival) {
    // A fixed seed makes the run repeatable; the shuffle source is asked for a number from 0 to
    // bound, both ends included.
    std::mt19937_64 random(20240917);
    std::map<std::string, int> orders;
    constexpr int kLessons = 6000;
    for (int lesson = 0; lesson < kLessons; ++lesson) {
        VoteCore core;
        core.SetCommentShuffle([&random](std::size_t bound) {
            return std::uniform_int_distribution<std::size_t>(0, bound)(random);
        });
        // Each letter serves as both the phone's identity and its comment, so the order of the
        // texts is the order of the list.
        for (const char* text : {"a", "b", "c"}) {
            core.RecordDeviceVote("10.0.0.1", "5", text);
            ASSERT_EQ(core.RecordComment(text, text), CommentOutcome::Stored);
        }
        std::string order;
        for (const LessonComment& c : core.Comments()) order += c.text;
        ++orders[order];
    }
    // All six orders of three comments must show up.
    ASSERT_EQ(orders.size(), 6u);
    for (const auto& [order, count] : orders) {
        // 6000 lessons over 6 orders gives 1000 each; each count must fall strictly between 850
        // and 1150.
        EXPECT_GT(count, kLessons / 6 * 85 / 100) << order;
        EXPECT_LT(count, kLessons / 6 * 115 / 100) << order;
    }
}

// What is kept of a comment, in the core and in the results file, is its grade and its text:
// no token, no address, no time; and two comments are found in the order the shuffle gave
// them, not in the order they came.
TEST(CommentShuffle, TheLessonKeepsGradeAndTextInTheShuffledOrder) {
    VoteCore core;
    // The source of a fixed seed puts the second comment first.
    core.SetCommentShuffle([](std::size_t) { return std::size_t{0}; });
    core.SetClock([] { return std::time_t{1'700'000'000}; });
    core.RecordDeviceVote("10.9.8.7", "5", "identity-first");
    core.RecordDeviceVote("10.9.8.6", "5", "identity-second");
    ASSERT_EQ(core.RecordComment("identity-first", "первый"), CommentOutcome::Stored);
    // The leading '=' shows how the results file writes such a text: with an apostrophe in front,
    // as the expected row shows.
    ASSERT_EQ(core.RecordComment("identity-second", "=второй"), CommentOutcome::Stored);
    const Lesson lesson = core.CurrentLesson();
    EXPECT_EQ(lesson.comments, (LessonComments{{5, "=второй"}, {5, "первый"}}));
    EXPECT_EQ(lesson.summary.comments, 2);
    for (const auto& [identity, device] : lesson.devices) EXPECT_TRUE(device.commented);

    // The file is written and parsed back, so the check sees the rows a spreadsheet would read.
    const std::vector<std::vector<std::string>> rows = ParseCsv(ResultsCsv(lesson, 1'700'000'100));
    std::size_t section = 0;
    while (section < rows.size() &&
           rows[section] != std::vector<std::string>{"Комментарии учеников"})
        ++section;
    // The header must be found before slicing; the comments section is expected to run to the end
    // of the file.
    ASSERT_LT(section, rows.size());
    const std::vector<std::vector<std::string>> comments(rows.begin() + section, rows.end());
    EXPECT_EQ(comments, (std::vector<std::vector<std::string>>{{"Комментарии учеников"},
                                                               {"Оценка", "Комментарий"},
                                                               {"5", "'=второй"},
                                                               {"5", "первый"}}));
}

TEST(CommentLesson, AClearKeepsTheCommentsWithTheLessonAndStartsTheNextWithNone) {
    VoteCore core;
    core.RecordDeviceVote("10.0.0.1", "3", "p1");
    core.RecordDeviceVote("10.0.0.1", "5", "p2");
    ASSERT_EQ(core.RecordComment("p1", "скучно"), CommentOutcome::Stored);
    // BeginClear hands back the lesson being written while the core keeps taking votes and
    // comments.
    const Lesson copy = core.BeginClear();
    // A comment that comes while the lesson is being written starts the next lesson.
    ASSERT_EQ(core.RecordComment("p2", "отлично"), CommentOutcome::Stored);
    core.EndClear(copy);
    EXPECT_EQ(copy.comments, (LessonComments{{3, "скучно"}}));
    EXPECT_EQ(core.Comments(), (LessonComments{{5, "отлично"}}));
    // The kept lesson's phones may vote again, and comment on that vote.
    EXPECT_EQ(core.RecordComment("p1", "снова"), CommentOutcome::NoCountedVote);
    core.RecordDeviceVote("10.0.0.1", "4", "p1");
    EXPECT_EQ(core.RecordComment("p1", "снова"), CommentOutcome::Stored);
    test::ClearLesson(core);
    EXPECT_TRUE(core.Comments().empty());
    EXPECT_EQ(core.Summary().comments, 0);
}

}  // namespace
}  // namespace voxtal
