// The vote core: counting, the address rule, the log, clearing, the refresh notice, and
// the vote protocol's line handling.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "VoteCore.h"
#include "VoteProtocol.h"

namespace voxtal {
namespace {

// Snapshot holds the counters for grades 3, 4 and 5 at indexes 0, 1 and 2, so their sum is the
// number of votes that were counted.
int Counted(const VoteCore& core) {
    const auto c = core.Snapshot();
    return c[0] + c[1] + c[2];
}

struct GradeCase {
    std::string text;
    // The grade the text should be counted as, which fixes the single counter expected at 1; every
    // other counter must stay 0.
    int countedGrade;  // 0: not counted
};

// The cases accept a leading "+", "$", "0x" or blank and reject any text that is out of 3..5 or
// has trailing characters. "4294967299" is 2^32 + 3, so a parser that kept only the low 32 bits
// would wrongly count it as 3.
TEST(VoteCoreTest, GradeTextsCountOnlyThreeToFiveAndAreLoggedAsReceived) {
    const GradeCase cases[] = {
        {"5", 5},   {"4", 4},  {"3", 3},  {"05", 5},  {"+5", 5},         {"$4", 4},
        {"0x3", 3}, {" 5", 5}, {"7", 0},  {"0", 0},   {"2", 0},          {"-5", 0},
        {"abc", 0}, {"", 0},   {"5x", 0}, {"4.0", 0}, {"4294967299", 0}, {"$100000004", 0},
    };
    for (const GradeCase& c : cases) {
        SCOPED_TRACE("grade text '" + c.text + "'");
        VoteCore core;
        core.RecordVote("PC", "10.0.0.1", c.text);
        const auto counts = core.Snapshot();
        for (int g = 3; g <= 5; ++g)
            EXPECT_EQ(counts[static_cast<std::size_t>(g - 3)], g == c.countedGrade ? 1 : 0)
                << "grade " << g;
        ASSERT_EQ(core.LogLineCount(), 1u);
        const std::string line = core.LogLines()[0];
        // The timestamp "dd.mm.yyyy hh:mm:ss" is 19 characters long, so what follows it is checked
        // exactly. The grade text is logged as received, even when it was not counted.
        EXPECT_EQ(line.substr(19), " - PC(10.0.0.1): " + c.text + ".");
    }
}

TEST(VoteCoreTest, LogLineHasTimestampNameAddressAndGrade) {
    VoteCore core;
    core.RecordVote("CLASS-PC-07", "192.168.1.23", "4");
    core.RecordVote("", "192.168.1.40", "5");
    const auto lines = core.LogLines();
    ASSERT_EQ(lines.size(), 2u);
    // Day comes before month; the checks bound the day, month and hour fields, not the minutes or
    // seconds.
    const std::regex stamp(R"(^(\d\d)\.(\d\d)\.(\d{4}) (\d\d):(\d\d):(\d\d) - )");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[0], m, stamp)) << lines[0];
    EXPECT_LE(std::stoi(m[1]), 31);
    EXPECT_LE(std::stoi(m[2]), 12);
    EXPECT_LE(std::stoi(m[4]), 23);
    EXPECT_EQ(m.suffix().str(), "CLASS-PC-07(192.168.1.23): 4.");
    ASSERT_TRUE(std::regex_search(lines[1], m, stamp)) << lines[1];
    EXPECT_EQ(m.suffix().str(), "(192.168.1.40): 5.");
    // LogText ends every line with CRLF, including the last one.
    EXPECT_EQ(core.LogText(), lines[0] + "\r\n" + lines[1] + "\r\n");
}

TEST(VoteCoreTest, OneVotePerAddressIsUsedUpByAnyRequest) {
    VoteCore core;
    core.SetOneIPOneVoice(true);
    core.RecordVote("a", "10.0.0.1", "7");  // not counted, but uses up the address
    core.RecordVote("a", "10.0.0.1", "5");
    core.RecordVote("b", "10.0.0.2", "4");
    core.RecordVote("b", "10.0.0.2", "4");
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 1, 0}));
    // Every request is logged, whether it was counted or not.
    EXPECT_EQ(core.LogLineCount(), 4u);
    // The address used up by an invalid grade is kept as well, so two distinct addresses are held.
    EXPECT_EQ(core.AddressCount(), 2u);

    // Without the rule every valid vote counts and no address is kept.
    VoteCore open;
    for (int i = 0; i < 3; ++i) open.RecordVote("a", "10.0.0.1", "3");
    EXPECT_EQ(open.Snapshot(), (VoteCore::Counts{3, 0, 0}));
    EXPECT_EQ(open.AddressCount(), 0u);
}

TEST(VoteCoreTest, ClearResultsResetsCountersAndAddressesAndKeepsTheLog) {
    VoteCore core;
    core.SetOneIPOneVoice(true);
    core.RecordVote("a", "10.0.0.1", "5");
    core.RecordVote("b", "10.0.0.2", "3");
    core.ClearResults();
    // Each clear appends its own separator line, even a second one with nothing left to clear.
    core.ClearResults();
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 0, 0}));
    const auto lines = core.LogLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "---------------");
    EXPECT_EQ(lines[3], "---------------");
    // Clearing also forgets the used-up addresses.
    core.RecordVote("a", "10.0.0.1", "4");  // the address may vote again
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 1, 0}));
}

// One notice stays pending until RefreshStarted is called. A vote that is not counted posts
// nothing, and ClearResults posts one too.
TEST(VoteCoreTest, RefreshNoticeIsPostedOnlyForCountedVotesAndOnlyOnceUntilHandled) {
    VoteCore core;
    int notices = 0;
    core.SetRefreshNotice([&] { ++notices; });
    core.RecordVote("", "10.0.0.1", "9");
    EXPECT_EQ(notices, 0);
    core.RecordVote("", "10.0.0.1", "5");
    core.RecordVote("", "10.0.0.1", "4");
    EXPECT_EQ(notices, 1);  // the second waits for the pending one
    core.RefreshStarted();
    core.RecordVote("", "10.0.0.1", "3");
    EXPECT_EQ(notices, 2);
    core.RefreshStarted();
    core.ClearResults();
    EXPECT_EQ(notices, 3);
}

// With kThreads 8 and kVotesPerThread 2000, 16000 votes are expected in total.
TEST(VoteCoreTest, ConcurrentVotesAreCountedExactly) {
    constexpr int kThreads = 8;
    constexpr int kVotesPerThread = 2000;
    // Different addresses: every vote counts, none is lost.
    {
        VoteCore core;
        core.SetOneIPOneVoice(true);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&core, t] {
                for (int i = 0; i < kVotesPerThread; ++i)
                    core.RecordVote("pc",
                                    "10." + std::to_string(t) + "." + std::to_string(i / 256) +
                                        "." + std::to_string(i % 256),
                                    std::to_string(3 + i % 3));
            });
        for (auto& th : threads) th.join();
        EXPECT_EQ(Counted(core), kThreads * kVotesPerThread);
        EXPECT_EQ(core.LogLineCount(), static_cast<std::size_t>(kThreads * kVotesPerThread));
    }
    // One address, many threads at the same moment: counted at most once.
    {
        VoteCore core;
        core.SetOneIPOneVoice(true);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                // Each thread spins until go is set, so that all of them hit the one address at
                // about the same moment.
                while (!go.load()) {
                }
                for (int i = 0; i < 100; ++i) core.RecordVote("pc", "10.0.0.1", "5");
            });
        go = true;
        for (auto& th : threads) th.join();
        EXPECT_EQ(Counted(core), 1);
        // Votes from a used-up address are still logged: 8 threads × 100 lines each.
        EXPECT_EQ(core.LogLineCount(), static_cast<std::size_t>(kThreads * 100));
    }
}

// The protocol: a table of line sequences and the votes they produce.
struct ProtocolCase {
    const char* name;
    std::vector<std::string> lines;
    // The sender name and grade text expected for each Vote action, in the order they arrive.
    std::vector<std::pair<std::string, std::string>> votes;  // name, grade
    // Whether some line is expected to return Quit.
    bool quits;
};

// Judging by the cases, only an exact-case keyword that has been trimmed of blanks starts a
// request. Inside a request the next two lines are taken as they come, and a lone QUIT ends the
// session.
TEST(VoteProtocolTest, LineSequences) {
    const ProtocolCase cases[] = {
        {"plain", {"VOXTAL", "PC", "4"}, {{"PC", "4"}}, false},
        {"blanks and tabs around the keyword",
         {" \tVOXTAL\t ", " PC ", "5   "},
         {{"PC", "5"}},
         false},
        {"wrong case and empty lines ignored",
         {"voxtal", "", "Voxtal", "quit", "PC", "4"},
         {},
         false},
        {"two requests", {"VOXTAL", "a", "5", "VOXTAL", "b", "3"}, {{"a", "5"}, {"b", "3"}}, false},
        {"keywords inside a request are data", {"VOXTAL", "QUIT", "5"}, {{"QUIT", "5"}}, false},
        {"keyword as grade", {"VOXTAL", "VOXTAL", "VOXTAL"}, {{"VOXTAL", "VOXTAL"}}, false},
        {"empty name", {"VOXTAL", "", "5"}, {{"", "5"}}, false},
        {"quit ends", {"QUIT", "VOXTAL", "a", "5"}, {}, true},
        {"incomplete request", {"VOXTAL", "a"}, {}, false},
        {"malformed UTF-8 replaced",
         {"VOXTAL",
          "a\xFF"
          "b",
          "4"},
         {{"a\xEF\xBF\xBD"
           "b",
           "4"}},
         false},
        {"UTF-8 name intact",
         {"VOXTAL", "\xD0\x9F\xD0\x9A", "4"},
         {{"\xD0\x9F\xD0\x9A", "4"}},
         false},
    };
    for (const ProtocolCase& c : cases) {
        SCOPED_TRACE(c.name);
        VoteProtocol p;
        std::vector<std::pair<std::string, std::string>> votes;
        bool quit = false;
        // Lines are fed one at a time, as a connection would deliver them.
        for (const std::string& line : c.lines) {
            const auto action = p.OnLine(line);
            if (action == VoteProtocol::Action::Vote)
                votes.emplace_back(p.SenderName(), p.GradeText());
            if (action == VoteProtocol::Action::Quit) {
                quit = true;
                // Lines after Quit are never fed, which is why "quit ends" expects no vote.
                break;
            }
        }
        EXPECT_EQ(votes, c.votes);
        EXPECT_EQ(quit, c.quits);
    }
}

}  // namespace
}  // namespace voxtal
