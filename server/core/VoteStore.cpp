#include "VoteStore.h"

#include <sys/mman.h>

#include <QCoreApplication>
#include <atomic>
#include <bit>
#include <mutex>
#include <new>

namespace voxtal {

namespace {

// FormatVoteTime without a copy: valid until the thread formats another second.
std::string_view CachedVoteTime(std::time_t t) {
    // Formatting the local time costs far more than a vote; reuse it within the same second.
    thread_local std::time_t cachedSecond = -1;
    thread_local char cached[32];
    thread_local std::size_t cachedSize = 0;
    if (t != cachedSecond) {
        std::tm tm{};
        localtime_r(&t, &tm);
        cachedSize = std::strftime(cached, sizeof cached, "%d.%m.%Y %H:%M:%S", &tm);
        cachedSecond = t;
    }
    return std::string_view(cached, cachedSize);
}

// "dd.mm.yyyy hh:nn:ss" of any time a clock gives (years 1000 to 9999).
constexpr std::size_t kTimeBytes = 19;

// What malloc adds to an allocation, about.
constexpr std::size_t kAllocOverhead = 16;
// A block's reference counts and deleter, and its place in the store's list.
constexpr std::size_t kBlockOverhead = 64 + sizeof(store::Block);

// The memory an interned text takes: the shared text itself, its heap copy when it is longer
// than a short string holds, and its node in the table of texts.
std::size_t TextBytes(std::size_t size) {
    constexpr std::size_t kShared = 64;
    constexpr std::size_t kNode = 48;
    const std::size_t heap = size < 16 ? 0 : ((size + 1 + 8 + 15) & ~std::size_t{15});
    return kShared + kNode + heap;
}

}  // namespace

std::string FormatVoteTime(std::time_t t) {
    return std::string(CachedVoteTime(t));
}

namespace store {

// Blocks given back by the store or by the last view holding them, kept for new entries as
// long as the store's memory and the pool's stay within the byte limit together.
class BlockPool : public std::enable_shared_from_this<BlockPool> {
public:
    ~BlockPool() {
        for (const auto& [bytes, p] : free_) Free(p, bytes);
    }

    // A block of `want` bytes, or the largest pooled one of at most `most`.
    Block Take(std::size_t want, std::size_t most) {
        Entry* p = nullptr;
        std::size_t bytes = want;
        {
            std::lock_guard lock(m_);
            std::size_t best = free_.size();
            for (std::size_t i = 0; i < free_.size(); ++i)
                if (free_[i].first <= most &&
                    (best == free_.size() || free_[i].first > free_[best].first))
                    best = i;
            if (best != free_.size()) {
                bytes = free_[best].first;
                p = free_[best].second;
                free_[best] = free_.back();
                free_.pop_back();
                pooled_ -= bytes;
            } else {
                ++fresh_;
            }
        }
        if (!p) p = Allocate(bytes);
        Block b;
        b.entries = std::shared_ptr<Entry>(
            p, [pool = shared_from_this(), bytes](Entry* e) { pool->Give(e, bytes); });
        b.capacity = bytes / sizeof(Entry);
        return b;
    }

    // Any thread: the last holder of a block lets go.
    void Give(Entry* p, std::size_t bytes) {
        {
            std::lock_guard lock(m_);
            if (pooled_ + bytes <= room_.load(std::memory_order_relaxed)) {
                free_.emplace_back(bytes, p);
                pooled_ += bytes;
                return;
            }
        }
        Free(p, bytes);
    }

    // The most the pool may keep: what the byte limit leaves beside the store's own memory.
    void SetRoom(std::size_t bytes) { room_.store(bytes, std::memory_order_relaxed); }

    std::size_t Fresh() {
        std::lock_guard lock(m_);
        return fresh_;
    }

private:
    // Whole 2 MiB blocks are aligned to 2 MiB, so the system may back each by one huge page
    // (a first touch of a 4 KiB page costs far more than a vote).
    static Entry* Allocate(std::size_t bytes) {
        if (bytes < VoteStore::kMaxBlockBytes) return static_cast<Entry*>(::operator new(bytes));
        void* raw =
            ::mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        const auto at = reinterpret_cast<uintptr_t>(raw);
        const uintptr_t aligned = (at + bytes - 1) & ~(uintptr_t{bytes} - 1);
        if (aligned != at) ::munmap(raw, aligned - at);
        if (aligned + bytes != at + 2 * bytes)
            ::munmap(reinterpret_cast<void*>(aligned + bytes), at + 2 * bytes - aligned - bytes);
        ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
        return reinterpret_cast<Entry*>(aligned);
    }
    static void Free(Entry* p, std::size_t bytes) {
        if (bytes < VoteStore::kMaxBlockBytes) {
            ::operator delete(p);
        } else {
            ::munmap(p, bytes);
        }
    }

    std::mutex m_;
    std::vector<std::pair<std::size_t, Entry*>> free_;
    std::size_t pooled_ = 0;
    std::size_t fresh_ = 0;
    std::atomic<std::size_t> room_{0};
};

const Entry& View::At(uint64_t at) const {
    const auto next = std::upper_bound(blocks_.begin(), blocks_.end(), at,
                                       [](uint64_t a, const Block& b) { return a < b.start; });
    const Block& b = *(next - 1);
    return b.entries.get()[at - b.start];
}

void View::AppendLine(const Entry& e, std::string& out) const {
    if (!e.IsVote()) {
        out.append(VoteStore::kSeparator);
        return;
    }
    out.append(CachedVoteTime(static_cast<std::time_t>(e.time)))
        .append(TextOf(e.voter).text)
        .append(TextOf(e.grade()).text)
        .push_back('.');
}

std::size_t View::LineBytes(const Entry& e) const {
    if (!e.IsVote()) return VoteStore::kSeparator.size();
    return kTimeBytes + TextOf(e.voter).text.size() + TextOf(e.grade()).text.size() + 1;
}

}  // namespace store

using store::Entry;
using store::Kind;

void LogSnapshot::AppendLine(std::size_t i, std::string& out) const {
    if (!notice_.empty()) {
        if (i == 0) {
            out.append(notice_);
            return;
        }
        --i;
    }
    view_.AppendLine(view_.At(view_.Begin() + i), out);
}

std::size_t LogSnapshot::LineBytes(std::size_t i) const {
    if (!notice_.empty()) {
        if (i == 0) return notice_.size();
        --i;
    }
    return view_.LineBytes(view_.At(view_.Begin() + i));
}

VoteStore::VoteStore() : pool_(std::make_shared<store::BlockPool>()) {
    pool_->SetRoom(kUnlimited);
}

VoteStore::~VoteStore() {
    pool_->SetRoom(0);  // the blocks go back to the system
}

std::string VoteStore::DroppedNotice(std::size_t dropped) {
    return QCoreApplication::translate("VoteLog", "… пропущено строк: %1")
        .arg(static_cast<qulonglong>(dropped))
        .toStdString();
}

void VoteStore::SetMaxLines(std::size_t maxLines) {
    maxLines_ = std::max<std::size_t>(maxLines, 1);
    if (KeptLines() > maxLines_) logFirst_ = end_ - maxLines_;
    TrimRecords();
    Release();
}

void VoteStore::SetMaxBytes(std::size_t maxBytes) {
    maxBytes_ = maxBytes;
    SetPoolRoom();
    TrimToByteLimit();
}

void VoteStore::SetOutsideBytes(std::size_t bytes) {
    const bool grew = bytes > outsideBytes_;
    outsideBytes_ = bytes;
    if (grew && maxBytes_ != kUnlimited) TrimToByteLimit();
}

std::size_t VoteStore::Bytes() const {
    return blockBytes_ + blocks_.capacity() * sizeof(store::Block) + textBytes_ +
           chunks_.size() * (sizeof(store::TextChunk) + 2 * sizeof(long) + kAllocOverhead) +
           chunks_.capacity() * sizeof(chunks_[0]) + chunkShared_.capacity() / 8 +
           (refs_.capacity() + freeIds_.capacity()) * sizeof(uint32_t) +
           (voterIds_.bucket_count() + gradeIds_.bucket_count()) * sizeof(void*);
}

std::size_t VoteStore::FreshBlocks() const {
    return pool_->Fresh();
}

void VoteStore::SetText(uint32_t id, std::shared_ptr<const store::Text> text) {
    const std::size_t chunk = id / store::kChunkTexts;
    if (chunkShared_[chunk]) {
        chunks_[chunk] = std::make_shared<store::TextChunk>(*chunks_[chunk]);
        chunkShared_[chunk] = false;
    }
    chunks_[chunk]->texts[id % store::kChunkTexts] = std::move(text);
}

uint32_t VoteStore::Intern(std::unordered_map<std::string_view, uint32_t>& ids,
                           std::string_view text, std::size_t nameSize, bool voter) {
    uint32_t& last = voter ? lastVoter_ : lastGrade_;
    if (last != UINT32_MAX &&
        chunks_[last / store::kChunkTexts]->texts[last % store::kChunkTexts]->text == text)
        return last;
    if (const auto found = ids.find(text); found != ids.end()) return last = found->second;
    uint32_t id;
    if (!freeIds_.empty()) {
        id = freeIds_.back();
        freeIds_.pop_back();
    } else {
        id = static_cast<uint32_t>(refs_.size());
        if (id % store::kChunkTexts == 0) {
            chunks_.push_back(std::make_shared<store::TextChunk>());
            chunkShared_.push_back(false);
        }
        refs_.push_back(0);
    }
    auto interned = std::make_shared<store::Text>();
    interned->text.assign(text);
    interned->nameSize = static_cast<uint32_t>(nameSize);
    interned->voter = voter;
    const std::string_view key = interned->text;
    SetText(id, std::move(interned));
    ids.emplace(key, id);
    textBytes_ += TextBytes(text.size());
    return last = id;
}

void VoteStore::Unref(uint32_t id) {
    if (--refs_[id] != 0) return;
    const store::Text& text = *chunks_[id / store::kChunkTexts]->texts[id % store::kChunkTexts];
    (text.voter ? voterIds_ : gradeIds_).erase(text.text);
    textBytes_ -= TextBytes(text.text.size());
    if (lastVoter_ == id) lastVoter_ = UINT32_MAX;
    if (lastGrade_ == id) lastGrade_ = UINT32_MAX;
    SetText(id, nullptr);
    freeIds_.push_back(id);
}

const Entry& VoteStore::EntryAt(uint64_t at) const {
    const auto next =
        std::upper_bound(blocks_.begin(), blocks_.end(), at,
                         [](uint64_t a, const store::Block& b) { return a < b.start; });
    const store::Block& b = *(next - 1);
    return b.entries.get()[at - b.start];
}

std::size_t VoteStore::MostBlockBytes() const {
    // At most an eighth of the byte limit, so dropping the oldest lines frees memory in small
    // steps.
    if (maxBytes_ == kUnlimited) return kMaxBlockBytes;
    return std::clamp(std::bit_floor(maxBytes_ / 8), kFirstBlockEntries * sizeof(Entry),
                      kMaxBlockBytes);
}

void VoteStore::SetPoolRoom() {
    // The pool may keep what the limit leaves, and the block the next entries will need: the
    // one that went over the limit has just freed an older one.
    if (maxBytes_ == kUnlimited) {
        pool_->SetRoom(kUnlimited);
        return;
    }
    const std::size_t held = Bytes() + outsideBytes_;
    pool_->SetRoom(maxBytes_ + MostBlockBytes() - std::min(maxBytes_ + MostBlockBytes(), held));
}

void VoteStore::Append(const Entry& e, std::size_t count) {
    while (count != 0) {
        if (blocks_.empty() || end_ == blocks_.back().start + blocks_.back().capacity) {
            const std::size_t most = MostBlockBytes();
            const std::size_t want =
                blocks_.empty() ? kFirstBlockEntries * sizeof(Entry)
                                : std::min(most, 2 * blocks_.back().capacity * sizeof(Entry));
            store::Block b = pool_->Take(want, most);
            b.start = end_;
            blockBytes_ += b.capacity * sizeof(Entry) + kBlockOverhead;
            blocks_.push_back(std::move(b));
        }
        store::Block& b = blocks_.back();
        const std::size_t at = static_cast<std::size_t>(end_ - b.start);
        const std::size_t n = std::min(count, b.capacity - at);
        std::fill_n(b.entries.get() + at, n, e);
        end_ += n;
        count -= n;
    }
}

void VoteStore::AppendVotes(std::size_t count, std::time_t time, std::string_view voterText,
                            std::size_t nameSize, std::string_view gradeText, bool counted) {
    if (count == 0) return;
    const uint32_t voter = Intern(voterIds_, voterText, nameSize, true);
    const uint32_t grade = Intern(gradeIds_, gradeText, 0, false);
    refs_[voter] += static_cast<uint32_t>(count);
    refs_[grade] += static_cast<uint32_t>(count);
    const Kind kind = counted ? Kind::Counted : Kind::NotCounted;
    Append(Entry{time, voter, grade | static_cast<uint32_t>(kind) << Entry::kKindShift}, count);
}

void VoteStore::ApplyLimits() {
    if (KeptLines() > maxLines_) logFirst_ = end_ - maxLines_;
    TrimRecords();
    Release();
    if (maxBytes_ != kUnlimited) TrimToByteLimit();
}

void VoteStore::AddSeparator() {
    lessonSeparator_ = end_;
    Append(Entry{0, 0, static_cast<uint32_t>(Kind::Separator) << Entry::kKindShift});
    if (KeptLines() > maxLines_) logFirst_ = end_ - maxLines_;
    Release();
    if (maxBytes_ != kUnlimited) TrimToByteLimit();
}

void VoteStore::DropOldest(std::size_t n) {
    logFirst_ += std::min(n, KeptLines());
    Release();
}

std::size_t VoteStore::RecordCount() const {
    const bool separator = lessonSeparator_ >= recordsFirst_ && lessonSeparator_ < end_;
    return static_cast<std::size_t>(end_ - recordsFirst_) - (separator ? 1 : 0);
}

void VoteStore::TrimRecords() {
    while (RecordCount() > maxLines_) {
        if (EntryAt(recordsFirst_).IsVote()) ++droppedRecords_;
        ++recordsFirst_;
    }
}

void VoteStore::TrimToByteLimit() {
    // The newest line always stays; a record never outlives its line here.
    while (Bytes() + outsideBytes_ > maxBytes_ && KeptLines() > 1) {
        ++logFirst_;
        for (; recordsFirst_ < logFirst_; ++recordsFirst_)
            if (EntryAt(recordsFirst_).IsVote()) ++droppedRecords_;
        Release();
    }
}

void VoteStore::StartLesson(uint64_t first) {
    // Only votes come between a lesson's copy and its end (no clear comes between them).
    droppedRecords_ = recordsFirst_ > first ? static_cast<std::size_t>(recordsFirst_ - first) : 0;
    recordsFirst_ = std::max(recordsFirst_, first);
    lessonSeparator_ = UINT64_MAX;
    Release();
}

void VoteStore::Release() {
    const uint64_t keep = std::min(logFirst_, recordsFirst_);
    if (keep <= released_) return;
    std::size_t k = 0;
    for (uint64_t at = released_; at < keep; ++at) {
        while (at >= blocks_[k].start + blocks_[k].capacity) ++k;
        const Entry& e = blocks_[k].entries.get()[at - blocks_[k].start];
        if (e.IsVote()) {
            Unref(e.voter);
            Unref(e.grade());
        }
    }
    released_ = keep;
    std::size_t gone = 0;
    while (gone < blocks_.size() && blocks_[gone].start + blocks_[gone].capacity <= released_)
        ++gone;
    if (gone == 0) return;
    std::vector<store::Block> freed(std::make_move_iterator(blocks_.begin()),
                                    std::make_move_iterator(blocks_.begin() + gone));
    blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(gone));
    for (const store::Block& b : freed) blockBytes_ -= b.capacity * sizeof(Entry) + kBlockOverhead;
    SetPoolRoom();
    // The blocks go to the pool here, or later when the last view holding them goes.
}

std::time_t VoteStore::FirstRecordTime() const {
    for (uint64_t at = recordsFirst_; at < end_; ++at) {
        const Entry& e = EntryAt(at);
        if (e.IsVote()) return static_cast<std::time_t>(e.time);
    }
    return 0;
}

store::View VoteStore::ViewOf(uint64_t begin) const {
    store::View v;
    v.begin_ = begin;
    v.end_ = end_;
    for (const store::Block& b : blocks_)
        if (b.start + b.capacity > begin && b.start < end_) v.blocks_.push_back(b);
    v.texts_.assign(chunks_.begin(), chunks_.end());
    chunkShared_.assign(chunkShared_.size(), true);
    return v;
}

LessonRecords VoteStore::Records() const {
    LessonRecords records;
    records.view_ = ViewOf(recordsFirst_);
    records.size_ = RecordCount();
    return records;
}

LogSnapshot VoteStore::Snapshot() const {
    LogSnapshot snapshot;
    snapshot.view_ = ViewOf(logFirst_);
    if (logFirst_ != 0) snapshot.notice_ = DroppedNotice(static_cast<std::size_t>(logFirst_));
    return snapshot;
}

}  // namespace voxtal
