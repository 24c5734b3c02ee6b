// The lesson's journal: every recorded entry appended to a file as it happens, synced at most
// JournalSyncMs later, so a lesson survives a killed program or a power cut and is rebuilt at
// the next start.
//
// The file is a run of records, each
//     length (u32, of the payload) · type (u8) · payload · CRC-32C (u32, of all before it)
// little-endian. The first record is the header; then a snapshot of the lesson as it was when
// the file was made (the kept entries, the addresses and phones that voted, then the counters
// and times, which override what the entries counted); then one record per entry recorded
// since, a vote carrying the address or phone it used up. Texts are numbered the first time
// they occur: the snapshot's numbers have the high bit set, the later ones not, so the two
// never meet. A reader stops at the first record that is cut short or fails its check: a torn
// write at the end is expected, and what follows a damaged record cannot be trusted.
//
// The core hands entries over under its lock, and the journal only encodes them into a buffer
// there; a thread of its own writes and syncs the buffer. A new file (at the start, after a
// clear, when the file outgrows its bound, after a failure) is written whole beside the old
// one, synced, and renamed over it, so a reader finds the old file or the new one.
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

#include "UniqueFd.h"
#include "VoteCore.h"

namespace voxtal {

namespace journal {

enum class Type : uint8_t {
    Header = 1,
    Text = 2,  // u32 number · u8 voter · u32 name size · text
    Vote = 3,  // i64 time · u32 voter · u32 grade · u8 flags · [u32 size · token] · [address]
    Separator = 4,  // nothing
    Address = 5,    // an address that voted: text
    Device = 6,     // a phone that voted: i32 grade · u32 size · token · address
    State = 7,      // i32 counters of 3, 4, 5 · i64 first vote · i64 last vote
};

// The flags of a vote record.
inline constexpr uint8_t kCounted = 1;
inline constexpr uint8_t kUsesAddress = 2;  // the address follows: it joins the lesson's list
inline constexpr uint8_t kUsesDevice = 4;   // token and address follow: the phone counted

inline constexpr std::size_t kRecordOverhead = 4 + 1 + 4;
inline constexpr uint32_t kSnapshotText = uint32_t{1} << 31;

// What a journal holds, as read back in order.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void Vote(std::time_t time, std::string_view voterText, std::size_t nameSize,
                      std::string_view gradeText, bool counted) = 0;
    virtual void Separator() = 0;
    virtual void Address(std::string_view address) = 0;
    virtual void Device(std::string_view token, std::string_view address, int32_t grade) = 0;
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

// Encodes records, numbering texts as they first occur.
class Encoder {
public:
    explicit Encoder(uint32_t textBase = 0) : textBase_(textBase) {}
    void Header(std::string& out) const;
    // deviceToken non-empty: the phone at usedAddress counted with deviceGrade; else
    // usedAddress non-empty: the address joined the lesson's list.
    void Vote(std::string& out, std::time_t time, std::string_view voterText, std::size_t nameSize,
              std::string_view gradeText, bool counted, std::string_view usedAddress = {},
              std::string_view deviceToken = {}, int32_t deviceGrade = 0);
    void Separator(std::string& out) const;
    void Address(std::string& out, std::string_view address) const;
    void Device(std::string& out, std::string_view token, std::string_view address,
                int32_t grade) const;
    void State(std::string& out, const std::array<int32_t, 3>& counts, std::time_t first,
               std::time_t last) const;
    // Forgets every text given so far.
    void Reset() {
        ids_.clear();
        texts_.clear();
        lastVoter_ = lastGrade_ = {0, nullptr};
        next_ = 0;
    }

private:
    uint32_t TextId(std::string& out, std::string_view text, std::size_t nameSize, bool voter);

    uint32_t textBase_;
    uint32_t next_ = 0;
    std::deque<std::string> texts_;  // the keys of ids_
    std::unordered_map<std::string_view, uint32_t> ids_;
    std::pair<uint32_t, const std::string_view*> lastVoter_{0, nullptr};
    std::pair<uint32_t, const std::string_view*> lastGrade_{0, nullptr};
};

// The start of a lesson's file, header and snapshot, handed to write a part at a time; false
// as soon as write is.
bool WriteSnapshot(const Lesson& lesson, const std::function<bool(std::string_view)>& write);
std::string SnapshotOf(const Lesson& lesson);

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

    // Under the owner's lock (no I/O): an entry recorded.
    void AddVote(std::time_t time, std::string_view voterText, std::size_t nameSize,
                 std::string_view gradeText, bool counted, std::string_view usedAddress = {},
                 std::string_view deviceToken = {}, int32_t deviceGrade = 0);
    void AddSeparator();
    // Under the owner's lock: the next file starts from this lesson (with its addresses and
    // phones); what is buffered and not yet written is in it already.
    void Restart(Lesson lesson);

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
    bool WriteNewFile(const Lesson& lesson, const std::string& tail);
    bool Append(const std::string& data);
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
    uint64_t asked_ = 0;             // flush tickets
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
