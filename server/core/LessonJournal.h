// The lesson's journal: every recorded entry appended to a file as it happens, synced at most
// JournalSyncMs later, so a lesson survives a killed program or a power cut and is rebuilt at
// the next start.
//
// The file is a run of records, each
//     length (u32, of the payload) · type (u8) · payload · CRC-32C (u32, of all before it)
// little-endian. The first record is the header; then a snapshot of the lesson as it was when
// the file was made (the kept entries, the addresses and phones that voted, the comments in
// their order, whether voting is open, then the counters and times, which override what the
// entries counted); then the entries recorded since. Entries go many to a record: what the
// writer takes at once (at most kRecordBytes a record), so a record costs its check once a
// batch, not once a vote. Each entry starts with a tag byte; a vote names only what differs
// from the vote before it in its record (voter, grade, time), so a pupil's repeated vote is a
// byte or two. Texts are numbered the first time they occur: the snapshot's numbers are odd,
// the later ones even, so the two never meet. A reader stops at the first record that is cut
// short, fails its check or does not parse whole: a torn write at the end is expected, and what
// follows a damaged record cannot be trusted. A record is read whole or not at all.
//
// A new kind of entry takes the next free tag from kEntry up (Tag), a method of the Encoder and
// the Sink, and a case in the reader's ReadEntries; a reader meeting a tag it does not know
// stops there, as at damage.
//
// The core hands entries over under its lock, and the journal only encodes them into a buffer
// there, its own lock taken once a batch; a thread of its own finishes the records (lengths and
// checks), writes and syncs them. A new file (at the start, after a clear, when the file
// outgrows its bound, after a failure) is written whole beside the old one, synced, and renamed
// over it, so a reader finds the old file or the new one.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "UniqueFd.h"
#include "VoteCore.h"

namespace voxtal {

namespace journal {

enum class Type : uint8_t {
    Header = 1,   // "VOXJ" · u32 version
    Entries = 2,  // entries, each a tag and its fields (Tag)
    State = 3,    // i32 counters of 3, 4, 5 · i64 first vote · i64 last vote
};

// An entry's first byte. Below kEntry it is a vote: its flags say what it used up and which
// fields follow, in this order: voter (varint text), grade (varint text), time (zigzag varint,
// the difference from the record's vote before it, or from 0), then a phone's token, address
// (sized texts) and grade (zigzag varint), or an address (a sized text). A sized text is a
// varint size and its bytes.
enum Tag : uint8_t {
    kCounted = 1,
    kUsesAddress = 2,  // the address follows: it joins the lesson's list
    kUsesDevice = 4,   // token, address and grade follow: the phone counted
    kNewVoter = 8,     // else the voter of the vote before it in the record
    kNewGrade = 16,    // else its grade text
    kNewTime = 32,     // else its time
    kEntry = 0x80,
    kSeparator = kEntry,  // nothing
    kText = 0x81,         // varint number · u8 voter · varint name size · sized text
    kAddress = 0x82,      // an address that voted: sized text
    // A phone that voted: sized token · sized address · zigzag grade · u8 commented.
    kDevice = 0x83,
    // A comment: zigzag grade · varint place it takes (the comment there moves to the end) ·
    // sized text · sized token of the phone that commented (empty in a snapshot).
    kComment = 0x84,
    kVoting = 0x85,  // u8 open
};

inline constexpr std::size_t kRecordOverhead = 4 + 1 + 4;
// A record of entries is closed past this many bytes.
inline constexpr std::size_t kRecordBytes = std::size_t{1} << 20;

// What a journal holds, as read back in order.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void Vote(std::time_t time, std::string_view voterText, std::size_t nameSize,
                      std::string_view gradeText, bool counted) = 0;
    virtual void Separator() = 0;
    virtual void Address(std::string_view address) = 0;
    virtual void Device(std::string_view token, std::string_view address, int32_t grade,
                        bool commented) = 0;
    virtual void Comment(int32_t grade, std::string_view text, std::size_t place,
                         std::string_view token) = 0;
    virtual void Voting(bool open) = 0;
    virtual void State(const std::array<int32_t, 3>& counts, std::time_t first,
                       std::time_t last) = 0;
};

struct ReadResult {
    std::size_t records = 0;     // whole, valid records, header included
    std::size_t validBytes = 0;  // their bytes, from the start
    bool complete = false;       // the file ended right after the last valid record
};

// Reads a journal's records into sink up to the first one cut short, failing its check or
// naming a text not yet given. Nothing is read from a file that does not start with a header.
ReadResult Read(std::string_view bytes, Sink& sink);

// Encodes records, numbering texts as they first occur. Entries go into a record of entries
// left open at the end of out (one is begun when there is none, or it is full); Close finishes
// every open record, or the owner of the bytes takes their places with TakeOpen and finishes
// them itself (FinishRecords).
class Encoder {
public:
    explicit Encoder(bool snapshot = false) : parity_(snapshot ? 1 : 0) {}
    void Header(std::string& out);
    // deviceToken non-empty: the phone at usedAddress counted with deviceGrade; else
    // usedAddress non-empty: the address joined the lesson's list.
    void Vote(std::string& out, std::time_t time, std::string_view voterText, std::size_t nameSize,
              std::string_view gradeText, bool counted, std::string_view usedAddress = {},
              std::string_view deviceToken = {}, int32_t deviceGrade = 0);
    // The vote just given to Vote, count more times (with nothing used up by them): a byte
    // each while the record has room.
    void Repeat(std::string& out, std::size_t count, bool counted);
    void Separator(std::string& out);
    void Address(std::string& out, std::string_view address);
    void Device(std::string& out, std::string_view token, std::string_view address, int32_t grade,
                bool commented = false);
    void Comment(std::string& out, int32_t grade, std::string_view text, std::size_t place,
                 std::string_view token = {});
    void Voting(std::string& out, bool open);
    void State(std::string& out, const std::array<int32_t, 3>& counts, std::time_t first,
               std::time_t last);
    void Close(std::string& out);
    // The places of the open records in out, which the encoder forgets: the next entry begins
    // a record.
    std::vector<std::size_t> TakeOpen();
    // Forgets every text given so far, and the open records.
    void Reset();

private:
    // The record of entries that takes the next entry.
    void Open(std::string& out);
    uint32_t TextId(std::string& out, std::string_view text, std::size_t nameSize, bool voter);
    // A vote's entry in the open record, by the ids of its texts.
    void Entry(std::string& out, uint32_t voter, uint32_t grade, int64_t time, bool counted,
               std::string_view usedAddress, std::string_view deviceToken, int32_t deviceGrade);

    uint32_t parity_;
    uint32_t next_ = 0;
    std::deque<std::string> texts_;  // the keys of ids_
    std::unordered_map<std::string_view, uint32_t> ids_;
    // The texts last looked up: a voter votes many times, mostly one after another.
    std::pair<uint32_t, const std::string_view*> lastVoter_{0, nullptr};
    std::pair<uint32_t, const std::string_view*> lastGrade_{0, nullptr};
    std::vector<std::size_t> open_;  // where the unfinished records begin
    // The vote before in the open record; a record is read on its own.
    static constexpr uint32_t kNone = UINT32_MAX;
    uint32_t voter_ = kNone, grade_ = kNone;
    int64_t time_ = 0;
};

// Fills in the lengths and checks of the records beginning at `starts` (in order) in out.
void FinishRecords(std::string& out, const std::vector<std::size_t>& starts);

// The start of a lesson's file, header and snapshot, handed to write a part at a time; false
// as soon as write is.
bool WriteSnapshot(const Lesson& lesson, bool votingOpen,
                   const std::function<bool(std::string_view)>& write);
std::string SnapshotOf(const Lesson& lesson, bool votingOpen = true);

}  // namespace journal

class LessonJournal {
public:
    // Asked for a new file: the owner calls Restart with the lesson, under its lock.
    using RestartRequest = std::function<void()>;
    // The reason journalling stopped; empty once it works again. Called on the journal's thread.
    using Warning = std::function<void(const std::string& reason)>;

    LessonJournal() = default;
    ~LessonJournal();  // as Stop
    LessonJournal(const LessonJournal&) = delete;
    LessonJournal& operator=(const LessonJournal&) = delete;

    // Starts the writer: buffered entries reach the file at most syncMs later (0: at once).
    // Nothing is written until the first Restart. A file past maxBytes is written anew from
    // the lesson in memory.
    void Start(std::string path, int syncMs, std::size_t maxBytes, RestartRequest restart,
               Warning warning = {});
    // Writes what is buffered, syncs and stops the writer; the file stays.
    void Stop();
    // Stops and removes the file.
    void Remove();
    // Waits until everything buffered before the call is written and synced (or failed).
    void Flush();

    // Entries recorded, handed over under the owner's lock (no I/O): the journal's lock is
    // taken once for them all. Nothing is kept while the journal is stopped or failing.
    class Appender {
    public:
        explicit Appender(LessonJournal* journal);  // nullptr: nothing to journal
        ~Appender();
        Appender(const Appender&) = delete;
        Appender& operator=(const Appender&) = delete;
        void Vote(std::time_t time, std::string_view voterText, std::size_t nameSize,
                  std::string_view gradeText, bool counted, std::string_view usedAddress = {},
                  std::string_view deviceToken = {}, int32_t deviceGrade = 0);
        // The vote just given to Vote, count more times, using nothing up.
        void Repeat(std::size_t count, bool counted);
        void Separator();
        // The comment took this place among the lesson's comments (see VoteCore::RecordComment).
        void Comment(int32_t grade, std::string_view text, std::size_t place,
                     std::string_view token);
        void Voting(bool open);

    private:
        LessonJournal* journal_ = nullptr;  // when its lock is held here
    };
    // Under the owner's lock: the next file starts from this lesson (with its addresses and
    // phones) and the vote's state; what is buffered and not yet written is in it already.
    void Restart(Lesson lesson, bool votingOpen = true);

    const std::string& Path() const { return path_; }
    // The file's size as last written; for tests and the benchmark.
    std::size_t FileBytes() const;
    // Bytes handed to the file over the journal's life.
    uint64_t WrittenBytes() const;
    // The reason of the last failure, empty while writing works.
    std::string Failure() const;

    // The steps of writing a new file, for tests that end the program between them.
    enum class Step { Written, Synced, Renamed };
    // Called on the writer's thread after each step; before Start.
    void SetStepHook(std::function<void(Step)> hook) { stepHook_ = std::move(hook); }

private:
    void Run();
    // On the writer's thread.
    bool WriteNewFile(const Lesson& lesson, bool votingOpen, const std::string& tail);
    bool Append(const std::string& data);
    // Under m_: entries are kept.
    bool Keeping() const { return running_ && failure_.empty(); }
    void Fail(int code);

    std::string path_;
    std::chrono::milliseconds period_{1000};
    std::size_t maxBytes_ = 0;
    RestartRequest restart_;
    Warning warning_;
    std::function<void(Step)> stepHook_;

    mutable std::mutex m_;
    std::condition_variable wake_;
    std::condition_variable flushed_;
    // Guarded by m_.
    journal::Encoder encoder_;
    std::string buffer_;
    std::optional<Lesson> pending_;  // the lesson of the next file
    bool pendingOpen_ = true;
    uint64_t asked_ = 0;  // flush tickets
    uint64_t done_ = 0;
    bool stop_ = false;
    bool running_ = false;
    std::size_t fileBytes_ = 0;
    uint64_t written_ = 0;
    std::string failure_;

    // The writer's own.
    UniqueFd fd_;
    std::size_t snapshotBytes_ = 0;
    std::thread thread_;
};

}  // namespace voxtal
