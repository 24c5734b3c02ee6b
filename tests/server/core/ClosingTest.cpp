// Closing the vote: every route while open and while closed (what it answers, what counts and
// what the log keeps), the pages a phone loads while closed, the timer on a clock of the
// test's own, and a clear that opens the next lesson.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "CloseTimer.h"
#include "HttpAnswer.h"
#include "LoopbackClient.h"
#include "ScratchDir.h"
#include "VoteListener.h"
#include "VoteServer.h"
#include "WebPages.h"
#include "WebServer.h"

namespace voxtal {
namespace {

using namespace std::chrono_literals;
using test::Header;
using test::ParseAnswer;

const std::string kClosed = "Голосование закрыто.";

std::string Request(const std::string& method, const std::string& target,
                    const std::string& cookie = {}) {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (cookie.empty() ? "" : "Cookie: voxtal_device=" + cookie + "\r\n") + "\r\n";
}

// The steady clock of the test: it moves only when the test moves it.
struct TestClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    CloseTimer::Clock Clock() {
        return [this] { return now; };
    }
};

class ClosingTest : public ::testing::Test {
public:  // the route table's votes use the server
    void SetUp() override {
        dir.WriteFile("Config.ini", "[Voxtal]\nTCPServerPort=0\nHTTPServerPort=0\nHistoryFile=-\n");
        const std::string folder = dir.Path();
        const std::string key = dir / "device-key";
        server = std::make_unique<VoteServer>([folder, key](ServerConfig& c) {
            c.DirForConfig = folder;
            c.DeviceKeyFile = key;
        });
        server->SetTimerClock(clock.Clock());
        const std::optional<std::string> error = server->Start();
        ASSERT_FALSE(error) << *error;
    }

    std::string Http(const std::string& request) {
        return test::Exchange(server->Web().LocalPort(), request);
    }
    // A phone loads the page: the token of its cookie.
    std::string LoadPhone() {
        std::smatch m;
        const std::string setCookie = Header(ParseAnswer(Http(Request("GET", "/p"))), "set-cookie");
        EXPECT_TRUE(std::regex_search(setCookie, m, std::regex("voxtal_device=([0-9a-f]+);")));
        return m.size() > 1 ? m[1].str() : std::string();
    }
    int64_t Counted() const { return TotalOf(server->Votes().Snapshot()); }
    // The lesson's records: counted or not, in order.
    std::vector<bool> Records() const {
        std::vector<bool> counted;
        server->Votes().CurrentLesson().records.ForEach(
            [&](const VoteRecord& r) { counted.push_back(r.counted); });
        return counted;
    }

    test::ScratchDir dir;
    TestClock clock;
    std::unique_ptr<VoteServer> server;
};

// One vote by one route: the answer as the test compares it (the whole answer, or its
// status line and the part that tells the outcome).
struct RouteCase {
    const char* name;
    std::function<std::string(ClosingTest&, const std::string& token)> vote;
    std::string openAnswer;    // empty: the same answer open and closed, byte for byte
    std::string closedAnswer;  // likewise
};

void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Outcome(const std::string& raw) {
    const test::ParsedAnswer a = ParseAnswer(raw);
    const std::string location = Header(a, "location");
    return a.statusLine + " | " + (location != "<none>" ? location : a.body);
}

const RouteCase kRoutes[] = {
    {"ClientProtocol",
     [](ClosingTest& t, const std::string&) {
         test::LoopbackClient c(t.server->Listener().LocalPort());
         EXPECT_TRUE(c.Send("VOXTAL\r\nPC-7\r\n5\r\n"));
         return c.ReadLine();
     },
     "OK\r\n", "OK\r\n"},
    {"VotingPage",
     [](ClosingTest& t, const std::string&) { return t.Http(Request("GET", "/m5.htm")); }, "", ""},
    {"PhoneByFetch",
     [](ClosingTest& t, const std::string& token) {
         return Outcome(t.Http(Request("POST", "/p/vote/5", token)));
     },
     "HTTP/1.1 200 OK | Оценка «5» учтена. Спасибо!", "HTTP/1.1 200 OK | " + kClosed},
    {"PhoneByForm",
     [](ClosingTest& t, const std::string& token) {
         return Outcome(t.Http(Request("POST", "/p/form/5", token)));
     },
     "HTTP/1.1 303 See Other | /p/counted/5", "HTTP/1.1 303 See Other | /p/closed"},
};

class ClosingRoute : public ClosingTest, public ::testing::WithParamInterface<RouteCase> {};

// Closed, a vote counts nothing and is logged as a refused vote; the vote listener and "/"
// answer exactly as when open. It uses up neither the phone nor the address: opened again,
// the same voter counts.
TEST_P(ClosingRoute, OpenCountsClosedDoesNot) {
    const RouteCase& c = GetParam();
    const std::string token = LoadPhone();
    ASSERT_FALSE(token.empty());

    server->SetVotingOpen(false);
    EXPECT_FALSE(server->VotingOpen());
    const std::string closed = c.vote(*this, token);
    const std::string closedAgain = c.vote(*this, token);
    EXPECT_EQ(Counted(), 0);
    EXPECT_EQ(Records(), (std::vector<bool>{false, false}));
    EXPECT_EQ(server->Votes().LogLineCount(), 2u);

    server->SetVotingOpen(true);
    const std::string open = c.vote(*this, token);
    EXPECT_EQ(Counted(), 1);
    EXPECT_EQ(Records(), (std::vector<bool>{false, false, true}));

    EXPECT_EQ(closed, closedAgain);
    if (c.openAnswer.empty()) {
        EXPECT_EQ(closed, open);
        EXPECT_EQ(ParseAnswer(open).body, WebPages::ThanksPageText());
    } else {
        EXPECT_EQ(open, c.openAnswer);
        EXPECT_EQ(closed, c.closedAnswer);
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, ClosingRoute, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

// With one vote per address, a refused vote does not use the address up either.
TEST_F(ClosingTest, AClosedVoteDoesNotUseUpTheAddress) {
    server->Core().SetOneIPOneVoice(true);
    server->SetVotingOpen(false);
    server->Core().RecordVote("PC", "10.0.0.1", "4");
    EXPECT_EQ(server->Votes().AddressCount(), 0u);
    EXPECT_EQ(server->Core().RecordDeviceVote("10.0.0.1", "4", "phone"),
              (DeviceVoteResult{DeviceVoteResult::Outcome::Closed, 0}));
    EXPECT_EQ(server->Votes().DeviceCount(), 0u);
    server->SetVotingOpen(true);
    server->Core().RecordVote("PC", "10.0.0.1", "4");
    EXPECT_EQ(server->Core().RecordDeviceVote("10.0.0.1", "4", "phone").outcome,
              DeviceVoteResult::Outcome::Counted);
    EXPECT_EQ(server->Votes().Snapshot(), (VoteCore::Counts{0, 2, 0}));
}

// A phone page loaded while closed says so and its buttons are disabled; "/" keeps its bytes;
// the form's outcome page tells a closed vote only while voting is closed.
TEST_F(ClosingTest, PagesLoadedWhileClosed) {
    const ServerConfig& c = server->Config();
    const auto why = c.AskWhy ? WebPages::WhyField::Hidden : WebPages::WhyField::None;
    const std::string openPage = WebPages::PhonePageText(c.Hint5, c.Hint4, c.Hint3, {}, why);
    const std::string closedPage =
        WebPages::PhonePageText(c.Hint5, c.Hint4, c.Hint3, WebPages::ClosedText(), why, true);
    const std::string votingPage = Http(Request("GET", "/"));
    EXPECT_EQ(ParseAnswer(Http(Request("GET", "/p"))).body, openPage);
    EXPECT_EQ(ParseAnswer(Http(Request("GET", "/p/closed"))).body, openPage);

    server->SetVotingOpen(false);
    EXPECT_EQ(Http(Request("GET", "/")), votingPage);
    for (const char* path : {"/p", "/p/", "/p/closed", "/p/counted/5", "/p/again/4"}) {
        const test::ParsedAnswer a = ParseAnswer(Http(Request("GET", path)));
        EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK") << path;
        EXPECT_EQ(a.body, closedPage) << path;
        EXPECT_EQ(Header(a, "cache-control"), "no-store") << path;
    }
    // The closed page: three disabled buttons and the words in the status region.
    const std::regex disabled(R"(<button type="submit" disabled>)");
    EXPECT_EQ(std::distance(std::sregex_iterator(closedPage.begin(), closedPage.end(), disabled),
                            std::sregex_iterator()),
              3);
    EXPECT_NE(
        closedPage.find(R"(<p id="status" role="status" aria-live="polite">)" + kClosed + "</p>"),
        std::string::npos);
    EXPECT_EQ(openPage.find("disabled"), std::string::npos);
    EXPECT_EQ(closedPage.size(),
              openPage.size() + 3 * std::string(" disabled").size() + kClosed.size());
}

// The timer closes the vote when its time is up and not a moment before; opening or closing
// by hand stops it; a new timer opens a closed vote until its own time.
TEST_F(ClosingTest, TimerClosesAtItsTime) {
    EXPECT_EQ(server->TimeToClose(), std::nullopt);
    EXPECT_FALSE(server->PollCloseTimer());

    server->CloseVotingIn(3min);
    EXPECT_EQ(server->TimeToClose(), 180s);
    clock.now += 19s;
    EXPECT_FALSE(server->PollCloseTimer());
    EXPECT_EQ(server->TimeToClose(), 161s);
    clock.now += 160s + 999ms;
    EXPECT_FALSE(server->PollCloseTimer());
    EXPECT_TRUE(server->VotingOpen());
    EXPECT_EQ(server->TimeToClose(), 1s);
    server->Core().RecordVote("PC", "10.0.0.1", "5");
    clock.now += 1ms;
    EXPECT_TRUE(server->PollCloseTimer());
    EXPECT_FALSE(server->VotingOpen());
    EXPECT_EQ(server->TimeToClose(), std::nullopt);
    EXPECT_FALSE(server->PollCloseTimer());
    server->Core().RecordVote("PC", "10.0.0.1", "5");
    EXPECT_EQ(Records(), (std::vector<bool>{true, false}));

    // A timer set while closed opens until its time.
    server->CloseVotingIn(1min);
    EXPECT_TRUE(server->VotingOpen());
    // Closed by hand first: the timer is gone, and opening again sets none.
    clock.now += 30s;
    server->SetVotingOpen(false);
    EXPECT_EQ(server->TimeToClose(), std::nullopt);
    server->SetVotingOpen(true);
    clock.now += 1h;
    EXPECT_FALSE(server->PollCloseTimer());
    EXPECT_TRUE(server->VotingOpen());
}

// "Очистить данные" starts the next lesson open, with no timer; a lesson that cannot be kept
// is not cleared and stays closed.
TEST_F(ClosingTest, ClearOpensTheNextLesson) {
    server->CloseVotingIn(5min);
    clock.now += 5min;
    ASSERT_TRUE(server->PollCloseTimer());
    ASSERT_FALSE(server->ClearLesson());
    EXPECT_TRUE(server->VotingOpen());
    EXPECT_EQ(server->TimeToClose(), std::nullopt);

    server->CloseVotingIn(5min);
    ASSERT_FALSE(server->ClearLesson());
    EXPECT_TRUE(server->VotingOpen());
    EXPECT_EQ(server->TimeToClose(), std::nullopt);
    clock.now += 1h;
    EXPECT_FALSE(server->PollCloseTimer());
    EXPECT_TRUE(server->VotingOpen());
}

TEST_F(ClosingTest, ALessonThatCannotBeKeptStaysClosed) {
    // The history file's name is taken by a folder.
    const std::string history = dir / "taken.csv";
    ASSERT_TRUE(std::filesystem::create_directory(history));
    server->Config().HistoryFile = history;
    server->Core().RecordVote("PC", "10.0.0.1", "5");
    server->SetVotingOpen(false);
    EXPECT_TRUE(server->ClearLesson());
    EXPECT_FALSE(server->VotingOpen());
}

TEST(CountdownClock, MinutesAndTwoDigitSeconds) {
    const struct {
        std::chrono::seconds left;
        const char* text;
    } cases[] = {{180s, "3:00"}, {161s, "2:41"}, {60s, "1:00"}, {59s, "0:59"},   {9s, "0:09"},
                 {1s, "0:01"},   {0s, "0:00"},   {-5s, "0:00"}, {3600s, "60:00"}};
    for (const auto& c : cases) EXPECT_EQ(CountdownClock(c.left), c.text) << c.left.count();
}

}  // namespace
}  // namespace voxtal
