// The vote state of the server: counters, vote log, addresses and phones that have voted, one
// lock.
//
// Votes arrive on network threads from the vote listener and the web pages; the window
// thread clears and reads. Every access goes through CS_Data, held only while the data are
// changed or copied.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Config.h"
#include "Grades.h"
#include "VoteStore.h"

namespace voxtal {

class LessonJournal;

// What the history keeps of a lesson.
struct LessonSummary {
    GradeCounts<> counts{};
    std::time_t firstVote = 0;  // first and last vote request; 0 without any
    std::time_t lastVote = 0;
    int64_t comments = 0;  // pupils' comments
    std::string name{};    // the lesson's name when it ended; empty: none
    int64_t Total() const { return TotalOf(counts); }
};

// A phone that voted in a lesson: where from, and the grade that counted.
struct DeviceVote {
    std::string address;
    int32_t grade = 0;
    bool commented = false;  // the phone has added its comment (which one is not kept)
    bool operator==(const DeviceVote&) const = default;
};
// Phones that voted, by the identity of their device token.
using DeviceVotes = std::unordered_map<std::string, DeviceVote>;

// What became of a vote from the phone page.
struct DeviceVoteResult {
    enum class Outcome {
        Counted,
        AlreadyVoted,    // this phone voted in this lesson; grade is the one that counted
        TooManyDevices,  // the address has its most phones for this lesson
        NotAGrade,
        Closed,  // voting is closed: nothing counts

    };
    Outcome outcome = Outcome::NotAGrade;
    int32_t grade = 0;
    bool operator==(const DeviceVoteResult&) const = default;
};

// A pupil's comment on the lesson: the grade of the vote it came with and its text, nothing
// that tells who wrote it or when.
struct LessonComment {
    int32_t grade = 0;
    std::string text;
    bool operator==(const LessonComment&) const = default;
};
// A lesson's comments, in the order of a shuffle: arrival order cannot be told from it.
using LessonComments = std::vector<LessonComment>;

// What became of a comment from the phone page.
enum class CommentOutcome {
    Stored,
    NoCountedVote,     // the phone has no counted vote in this lesson (a clear came between)
    AlreadyCommented,  // one comment per counted vote
    Full,              // the comments have their share of the memory limit
};

// A lesson: everything since the last clear.
struct Lesson {
    LessonSummary summary;
    LessonRecords records;           // within the log's limits, the newest kept
    std::size_t droppedRecords = 0;  // older records of this lesson that the limits dropped
    std::unordered_set<std::string> addresses;  // filled only by BeginClear
    DeviceVotes devices;                        // phones that voted; only BeginClear
    LessonComments comments;
};

// Vote requests from one peer address (or one phone), recorded together by
// VoteCore::RecordVotes under one lock: the requests a pipelining client sent in one go, or a
// single vote. Each request's voter text is made here, before the lock; the buffers are kept
// for the next batch.
class VoteBatch {
public:
    // Empties the batch for requests from this address, which is read until the batch has
    // been recorded and must stay alive till then.
    void Reset(std::string_view peerAddress);
    // The requests come from the phone with this device token: they count once per token
    // and lesson, whatever the address rule says.
    void SetDevice(std::string_view deviceToken) {
        device_ = true;
        deviceToken_.assign(deviceToken);
    }
    void Add(std::string_view senderName, std::string_view gradeText);

    std::size_t Size() const { return items_.size(); }
    bool Empty() const { return items_.empty(); }
    std::string_view PeerAddress() const { return peerAddress_; }
    bool ByDevice() const { return device_; }
    std::string_view DeviceToken() const { return deviceToken_; }
    std::string_view SenderName(std::size_t i) const {
        return Text(items_[i].voter + 3, items_[i].nameSize);
    }
    // " - name(address): "
    std::string_view VoterText(std::size_t i) const {
        return Text(items_[i].voter, items_[i].voterSize);
    }
    std::string_view GradeText(std::size_t i) const {
        return Text(items_[i].grade, items_[i].gradeSize);
    }
    // The request has the name and grade of the one before it: the same bytes of text_ (an
    // empty grade and the next one may begin at the same place).
    bool SameAsPrevious(std::size_t i) const {
        const Item& a = items_[i];
        return i != 0 && a.voter == items_[i - 1].voter && a.voterSize == items_[i - 1].voterSize &&
               a.grade == items_[i - 1].grade && a.gradeSize == items_[i - 1].gradeSize;
    }

private:
    // Offsets into text_, which may move while requests are added; requests with equal
    // texts share them.
    struct Item {
        std::size_t voter, voterSize, nameSize, grade, gradeSize;
    };
    std::string_view Text(std::size_t at, std::size_t size) const {
        return std::string_view(text_.data() + at, size);
    }

    std::string_view peerAddress_;  // the caller's, alive until the batch is recorded
    bool device_ = false;
    std::string deviceToken_;
    std::string text_;
    std::vector<Item> items_;
};

class VoteCore {
public:
    // Counters of the grades, read through CountOf.
    using Counts = GradeCounts<>;

    // Called (from any thread, possibly under the lock) when the window should refresh; it
    // must only post, never wait. It is not called again until RefreshStarted().
    void SetRefreshNotice(std::function<void()> notice) { notice_ = std::move(notice); }
    // The one-vote-per-address rule; set during start-up, before any vote arrives.
    void SetOneIPOneVoice(bool on) { isOneIPOneVoice_ = on; }
    // The most lines the log keeps (and records a lesson keeps); at least 1. Start-up only.
    void SetMaxLogLines(int64_t maxLines);
    // The most memory the log and the lesson's records hold together, in MiB; at least 1.
    // Past it the oldest lines go as past the line limit. Start-up only.
    void SetMaxLogMegabytes(int64_t megabytes);
    // The clock of the vote times (tests); the default is the system's.
    void SetClock(std::time_t (*clock)()) { clock_ = clock ? clock : &SystemClock; }

    // While voting is closed no request counts, by any route: each is logged as a refused
    // vote and uses up neither its address nor its phone. Open at first.
    void SetVotingOpen(bool open);
    // Safe from any thread without the lock.
    bool VotingOpen() const { return open_.load(std::memory_order_acquire); }

    // Records one vote request: a batch of one.
    void RecordVote(std::string_view SenderName, std::string_view PeerAddress,
                    std::string_view GradeText);
    // Records the requests of a batch in order, taking the lock once: each its own time, the
    // one-vote rule, the count, the log and its limits. The refresh notice is posted at most
    // once. Returns how many counted.
    std::size_t RecordVotes(const VoteBatch& batch);
    // A vote from the phone page: counted at most once per device token and lesson, and from
    // at most MaxDevicesPerAddress tokens per address and lesson, whatever the address rule
    // says (the rule neither refuses it nor uses the address up). Logged like a web vote
    // (empty name, the address), refused or not.
    DeviceVoteResult RecordDeviceVote(std::string_view PeerAddress, std::string_view GradeText,
                                      std::string_view DeviceToken);
    // Phones counted per address and lesson; 0 or less: kDefaultMaxDevicesPerAddress.
    // Start-up only.
    void SetMaxDevicesPerAddress(int64_t most);

    // A comment (already cleaned, see CleanComment) on the counted vote of the phone with
    // this device token: at most one per vote, kept with that vote's grade only. It takes a
    // uniformly random place among the lesson's comments (the one there moves to the end),
    // so their order says nothing of when each came. Comments take at most half of
    // MaxLogMegabytes; past that they are refused and nothing else gives way for them (the
    // log gives way to them as to the phones, below that share).
    CommentOutcome RecordComment(std::string_view DeviceToken, std::string_view text);
    // The source of the shuffle: a uniform number in [0, bound]. Start-up and tests only;
    // the default is seeded from the system's random device.
    void SetCommentShuffle(std::function<std::size_t(std::size_t bound)> pick);
    LessonComments Comments() const;
    // Changes whenever the lesson's comments change.
    uint64_t CommentsVersion() const;
    // Rebuilds the lesson a journal holds (see LessonJournal.h) into this core, which has
    // recorded nothing yet: counters, log, records, addresses, phones, comments and whether
    // voting is open as they were at its last valid record. Start-up only, after the limits are
    // set. Returns how many records were read (0: nothing usable).
    std::size_t RestoreJournal(std::string_view bytes);
    // Every entry recorded from now on goes to the journal, which starts a new file from the
    // lesson as it is; nullptr detaches it. The journal must outlive its attachment.
    void AttachJournal(LessonJournal* journal);
    // The journal starts a new file from the lesson as it is.
    void RestartJournal();

    // A clear in two steps, so that a lesson leaves the core only once it has been kept and
    // no vote ever sees it half cleared. BeginClear copies the lesson (addresses and devices;
    // the lock is held only to copy) and changes nothing. EndClear(copy) then removes exactly
    // that lesson: its counts, addresses and records go, the separator is logged, and the
    // votes recorded since BeginClear stay as the start of the next lesson (their log lines
    // come before the separator). When keeping fails, EndClear is simply not called. Only
    // the window thread clears, and no other clear may come between the two.
    Lesson BeginClear() const;
    void EndClear(const Lesson& kept);

    // Asks for the next notice: a change after this call posts one. The window calls it when
    // it has found nothing new for a refresh interval (see RefreshVersion).
    void RefreshStarted() { refreshPending_.store(false); }
    // Goes up with every change that asks for a refresh, notice or not: a window that looks
    // again on its own while changes keep coming (without RefreshStarted, so without notices)
    // tells from it whether there is anything new.
    uint64_t RefreshVersion() const { return refreshVersion_.load(); }

    // The lesson's name (see NormalLessonName), which the summaries of lessons carry; read by
    // the web pages' threads, so it is kept under the lock.
    void SetLessonName(std::string name);
    std::string LessonName() const;

    Counts Snapshot() const;
    LessonSummary Summary() const;
    Lesson CurrentLesson() const;  // without the addresses; the lock is held only to copy
    std::string LogText() const;   // every line followed by CR LF
    std::vector<std::string> LogLines() const;
    // The log as it is now, for showing or saving at leisure; the lock is held only while
    // the snapshot's few block references are taken.
    LogSnapshot SnapshotLog() const;
    std::size_t LogLineCount() const;
    // The memory the log, the lesson's records and its phones hold, as the byte limit counts
    // it.
    std::size_t LogBytes() const;
    // Memory blocks the log has taken from the system rather than reused, over its life.
    std::size_t LogFreshBlocks() const;
    std::size_t AddressCount() const;
    std::size_t DeviceCount() const;

    static constexpr std::string_view kSeparator = VoteStore::kSeparator;

private:
    static std::time_t SystemClock() { return std::time(nullptr); }
    void PostRefresh();
    // The batch's requests meet the one-vote-per-address rule.
    bool ByAddress(const VoteBatch& batch) const { return !batch.ByDevice() && isOneIPOneVoice_; }
    // Under CS_Data: the records of a batch whose one-vote key (device token or address, see
    // RecordVotes) is `key`; the phone's outcome, when the batch is a phone's, in `device`.
    std::size_t RecordLocked(const VoteBatch& batch, std::string& key, DeviceVoteResult* device);
    // Under CS_Data: the memory the phones of the lesson hold.
    std::size_t DeviceBytesLocked() const;
    // Under CS_Data: the memory the phones and the comments hold, which the log gives way to.
    std::size_t OutsideBytesLocked() const;
    // Under CS_Data: the comments' capacity once one more is in.
    std::size_t CommentRoomLocked() const;
    // Under CS_Data: the comments' memory for this many texts' heap and this capacity.
    static std::size_t CommentBytes(std::size_t textBytes, std::size_t capacity);
    // Under CS_Data: takes the comments of a kept lesson away.
    void EraseCommentsLocked(const LessonComments& kept);
    // Under CS_Data: adds a phone that voted, or takes one away, with its address's count;
    // the log makes room for their memory.
    void AddDeviceLocked(std::string token, DeviceVote vote);
    void EraseDeviceLocked(const std::string& token);
    // Under CS_Data: the lesson without its addresses and devices.
    Lesson CurrentLessonLocked() const;
    // Under CS_Data: the lesson with them.
    Lesson WholeLessonLocked() const;
    class JournalReader;

    Counts Data{};
    std::unordered_set<std::string> SL_IP;
    mutable std::mutex CS_Data;
    // Guarded by CS_Data: the phones that voted, how many per address, and their memory
    // without the hash tables' bucket arrays.
    DeviceVotes devices_;
    std::unordered_map<std::string, uint32_t> devicesPerAddress_;
    std::size_t deviceBytes_ = 0;
    uint32_t maxDevicesPerAddress_ = kDefaultMaxDevicesPerAddress;
    // Guarded by CS_Data as well: the log and the lesson's records, and the lesson's times.
    VoteStore store_;
    std::time_t firstVote_ = 0;
    std::time_t lastVote_ = 0;
    // Guarded by CS_Data too: the lesson's comments, their texts' heap and their changes.
    LessonComments comments_;
    std::size_t commentTextBytes_ = 0;
    uint64_t commentsVersion_ = 0;
    std::mt19937_64 random_{std::random_device{}()};
    std::function<std::size_t(std::size_t)> pick_;
    std::string lessonName_;
    LessonJournal* journal_ = nullptr;  // guarded by CS_Data

    // Written under CS_Data, so a batch sees one state; read without it by VotingOpen.
    std::atomic<bool> open_{true};
    bool isOneIPOneVoice_ = false;
    std::time_t (*clock_)() = &SystemClock;
    std::function<void()> notice_;
    std::atomic<bool> refreshPending_{false};
    std::atomic<uint64_t> refreshVersion_{0};
};

}  // namespace voxtal
