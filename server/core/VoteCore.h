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
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Config.h"
#include "VoteLog.h"

namespace voxtal {

// One vote request as it arrived, kept beside its log line for saving the results. The texts
// point into the records' storage and live as long as the records they were read from.
struct VoteRecord {
    std::time_t time = 0;
    std::string_view senderName;
    std::string_view peerAddress;
    std::string_view gradeText;  // as sent
    bool counted = false;
};

// The vote records of a lesson, oldest first, packed in chunks: a fixed-size entry per vote
// and its three texts side by side in one of the chunk's text blocks. A chunk holds at most
// kChunkEntries records and about kChunkText bytes of text, so dropping the oldest records
// frees memory in small steps. A copy shares the chunks (a
// pointer per few thousand records), so copying under the lock is cheap; what a copy covers
// is written once and never changed, so a copy may be read without the lock while new
// records are added.
class VoteRecords {
public:
    std::size_t Size() const { return size_; }
    // The memory the records hold (their chunks whole, allocation overhead included).
    std::size_t Bytes() const { return bytes_ + spans_.size() * sizeof(Span); }

    template <class F>
    void ForEach(F&& f) const {
        for (const Span& s : spans_) {
            const Chunk& c = *s.chunk;
            for (std::size_t i = s.begin; i < s.end; ++i) {
                const Entry& e = c.entries[i];
                const char* text = e.text;
                f(VoteRecord{e.time, std::string_view(text, e.nameSize),
                             std::string_view(text + e.nameSize, e.addressSize),
                             std::string_view(text + e.nameSize + e.addressSize, e.gradeSize),
                             e.counted});
            }
        }
    }

private:
    // Only the core changes records, under its lock; a copy is only read.
    friend class VoteCore;
    void Add(std::time_t time, std::string_view senderName, std::string_view peerAddress,
             std::string_view gradeText, bool counted);
    void DropFront(std::size_t n);
    // Puts the records of `earlier` in front of these.
    void Prepend(const VoteRecords& earlier);
    // The time of the oldest record; 0 without any.
    std::time_t FirstTime() const;

    static constexpr std::size_t kChunkEntries = 4096;
    static constexpr std::size_t kTextBlock = 64 * 1024;
    static constexpr std::size_t kChunkText = std::size_t{256} << 10;
    struct Entry {
        int64_t time;
        const char* text;  // name, address and grade, one after the other
        uint32_t nameSize;
        uint32_t addressSize;
        uint32_t gradeSize;
        bool counted;
    };
    struct Chunk {
        explicit Chunk(std::size_t capacity);
        bool Full() const { return used == capacity || textBytes >= kChunkText; }
        std::size_t Bytes() const;
        // Space for `size` bytes of text that stays where it is; a text too large to share a
        // block gets one of its own, so little of a block is ever left unused.
        char* TextSpace(std::size_t size);

        std::unique_ptr<Entry[]> entries;
        std::size_t capacity;
        // The rest is used only by the owner of the live records, under its lock.
        std::vector<std::unique_ptr<char[]>> blocks;
        char* free = nullptr;
        std::size_t freeSize = 0;
        std::size_t used = 0;
        std::size_t textBytes = 0;  // of the text blocks
    };
    struct Span {
        std::shared_ptr<const Chunk> chunk;
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    std::deque<Span> spans_;
    std::shared_ptr<Chunk> last_;  // the chunk new records go to, while it is the last span's
    std::size_t size_ = 0;
    std::size_t bytes_ = 0;  // Bytes() of the spans' chunks
};

// What the history keeps of a lesson.
struct LessonSummary {
    std::array<int32_t, 3> counts{0, 0, 0};  // grades 3, 4, 5
    std::time_t firstVote = 0;               // first and last vote request; 0 without any
    std::time_t lastVote = 0;
    int64_t Total() const { return int64_t{counts[0]} + counts[1] + counts[2]; }
};

// A phone that voted in a lesson: where from, and the grade that counted.
struct DeviceVote {
    std::string address;
    int32_t grade = 0;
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
    };
    Outcome outcome = Outcome::NotAGrade;
    int32_t grade = 0;
    bool operator==(const DeviceVoteResult&) const = default;
};

// A lesson: everything since the last clear.
struct Lesson {
    LessonSummary summary;
    VoteRecords records;             // within the log's limits, the newest kept
    std::size_t droppedRecords = 0;  // older records of this lesson that the limit dropped
    std::unordered_set<std::string> addresses;  // filled only by ClearResults
    DeviceVotes devices;                        // phones that voted; only ClearResults
};

// Vote requests from one peer address, recorded together by VoteCore::RecordVotes under one
// lock: the requests a pipelining client sent in one go. Each request's log line after its
// time is written here, before the lock; the buffers are kept for the next batch.
class VoteBatch {
public:
    // Empties the batch for requests from this address.
    void Reset(std::string_view peerAddress);
    void Add(std::string_view senderName, std::string_view gradeText);

    std::size_t Size() const { return items_.size(); }
    bool Empty() const { return items_.empty(); }
    std::string_view PeerAddress() const { return peerAddress_; }
    std::string_view SenderName(std::size_t i) const {
        return Text(items_[i].name, items_[i].nameSize);
    }
    std::string_view GradeText(std::size_t i) const {
        return Text(items_[i].grade, items_[i].gradeSize);
    }
    // " - name(address): grade."
    std::string_view LogTail(std::size_t i) const {
        return Text(items_[i].tail, items_[i].grade + items_[i].gradeSize + 1 - items_[i].tail);
    }

private:
    // Offsets into text_, which may move while requests are added.
    struct Item {
        std::size_t tail, name, nameSize, grade, gradeSize;
    };
    std::string_view Text(std::size_t at, std::size_t size) const {
        return std::string_view(text_).substr(at, size);
    }

    std::string peerAddress_;
    std::string text_;
    std::vector<Item> items_;
};

class VoteCore {
public:
    // Counters for grades 3, 4 and 5 in that order.
    using Counts = std::array<int32_t, 3>;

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

    // Records one vote request: address test, count, log line, remember the address.
    void RecordVote(std::string_view SenderName, std::string_view PeerAddress,
                    std::string_view GradeText);
    // Records the requests of a batch in order, as many RecordVote calls would, taking the
    // lock once: each its own time, the address rule, the log and its limits. The refresh
    // notice is posted at most once.
    void RecordVotes(const VoteBatch& batch);
    // A vote from the phone page: counted at most once per device token and lesson, and from
    // at most MaxDevicesPerAddress tokens per address and lesson, whatever the address rule
    // says (the rule neither refuses it nor uses the address up). Logged like a web vote
    // (empty name, the address), refused or not.
    DeviceVoteResult RecordDeviceVote(std::string_view PeerAddress, std::string_view GradeText,
                                      std::string_view DeviceToken);
    // Phones counted per address and lesson; 0 or less: kDefaultMaxDevicesPerAddress.
    // Start-up only.
    void SetMaxDevicesPerAddress(int64_t most);
    // Counters to 0, every address may vote again, separator line in the log. Returns the
    // lesson that ended (its records, counters and addresses), to be kept or given back.
    Lesson ClearResults();
    // Gives a lesson taken by ClearResults back, when keeping it failed: its counters are
    // added, its addresses count as having voted, its records come before the newer ones.
    void RestoreLesson(Lesson&& lesson);

    // A clear in two steps, so that a lesson leaves the core only once it has been kept and
    // no vote ever sees it half cleared. BeginClear copies the lesson (addresses and devices;
    // the lock is held only to copy) and changes nothing. EndClear(copy) then removes exactly
    // that lesson: its counts, addresses and records go, the separator is logged, and the
    // votes recorded since BeginClear stay as the start of the next lesson (their log lines
    // come before the separator). When keeping fails, EndClear is simply not called. Only
    // the window thread clears, and no other clear may come between the two.
    Lesson BeginClear() const;
    void EndClear(const Lesson& kept);

    // The window's refresh handler calls this first, then reads the counters: a vote counted
    // after this point posts a new notice.
    void RefreshStarted() { refreshPending_.store(false); }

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
    std::size_t AddressCount() const;
    std::size_t DeviceCount() const;

    static constexpr std::string_view kSeparator = "---------------";

private:
    static std::time_t SystemClock() { return std::time(nullptr); }
    void PostRefresh();
    // Drops the oldest lines and records while the byte limit is exceeded; under the lock.
    void TrimToByteLimit();
    // Under CS_Data: the memory the phones of the lesson hold.
    std::size_t DeviceBytesLocked() const;
    // Under CS_Data: adds a phone that voted, or takes one away, with its address's count.
    void AddDeviceLocked(std::string token, DeviceVote vote);
    void EraseDeviceLocked(const std::string& token);
    // Under CS_Data: the lesson without its addresses and devices.
    Lesson CurrentLessonLocked() const;
    // Under CS_Data: counts a grade of 3 to 5 and posts the notice.
    void CountLocked(int32_t grade);
    // Under CS_Data: counts a grade of 3 to 5.
    void AddCountLocked(int32_t grade);
    // Under CS_Data: the log line, the lesson's times and its record, within the limits.
    void KeepLocked(std::time_t now, std::string_view tail, std::string_view SenderName,
                    std::string_view PeerAddress, std::string_view GradeText, bool counted);

    std::array<int32_t, 3> Data{0, 0, 0};  // index: grade - 3
    VoteLog SL_Log;
    std::unordered_set<std::string> SL_IP;
    mutable std::mutex CS_Data;
    // Guarded by CS_Data: the phones that voted, how many per address, and their memory
    // without the hash tables' bucket arrays.
    DeviceVotes devices_;
    std::unordered_map<std::string, uint32_t> devicesPerAddress_;
    std::size_t deviceBytes_ = 0;
    uint32_t maxDevicesPerAddress_ = kDefaultMaxDevicesPerAddress;
    // Guarded by CS_Data as well: the lesson since the last clear.
    VoteRecords records_;
    std::size_t droppedRecords_ = 0;
    std::time_t firstVote_ = 0;
    std::time_t lastVote_ = 0;

    std::size_t maxLogLines_ = VoteLog::kUnlimited;
    std::size_t maxLogBytes_ = VoteLog::kUnlimited;
    bool isOneIPOneVoice_ = false;
    std::time_t (*clock_)() = &SystemClock;
    std::function<void()> notice_;
    std::atomic<bool> refreshPending_{false};
};

// "dd.mm.yyyy hh:nn:ss" of a time, in local time.
std::string FormatVoteTime(std::time_t t);

}  // namespace voxtal
