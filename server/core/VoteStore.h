// The vote store: the vote log and the lesson's records, kept once, as fixed-size entries.
//
// Every vote request (counted or not) and every separator is one 16-byte entry: its time, its
// voter's text " - name(address): " and its grade text as sent. Texts are interned: a class of
// thirty that votes thousands of times keeps thirty voter texts. A text is freed once no kept
// entry refers to it, and its number is used again. A log line is made from its entry only
// when it is shown, copied or saved; the lesson's records are the same entries read as fields.
//
// Entries are written once, into blocks that only grow at their end. A view of the store (a
// snapshot of the log, a copy of the lesson's records) shares the blocks, the partly filled
// last one included, and reads only the entries it was taken with: it stays valid without the
// lock while entries are added or dropped. Texts never change; the table that numbers them is
// copied a chunk at a time when a chunk a view holds would change.
//
// A block whose entries are all dropped goes back to the store's pool once its last holder
// (the store or a view) lets go, and new entries reuse it: a log at its limit, or a lesson
// after one whose lines were dropped, touches no new memory. Blocks start small and double up
// to 2 MiB (huge pages where the system has them), and never exceed an eighth of the byte
// limit, so a small limit still drops lines in small steps.
//
// The store is not locked itself: its owner (VoteCore) holds its lock around every call.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace voxtal {

// "dd.mm.yyyy hh:nn:ss" of a time, in local time.
std::string FormatVoteTime(std::time_t t);

class VoteStore;

namespace store {

enum class Kind : uint32_t { Counted = 0, NotCounted = 1, Separator = 2 };

struct Entry {
    int64_t time;
    uint32_t voter;      // text number; unused by a separator
    uint32_t gradeKind;  // the grade text's number below kKindShift, the Kind above

    static constexpr int kKindShift = 30;
    static constexpr uint32_t kTextMask = (uint32_t{1} << kKindShift) - 1;
    Kind kind() const { return static_cast<Kind>(gradeKind >> kKindShift); }
    uint32_t grade() const { return gradeKind & kTextMask; }
    bool IsVote() const { return kind() != Kind::Separator; }
};
static_assert(sizeof(Entry) == 16);

struct Text {
    std::string text;
    uint32_t nameSize = 0;  // a voter's text: the name's bytes after " - "
    bool voter = false;

    // The parts of " - name(address): ".
    std::string_view Name() const { return std::string_view(text).substr(3, nameSize); }
    std::string_view Address() const {
        return std::string_view(text).substr(3 + nameSize + 1, text.size() - nameSize - 7);
    }
};

inline constexpr std::size_t kChunkTexts = 1024;
struct TextChunk {
    std::array<std::shared_ptr<const Text>, kChunkTexts> texts;
};

class BlockPool;

struct Block {
    std::shared_ptr<Entry> entries;  // `capacity` entries; given back to the pool when let go
    uint64_t start = 0;              // number of the first entry, over the store's life
    std::size_t capacity = 0;
};

// Entries [begin, end) of a store as they were when taken, with the texts they name.
class View {
public:
    uint64_t Begin() const { return begin_; }
    uint64_t End() const { return end_; }
    const Entry& At(uint64_t at) const;  // Begin() <= at < End()
    const Text& TextOf(uint32_t id) const {
        return *texts_[id / kChunkTexts]->texts[id % kChunkTexts];
    }
    // f(const Entry&) for each entry in order.
    template <class F>
    void ForEach(F&& f) const {
        for (const Block& b : blocks_) {
            const uint64_t from = std::max(begin_, b.start);
            const uint64_t to = std::min(end_, b.start + b.capacity);
            for (uint64_t at = from; at < to; ++at) f(b.entries.get()[at - b.start]);
        }
    }
    // The entry's log line, appended.
    void AppendLine(const Entry& e, std::string& out) const;
    std::size_t LineBytes(const Entry& e) const;

private:
    friend class voxtal::VoteStore;
    std::vector<Block> blocks_;
    std::vector<std::shared_ptr<const TextChunk>> texts_;
    uint64_t begin_ = 0;
    uint64_t end_ = 0;
};

}  // namespace store

// The log as it was at one moment; it never changes, and copies share it. Its lines are the
// log's as shown: the dropped-lines notice (if any) first.
class LogSnapshot {
public:
    std::size_t Count() const {
        return static_cast<std::size_t>(view_.End() - view_.Begin()) + (notice_.empty() ? 0 : 1);
    }
    // Line i < Count(), without a line end.
    std::string Line(std::size_t i) const {
        std::string line;
        AppendLine(i, line);
        return line;
    }
    void AppendLine(std::size_t i, std::string& out) const;
    // Line(i).size(), without making the line.
    std::size_t LineBytes(std::size_t i) const;

private:
    friend class VoteStore;
    store::View view_;
    std::string notice_;
};

// One vote request as it arrived. The texts live as long as the records they were read from.
struct VoteRecord {
    std::time_t time = 0;
    std::string_view senderName;
    std::string_view peerAddress;
    std::string_view gradeText;  // as sent
    bool counted = false;
};

// The vote records of a lesson, oldest first: the store's vote entries from the lesson's
// first kept one on, as they were when taken.
class LessonRecords {
public:
    std::size_t Size() const { return size_; }
    template <class F>
    void ForEach(F&& f) const {
        view_.ForEach([&](const store::Entry& e) {
            if (!e.IsVote()) return;
            const store::Text& voter = view_.TextOf(e.voter);
            f(VoteRecord{static_cast<std::time_t>(e.time), voter.Name(), voter.Address(),
                         view_.TextOf(e.grade()).text, e.kind() == store::Kind::Counted});
        });
    }
    // f(const store::Entry&, const store::View&) for each entry, the lesson's separator
    // included.
    template <class F>
    void ForEachEntry(F&& f) const {
        view_.ForEach([&](const store::Entry& e) { f(e, view_); });
    }
    // The number of the store's entry after the last one taken.
    uint64_t End() const { return view_.End(); }

private:
    friend class VoteStore;
    store::View view_;
    std::size_t size_ = 0;
};

class VoteStore {
public:
    static constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);
    static constexpr std::string_view kSeparator = "---------------";
    // The first block's entries; later ones double up to kMaxBlockBytes.
    static constexpr std::size_t kFirstBlockEntries = 256;
    static constexpr std::size_t kMaxBlockBytes = std::size_t{2} << 20;

    VoteStore();
    ~VoteStore();
    VoteStore(const VoteStore&) = delete;
    VoteStore& operator=(const VoteStore&) = delete;

    // The most lines the log keeps and the most records the lesson keeps (at least 1); the
    // oldest go at once when there are more.
    void SetMaxLines(std::size_t maxLines);
    // The most memory entries and texts take together; the oldest lines go while there is
    // more (the newest always stays).
    void SetMaxBytes(std::size_t maxBytes);
    std::size_t MaxBytes() const { return maxBytes_; }
    // Memory held beside the store that counts against the same limit (the phones that
    // voted, the lesson's comments): the log makes room for it.
    void SetOutsideBytes(std::size_t bytes);

    // voterText is " - name(address): " with nameSize bytes of name.
    void AddVote(std::time_t time, std::string_view voterText, std::size_t nameSize,
                 std::string_view gradeText, bool counted) {
        AppendVotes(1, time, voterText, nameSize, gradeText, counted);
        ApplyLimits();
    }
    // `count` equal votes without applying the limits, for a caller that adds several at once
    // and then calls ApplyLimits: until then the store holds those votes beyond its limits.
    void AppendVotes(std::size_t count, std::time_t time, std::string_view voterText,
                     std::size_t nameSize, std::string_view gradeText, bool counted);
    // The oldest lines and records go while there are more than the limits allow.
    void ApplyLimits();
    void AddSeparator();
    // Drops the n oldest lines of the log (all of them when there are fewer).
    void DropOldest(std::size_t n);

    // The lesson is the store's vote entries from entry `first` on (the next entry to come
    // when `first` is End()). Records before it are no longer the lesson's.
    void StartLesson(uint64_t first);
    LessonRecords Records() const;
    // Records of the lesson that the limits dropped.
    std::size_t DroppedRecords() const { return droppedRecords_; }
    // The time of the lesson's oldest kept record; 0 without any.
    std::time_t FirstRecordTime() const;

    // The log: the dropped-lines notice (if any) first, then the kept lines.
    std::size_t Count() const { return KeptLines() + (logFirst_ != 0 ? 1 : 0); }
    std::size_t KeptLines() const { return static_cast<std::size_t>(end_ - logFirst_); }
    LogSnapshot Snapshot() const;
    uint64_t End() const { return end_; }

    // The memory entries and texts take, as the byte limit counts it.
    std::size_t Bytes() const;
    // Blocks taken from the system rather than from the pool, over the store's life.
    std::size_t FreshBlocks() const;

    // "… пропущено строк: N"
    static std::string DroppedNotice(std::size_t dropped);

private:
    uint32_t Intern(std::unordered_map<std::string_view, uint32_t>& ids, std::string_view text,
                    std::size_t nameSize, bool voter);
    void SetText(uint32_t id, std::shared_ptr<const store::Text> text);
    void Unref(uint32_t id);
    void Append(const store::Entry& e, std::size_t count = 1);
    const store::Entry& EntryAt(uint64_t at) const;
    std::size_t RecordCount() const;
    void TrimRecords();
    void TrimToByteLimit();
    std::size_t MostBlockBytes() const;
    void SetPoolRoom();
    // Frees the entries no longer in the log nor in the lesson's records.
    void Release();
    store::View ViewOf(uint64_t begin) const;

    std::shared_ptr<store::BlockPool> pool_;
    std::vector<store::Block> blocks_;  // holding entries [released_, end_)
    std::size_t blockBytes_ = 0;        // of blocks_
    uint64_t end_ = 0;                  // number of the next entry
    std::size_t outsideBytes_ = 0;
    uint64_t released_ = 0;                  // entries before it are freed
    uint64_t logFirst_ = 0;                  // entries before it are dropped from the log
    uint64_t recordsFirst_ = 0;              // the lesson's first kept record (or separator)
    uint64_t lessonSeparator_ = UINT64_MAX;  // the separator inside the lesson, if any
    std::size_t droppedRecords_ = 0;

    // Texts by number; chunks a view holds are copied before they change.
    std::vector<std::shared_ptr<store::TextChunk>> chunks_;
    mutable std::vector<bool> chunkShared_;
    std::vector<uint32_t> refs_;  // kept entries naming each text
    std::vector<uint32_t> freeIds_;
    std::unordered_map<std::string_view, uint32_t> voterIds_;
    std::unordered_map<std::string_view, uint32_t> gradeIds_;
    std::size_t textBytes_ = 0;
    uint32_t lastVoter_ = UINT32_MAX;  // the last texts interned: a voter votes many times
    uint32_t lastGrade_ = UINT32_MAX;

    std::size_t maxLines_ = kUnlimited;
    std::size_t maxBytes_ = kUnlimited;
};

}  // namespace voxtal
