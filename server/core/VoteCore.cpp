#include "VoteCore.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "IntRule.h"

namespace voxtal {

// ---- VoteRecords ----

namespace {
// What malloc adds to every allocation, about.
constexpr std::size_t kAllocOverhead = 16;
}  // namespace

VoteRecords::Chunk::Chunk(std::size_t capacity)
    : entries(std::make_unique_for_overwrite<Entry[]>(capacity)), capacity(capacity) {}

std::size_t VoteRecords::Chunk::Bytes() const {
    // make_shared: the chunk and its reference counts in one allocation.
    return sizeof(Chunk) + 2 * sizeof(long) + capacity * sizeof(Entry) +
           blocks.capacity() * sizeof(blocks[0]) + textBytes + 3 * kAllocOverhead;
}

char* VoteRecords::Chunk::TextSpace(std::size_t size) {
    if (size == 0) return nullptr;
    if (size > kTextBlock / 4) {
        blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
        textBytes += size + kAllocOverhead;
        return blocks.back().get();
    }
    if (size > freeSize) {
        blocks.push_back(std::make_unique_for_overwrite<char[]>(kTextBlock));
        textBytes += kTextBlock + kAllocOverhead;
        free = blocks.back().get();
        freeSize = kTextBlock;
    }
    char* space = free;
    free += size;
    freeSize -= size;
    return space;
}

void VoteRecords::Add(std::time_t time, std::string_view senderName, std::string_view peerAddress,
                      std::string_view gradeText, bool counted) {
    // Texts beyond 4 GiB cannot arrive (protocol lines are at most 16 KiB); cut them rather
    // than overflow the sizes.
    constexpr std::size_t kMaxText = std::numeric_limits<uint32_t>::max();
    senderName = senderName.substr(0, kMaxText);
    peerAddress = peerAddress.substr(0, kMaxText);
    gradeText = gradeText.substr(0, kMaxText);
    // A new chunk when the last is full, or when its tail belongs to another copy.
    if (!last_ || spans_.empty() || spans_.back().chunk != last_ ||
        spans_.back().end != last_->used || last_->Full()) {
        // Entries for about as many records as the last chunk's text took, so a chunk of
        // long votes does not carry thousands of unused entries.
        std::size_t capacity = 256;
        if (last_) {
            capacity = last_->used == last_->capacity ? 2 * last_->capacity : 2 * last_->used;
            capacity = std::clamp<std::size_t>(capacity, 16, kChunkEntries);
        }
        last_ = std::make_shared<Chunk>(capacity);
        spans_.push_back(Span{last_, 0, 0});
        bytes_ += last_->Bytes();
    }
    Chunk& c = *last_;
    const std::size_t before = c.Bytes();
    char* text = c.TextSpace(senderName.size() + peerAddress.size() + gradeText.size());
    if (text) {
        // An empty text may have no storage at all (a web vote's name): copy only what is there.
        char* at = text;
        for (std::string_view part : {senderName, peerAddress, gradeText}) {
            if (!part.empty()) std::memcpy(at, part.data(), part.size());
            at += part.size();
        }
    }
    c.entries[c.used] = Entry{time,
                              text,
                              static_cast<uint32_t>(senderName.size()),
                              static_cast<uint32_t>(peerAddress.size()),
                              static_cast<uint32_t>(gradeText.size()),
                              counted};
    ++c.used;
    ++spans_.back().end;
    ++size_;
    bytes_ += c.Bytes() - before;
}

void VoteRecords::DropFront(std::size_t n) {
    while (n != 0 && !spans_.empty()) {
        Span& s = spans_.front();
        const std::size_t k = std::min(n, s.end - s.begin);
        s.begin += k;
        size_ -= k;
        n -= k;
        if (s.begin == s.end) {
            bytes_ -= std::min(bytes_, s.chunk->Bytes());
            spans_.pop_front();
        }
    }
}

void VoteRecords::Prepend(const VoteRecords& earlier) {
    spans_.insert(spans_.begin(), earlier.spans_.begin(), earlier.spans_.end());
    size_ += earlier.size_;
    bytes_ += earlier.bytes_;
}

std::time_t VoteRecords::FirstTime() const {
    for (const Span& s : spans_)
        if (s.begin < s.end) return static_cast<std::time_t>(s.chunk->entries[s.begin].time);
    return 0;
}

// ---- time ----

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

}  // namespace

std::string FormatVoteTime(std::time_t t) {
    return std::string(CachedVoteTime(t));
}

// ---- VoteCore ----

void VoteCore::SetMaxLogLines(int64_t maxLines) {
    const std::size_t n = maxLines < 1 ? 1 : static_cast<std::size_t>(maxLines);
    std::lock_guard lock(CS_Data);
    maxLogLines_ = n;
    SL_Log.SetMaxLines(n);
    if (records_.Size() > n) {
        droppedRecords_ += records_.Size() - n;
        records_.DropFront(records_.Size() - n);
    }
}

void VoteCore::SetMaxLogMegabytes(int64_t megabytes) {
    constexpr int64_t kMiB = int64_t{1} << 20;
    const int64_t most = static_cast<int64_t>(VoteLog::kUnlimited / kMiB);
    const std::size_t bytes =
        static_cast<std::size_t>(std::clamp<int64_t>(megabytes, 1, most)) * std::size_t{kMiB};
    std::lock_guard lock(CS_Data);
    maxLogBytes_ = bytes;
    TrimToByteLimit();
}

void VoteCore::SetMaxDevicesPerAddress(int64_t most) {
    std::lock_guard lock(CS_Data);
    maxDevicesPerAddress_ =
        most < 1
            ? kDefaultMaxDevicesPerAddress
            : static_cast<uint32_t>(std::min<int64_t>(most, std::numeric_limits<uint32_t>::max()));
}

namespace {

// The heap a text of a node holds beyond the node itself: none while it fits in the string.
std::size_t TextHeap(const std::string& text) {
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 + kAllocOverhead : 0;
}

// A phone that voted: its hash node (link, key, value, cached hash) and the texts it points
// to. With a 32-digit token identity and an IPv4 address about 170 bytes, bucket included.
std::size_t DeviceNodeBytes(const std::string& token, const DeviceVote& vote) {
    constexpr std::size_t kNode =
        sizeof(void*) + sizeof(DeviceVotes::value_type) + sizeof(std::size_t) + kAllocOverhead;
    return kNode + TextHeap(token) + TextHeap(vote.address);
}

// An address's count of phones: about 80 bytes, bucket included.
std::size_t AddressNodeBytes(const std::string& address) {
    constexpr std::size_t kNode = sizeof(void*) + sizeof(std::pair<const std::string, uint32_t>) +
                                  sizeof(std::size_t) + kAllocOverhead;
    return kNode + TextHeap(address);
}

}  // namespace

std::size_t VoteCore::DeviceBytesLocked() const {
    // Bucket arrays of one slot are kept inside the tables.
    const auto buckets = [](std::size_t count) {
        return count > 1 ? count * sizeof(void*) + kAllocOverhead : 0;
    };
    return deviceBytes_ + buckets(devices_.bucket_count()) +
           buckets(devicesPerAddress_.bucket_count());
}

void VoteCore::AddDeviceLocked(std::string token, DeviceVote vote) {
    const auto [perAddress, newAddress] = devicesPerAddress_.try_emplace(vote.address, 0);
    if (newAddress) deviceBytes_ += AddressNodeBytes(perAddress->first);
    ++perAddress->second;
    deviceBytes_ += DeviceNodeBytes(token, vote);
    devices_.emplace(std::move(token), std::move(vote));
}

void VoteCore::EraseDeviceLocked(const std::string& token) {
    const auto device = devices_.find(token);
    if (device == devices_.end()) return;
    deviceBytes_ -= std::min(deviceBytes_, DeviceNodeBytes(device->first, device->second));
    const auto perAddress = devicesPerAddress_.find(device->second.address);
    if (perAddress != devicesPerAddress_.end() && --perAddress->second == 0) {
        deviceBytes_ -= std::min(deviceBytes_, AddressNodeBytes(perAddress->first));
        devicesPerAddress_.erase(perAddress);
    }
    devices_.erase(device);
}

void VoteCore::TrimToByteLimit() {
    // Memory comes back a whole log block or record chunk at a time, so the oldest block's
    // lines go together; the newest line always stays. The phones of the lesson are never
    // dropped, as counting depends on them: their memory leaves the log less room. A phone
    // needs a page load for its token and its address a place among MaxDevicesPerAddress.
    while (SL_Log.Bytes() + records_.Bytes() + DeviceBytesLocked() > maxLogBytes_) {
        const std::size_t kept = SL_Log.KeptLines();
        if (kept <= 1) break;
        SL_Log.DropOldest(std::min(SL_Log.FirstBlockLines(), kept - 1));
        // A record never outlives its log line.
        if (records_.Size() > SL_Log.KeptLines()) {
            const std::size_t excess = records_.Size() - SL_Log.KeptLines();
            records_.DropFront(excess);
            droppedRecords_ += excess;
        }
    }
}

namespace {

// The log line after its time: " - name(address): grade.".
std::string LogTail(std::string_view SenderName, std::string_view PeerAddress,
                    std::string_view GradeText) {
    std::string tail;
    tail.reserve(SenderName.size() + PeerAddress.size() + GradeText.size() + 8);
    tail.append(" - ").append(SenderName).append("(").append(PeerAddress).append("): ");
    tail.append(GradeText).append(".");
    return tail;
}

// The grade's value as StrToIntDef(text, 0) reads it; nearly every grade is one digit, which
// needs no full parse.
int32_t GradeValue(std::string_view text) {
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return text[0] - '0';
    return StrToIntDef(text, 0);
}

}  // namespace

void VoteCore::AddCountLocked(int32_t grade) {
    int32_t& counter = Data[static_cast<std::size_t>(grade - 3)];
    // Saturate rather than wrap, so a counter can never turn negative.
    if (counter < std::numeric_limits<int32_t>::max()) ++counter;
}

void VoteCore::CountLocked(int32_t grade) {
    AddCountLocked(grade);
    PostRefresh();
}

void VoteCore::KeepLocked(std::time_t now, std::string_view tail, std::string_view SenderName,
                          std::string_view PeerAddress, std::string_view GradeText, bool counted) {
    SL_Log.Add(CachedVoteTime(now), tail);
    if (firstVote_ == 0) firstVote_ = now;
    lastVote_ = now;
    records_.Add(now, SenderName, PeerAddress, GradeText, counted);
    if (records_.Size() > maxLogLines_) {
        records_.DropFront(1);
        ++droppedRecords_;
    }
    if (maxLogBytes_ != VoteLog::kUnlimited) TrimToByteLimit();
}

void VoteCore::RecordVote(std::string_view SenderName, std::string_view PeerAddress,
                          std::string_view GradeText) {
    const int32_t grade = StrToIntDef(GradeText, 0);
    // Everything but the time is prepared before the lock.
    const std::string tail = LogTail(SenderName, PeerAddress, GradeText);
    std::string address = isOneIPOneVoice_ ? std::string(PeerAddress) : std::string();

    std::lock_guard lock(CS_Data);
    // The time is taken under the lock, so the log is in time order.
    const std::time_t now = clock_();
    const bool refused = isOneIPOneVoice_ && SL_IP.count(address) != 0;
    const bool counted = !refused && grade >= 3 && grade <= 5;
    if (counted) CountLocked(grade);
    if (isOneIPOneVoice_ && !refused) SL_IP.insert(std::move(address));
    KeepLocked(now, tail, SenderName, PeerAddress, GradeText, counted);
}

void VoteBatch::Reset(std::string_view peerAddress) {
    peerAddress_.assign(peerAddress);
    // Kept for the next batch, unless an unusually large one left much behind.
    constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
    if (text_.capacity() > kKeptBytes) std::string().swap(text_);
    if (items_.capacity() * sizeof(Item) > kKeptBytes) std::vector<Item>().swap(items_);
    text_.clear();
    items_.clear();
}

void VoteBatch::Add(std::string_view senderName, std::string_view gradeText) {
    Item item;
    item.tail = text_.size();
    text_.append(" - ");
    item.name = text_.size();
    item.nameSize = senderName.size();
    text_.append(senderName).append("(").append(peerAddress_).append("): ");
    item.grade = text_.size();
    item.gradeSize = gradeText.size();
    text_.append(gradeText).append(".");
    items_.push_back(item);
}

void VoteCore::RecordVotes(const VoteBatch& batch) {
    if (batch.Empty()) return;
    // A batch comes from one address: once its first request has used the address up (or
    // found it used), the rule refuses the rest, so one look-up serves them all.
    std::string address = isOneIPOneVoice_ ? std::string(batch.PeerAddress()) : std::string();

    std::lock_guard lock(CS_Data);
    bool used = isOneIPOneVoice_ && SL_IP.count(address) != 0;
    bool anyCounted = false;
    for (std::size_t i = 0; i < batch.Size(); ++i) {
        // Each time under the lock, so the log stays in time order.
        const std::time_t now = clock_();
        const int32_t grade = GradeValue(batch.GradeText(i));
        const bool counted = !used && grade >= 3 && grade <= 5;
        if (counted) AddCountLocked(grade);
        anyCounted |= counted;
        if (isOneIPOneVoice_ && !used) {
            SL_IP.insert(std::move(address));
            used = true;
        }
        KeepLocked(now, batch.LogTail(i), batch.SenderName(i), batch.PeerAddress(),
                   batch.GradeText(i), counted);
    }
    if (anyCounted) PostRefresh();
}

DeviceVoteResult VoteCore::RecordDeviceVote(std::string_view PeerAddress,
                                            std::string_view GradeText,
                                            std::string_view DeviceToken) {
    using Outcome = DeviceVoteResult::Outcome;
    const int32_t grade = StrToIntDef(GradeText, 0);
    const std::string tail = LogTail({}, PeerAddress, GradeText);
    std::string token(DeviceToken);
    std::string address(PeerAddress);

    std::lock_guard lock(CS_Data);
    const std::time_t now = clock_();
    DeviceVoteResult result;
    if (grade >= 3 && grade <= 5) {
        const auto device = devices_.find(token);
        const auto perAddress = devicesPerAddress_.find(address);
        if (device != devices_.end()) {
            result = {Outcome::AlreadyVoted, device->second.grade};
        } else if (perAddress != devicesPerAddress_.end() &&
                   perAddress->second >= maxDevicesPerAddress_) {
            result.outcome = Outcome::TooManyDevices;
        } else {
            result = {Outcome::Counted, grade};
            AddDeviceLocked(std::move(token), DeviceVote{std::move(address), grade});
            CountLocked(grade);
        }
    }
    KeepLocked(now, tail, {}, PeerAddress, GradeText, result.outcome == Outcome::Counted);
    return result;
}

Lesson VoteCore::ClearResults() {
    Lesson ended;
    {
        std::lock_guard lock(CS_Data);
        ended.summary = LessonSummary{Data, firstVote_, lastVote_};
        ended.records = std::move(records_);
        records_ = VoteRecords();
        ended.droppedRecords = std::exchange(droppedRecords_, 0);
        ended.addresses.swap(SL_IP);
        ended.devices.swap(devices_);
        devicesPerAddress_.clear();
        deviceBytes_ = 0;
        Data = {0, 0, 0};
        firstVote_ = lastVote_ = 0;
        SL_Log.Add(kSeparator);
    }
    PostRefresh();
    return ended;  // freed, if the caller drops it, outside the lock
}

void VoteCore::RestoreLesson(Lesson&& lesson) {
    {
        std::lock_guard lock(CS_Data);
        for (std::size_t i = 0; i < Data.size(); ++i) {
            const int64_t sum = int64_t{Data[i]} + lesson.summary.counts[i];
            Data[i] =
                static_cast<int32_t>(std::min<int64_t>(sum, std::numeric_limits<int32_t>::max()));
        }
        if (isOneIPOneVoice_) SL_IP.merge(lesson.addresses);
        for (auto& [token, vote] : lesson.devices)
            if (!devices_.contains(token)) AddDeviceLocked(token, std::move(vote));
        records_.Prepend(lesson.records);
        droppedRecords_ += lesson.droppedRecords;
        if (records_.Size() > maxLogLines_) {
            droppedRecords_ += records_.Size() - maxLogLines_;
            records_.DropFront(records_.Size() - maxLogLines_);
        }
        if (maxLogBytes_ != VoteLog::kUnlimited) TrimToByteLimit();
        if (lesson.summary.firstVote != 0) {
            firstVote_ = lesson.summary.firstVote;
            if (lastVote_ == 0) lastVote_ = lesson.summary.lastVote;
        }
    }
    PostRefresh();
}

Lesson VoteCore::BeginClear() const {
    std::lock_guard lock(CS_Data);
    Lesson lesson = CurrentLessonLocked();
    lesson.addresses = SL_IP;
    lesson.devices = devices_;
    return lesson;
}

void VoteCore::EndClear(const Lesson& kept) {
    {
        std::lock_guard lock(CS_Data);
        // Records only grow between the two steps (the limit drops the oldest, and counts
        // them as dropped), so the ones added since the copy are the newest `since`.
        const std::size_t seen = kept.records.Size() + kept.droppedRecords;
        const std::size_t now = records_.Size() + droppedRecords_;
        const std::size_t since = now > seen ? now - seen : 0;
        const std::size_t stay = std::min(since, records_.Size());
        records_.DropFront(records_.Size() - stay);
        droppedRecords_ = since - stay;
        for (std::size_t i = 0; i < Data.size(); ++i)
            Data[i] = std::max(0, Data[i] - kept.summary.counts[i]);
        // Addresses are only added meanwhile: the ones of the copy belong to the kept lesson.
        for (const std::string& address : kept.addresses) SL_IP.erase(address);
        for (const auto& device : kept.devices) EraseDeviceLocked(device.first);
        if (since == 0) {
            firstVote_ = lastVote_ = 0;
        } else {
            firstVote_ = records_.FirstTime();
        }
        SL_Log.Add(kSeparator);
    }
    PostRefresh();
}

void VoteCore::PostRefresh() {
    if (!refreshPending_.exchange(true) && notice_) notice_();
}

VoteCore::Counts VoteCore::Snapshot() const {
    std::lock_guard lock(CS_Data);
    return Data;
}

LessonSummary VoteCore::Summary() const {
    std::lock_guard lock(CS_Data);
    return LessonSummary{Data, firstVote_, lastVote_};
}

Lesson VoteCore::CurrentLesson() const {
    std::lock_guard lock(CS_Data);
    return CurrentLessonLocked();
}

Lesson VoteCore::CurrentLessonLocked() const {
    Lesson lesson;
    lesson.summary = LessonSummary{Data, firstVote_, lastVote_};
    lesson.records = records_;
    lesson.droppedRecords = droppedRecords_;
    return lesson;
}

std::string VoteCore::LogText() const {
    std::lock_guard lock(CS_Data);
    return SL_Log.Text();
}

std::vector<std::string> VoteCore::LogLines() const {
    std::lock_guard lock(CS_Data);
    std::vector<std::string> lines;
    lines.reserve(SL_Log.Count());
    for (std::size_t i = 0; i < SL_Log.Count(); ++i) lines.emplace_back(SL_Log.Line(i));
    return lines;
}

LogSnapshot VoteCore::SnapshotLog() const {
    std::lock_guard lock(CS_Data);
    return SL_Log.Snapshot();
}

std::size_t VoteCore::LogLineCount() const {
    std::lock_guard lock(CS_Data);
    return SL_Log.Count();
}

std::size_t VoteCore::DeviceCount() const {
    std::lock_guard lock(CS_Data);
    return devices_.size();
}

std::size_t VoteCore::LogBytes() const {
    std::lock_guard lock(CS_Data);
    return SL_Log.Bytes() + records_.Bytes() + DeviceBytesLocked();
}

std::size_t VoteCore::AddressCount() const {
    std::lock_guard lock(CS_Data);
    return SL_IP.size();
}

}  // namespace voxtal
