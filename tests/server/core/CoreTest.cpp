// The vote core: counting, the address rule, the log, clearing, the refresh notice, and
// the vote protocol's line handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ClearLesson.h"
#include "VoteCore.h"
#include "VoteProtocol.h"

namespace voxtal {
namespace {

// Adds the three slots of the snapshot, one for each of grades 3, 4 and 5, so the result is the
// number of counted votes whatever their grade.
int Counted(const VoteCore& core) {
    const auto c = core.Snapshot();
    return c[0] + c[1] + c[2];
}

// One row of the grade table: the text exactly as a client sends it, and the grade whose counter
// must rise by one.
struct GradeCase {
    std::string text;
    int countedGrade;  // 0: not counted
};

TEST(VoteCoreTest, GradeTextsCountOnlyThreeToFiveAndAreLoggedAsReceived) {
    // Leading zeros, a plus sign, a space and the "$" and "0x" forms are all accepted. Values out
    // of range, trailing characters, decimals and negatives are refused. 4294967299 is 2^32 + 3,
    // so a parse that wrapped at 32 bits would land on grade 3; the table expects it to count
    // nothing.
    const GradeCase cases[] = {
        {"5", 5},   {"4", 4},  {"3", 3},  {"05", 5},  {"+5", 5},         {"$4", 4},
        {"0x3", 3}, {" 5", 5}, {"7", 0},  {"0", 0},   {"2", 0},          {"-5", 0},
        {"abc", 0}, {"", 0},   {"5x", 0}, {"4.0", 0}, {"4294967299", 0}, {"$100000004", 0},
    };
    for (const GradeCase& c : cases) {
        SCOPED_TRACE("grade text '" + c.text + "'");
        // A fresh core for each row, so the counters and the log start empty and only this row's
        // request shows up in them.
        VoteCore core;
        core.RecordVote("PC", "10.0.0.1", c.text);
        const auto counts = core.Snapshot();
        // Slot g - 3 holds grade g, so grade 3 is slot 0 and grade 5 is slot 2. Every slot except
        // the expected one must stay at zero, and all three stay at zero for a refused text.
        for (int g = 3; g <= 5; ++g)
            EXPECT_EQ(counts[static_cast<std::size_t>(g - 3)], g == c.countedGrade ? 1 : 0)
                << "grade " << g;
        // A refused text still leaves exactly one log line, so every request is logged whether it
        // counted or not.
        ASSERT_EQ(core.LogLineCount(), 1u);
        const std::string line = core.LogLines()[0];
        // The first 19 characters are the "DD.MM.YYYY HH:MM:SS" stamp (2+1+2+1+4+1+2+1+2+1+2). The
        // rest echoes the text as received, so "05" is logged as "05" and not as "5".
        EXPECT_EQ(line.substr(19), " - PC(10.0.0.1): " + c.text + ".");
    }
}

TEST(VoteCoreTest, LogLineHasTimestampNameAddressAndGrade) {
    VoteCore core;
    core.RecordVote("CLASS-PC-07", "192.168.1.23", "4");
    core.RecordVote("", "192.168.1.40", "5");
    const auto lines = core.LogLines();
    ASSERT_EQ(lines.size(), 2u);
    // Matches day.month.year hour:minute:second followed by " - ". The bounds checked below are
    // only rough range checks on day, month and hour.
    const std::regex stamp(R"(^(\d\d)\.(\d\d)\.(\d{4}) (\d\d):(\d\d):(\d\d) - )");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[0], m, stamp)) << lines[0];
    EXPECT_LE(std::stoi(m[1]), 31);
    EXPECT_LE(std::stoi(m[2]), 12);
    EXPECT_LE(std::stoi(m[4]), 23);
    EXPECT_EQ(m.suffix().str(), "CLASS-PC-07(192.168.1.23): 4.");
    ASSERT_TRUE(std::regex_search(lines[1], m, stamp)) << lines[1];
    // An empty sender name leaves nothing before the parenthesis around the address.
    EXPECT_EQ(m.suffix().str(), "(192.168.1.40): 5.");
    // The log text ends every line with CRLF, the last line included.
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
    EXPECT_EQ(core.LogLineCount(), 4u);
    EXPECT_EQ(core.AddressCount(), 2u);

    // Without the rule every valid vote counts and no address is kept.
    VoteCore open;
    // Without the rule all three 3s count, giving {3,0,0}, and the address set stays empty.
    for (int i = 0; i < 3; ++i) open.RecordVote("a", "10.0.0.1", "3");
    EXPECT_EQ(open.Snapshot(), (VoteCore::Counts{3, 0, 0}));
    EXPECT_EQ(open.AddressCount(), 0u);
}

TEST(VoteCoreTest, ClearResetsCountersAndAddressesAndKeepsTheLog) {
    VoteCore core;
    core.SetOneIPOneVoice(true);
    core.RecordVote("a", "10.0.0.1", "5");
    core.RecordVote("b", "10.0.0.2", "3");
    // Two clears in a row each write a separator, even with no vote between them. The log, 2 votes
    // plus 2 separators, is never cut back by a clear.
    test::ClearLesson(core);
    test::ClearLesson(core);
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 0, 0}));
    const auto lines = core.LogLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "---------------");
    EXPECT_EQ(lines[3], "---------------");
    core.RecordVote("a", "10.0.0.1", "4");  // the address may vote again
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 1, 0}));
}

TEST(VoteCoreTest, RefreshNoticeIsPostedOnlyForCountedVotesAndOnlyOnceUntilHandled) {
    VoteCore core;
    int notices = 0;
    core.SetRefreshNotice([&] { ++notices; });
    // "9" changes no counter, so no notice is posted and the version stays at 0.
    core.RecordVote("", "10.0.0.1", "9");
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(core.RefreshVersion(), 0u);
    core.RecordVote("", "10.0.0.1", "5");
    core.RecordVote("", "10.0.0.1", "4");
    // The first counted vote posts a notice. The second finds one still pending, so it only raises
    // the version, which reaches 2.
    EXPECT_EQ(notices, 1);  // the second waits for the pending one
    // Every change counts in the version, noticed or not.
    EXPECT_EQ(core.RefreshVersion(), 2u);
    // RefreshStarted marks the pending notice as handled, so the next counted vote posts notice 2.
    core.RefreshStarted();
    core.RecordVote("", "10.0.0.1", "3");
    EXPECT_EQ(notices, 2);
    core.RefreshStarted();
    // A clear counts as a change too: it posts notice 3 and takes the version to 4.
    test::ClearLesson(core);
    EXPECT_EQ(notices, 3);
    EXPECT_EQ(core.RefreshVersion(), 4u);
}

TEST(VoteCoreTest, ConcurrentVotesAreCountedExactly) {
    constexpr int kThreads = 8;
    constexpr int kVotesPerThread = 2000;
    // Different addresses: every vote counts, none is lost.
    {
        VoteCore core;
        core.SetOneIPOneVoice(true);
        std::vector<std::thread> threads;
        // The addresses are "10.t.(i/256).(i%256)". With i below 2000 the third part runs from 0
        // to 7, so all 16000 addresses differ and every vote must count under the rule.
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
                // Each thread spins until go is set, so all eight call RecordVote on the same
                // address at nearly the same moment.
                while (!go.load()) {
                }
                for (int i = 0; i < 100; ++i) core.RecordVote("pc", "10.0.0.1", "5");
            });
        go = true;
        for (auto& th : threads) th.join();
        // Out of 800 requests exactly one counts, and all 800 are logged.
        EXPECT_EQ(Counted(core), 1);
        EXPECT_EQ(core.LogLineCount(), static_cast<std::size_t>(kThreads * 100));
    }
}

// The log's line limit: a table of limits and vote numbers, across the log's inner chunks.
struct LimitCase {
    // The line limit given to SetMaxLogLines, and how many grade-5 votes are sent, each under its
    // index as the sender name.
    int64_t limit;
    int votes;
};

TEST(VoteCoreTest, LogKeepsTheNewestLinesUnderItsLimitAndSaysHowManyWentFirst) {
    // For example, limit 3 with 10 votes keeps the lines for senders 7, 8 and 9, under a notice
    // line that says 7 were dropped. The 4096/4097 row drops exactly one line.
    const LimitCase cases[] = {{1, 1},       {1, 5},        {3, 3},     {3, 10},
                               {4096, 4097}, {5000, 13000}, {100, 9000}};
    for (const LimitCase& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", votes " + std::to_string(c.votes));
        VoteCore core;
        core.SetMaxLogLines(c.limit);
        for (int i = 0; i < c.votes; ++i) core.RecordVote(std::to_string(i), "10.0.0.1", "5");
        // Counting never depends on the log.
        EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 0, c.votes}));

        const auto lines = core.LogLines();
        // kept = min(limit, votes); for 3 and 10 that is 3, so dropped is 7.
        const int kept = static_cast<int>(std::min<int64_t>(c.limit, c.votes));
        const int dropped = c.votes - kept;
        // One extra notice line heads the log whenever anything was dropped, and LogLineCount
        // includes it.
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(kept + (dropped ? 1 : 0)));
        ASSERT_EQ(core.LogLineCount(), lines.size());
        std::size_t at = 0;
        if (dropped) {
            EXPECT_EQ(lines[at++], "… пропущено строк: " + std::to_string(dropped));
        }
        // LogText starts with the notice line as well.
        std::string text = dropped ? lines[0] + "\r\n" : std::string();
        // The surviving vote lines are the newest ones, senders dropped through votes - 1, in
        // order.
        for (int i = dropped; i < c.votes; ++i, ++at) {
            ASSERT_EQ(lines[at].substr(19), " - " + std::to_string(i) + "(10.0.0.1): 5.");
            text += lines[at] + "\r\n";
        }
        EXPECT_EQ(core.LogText(), text);

        // The lesson's records are bounded the same way and keep the newest.
        const Lesson lesson = core.CurrentLesson();
        // The lesson's records hold no notice line: they keep exactly `kept` entries, and
        // droppedRecords equals the number of log lines dropped.
        EXPECT_EQ(lesson.records.Size(), static_cast<std::size_t>(kept));
        EXPECT_EQ(lesson.droppedRecords, static_cast<std::size_t>(dropped));
        int next = dropped;
        lesson.records.ForEach(
            [&](const VoteRecord& r) { EXPECT_EQ(r.senderName, std::to_string(next++)); });
        EXPECT_EQ(next, c.votes);
    }
}

TEST(VoteCoreTest, DroppingLogLinesLeavesTheOneVoteRuleAndTheSeparatorsAlone) {
    VoteCore core;
    core.SetOneIPOneVoice(true);
    core.SetMaxLogLines(2);
    // Ten different addresses vote 4, so ten counted votes and ten kept addresses, although a
    // limit of 2 soon drops their log lines.
    for (int i = 0; i < 10; ++i) core.RecordVote("pc", "10.0.0." + std::to_string(i), "4");
    core.RecordVote("pc", "10.0.0.0", "4");  // its first line is long gone; still refused
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 10, 0}));
    EXPECT_EQ(core.AddressCount(), 10u);
    test::ClearLesson(core);
    auto lines = core.LogLines();
    // Before the clear there are 11 vote lines plus the separator, 12 in all. With a limit of 2
    // the kept lines are the last vote line and the separator, and the notice line says 10 were
    // dropped.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "… пропущено строк: 10");
    EXPECT_EQ(lines[2], "---------------");
    core.RecordVote("pc", "10.0.0.0", "4");  // may vote again after the clear
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 1, 0}));

    // A limit below 1 keeps the newest line; lowering the limit trims at once.
    VoteCore small;
    for (int i = 0; i < 4; ++i) small.RecordVote("pc", "10.0.0.1", "3");
    // A limit of 0 acts as 1. It takes effect at once on the 4 lines already there: one stays and
    // 3 are reported dropped, and the records are cut to one as well.
    small.SetMaxLogLines(0);
    lines = small.LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "… пропущено строк: 3");
    EXPECT_EQ(small.CurrentLesson().records.Size(), 1u);
}

TEST(VoteCoreTest, RecordsKeepEachRequestAsSentAndStartAfreshWithEveryClear) {
    VoteCore core;
    // Records keep refused and uncounted requests too, with the grade text as sent ("05") and the
    // name with its semicolon and quotes unchanged. Only "05" and "3" count, giving {1,0,1}.
    core.SetOneIPOneVoice(true);
    core.RecordVote("PC-1", "10.0.0.1", "05");
    core.RecordVote("PC-1", "10.0.0.1", "4");  // refused
    core.RecordVote("", "10.0.0.2", "7");      // not a grade
    core.RecordVote("Ученик; \"2\"", "10.0.0.3", "3");
    struct Expected {
        const char* name;
        const char* address;
        const char* grade;
        bool counted;
    };
    const Expected expected[] = {{"PC-1", "10.0.0.1", "05", true},
                                 {"PC-1", "10.0.0.1", "4", false},
                                 {"", "10.0.0.2", "7", false},
                                 {"Ученик; \"2\"", "10.0.0.3", "3", true}};
    const auto check = [&](const Lesson& lesson) {
        ASSERT_EQ(lesson.records.Size(), std::size(expected));
        std::size_t i = 0;
        lesson.records.ForEach([&](const VoteRecord& r) {
            SCOPED_TRACE(i);
            EXPECT_EQ(r.senderName, expected[i].name);
            EXPECT_EQ(r.peerAddress, expected[i].address);
            EXPECT_EQ(r.gradeText, expected[i].grade);
            EXPECT_EQ(r.counted, expected[i].counted);
            EXPECT_NE(r.time, 0);
            ++i;
        });
        EXPECT_EQ(lesson.summary.counts, (VoteCore::Counts{1, 0, 1}));
        EXPECT_NE(lesson.summary.firstVote, 0);
        EXPECT_LE(lesson.summary.firstVote, lesson.summary.lastVote);
    };
    check(core.CurrentLesson());

    // Keeping the lesson failed: the clear's second step never comes, and the votes that
    // came since follow the lesson's own.
    const Lesson notKept = core.BeginClear();
    // BeginClear only returns a copy of the lesson: the counters, the address set and the records
    // are unchanged until EndClear.
    check(notKept);
    core.RecordVote("PC-9", "10.0.0.9", "5");
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{1, 0, 2}));
    EXPECT_EQ(core.AddressCount(), 4u);
    core.RecordVote("PC-1", "10.0.0.1", "5");  // its vote is still used up
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{1, 0, 2}));
    std::vector<std::string> names;
    core.CurrentLesson().records.ForEach(
        [&](const VoteRecord& r) { names.emplace_back(r.senderName); });
    // Records from after BeginClear are appended to the lesson that was not ended, refused ones
    // included.
    EXPECT_EQ(names,
              (std::vector<std::string>{"PC-1", "PC-1", "", "Ученик; \"2\"", "PC-9", "PC-1"}));

    // Kept: the records start afresh, and the log keeps every line.
    const Lesson ended = test::ClearLesson(core);
    // The ended lesson holds all six records and four addresses. The log keeps its 6 vote lines
    // and adds one separator, 7 lines in all.
    EXPECT_EQ(ended.records.Size(), 6u);
    EXPECT_EQ(ended.addresses.size(), 4u);
    EXPECT_EQ(core.CurrentLesson().records.Size(), 0u);
    EXPECT_EQ(core.Summary().firstVote, 0);
    EXPECT_EQ(core.LogLineCount(), 7u);
}

TEST(VoteCoreTest, RecordsKeepTextsOfEveryLength) {
    VoteCore core;
    std::vector<std::string> names;
    // The lengths run 0, 1, 3, 7, ... 65535, each the previous one doubled plus one: 17 names
    // filled with a letter that depends on the length. These lengths exercise how records store
    // texts of every size.
    for (std::size_t n = 0; n < 70000; n = n * 2 + 1) names.push_back(std::string(n, 'a' + n % 26));
    for (int round = 0; round < 3; ++round)
        for (const std::string& name : names) core.RecordVote(name, "", name.substr(0, 9));
    std::size_t i = 0;
    core.CurrentLesson().records.ForEach([&](const VoteRecord& r) {
        const std::string& name = names[i++ % names.size()];
        ASSERT_EQ(r.senderName, name);
        ASSERT_EQ(r.peerAddress, "");
        ASSERT_EQ(r.gradeText, name.substr(0, 9));
    });
    EXPECT_EQ(i, 3 * names.size());
}

// A clock that moves on by one second at every reading and then lets other threads run:
// votes whose times were taken before waiting for the lock would land in the log out of order.
std::atomic<std::time_t> tickingClock{1'700'000'000};
std::time_t TickingClock() {
    // fetch_add hands each reading, from any thread, its own second and returns the value from
    // before the add.
    const std::time_t t = tickingClock.fetch_add(1);
    std::this_thread::yield();
    return t;
}

TEST(VoteCoreTest, ConcurrentVotesAreLoggedInTimeOrder) {
    VoteCore core;
    core.SetClock(&TickingClock);
    constexpr int kThreads = 8;
    constexpr int kVotes = 3000;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // Eight threads vote 3000 times each on one address with no rule, so all 24000 are logged.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            while (!go.load()) {
            }
            for (int i = 0; i < kVotes; ++i) core.RecordVote("pc", "10.0.0.1", "5");
        });
    go = true;
    for (auto& th : threads) th.join();

    const auto lines = core.LogLines();
    const Lesson lesson = core.CurrentLesson();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kVotes));
    std::size_t i = 0;
    std::time_t previous = 0;
    std::size_t outOfOrder = 0;
    // Each record's time must not be lower than the one before it. Its stamp must also equal the
    // first 19 characters of the log line at the same position, so the log and the records hold
    // the same votes in the same order.
    lesson.records.ForEach([&](const VoteRecord& r) {
        if (r.time < previous) ++outOfOrder;
        previous = r.time;
        EXPECT_EQ(lines[i++].substr(0, 19), FormatVoteTime(r.time));
    });
    EXPECT_EQ(outOfOrder, 0u);
    // The summary's last vote time is the time of the newest record.
    EXPECT_EQ(lesson.summary.lastVote, previous);
}

TEST(VoteCoreTest, LessonCopiesTakenDuringVotesAreWholeAndConsistent) {
    VoteCore core;
    // 4 × 10000 votes stay below 50000, so no copy may report dropped records.
    core.SetMaxLogLines(50000);
    constexpr int kVoters = 4;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kVoters; ++t)
        threads.emplace_back([&core, &finished, t] {
            for (int i = 0; i < 10000; ++i)
                core.RecordVote("pc" + std::to_string(t), "10.0.0.1", std::to_string(3 + i % 3));
            ++finished;
        });
    // A second thread clears up to 20 times while the votes go on, so copies are taken between and
    // across clears.
    threads.emplace_back([&] {
        for (int i = 0; i < 20 && finished.load() < kVoters; ++i) {
            std::this_thread::yield();
            test::ClearLesson(core);
        }
    });
    int copies = 0;
    // At least 50 copies are taken, and copying goes on until every voter has finished.
    while (copies < 50 || finished.load() < kVoters) {
        const Lesson lesson = core.CurrentLesson();
        // Every vote counts here, so a whole copy has one counted record per counted vote.
        int64_t counted = 0;
        lesson.records.ForEach([&](const VoteRecord& r) { counted += r.counted ? 1 : 0; });
        // No rule and grades 3 to 5 only, so every record counts. A copy is whole when its counted
        // records, its summary total and its record count all agree.
        const bool whole = lesson.droppedRecords == 0 && counted == lesson.summary.Total() &&
                           lesson.records.Size() == static_cast<std::size_t>(counted);
        EXPECT_TRUE(whole) << "copy " << copies << ": " << counted << " counted records, "
                           << lesson.summary.Total() << " counted votes";
        // Stops at the first torn copy so that one fault gives one failure.
        if (!whole) break;
        ++copies;
    }
    for (auto& th : threads) th.join();
}

// The clear in two steps: a table of lessons, votes arriving while the lesson is written, and
// whether it was kept.
struct TwoStepClearCase {
    const char* title;
    int64_t maxLines;
    std::vector<std::pair<std::string, std::string>> before;   // address, grade
    std::vector<std::pair<std::string, std::string>> between;  // while the lesson is written
    bool kept;
    // The fields from here on are checked after BeginClear, the votes in between and EndClear if
    // `kept`: the counters, the current lesson's records and dropped records, the size of the
    // address set, and the number of separator lines in the log.
    VoteCore::Counts counts;  // afterwards
    std::size_t records;
    std::size_t droppedRecords;
    std::size_t addresses;
    int separators;
    std::pair<std::string, bool> revote;  // an address votes 5 afterwards: counted?
};

TEST(VoteCoreTest, TwoStepClearRemovesExactlyTheKeptLessonAndNothingWhenNotKept) {
    // Take the second row. a is refused in between because it voted in the kept lesson, but its
    // record stays. c counts a 4, and d's "x" uses up d. That leaves 3 records, the addresses c
    // and d, and a is free to vote again.
    const TwoStepClearCase cases[] = {
        {"kept, no vote meanwhile",
         100,
         {{"a", "5"}, {"b", "3"}},
         {},
         true,
         {0, 0, 0},
         0,
         0,
         0,
         1,
         {"a", true}},
        {"kept, votes meanwhile start the next lesson",
         100,
         {{"a", "5"}, {"b", "3"}},
         {{"a", "4"}, {"c", "4"}, {"d", "x"}},  // a is refused: it voted in the kept lesson
         true,
         {0, 1, 0},
         3,
         0,
         2,
         1,
         {"a", true}},
        {"not kept: the lesson stays whole and its voters stay refused",
         100,
         {{"a", "5"}, {"b", "3"}},
         {{"c", "4"}},
         false,
         {1, 1, 1},
         3,
         0,
         3,
         0,
         {"a", false}},
        {"kept, more votes meanwhile than the log keeps",
         2,
         {{"a", "5"}},
         {{"b", "3"}, {"c", "3"}, {"d", "4"}},
         true,
         {2, 1, 0},
         2,
         1,
         3,
         1,
         {"b", false}},
    };
    for (const TwoStepClearCase& c : cases) {
        SCOPED_TRACE(c.title);
        VoteCore core;
        core.SetOneIPOneVoice(true);
        core.SetMaxLogLines(c.maxLines);
        // A static local so the lambda below needs no capture; it is reset to the same start for
        // each row.
        static std::time_t now;
        now = 1'700'000'000;
        core.SetClock([] { return now++; });
        for (const auto& [address, grade] : c.before) core.RecordVote("pc", address, grade);
        const Lesson copy = core.BeginClear();
        // The clock reading that the first vote in between will get.
        const std::time_t firstBetween = now;
        for (const auto& [address, grade] : c.between) core.RecordVote("pc", address, grade);
        if (c.kept) core.EndClear(copy);

        EXPECT_EQ(core.Snapshot(), c.counts);
        const Lesson after = core.CurrentLesson();
        EXPECT_EQ(after.records.Size(), c.records);
        EXPECT_EQ(after.droppedRecords, c.droppedRecords);
        EXPECT_EQ(core.AddressCount(), c.addresses);
        const auto lines = core.LogLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(VoteCore::kSeparator)),
                  c.separators);
        if (c.kept && !c.between.empty()) {
            // After a kept clear the new lesson starts at its oldest kept record. Each dropped
            // record used up one second. In the last row b is dropped, so firstVote is
            // firstBetween + 1, which is c's time.
            EXPECT_EQ(after.summary.firstVote,
                      firstBetween + static_cast<std::time_t>(c.droppedRecords));
        } else if (c.kept) {
            EXPECT_EQ(after.summary.firstVote, 0);
            EXPECT_EQ(after.summary.lastVote, 0);
        }
        const int countedBefore = Counted(core);
        core.RecordVote("pc", c.revote.first, "5");
        // Checks whether this address is held after the clear: one more counted vote if it is
        // free, none if it is held.
        EXPECT_EQ(Counted(core) - countedBefore, c.revote.second ? 1 : 0);
    }
}

TEST(VoteCoreTest, TwoStepClearFreesOnlyTheKeptLessonsDevices) {
    using Outcome = DeviceVoteResult::Outcome;
    VoteCore core;
    // Devices are kept per lesson, as addresses are, and the first vote of phone-a counts.
    EXPECT_EQ(core.RecordDeviceVote("10.0.0.1", "5", "phone-a").outcome, Outcome::Counted);
    const Lesson copy = core.BeginClear();
    // Voted in this lesson.
    EXPECT_EQ(core.RecordDeviceVote("10.0.0.1", "4", "phone-a").outcome, Outcome::AlreadyVoted);
    EXPECT_EQ(core.RecordDeviceVote("10.0.0.2", "4", "phone-b").outcome, Outcome::Counted);
    // EndClear removes only phone-a, the device in the copied lesson. phone-b, which voted after
    // BeginClear, stays held, and its 4 stays counted.
    core.EndClear(copy);
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 1, 0}));
    EXPECT_EQ(core.DeviceCount(), 1u);
    // A new lesson for it.
    EXPECT_EQ(core.RecordDeviceVote("10.0.0.1", "3", "phone-a").outcome, Outcome::Counted);
    EXPECT_EQ(core.RecordDeviceVote("10.0.0.2", "3", "phone-b").outcome, Outcome::AlreadyVoted);
}

TEST(VoteCoreTest, ClearsDuringAVoteFloodKeepEveryCountedVoteInExactlyOneLesson) {
    VoteCore core;
    core.SetMaxLogLines(1'000'000);
    constexpr int kVoters = 4;
    constexpr int kVotes = 20000;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kVoters; ++t)
        threads.emplace_back([&core, &finished, t] {
            // One address per thread and no rule, so all 80000 votes count. The limit of a million
            // keeps every record.
            for (int i = 0; i < kVotes; ++i)
                core.RecordVote("pc", "10.0.0." + std::to_string(t), std::to_string(3 + i % 3));
            ++finished;
        });
    int64_t keptVotes = 0;
    std::size_t keptRecords = 0;
    int clears = 0;
    // Clears at least 10 times and goes on until the voters finish.
    while (finished.load() < kVoters || clears < 10) {
        const Lesson copy = core.BeginClear();
        std::this_thread::yield();  // votes go on while the lesson is "written"
        core.EndClear(copy);
        // Totals are taken from each kept copy. Together with the remainder they must equal every
        // vote exactly once: none lost at a clear, none counted in two lessons.
        keptVotes += copy.summary.Total();
        keptRecords += copy.records.Size();
        ++clears;
    }
    for (auto& th : threads) th.join();
    const Lesson rest = core.CurrentLesson();
    EXPECT_EQ(keptVotes + rest.summary.Total(), int64_t{kVoters} * kVotes);
    EXPECT_EQ(keptRecords + rest.records.Size(), std::size_t{kVoters} * kVotes);
}

// --- Votes recorded in batches ---------------------------------------------------------------

// A clock for comparing two cores: clockStep seconds further at every reading, from the same
// start.
std::atomic<std::time_t> steppingClock{1'700'000'000};
// Atomic because the test writes it and the clock reads it. A step of 0 freezes the clock, so
// requests that repeat get equal times.
std::atomic<std::time_t> clockStep{1};
std::time_t SteppingClock() {
    return steppingClock.fetch_add(clockStep);
}

// Everything a vote leaves in the core.
struct CoreState {
    std::vector<std::string> log;
    VoteCore::Counts counts{};
    // Each record as (time, sender, address, grade text, counted).
    std::vector<std::tuple<std::time_t, std::string, std::string, std::string, bool>> records;
    std::size_t droppedRecords = 0;
    std::size_t addresses = 0;
    std::size_t logBytes = 0;
    int notices = 0;
};

// The notice count is passed in because the core keeps none; it lives in the test's callback.
CoreState StateOf(const VoteCore& core, int notices) {
    CoreState s;
    s.log = core.LogLines();
    s.counts = core.Snapshot();
    const Lesson lesson = core.CurrentLesson();
    lesson.records.ForEach([&](const VoteRecord& r) {
        s.records.emplace_back(r.time, r.senderName, r.peerAddress, r.gradeText, r.counted);
    });
    s.droppedRecords = lesson.droppedRecords;
    s.addresses = core.AddressCount();
    s.logBytes = core.LogBytes();
    s.notices = notices;
    return s;
}

struct Vote {
    std::string name;
    std::string grade;
};

struct BatchCase {
    const char* title;
    bool oneVotePerAddress;
    int64_t maxLines;           // 0: no limit
    int64_t maxMegabytes;       // 0: no limit
    std::vector<Vote> earlier;  // recorded one by one from the batch's address first
    std::vector<Vote> batch;
    int clockStep = 1;  // 0: the clock holds still, and equal requests make runs
};

// Each name is nameSize copies of one letter plus its index, so every name is different. Grades
// cycle through 2 to 6, so grade "2" (i = 0) and grade "6" (i = 4) are never counted.
std::vector<Vote> ManyVotes(int n, std::size_t nameSize) {
    std::vector<Vote> votes;
    for (int i = 0; i < n; ++i)
        votes.push_back({std::string(nameSize, static_cast<char>('a' + i % 26)) + std::to_string(i),
                         std::to_string(2 + i % 5)});
    return votes;
}

// Each vote `times` over, one after another.
std::vector<Vote> Repeated(const std::vector<Vote>& votes, int times) {
    std::vector<Vote> out;
    for (const Vote& v : votes)
        for (int i = 0; i < times; ++i) out.push_back(v);
    return out;
}

// A batch leaves the core exactly as the same requests recorded one by one: the address rule,
// counting, the log with its times in order, the records and both limits of the log; equal
// requests in a row as well, which the core keeps as runs.
TEST(VoteBatchTest, RecordsAsSingleVotesWouldInOrder) {
    // The two byte-limit rows send 3000- or 5000-byte names in hundreds, which is more than the
    // 1-megabyte limit, so both cores must drop the same lines.
    const BatchCase cases[] = {
        {"repeated address under the rule counts once",
         true,
         0,
         0,
         {},
         {{"A", "5"}, {"B", "4"}, {"C", "3"}}},
        {"first request not a grade still uses the address up",
         true,
         0,
         0,
         {},
         {{"A", "9"}, {"B", "5"}, {"C", "4"}}},
        {"address already used: the whole batch is refused",
         true,
         0,
         0,
         {{"X", "3"}},
         {{"A", "5"}, {"B", "4"}}},
        {"without the rule every grade counts",
         false,
         0,
         0,
         {{"X", "3"}},
         {{"A", "5"}, {"B", "x"}, {"C", "05"}, {"", "4"}}},
        {"batch crossing the line limit", false, 5, 0, ManyVotes(3, 4), ManyVotes(9, 4)},
        {"batch longer than the line limit", true, 2, 0, {}, ManyVotes(7, 1)},
        {"batch crossing the byte limit", false, 0, 1, ManyVotes(100, 3000), ManyVotes(400, 3000)},
        {"both limits", true, 300, 1, ManyVotes(50, 5000), ManyVotes(500, 5000)},
        {"runs under the rule",
         true,
         0,
         0,
         {},
         Repeated({{"A", "5"}, {"A", "4"}, {"B", "4"}}, 3),
         0},
        {"runs without the rule",
         false,
         0,
         0,
         {{"A", "5"}},
         Repeated({{"A", "5"}, {"A", "x"}, {"A", "5"}, {"", "3"}}, 4),
         0},
        // The empty grade takes no room: the next grade begins where it does.
        {"an empty grade, then others", false, 0, 0, {}, {{"A", ""}, {"A", "x"}, {"A", "x"}}, 0},
        {"runs crossing the line limit", false, 5, 0, ManyVotes(3, 4), Repeated(ManyVotes(4, 4), 3),
         0},
        {"runs crossing the byte limit", false, 0, 1, ManyVotes(100, 3000),
         Repeated(ManyVotes(150, 3000), 4), 0},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.title);
        // Both cores are set up alike, each with its own notice counter, and the "earlier" votes
        // use the batch's address so the rule applies to the batch.
        const auto setUp = [&c](VoteCore& core, int& notices) {
            core.SetOneIPOneVoice(c.oneVotePerAddress);
            if (c.maxLines) core.SetMaxLogLines(c.maxLines);
            if (c.maxMegabytes) core.SetMaxLogMegabytes(c.maxMegabytes);
            clockStep = c.clockStep;
            core.SetClock(&SteppingClock);
            core.SetRefreshNotice([&notices] { ++notices; });
            for (const Vote& v : c.earlier) core.RecordVote(v.name, "10.0.0.7", v.grade);
        };
        int singleNotices = 0;
        // The shared clock goes back to the same start before each core, so single votes and the
        // batch read identical times.
        steppingClock = 1'700'000'000;
        VoteCore single;
        setUp(single, singleNotices);
        for (const Vote& v : c.batch) single.RecordVote(v.name, "10.0.0.7", v.grade);

        int batchNotices = 0;
        steppingClock = 1'700'000'000;
        VoteCore batched;
        setUp(batched, batchNotices);
        VoteBatch batch;
        // Reset gives the batch the address that every Add in it is recorded under.
        batch.Reset("10.0.0.7");
        for (const Vote& v : c.batch) batch.Add(v.name, v.grade);
        ASSERT_EQ(batch.Size(), c.batch.size());
        // The whole batch is recorded in one call, against one RecordVote per request on the other
        // core.
        batched.RecordVotes(batch);

        const CoreState expected = StateOf(single, singleNotices);
        const CoreState got = StateOf(batched, batchNotices);
        EXPECT_EQ(got.log, expected.log);
        EXPECT_EQ(got.counts, expected.counts);
        EXPECT_EQ(got.records, expected.records);
        EXPECT_EQ(got.droppedRecords, expected.droppedRecords);
        EXPECT_EQ(got.addresses, expected.addresses);
        EXPECT_EQ(got.logBytes, expected.logBytes);
        EXPECT_EQ(got.notices, expected.notices);
        // Each request its own time, in order.
        for (std::size_t i = 1; c.clockStep != 0 && i < got.records.size(); ++i)
            EXPECT_LT(std::get<0>(got.records[i - 1]), std::get<0>(got.records[i]));
    }
}

TEST(VoteBatchTest, ARepeatedAddressCountsOnceAndEveryRequestIsAnsweredInOrder) {
    VoteCore core;
    core.SetOneIPOneVoice(true);
    VoteConnection connection(core, "10.0.0.7");
    const std::string stream =
        "VOXTAL\r\nA\r\n7\r\nVOXTAL\r\nB\r\n5\r\nVOXTAL\r\nC\r\n4\r\nVOXTAL\r\nD\r\n";
    connection.Feed(stream.data(), stream.size());
    // Every complete request is answered OK, counted or not. D has no grade yet, so only three
    // answers come back.
    EXPECT_EQ(connection.Output(), "OK\r\nOK\r\nOK\r\n");
    // A's "7" uses up the address, so B and C are refused.
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 0, 0}));  // "7" used the address up
    EXPECT_EQ(core.AddressCount(), 1u);
    // Output returns a buffer that the test empties, so the next check sees only the answers from
    // the next Feed.
    connection.Output().clear();
    const std::string rest = "3\r\nQUIT\r\nVOXTAL\r\nE\r\n5\r\n";
    connection.Feed(rest.data(), rest.size());
    // D's grade completes the fourth request and is answered. QUIT then marks the connection as
    // closing, and the request after it is never logged: four lines in all.
    EXPECT_EQ(connection.Output(), "OK\r\n");
    EXPECT_TRUE(connection.Closing());
    const auto lines = core.LogLines();
    ASSERT_EQ(lines.size(), 4u);
    const char* tails[] = {" - A(10.0.0.7): 7.", " - B(10.0.0.7): 5.", " - C(10.0.0.7): 4.",
                           " - D(10.0.0.7): 3."};
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(19), tails[i]);
}

// The same pipelined stream, written at once or split at any byte, or sent a byte at a time,
// gives the same answers, the same log and the same closing.
TEST(VoteBatchTest, PipelinedStreamGivesTheSameAnswersAndLogHoweverItIsSplit) {
    // Mixes CRLF and bare LF. The blank line and the lowercase keyword before a request are
    // skipped. One name has blanks around it and one has a malformed byte. A request comes after
    // QUIT.
    const std::string stream =
        "VOXTAL\r\nPC-1\r\n5\r\n"
        "VOXTAL\nPC-2\n4\n"
        "\r\nvoxtal\r\nVOXTAL\r\n \xD0\x9F\xD0\x9A \r\n3\r\n"
        "VOXTAL\r\nPC-1\r\n9\r\n"
        "VOXTAL\r\nbad\xFF\r\n4\r\n"
        "QUIT\r\nVOXTAL\r\nlate\r\n5\r\n";
    struct Outcome {
        std::string answers;
        std::vector<std::string> log;
        VoteCore::Counts counts{};
        bool closing = false;
    };
    // `cuts` are rising end offsets. Each Feed gets stream[at, cut) and the answers from each Feed
    // are gathered. A fixed clock keeps log lines from different runs equal.
    const auto run = [&stream](const std::vector<std::size_t>& cuts, bool oneVotePerAddress) {
        VoteCore core;
        core.SetOneIPOneVoice(oneVotePerAddress);
        core.SetClock([]() -> std::time_t { return 1'700'000'000; });
        VoteConnection connection(core, "10.0.0.7");
        Outcome o;
        std::size_t at = 0;
        for (std::size_t cut : cuts) {
            connection.Feed(stream.data() + at, cut - at);
            o.answers += connection.Output();
            connection.Output().clear();
            at = cut;
        }
        o.log = core.LogLines();
        o.counts = core.Snapshot();
        o.closing = connection.Closing();
        return o;
    };
    for (bool rule : {false, true}) {
        SCOPED_TRACE(rule ? "one vote per address" : "every vote counts");
        const Outcome whole = run({stream.size()}, rule);
        EXPECT_EQ(whole.answers, "OK\r\nOK\r\nOK\r\nOK\r\nOK\r\n");
        ASSERT_EQ(whole.log.size(), 5u);
        // The blanks around the name are trimmed before it is logged.
        EXPECT_EQ(whole.log[2].substr(19), " - \xD0\x9F\xD0\x9A(10.0.0.7): 3.");
        // The malformed 0xFF byte is logged as the replacement character EF BF BD.
        EXPECT_EQ(whole.log[4].substr(19), " - bad\xEF\xBF\xBD(10.0.0.7): 4.");
        // Without the rule, grades 5, 4, 3, 9 and 4 give one 3, two 4s and one 5. With the rule
        // every request comes from one address, so only the first 5 counts.
        EXPECT_EQ(whole.counts, rule ? (VoteCore::Counts{0, 0, 1}) : (VoteCore::Counts{1, 2, 1}));
        EXPECT_TRUE(whole.closing);
        // Every cut from 0, an empty first Feed, to the full length must give the same result as a
        // single write.
        for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
            SCOPED_TRACE("split at " + std::to_string(cut));
            const Outcome split = run({cut, stream.size()}, rule);
            EXPECT_EQ(split.answers, whole.answers);
            EXPECT_EQ(split.log, whole.log);
            EXPECT_EQ(split.counts, whole.counts);
            EXPECT_EQ(split.closing, whole.closing);
        }
        std::vector<std::size_t> bytes;
        // Cuts at 1, 2, ... the full length feed the stream one byte per call.
        for (std::size_t i = 1; i <= stream.size(); ++i) bytes.push_back(i);
        const Outcome byByte = run(bytes, rule);
        EXPECT_EQ(byByte.answers, whole.answers);
        EXPECT_EQ(byByte.log, whole.log);
        EXPECT_EQ(byByte.counts, whole.counts);
    }
}

// Batches from many connections at once: the log stays in time order and every vote counts.
TEST(VoteBatchTest, ConcurrentBatchesAreLoggedInTimeOrderAndNoneIsLost) {
    VoteCore core;
    core.SetClock(&TickingClock);
    constexpr int kThreads = 6;
    constexpr int kFeeds = 200;
    constexpr int kVotesPerFeed = 10;
    std::string chunk;
    for (int i = 0; i < kVotesPerFeed; ++i)
        chunk += "VOXTAL\r\npc\r\n" + std::to_string(3 + i % 3) + "\r\n";
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<std::size_t> answered(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            VoteConnection connection(core, "10.0.1." + std::to_string(t));
            while (!go.load()) {
            }
            for (int i = 0; i < kFeeds; ++i) {
                connection.Feed(chunk.data(), chunk.size());
                // Each answer "OK\r\n" is 4 bytes long, so the size divided by 4 is the number of
                // answers.
                answered[t] += connection.Output().size() / 4;
                connection.Output().clear();
            }
        });
    go = true;
    for (auto& th : threads) th.join();
    // 6 × 200 × 10 = 12000 votes, all counted because each thread has its own address and no rule
    // is set.
    constexpr std::size_t kTotal = std::size_t{kThreads} * kFeeds * kVotesPerFeed;
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(answered[t], std::size_t{kFeeds} * kVotesPerFeed);
    EXPECT_EQ(static_cast<std::size_t>(Counted(core)), kTotal);
    const auto lines = core.LogLines();
    ASSERT_EQ(lines.size(), kTotal);
    std::size_t i = 0;
    std::time_t previous = 0;
    std::size_t outOfOrder = 0;
    core.CurrentLesson().records.ForEach([&](const VoteRecord& r) {
        // <= here: with the ticking clock every vote, even inside one batch, must take its own
        // reading while holding the order, so the times rise strictly.
        if (r.time <= previous) ++outOfOrder;
        previous = r.time;
        EXPECT_EQ(lines[i++].substr(0, 19), FormatVoteTime(r.time));
    });
    EXPECT_EQ(outOfOrder, 0u);
}

// The protocol: a table of line sequences and the votes they produce.
struct ProtocolCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> votes;  // name, grade
    bool quits;
};

TEST(VoteProtocolTest, LineSequences) {
    // Only an exact-case VOXTAL, with blanks and tabs around it trimmed, starts a request. Its
    // next two lines are taken as name and grade, trimmed even when they are keywords. QUIT
    // outside a request ends the stream, and a request left incomplete yields nothing.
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
        for (const std::string& line : c.lines) {
            const auto action = p.OnLine(line);
            // SenderName and GradeText are read only right after OnLine reports a vote.
            if (action == VoteProtocol::Action::Vote)
                votes.emplace_back(p.SenderName(), p.GradeText());
            if (action == VoteProtocol::Action::Quit) {
                quit = true;
                // Lines after a quit are not fed, just as a connection stops reading after QUIT.
                break;
            }
        }
        EXPECT_EQ(votes, c.votes);
        EXPECT_EQ(quit, c.quits);
    }
}

}  // namespace
}  // namespace voxtal
