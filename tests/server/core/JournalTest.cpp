// The lesson's journal: its records and checks, a core rebuilt from it, the writer's new
// files, its bound and its failures.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "LessonJournal.h"
#include "ScratchDir.h"
#include "Slowdown.h"
#include "VoteCore.h"
#include "VoteProtocol.h"

namespace voxtal {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every call, as text, in order.
class TraceSink : public journal::Sink {
public:
    std::vector<std::string> calls;
    void Vote(std::time_t time, std::string_view voterText, std::size_t nameSize,
              std::string_view gradeText, bool counted) override {
        calls.push_back("vote " + std::to_string(time) + std::string(voterText) + "/" +
                        std::to_string(nameSize) + std::string(gradeText) + (counted ? "+" : "-"));
    }
    void Separator() override { calls.push_back("separator"); }
    void Address(std::string_view address) override {
        calls.push_back("address " + std::string(address));
    }
    void Device(std::string_view token, std::string_view address, int32_t grade,
                bool commented) override {
        calls.push_back("device " + std::string(token) + " " + std::string(address) + " " +
                        std::to_string(grade) + (commented ? " commented" : ""));
    }
    void Comment(int32_t grade, std::string_view text, std::size_t place,
                 std::string_view token) override {
        calls.push_back("comment " + std::to_string(grade) + " " + std::string(text) + " @" +
                        std::to_string(place) + " " + std::string(token));
    }
    void Voting(bool open) override { calls.push_back(open ? "open" : "closed"); }
    void State(const std::array<int32_t, 3>& c, std::time_t first, std::time_t last) override {
        calls.push_back("state " + std::to_string(c[0]) + std::to_string(c[1]) +
                        std::to_string(c[2]) + " " + std::to_string(first) + " " +
                        std::to_string(last));
    }
};

// A journal of every kind of record; ends[i] is where record i ends.
struct Sample {
    std::string bytes;
    std::vector<std::size_t> ends;
};

Sample MakeSample() {
    Sample s;
    journal::Encoder e;
    e.Header(s.bytes);
    e.Vote(s.bytes, 100, " - PC(10.0.0.1): ", 2, "5", true, "10.0.0.1");  // two texts, a vote
    e.Vote(s.bytes, 101, " - PC(10.0.0.1): ", 2, "5", false);
    e.Repeat(s.bytes, 2, true);                               // the same twice more, counted
    e.Vote(s.bytes, 99, " - PC(10.0.0.1): ", 2, "3", false);  // the clock set back
    e.Close(s.bytes);
    e.Separator(s.bytes);
    e.Close(s.bytes);
    e.Vote(s.bytes, 102, " - (10.0.0.9): ", 0, "4", true, "10.0.0.9", "tok", 4);
    e.Close(s.bytes);
    e.Address(s.bytes, "10.0.0.7");
    e.Device(s.bytes, "tok2", "10.0.0.8", -3, true);
    e.Vote(s.bytes, 102, " - PC(10.0.0.1): ", 2, "5", false);  // texts of an earlier record
    e.Close(s.bytes);
    e.Comment(s.bytes, 4, "Понятно", 0, "tok");
    e.Voting(s.bytes, false);
    e.Comment(s.bytes, 5, "", 1);
    e.Voting(s.bytes, true);
    e.Close(s.bytes);
    e.State(s.bytes, {1, 2, 3}, 90, 102);
    // The records' ends, from their lengths.
    for (std::size_t at = 0; at < s.bytes.size();) {
        uint32_t length = 0;
        for (int i = 3; i >= 0; --i)
            length = (length << 8) |
                     static_cast<unsigned char>(s.bytes[at + static_cast<std::size_t>(i)]);
        at += journal::kRecordOverhead + length;
        s.ends.push_back(at);
    }
    EXPECT_EQ(s.ends.back(), s.bytes.size());
    return s;
}

// What a reader makes of the first n bytes.
std::vector<std::string> CallsOf(std::string_view bytes) {
    TraceSink sink;
    journal::Read(bytes, sink);
    return sink.calls;
}

TEST(JournalRecordsTest, ReadBackInOrder) {
    const Sample s = MakeSample();
    TraceSink sink;
    const journal::ReadResult r = journal::Read(s.bytes, sink);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.validBytes, s.bytes.size());
    const std::vector<std::string> expected = {
        "vote 100 - PC(10.0.0.1): /25+",
        "address 10.0.0.1",
        "vote 101 - PC(10.0.0.1): /25-",
        "vote 101 - PC(10.0.0.1): /25+",
        "vote 101 - PC(10.0.0.1): /25+",
        "vote 99 - PC(10.0.0.1): /23-",
        "separator",
        "vote 102 - (10.0.0.9): /04+",
        "device tok 10.0.0.9 4",
        "address 10.0.0.7",
        "device tok2 10.0.0.8 -3 commented",
        "vote 102 - PC(10.0.0.1): /25-",
        "comment 4 Понятно @0 tok",
        "closed",
        "comment 5  @1 ",
        "open",
        "state 123 90 102",
    };
    EXPECT_EQ(sink.calls, expected);
}

// A write cut short at any byte of a record (the last, or one of several entries) leaves every
// record before it.
TEST(JournalRecordsTest, TornLastRecordIsDroppedAtEveryByte) {
    const Sample full = MakeSample();
    for (const std::size_t last : {full.ends.size() - 1, full.ends.size() - 2}) {
        const std::size_t lastStart = full.ends[last - 1];
        const std::string bytes = full.bytes.substr(0, full.ends[last]);
        const std::vector<std::string> before =
            CallsOf(std::string_view(bytes).substr(0, lastStart));
        EXPECT_LT(before.size(), CallsOf(bytes).size());
        for (std::size_t cut = lastStart; cut < bytes.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            TraceSink sink;
            const journal::ReadResult r =
                journal::Read(std::string_view(bytes).substr(0, cut), sink);
            EXPECT_EQ(r.records, last);
            EXPECT_EQ(r.validBytes, lastStart);
            EXPECT_EQ(r.complete, cut == lastStart);
            EXPECT_EQ(sink.calls, before);
        }
    }
}

// A flipped bit anywhere in a record (its length, type, payload or check) ends the reading
// right before it, even though whole records follow.
TEST(JournalRecordsTest, FlippedBitStopsBeforeTheDamagedRecord) {
    const Sample s = MakeSample();
    for (std::size_t record = 1; record < s.ends.size(); ++record) {
        const std::size_t start = s.ends[record - 1];
        const std::vector<std::string> before = CallsOf(std::string_view(s.bytes).substr(0, start));
        for (std::size_t at = start; at < s.ends[record]; ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                std::string damaged = s.bytes;
                damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
                TraceSink sink;
                const journal::ReadResult r = journal::Read(damaged, sink);
                ASSERT_EQ(r.records, record) << "byte " << at << " bit " << bit;
                ASSERT_EQ(r.validBytes, start);
                ASSERT_FALSE(r.complete);
                ASSERT_EQ(sink.calls, before);
            }
        }
    }
}

// Entries past a record's size go on in a new one; the records the encoder leaves open are
// finished by whoever takes them, and a vote after the taking names its texts again.
TEST(JournalRecordsTest, EntriesOverSeveralRecordsAreFinishedByTheirTaker) {
    journal::Encoder e;
    std::string bytes;
    e.Header(bytes);
    std::string taken;
    std::vector<std::string> expected;
    std::string voter;
    // Long names, a new one every few votes, fill records fast.
    for (int i = 0; taken.size() < 5 * journal::kRecordBytes / 2; ++i) {
        const std::string name = std::string(1000, 'a' + i % 26) + std::to_string(i / 3);
        voter = " - " + name + "(10.0.0.1): ";
        const std::string grade = std::to_string(3 + i % 3);
        const std::time_t time = 1000 + i / 7;
        e.Vote(taken, time, voter, name.size(), grade, i % 2 == 0);
        expected.push_back("vote " + std::to_string(time) + voter + "/" +
                           std::to_string(name.size()) + grade + (i % 2 == 0 ? "+" : "-"));
    }
    const std::vector<std::size_t> open = e.TakeOpen();
    ASSERT_GE(open.size(), 3u);
    journal::FinishRecords(taken, open);
    bytes += taken;
    e.Vote(bytes, 5000, voter, voter.size() - 15, "4", true);
    e.Close(bytes);
    expected.push_back("vote 5000" + voter + "/" + std::to_string(voter.size() - 15) + "4+");
    TraceSink sink;
    const journal::ReadResult r = journal::Read(bytes, sink);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.records, 2 + open.size());
    EXPECT_EQ(sink.calls, expected);
}

// A run of equal votes longer than a record's room goes on in the next record, which names
// the vote in full; one that was left open is begun anew.
TEST(JournalRecordsTest, RepeatsGoOnInTheNextRecord) {
    journal::Encoder e;
    std::string bytes;
    e.Header(bytes);
    const std::size_t repeats = journal::kRecordBytes + journal::kRecordBytes / 2;
    e.Vote(bytes, 700, " - PC(10.0.0.1): ", 2, "4", true);
    e.Repeat(bytes, repeats, false);
    const std::vector<std::size_t> open = e.TakeOpen();
    EXPECT_EQ(open.size(), 2u);
    journal::FinishRecords(bytes, open);
    e.Repeat(bytes, 3, true);  // nothing open: a record of its own
    e.Close(bytes);

    struct Counter : TraceSink {
        std::size_t counted = 0, notCounted = 0;
        void Vote(std::time_t time, std::string_view voter, std::size_t nameSize,
                  std::string_view grade, bool isCounted) override {
            EXPECT_EQ(time, 700);
            EXPECT_EQ(voter, " - PC(10.0.0.1): ");
            EXPECT_EQ(nameSize, 2u);
            EXPECT_EQ(grade, "4");
            ++(isCounted ? counted : notCounted);
        }
    } sink;
    const journal::ReadResult r = journal::Read(bytes, sink);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.records, 2u + open.size());  // the header's, the two taken and the last
    EXPECT_EQ(sink.counted, 1u + 3u);
    EXPECT_EQ(sink.notCounted, repeats);
}

TEST(JournalRecordsTest, NothingIsReadWithoutAHeaderOrFromAnUnknownText) {
    const Sample s = MakeSample();
    TraceSink sink;
    // Records without their header.
    EXPECT_EQ(journal::Read(std::string_view(s.bytes).substr(s.ends[0]), sink).records, 0u);
    // A vote naming texts given in another file: its record alone, without their records.
    journal::Encoder other;
    std::string elsewhere;
    other.Vote(elsewhere, 1, " - A(1): ", 1, "5", true);
    other.Close(elsewhere);
    const std::size_t withTexts = elsewhere.size();
    other.Vote(elsewhere, 2, " - A(1): ", 1, "5", true);
    other.Close(elsewhere);
    std::string bytes;
    journal::Encoder().Header(bytes);
    const std::size_t header = bytes.size();
    bytes += elsewhere.substr(withTexts);
    EXPECT_EQ(journal::Read(bytes, sink).validBytes, header);
    EXPECT_TRUE(sink.calls.empty());
}

// --- a core rebuilt from its journal -------------------------------------------------------

// A second further every fourth reading: requests alike in a row are kept as runs.
std::time_t Ticking() {
    static std::atomic<std::time_t> readings{0};
    return 1'700'000'000 + readings++ / 4;
}

std::vector<std::tuple<std::time_t, std::string, std::string, std::string, bool>> RecordsOf(
    const VoteCore& core) {
    std::vector<std::tuple<std::time_t, std::string, std::string, std::string, bool>> out;
    core.CurrentLesson().records.ForEach([&](const VoteRecord& r) {
        out.emplace_back(r.time, std::string(r.senderName), std::string(r.peerAddress),
                         std::string(r.gradeText), r.counted);
    });
    return out;
}

std::vector<std::string> KeptLines(const VoteCore& core) {
    std::vector<std::string> lines = core.LogLines();
    if (!lines.empty() && lines[0].rfind("…", 0) == 0) lines.erase(lines.begin());
    return lines;
}

struct RestoreCase {
    const char* name;
    bool onePerAddress;
    int maxLines;
    bool clearBetween;    // a clear between two runs of votes
    bool rewrite;         // a new file part-way (as when the file outgrows its bound)
    bool closed = false;  // voting closed at the end (before the new file, with rewrite)
};

class RestoreTest : public ::testing::TestWithParam<RestoreCase> {
protected:
    void Configure(VoteCore& core) const {
        core.SetOneIPOneVoice(GetParam().onePerAddress);
        core.SetMaxLogLines(GetParam().maxLines);
        core.SetMaxDevicesPerAddress(2);
        core.SetClock(&Ticking);
        // Each comment moves one before it: a list in arrival order is not the lesson's.
        core.SetCommentShuffle([](std::size_t bound) { return bound / 2; });
    }
    static void Votes(VoteCore& core, int round) {
        for (int i = 0; i < 6; ++i) {
            const std::string address = "10.0.0." + std::to_string(i % 3 + round);
            core.RecordVote("PC-" + std::to_string(i), address, std::to_string(3 + i % 3));
            core.RecordVote("PC", address, i % 2 ? "7" : "4");  // refused or repeated
        }
        for (int i = 0; i < 4; ++i)  // a third phone at one address is refused
            core.RecordDeviceVote("10.0.1.1", "5", "token-" + std::to_string(i + round));
        core.RecordDeviceVote("10.0.1.1", "3", "token-" + std::to_string(round));  // again
        for (int i = 0; i < 5; ++i) {
            const std::string token = "c-" + std::to_string(round) + "-" + std::to_string(i);
            core.RecordDeviceVote("10.0.2." + std::to_string(i), std::to_string(3 + i % 3), token);
            core.RecordComment(token, "комментарий " + std::to_string(round * 10 + i));
        }
        core.RecordComment("c-" + std::to_string(round) + "-0", "again");  // refused
        // Requests alike on one connection.
        VoteConnection connection(core, "10.0.4." + std::to_string(round));
        std::string requests;
        for (const char* grade : {"4", "4", "4", "4", "4", "x", "x", "5"})
            requests += std::string("VOXTAL\r\nPC-run\r\n") + grade + "\r\n";
        connection.Feed(requests.data(), requests.size());
        // A while closed: nothing counts.
        core.SetVotingOpen(false);
        core.RecordVote("PC-closed", "10.0.3.1", "5");
        core.RecordDeviceVote("10.0.3.2", "4", "token-closed-" + std::to_string(round));
        core.SetVotingOpen(true);
    }
};

TEST_P(RestoreTest, RebuildsTheLessonAsItWas) {
    const RestoreCase& c = GetParam();
    test::ScratchDir dir;
    LessonJournal journal;
    VoteCore original;
    Configure(original);
    journal.Start(dir / "journal.bin", 0, std::size_t{1} << 30,
                  [&original] { original.RestartJournal(); });
    original.AttachJournal(&journal);
    Votes(original, 1);
    if (c.clearBetween) original.EndClear(original.BeginClear());
    if (c.rewrite) original.RestartJournal();
    Votes(original, 2);
    if (c.closed) {
        original.SetVotingOpen(false);
        // The new file holds the state, not an entry.
        if (c.rewrite) original.RestartJournal();
    }
    journal.Flush();
    journal.Stop();
    // No comment in the file names its phone.
    TraceSink trace;
    journal::Read(ReadFile(dir / "journal.bin"), trace);
    for (const std::string& call : trace.calls) {
        if (call.rfind("comment ", 0) == 0) {
            EXPECT_EQ(call.back(), ' ') << call;
        }
    }

    VoteCore restored;
    Configure(restored);
    ASSERT_GT(restored.RestoreJournal(ReadFile(dir / "journal.bin")), 0u);
    EXPECT_EQ(restored.Snapshot(), original.Snapshot());
    const LessonSummary a = original.Summary(), b = restored.Summary();
    EXPECT_EQ(std::tie(a.firstVote, a.lastVote), std::tie(b.firstVote, b.lastVote));
    EXPECT_EQ(RecordsOf(restored), RecordsOf(original));
    // The lesson's lines end the log; a clear's earlier lines are not the lesson's.
    const std::vector<std::string> all = KeptLines(original), lines = KeptLines(restored);
    ASSERT_LE(lines.size(), all.size());
    EXPECT_EQ(lines, std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(lines.size()),
                                              all.end()));
    if (!c.clearBetween && c.maxLines > 100) {
        EXPECT_EQ(restored.LogLines(), original.LogLines());
    }
    EXPECT_EQ(restored.AddressCount(), original.AddressCount());
    EXPECT_EQ(restored.DeviceCount(), original.DeviceCount());
    EXPECT_EQ(restored.VotingOpen(), !c.closed);
    ASSERT_FALSE(original.Comments().empty());
    EXPECT_EQ(restored.Comments(), original.Comments());
    EXPECT_EQ(restored.Summary().comments, original.Summary().comments);
    // The one-vote rules and the one comment a vote go on as they would have.
    std::vector<CommentOutcome> outcomes[2];
    for (VoteCore* core : {&original, &restored}) {
        core->SetVotingOpen(true);
        core->RecordVote("X", "10.0.0.2", "5");
        core->RecordVote("Y", "10.0.0.250", "5");
        core->RecordDeviceVote("10.0.1.1", "5", "token-2");
        core->RecordDeviceVote("10.0.1.2", "5", "token-99");
        for (const char* token : {"c-1-1", "c-2-1", "token-1", "token-99"})
            outcomes[core == &restored].push_back(core->RecordComment(token, "later"));
    }
    EXPECT_EQ(restored.Snapshot(), original.Snapshot());
    // Except that no phone of the restored lesson comments again: the journal does not tie a
    // comment to its phone. A phone that voted after the restart does.
    std::vector<CommentOutcome> expected = outcomes[0];
    for (std::size_t i = 0; i + 1 < expected.size(); ++i)
        if (expected[i] == CommentOutcome::Stored) expected[i] = CommentOutcome::AlreadyCommented;
    EXPECT_EQ(outcomes[1], expected);
    EXPECT_EQ(outcomes[0].back(), CommentOutcome::Stored);
    const auto stored = [](const std::vector<CommentOutcome>& o) {
        return std::count(o.begin(), o.end(), CommentOutcome::Stored);
    };
    EXPECT_EQ(original.Comments().size() - restored.Comments().size(),
              static_cast<std::size_t>(stored(outcomes[0]) - stored(outcomes[1])));
}

INSTANTIATE_TEST_SUITE_P(Lessons, RestoreTest,
                         ::testing::Values(RestoreCase{"plain", false, 1000, false, false},
                                           RestoreCase{"onePerAddress", true, 1000, false, false},
                                           RestoreCase{"cleared", true, 1000, true, false},
                                           RestoreCase{"rewritten", true, 1000, false, true},
                                           RestoreCase{"linesDropped", false, 7, false, true},
                                           RestoreCase{"closed", true, 1000, false, false, true},
                                           RestoreCase{"closedRewritten", true, 1000, false, true,
                                                       true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the writer ------------------------------------------------------------------------------

// Polls until done() or the deadline.
template <class F>
bool WaitFor(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::milliseconds>(limit * test::kSlowdown);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

std::array<int32_t, 3> RestoredCounts(const std::string& path) {
    VoteCore core;
    core.RestoreJournal(ReadFile(path));
    return core.Snapshot();
}

// Past its bound the file is written anew from the lesson in memory: one file, no larger
// than the bound and a batch, and it still holds every count.
TEST(JournalWriterTest, FileOutgrowingItsBoundIsWrittenAnew) {
    test::ScratchDir dir;
    const std::string path = dir / "journal.bin";
    constexpr std::size_t kBound = 16 * 1024;
    LessonJournal journal;
    VoteCore core;
    core.SetMaxLogLines(50);
    journal.Start(path, 0, kBound, [&core] { core.RestartJournal(); });
    core.AttachJournal(&journal);
    for (int i = 0; i < 5000; ++i) {
        core.RecordVote("PC-" + std::to_string(i % 40), "10.0.0.1", std::to_string(3 + i % 3));
    }
    journal.Flush();
    journal.Flush();
    EXPECT_LE(std::filesystem::file_size(path), 2 * kBound);
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    EXPECT_EQ(RestoredCounts(path), core.Snapshot());
    journal.Stop();
}

// A journal for a core, whose warnings (given on the journal's thread) are collected.
struct WarnedJournal {
    explicit WarnedJournal(const std::string& path) {
        journal.Start(
            path, 0, std::size_t{1} << 30, [this] { core.RestartJournal(); },
            [this](const std::string& reason) {
                std::lock_guard lock(m);
                warnings.push_back(reason);
            });
        core.AttachJournal(&journal);
    }
    // What the warnings said: the failure's reason, then "" once the journal works again.
    void ExpectFailedThenResumed(int error) {
        std::lock_guard lock(m);
        ASSERT_EQ(warnings.size(), 2u);
        EXPECT_EQ(warnings[0], std::error_code(error, std::generic_category()).message());
        EXPECT_EQ(warnings[1], "");
    }

    std::mutex m;
    std::vector<std::string> warnings;
    VoteCore core;
    LessonJournal journal;  // after the core: stopped before it goes
};

// A file that cannot grow (a size limit) stops the journal with one warning; counting goes
// on, and once the file can grow again a new one holds the whole lesson.
TEST(JournalWriterTest, FailureWarnsOnceAndTheJournalResumes) {
    test::ScratchDir dir;
    const std::string path = dir / "journal.bin";
    WarnedJournal warned(path);
    VoteCore& core = warned.core;
    LessonJournal& journal = warned.journal;
    journal.Flush();

    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    int votes = 0;
    const auto vote = [&] {
        core.RecordVote("PC-" + std::to_string(votes % 7), "10.0.0.1", "5");
        ++votes;
    };
    EXPECT_TRUE(WaitFor([&] {
        vote();
        return !journal.Failure().empty();
    }));
    for (int i = 0; i < 200; ++i) vote();
    journal.Flush();
    EXPECT_EQ(core.Snapshot()[2], votes);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    ::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(WaitFor([&] {
        journal.Flush();
        return journal.Failure().empty();
    }));
    vote();
    journal.Flush();
    journal.Stop();
    warned.ExpectFailedThenResumed(EFBIG);
    EXPECT_EQ(RestoredCounts(path), core.Snapshot());
}

// A folder that is gone (a removed stick, a folder deleted) fails the same way, and the
// journal comes back when the folder does.
TEST(JournalWriterTest, MissingFolderFailsAndResumes) {
    test::ScratchDir dir;
    const std::string folder = dir / "data";
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/journal.bin";
    LessonJournal journal;
    VoteCore core;
    journal.Start(path, 0, std::size_t{1} << 30, [&core] { core.RestartJournal(); });
    core.AttachJournal(&journal);
    core.RecordVote("A", "10.0.0.1", "4");
    journal.Flush();
    std::filesystem::remove_all(folder);
    core.RestartJournal();  // as after a clear
    EXPECT_TRUE(WaitFor([&] {
        journal.Flush();
        return !journal.Failure().empty();
    }));
    core.RecordVote("B", "10.0.0.1", "3");
    std::filesystem::create_directory(folder);
    EXPECT_TRUE(WaitFor([&] {
        journal.Flush();
        return journal.Failure().empty();
    }));
    journal.Flush();
    journal.Stop();
    EXPECT_EQ(RestoredCounts(path), core.Snapshot());
}

// --- a kill while the file is written anew ----------------------------------------------------

struct RewriteKill {
    const char* name;
    LessonJournal::Step step;
    bool renamed;  // the new file is in place
};

void PrintTo(const RewriteKill& c, std::ostream* os) {
    *os << c.name;
}

class RewriteKillTest : public ::testing::TestWithParam<RewriteKill> {};

// A program killed at any step of writing the journal anew leaves the old file or the new one
// at the path, never neither, and either holds the whole lesson.
TEST_P(RewriteKillTest, LeavesTheOldFileOrTheNew) {
    const RewriteKill& c = GetParam();
    test::ScratchDir dir;
    const std::string path = dir / "journal.bin";
    constexpr int kVotes = 300;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atomic<bool> rewriting{false};
        LessonJournal journal;
        VoteCore core;
        journal.SetStepHook([&](LessonJournal::Step step) {
            if (rewriting && step == c.step) ::raise(SIGKILL);
        });
        journal.Start(path, 0, std::size_t{1} << 30, [&core] { core.RestartJournal(); });
        core.AttachJournal(&journal);
        for (int i = 0; i < kVotes; ++i)
            core.RecordVote("PC-" + std::to_string(i), "10.0.0.1", std::to_string(3 + i % 3));
        journal.Flush();
        rewriting = true;
        core.RestartJournal();  // as past the bound
        journal.Flush();
        ::_exit(3);  // the hook never came
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    EXPECT_EQ(std::filesystem::exists(path + ".new"), !c.renamed);
    VoteCore restored;
    restored.RestoreJournal(ReadFile(path));
    EXPECT_EQ(restored.Snapshot(), (VoteCore::Counts{kVotes / 3, kVotes / 3, kVotes / 3}));
    EXPECT_EQ(restored.LogLines().size(), std::size_t{kVotes});

    // The next run journals over what the kill left.
    LessonJournal journal;
    journal.Start(path, 0, std::size_t{1} << 30, [&restored] { restored.RestartJournal(); });
    restored.AttachJournal(&journal);
    restored.RecordVote("PC", "10.0.0.1", "5");
    journal.Flush();
    journal.Stop();
    EXPECT_EQ(RestoredCounts(path), restored.Snapshot());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RewriteKillTest,
    ::testing::Values(RewriteKill{"Written", LessonJournal::Step::Written, false},
                      RewriteKill{"Synced", LessonJournal::Step::Synced, false},
                      RewriteKill{"Renamed", LessonJournal::Step::Renamed, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- faults while journalling -----------------------------------------------------------------

// Runs f on a thread without the powers to pass over file permissions (root's included), the
// journal's thread it starts too: a folder closed to writing is closed to it.
template <class F>
void WithoutFilePowers(F f) {
    std::thread([&f] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) == 0) {
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
                data[cap / 32].effective &= ~(1u << (cap % 32));
            ::syscall(SYS_capset, &header, data);
        }
        f();
    }).join();
}

struct JournalFault {
    const char* name;
    // Makes the fault in folder, where the journal is; false: skipped for the reason given.
    std::function<bool(const std::string& folder, std::string& skip)> prepare;
    std::function<void(const std::string& folder)> make;
    std::function<void(const std::string& folder)> lift;
    bool newFileMeetsIt;  // the open file goes on; the next new file (a clear) meets the fault
    int reason;
};

void PrintTo(const JournalFault& c, std::ostream* os) {
    *os << c.name;
}

class JournalFaultTest : public ::testing::TestWithParam<JournalFault> {
protected:
    void TearDown() override {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    std::string folder_;
    bool mounted_ = false;
};

// A fault while journalling: counting goes on, one warning says why, and once the fault is
// gone the journal holds the whole lesson again.
TEST_P(JournalFaultTest, CountingGoesOnAndTheJournalResumes) {
    const JournalFault& c = GetParam();
    test::ScratchDir dir;
    folder_ = dir / "data";
    std::filesystem::create_directory(folder_);
    std::string skip;
    if (!c.prepare(folder_, skip)) GTEST_SKIP() << skip;
    mounted_ = std::string(c.name) == "FullDisk";
    const std::string path = folder_ + "/journal.bin";
    WithoutFilePowers([&] {
        WarnedJournal warned(path);
        VoteCore& core = warned.core;
        LessonJournal& journal = warned.journal;
        int votes = 0;
        const auto vote = [&] {
            core.RecordVote("PC-" + std::to_string(votes), "10.0.0.1", "4");
            ++votes;
        };
        vote();
        journal.Flush();
        ASSERT_EQ(journal.Failure(), "");

        c.make(folder_);
        if (c.newFileMeetsIt) core.RestartJournal();
        EXPECT_TRUE(WaitFor([&] {
            vote();
            journal.Flush();
            return !journal.Failure().empty();
        }));
        for (int i = 0; i < 50; ++i) vote();
        EXPECT_EQ(core.Snapshot()[1], votes);

        c.lift(folder_);
        EXPECT_TRUE(WaitFor([&] {
            journal.Flush();
            return journal.Failure().empty();
        }));
        vote();
        journal.Flush();
        journal.Stop();
        warned.ExpectFailedThenResumed(c.reason);
        EXPECT_EQ(RestoredCounts(path), core.Snapshot());
    });
}

bool Writable(const std::string&, std::string&) {
    return true;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, JournalFaultTest,
    ::testing::Values(
        JournalFault{"FullDisk",
                     [](const std::string& folder, std::string& skip) {
                         if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") == 0)
                             return true;
                         skip = "no tmpfs can be mounted here: " +
                                std::error_code(errno, std::generic_category()).message();
                         return false;
                     },
                     [](const std::string& folder) {
                         // Everything left is taken.
                         std::ofstream filler(folder + "/filler", std::ios::binary);
                         const std::string block(4096, 'x');
                         while (filler.write(block.data(), block.size())) {
                         }
                     },
                     [](const std::string& folder) { std::filesystem::remove(folder + "/filler"); },
                     false, ENOSPC},
        JournalFault{"ReadOnlyFolder", Writable,
                     [](const std::string& folder) { ::chmod(folder.c_str(), 0555); },
                     [](const std::string& folder) { ::chmod(folder.c_str(), 0755); }, true,
                     EACCES}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voxtal
