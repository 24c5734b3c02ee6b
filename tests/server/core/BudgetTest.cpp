// The byte limit of the vote log and the lesson's records: the memory really held levels off
// under the limit, the newest lines stay, counting is untouched. The heap is measured by
// replacing the global allocation functions of this test program.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ClearLesson.h"
#include "VoteCore.h"
#include "VoteStore.h"

namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void* Allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    const std::size_t live = liveBytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void Release(void* p) noexcept {
    if (!p) return;
    liveBytes.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}

namespace voxtal {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Heap growth since construction, and its highest point.
class HeapWatch {
public:
    HeapWatch() : base_(liveBytes.load()) { peakBytes.store(base_); }
    std::size_t Now() const { return liveBytes.load() - base_; }
    std::size_t Peak() const { return peakBytes.load() - base_; }

private:
    std::size_t base_;
};

std::string Padded(std::string text, std::size_t size) {
    if (text.size() < size) text.resize(size, 'x');
    return text;
}

// ---- The store alone: lines across blocks, of texts short and long ----

struct LogShape {
    const char* name;
    std::size_t lines;
    std::size_t (*length)(std::size_t i);  // length of vote i's name
};

const LogShape kLogShapes[] = {
    {"LongLines", 300, [](std::size_t) -> std::size_t { return 40'000; }},
    {"ShortLines", 30 * VoteStore::kFirstBlockEntries + 5,
     [](std::size_t) -> std::size_t { return 12; }},
    {"ShortAndLongRuns", 9000,
     [](std::size_t i) -> std::size_t { return i % 5000 < 4500 ? 20 : 30'000; }},
    {"EveryOtherLong", 400, [](std::size_t i) -> std::size_t { return i % 2 ? 16'000 : 10; }},
};

void PrintTo(const LogShape& shape, std::ostream* out) {
    *out << shape.name;
}

class LogShapeTest : public testing::TestWithParam<LogShape> {};

TEST_P(LogShapeTest, LinesStayInPlaceAcrossDropsAndSnapshots) {
    const LogShape& shape = GetParam();
    constexpr std::time_t kTime = 1'700'000'000;
    std::vector<std::string> voters;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < shape.lines; ++i) {
        const std::string name = Padded(std::to_string(i) + ":", shape.length(i));
        voters.push_back(" - " + name + "(10.0.0.1): ");
        expected.push_back(FormatVoteTime(kTime) + voters.back() + "5.");
    }

    VoteStore log;
    const auto add = [&](std::size_t i) {
        log.AddVote(kTime, voters[i], voters[i].size() - 15, "5", true);
    };
    for (std::size_t i = 0; i < shape.lines / 2; ++i) add(i);
    const LogSnapshot early = log.Snapshot();
    for (std::size_t i = shape.lines / 2; i < shape.lines; ++i) add(i);
    log.StartLesson(log.End());  // the lines are only the log's: dropping them frees them

    // Drop in uneven steps, each time checking every line of a snapshot.
    std::size_t dropped = 0;
    for (std::size_t step : {std::size_t{0}, std::size_t{1}, shape.lines / 7, shape.lines / 3,
                             VoteStore::kFirstBlockEntries * 3}) {
        log.DropOldest(step);
        dropped = std::min(dropped + step, shape.lines);
        const LogSnapshot snapshot = log.Snapshot();
        const std::size_t notice = dropped ? 1 : 0;
        ASSERT_EQ(log.Count(), shape.lines - dropped + notice);
        ASSERT_EQ(snapshot.Count(), log.Count());
        if (dropped) {
            EXPECT_EQ(snapshot.Line(0), VoteStore::DroppedNotice(dropped));
        }
        for (std::size_t i = dropped; i < shape.lines; ++i) {
            ASSERT_EQ(snapshot.Line(i - dropped + notice), expected[i]) << "after " << dropped;
            ASSERT_EQ(snapshot.LineBytes(i - dropped + notice), expected[i].size());
        }
    }
    // The early snapshot still shows the log as it was.
    ASSERT_EQ(early.Count(), shape.lines / 2);
    for (std::size_t i = 0; i < early.Count(); ++i) ASSERT_EQ(early.Line(i), expected[i]);
}

INSTANTIATE_TEST_SUITE_P(Budget, LogShapeTest, testing::ValuesIn(kLogShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The core under a flood ----

struct Flood {
    const char* name;
    std::size_t nameBytes;
    std::size_t gradeBytes;
    int64_t megabytes;
    std::size_t votes;
};

// Each sends several times the limit. A grade padded with zeros still counts ("000…05").
const Flood kFloods[] = {
    {"LongNameAndGrade", 16'000, 16'000, 4, 600},
    {"LongName", 16'383, 1, 2, 400},
    {"ShortVotes", 6, 1, 2, 120'000},
    {"MidSizedVotes", 3'000, 1, 2, 2'000},
};

void PrintTo(const Flood& flood, std::ostream* out) {
    *out << flood.name;
}

class FloodTest : public testing::TestWithParam<Flood> {};

TEST_P(FloodTest, MemoryLevelsOffUnderTheLimitAndTheNewestLinesStay) {
    const Flood& f = GetParam();
    const std::size_t limit = static_cast<std::size_t>(f.megabytes) * kMiB;
    const std::string grade = std::string(f.gradeBytes - 1, '0') + "5";
    HeapWatch heap;
    VoteCore core;
    core.SetMaxLogMegabytes(f.megabytes);
    std::size_t highest = 0;  // of the counted bytes, after each vote
    for (std::size_t i = 0; i < f.votes; ++i) {
        core.RecordVote(Padded(std::to_string(i) + "#", f.nameBytes), "10.0.0.1", grade);
        highest = std::max(highest, core.LogBytes());
    }
    // Counting never depends on the log.
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 0, static_cast<int32_t>(f.votes)}));
    EXPECT_LE(highest, limit);
    // The heap really held: the limit, one block of lines and one of records in passing, and
    // a little bookkeeping.
    EXPECT_LE(heap.Peak(), limit + 3 * kMiB) << "counted at most " << highest;

    const std::vector<std::string> lines = core.LogLines();
    ASSERT_GE(lines.size(), 2u);
    const std::size_t kept = lines.size() - 1;
    EXPECT_EQ(lines[0], VoteStore::DroppedNotice(f.votes - kept));
    // The newest lines, in order, and not many fewer than the limit leaves room for.
    for (std::size_t at = 1; at < lines.size(); ++at) {
        const std::size_t vote = f.votes - kept + at - 1;
        ASSERT_EQ(lines[at].substr(19, 3 + std::to_string(vote).size() + 1),
                  " - " + std::to_string(vote) + "#");
    }
    const std::size_t perVote = 2 * (f.nameBytes + f.gradeBytes) + 100;
    EXPECT_GE(kept * perVote, limit / 2) << kept << " lines kept";

    // The lesson's records are the newest too, and none outlives its line.
    const Lesson lesson = core.CurrentLesson();
    EXPECT_LE(lesson.records.Size(), kept);
    EXPECT_EQ(lesson.records.Size() + lesson.droppedRecords, f.votes);
    std::size_t next = lesson.droppedRecords;
    lesson.records.ForEach([&](const VoteRecord& r) {
        EXPECT_EQ(r.senderName, Padded(std::to_string(next++) + "#", f.nameBytes));
        EXPECT_TRUE(r.counted);
    });
    EXPECT_EQ(next, f.votes);
}

// What is counted is what the heap holds, within a little: too little would let the memory
// grow past the limit, too much would drop lines for nothing.
TEST_P(FloodTest, CountedBytesMatchTheHeap) {
    const Flood& f = GetParam();
    const std::string grade = Padded("5", f.gradeBytes);
    std::size_t counted = 0;
    std::size_t held = 0;
    {
        HeapWatch heap;
        VoteCore core;
        for (std::size_t i = 0; i < f.votes / 4; ++i)
            core.RecordVote(Padded(std::to_string(i), f.nameBytes), "10.0.0.1", grade);
        counted = core.LogBytes();
        held = heap.Now();
    }
    EXPECT_LE(held, counted + counted / 20 + 64 * 1024);
    EXPECT_GE(held + held / 5 + 64 * 1024, counted);
}

INSTANTIATE_TEST_SUITE_P(Budget, FloodTest, testing::ValuesIn(kFloods),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BudgetTest, DropsLeaveCountingAddressesAndLessonsAlone) {
    VoteCore core;
    core.SetOneIPOneVoice(true);
    core.SetMaxLogMegabytes(1);
    const std::string name(16'000, 'n');
    constexpr int kVoters = 200;  // about 6 MiB of lines and records
    for (int i = 0; i < kVoters; ++i)
        core.RecordVote(name, "10.0.0." + std::to_string(i), std::to_string(3 + i % 3));
    core.RecordVote(name, "10.0.0.0", "5");  // its line is long gone; still refused
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{67, 67, 66}));
    EXPECT_EQ(core.AddressCount(), static_cast<std::size_t>(kVoters));
    EXPECT_LE(core.LogBytes(), kMiB);

    // A lesson that was not kept goes on, within the limit; its counters and addresses stay.
    const Lesson notKept = core.BeginClear();
    EXPECT_EQ(notKept.records.Size() + notKept.droppedRecords, kVoters + 1u);
    core.RecordVote("pc", "10.0.1.1", "4");
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{67, 68, 66}));
    EXPECT_EQ(core.AddressCount(), kVoters + 1u);
    EXPECT_LE(core.LogBytes(), kMiB);
    const Lesson lesson = core.CurrentLesson();
    EXPECT_EQ(lesson.records.Size() + lesson.droppedRecords, kVoters + 2u);
    std::vector<std::string> lines = core.LogLines();
    EXPECT_EQ(lines.back().substr(19), " - pc(10.0.1.1): 4.");
    // Kept at last: the separator follows.
    const Lesson ended = test::ClearLesson(core);
    EXPECT_EQ(ended.records.Size() + ended.droppedRecords, kVoters + 2u);
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 0, 0}));
    lines = core.LogLines();
    EXPECT_EQ(lines.back(), VoteCore::kSeparator);
    EXPECT_EQ(lines[lines.size() - 2].substr(19), " - pc(10.0.1.1): 4.");

    // Lowering the limit trims at once; a limit below 1 MiB means 1 MiB, and the newest line
    // stays even when it alone is over the limit.
    VoteCore small;
    for (int i = 0; i < 200; ++i)
        small.RecordVote(Padded(std::to_string(i), 16'000), "10.0.0.1", "3");
    EXPECT_GT(small.LogBytes(), 2 * kMiB);
    small.SetMaxLogMegabytes(0);
    EXPECT_LE(small.LogBytes(), kMiB);
    EXPECT_GT(small.LogLineCount(), 2u);
    EXPECT_EQ(small.Snapshot(), (VoteCore::Counts{200, 0, 0}));
}

// The phones that voted count in the limit like the log, and only the log gives way: each
// phone's vote stays counted once, and what is counted is what the heap holds.
TEST(BudgetTest, PhonesCountInTheLimitAndAreNeverDropped) {
    constexpr int kPhones = 8'000;
    const auto token = [](int i) {
        return "0123456789abcdef0123456789" + std::to_string(100000 + i);
    };
    const auto address = [](int i) {
        return "10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200);
    };
    std::size_t counted = 0;
    std::size_t held = 0;
    {
        HeapWatch heap;
        VoteCore core;
        core.SetMaxLogMegabytes(2);
        for (int i = 0; i < kPhones; ++i)
            ASSERT_EQ(core.RecordDeviceVote(address(i / 3), "4", token(i)).outcome,
                      DeviceVoteResult::Outcome::Counted);
        EXPECT_LE(core.LogBytes(), 2 * kMiB);
        EXPECT_LE(heap.Peak(), 2 * kMiB + 3 * kMiB);
        EXPECT_LT(core.LogLineCount(), static_cast<std::size_t>(kPhones));  // lines gave way
        EXPECT_EQ(core.DeviceCount(), static_cast<std::size_t>(kPhones));
        for (int i = 0; i < kPhones; i += 997)
            EXPECT_EQ(core.RecordDeviceVote(address(i / 3), "3", token(i)).outcome,
                      DeviceVoteResult::Outcome::AlreadyVoted);
        EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, kPhones, 0}));
        counted = core.LogBytes();
        held = heap.Now();
    }
    EXPECT_LE(held, counted + counted / 10 + 64 * 1024);
    EXPECT_GE(held + held / 5 + 64 * 1024, counted);
}

// A flood of comments of the longest kind, each from a phone of its own, stays within the
// limit: the comments take at most half of it and are refused past that, no vote is ever
// dropped or uncounted for them, and what is counted is what the heap holds.
TEST(BudgetTest, CommentsCountInTheLimitAndAreRefusedPastTheirShare) {
    constexpr int kPhones = 6'000;
    std::string longest;  // 200 characters of four bytes
    for (int i = 0; i < 200; ++i) longest += "\xF0\x9F\x98\x80";
    std::size_t counted = 0;
    std::size_t held = 0;
    {
        HeapWatch heap;
        VoteCore core;
        core.SetMaxLogMegabytes(4);
        std::size_t stored = 0;
        std::size_t refused = 0;
        for (int i = 0; i < kPhones; ++i) {
            const std::string token = "0123456789abcdef0123456789" + std::to_string(100000 + i);
            const std::string address =
                "10.1." + std::to_string(i / 50) + "." + std::to_string(i % 50);
            ASSERT_EQ(core.RecordDeviceVote(address, "3", token).outcome,
                      DeviceVoteResult::Outcome::Counted);
            const CommentOutcome outcome = core.RecordComment(token, longest + std::to_string(i));
            if (outcome == CommentOutcome::Stored) {
                ASSERT_EQ(refused, 0u) << "a comment stored after one was refused";
                ++stored;
            } else {
                ASSERT_EQ(outcome, CommentOutcome::Full);
                ++refused;
            }
            ASSERT_LE(core.LogBytes(), 4 * kMiB);
        }
        EXPECT_GT(refused, 0u);
        // Their half of the limit is used, not much less.
        EXPECT_GE(stored * (longest.size() + 64), 2 * kMiB * 3 / 4);
        EXPECT_EQ(core.Comments().size(), stored);
        EXPECT_LE(heap.Peak(), 4 * kMiB + 3 * kMiB);
        EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{kPhones, 0, 0}));
        EXPECT_EQ(core.DeviceCount(), static_cast<std::size_t>(kPhones));
        counted = core.LogBytes();
        held = heap.Now();
    }
    EXPECT_LE(held, counted + counted / 10 + 64 * 1024);
    EXPECT_GE(held + held / 5 + 64 * 1024, counted);
}

// Votes on several threads while copies of the log and the lesson are read without the lock.
TEST(BudgetTest, CopiesStayWholeWhileTheLimitDropsLines) {
    VoteCore core;
    core.SetMaxLogMegabytes(1);
    constexpr int kVoters = 3;
    constexpr int kVotes = 300;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kVoters; ++t)
        threads.emplace_back([&core, &finished, t] {
            for (int i = 0; i < kVotes; ++i)
                core.RecordVote(Padded("pc" + std::to_string(t), 5'000 + 40 * i), "10.0.0.1", "4");
            ++finished;
        });
    int copies = 0;
    while (copies < 20 || finished.load() < kVoters) {
        const LogSnapshot log = core.SnapshotLog();
        for (std::size_t i = log.Count() > 0 && log.Line(0).starts_with("…") ? 1 : 0;
             i < log.Count(); ++i)
            ASSERT_EQ(log.Line(i).substr(19, 5), " - pc");
        const Lesson lesson = core.CurrentLesson();
        std::size_t seen = 0;
        lesson.records.ForEach([&](const VoteRecord& r) {
            ASSERT_EQ(r.senderName.substr(0, 2), "pc");
            ++seen;
        });
        ASSERT_EQ(seen, lesson.records.Size());
        ++copies;
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, kVoters * kVotes, 0}));
    EXPECT_LE(core.LogBytes(), kMiB);
}

// A lesson after one whose lines the limits dropped takes no new memory: the blocks the first
// one's lines left go to the second's. Blocks a snapshot still holds are reused only once the
// snapshot is gone, and the snapshot still reads its lines.
struct ReuseCase {
    const char* name;
    int64_t maxLines;      // 0: the default
    int64_t maxMegabytes;  // 0: the default
    std::size_t votes;     // a lesson's
};

TEST(BudgetTest, ALessonAfterDroppedLinesReusesTheirMemory) {
    const ReuseCase cases[] = {
        {"at the line limit", 100'000, 0, 100'000},
        {"at the byte limit", 0, 1, 200'000},
        {"at the byte limit, whole 2 MiB blocks", 0, 16, 700'000},
    };
    for (const ReuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        VoteCore core;
        if (c.maxLines) core.SetMaxLogLines(c.maxLines);
        if (c.maxMegabytes) core.SetMaxLogMegabytes(c.maxMegabytes);
        const auto lesson = [&core, &c](const char* grade) {
            for (std::size_t i = 0; i < c.votes; ++i)
                core.RecordVote("PC-" + std::to_string(i % 30), "10.0.0." + std::to_string(i % 30),
                                grade);
            test::ClearLesson(core);
        };
        lesson("5");
        lesson("4");  // the limit is reached by now
        const std::size_t fresh = core.LogFreshBlocks();
        ASSERT_GT(fresh, 0u);
        lesson("3");
        EXPECT_EQ(core.LogFreshBlocks(), fresh);

        // A snapshot holds the whole log while a lesson drops it: it still reads its lines, and
        // once it is gone, the memory is reused again.
        std::optional<LogSnapshot> held = core.SnapshotLog();
        const std::vector<std::string> heldLines = core.LogLines();
        lesson("5");
        ASSERT_EQ(held->Count(), heldLines.size());
        for (std::size_t i = 0; i < heldLines.size(); i += 997)
            ASSERT_EQ(held->Line(i), heldLines[i]);
        EXPECT_EQ(held->Line(heldLines.size() - 1), heldLines.back());
        held.reset();
        const std::size_t afterHeld = core.LogFreshBlocks();
        lesson("4");
        EXPECT_EQ(core.LogFreshBlocks(), afterHeld);
    }
}

}  // namespace
}  // namespace voxtal
