#include "VoteCore.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "IntRule.h"
#include "LessonJournal.h"
#include "Text.h"

namespace voxtal {

void VoteCore::SetMaxLogLines(int64_t maxLines) {
    const std::size_t n = maxLines < 1 ? 1 : static_cast<std::size_t>(maxLines);
    std::lock_guard lock(CS_Data);
    store_.SetMaxLines(n);
}

void VoteCore::SetMaxLogMegabytes(int64_t megabytes) {
    constexpr int64_t kMiB = int64_t{1} << 20;
    const int64_t most = static_cast<int64_t>(VoteStore::kUnlimited / kMiB);
    const std::size_t bytes =
        static_cast<std::size_t>(std::clamp<int64_t>(megabytes, 1, most)) * std::size_t{kMiB};
    std::lock_guard lock(CS_Data);
    store_.SetMaxBytes(bytes);
}

void VoteCore::SetMaxDevicesPerAddress(int64_t most) {
    std::lock_guard lock(CS_Data);
    maxDevicesPerAddress_ =
        most < 1
            ? kDefaultMaxDevicesPerAddress
            : static_cast<uint32_t>(std::min<int64_t>(most, std::numeric_limits<uint32_t>::max()));
}

namespace {

// What malloc adds to every allocation, about.
constexpr std::size_t kAllocOverhead = 16;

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

std::size_t VoteCore::CommentBytes(std::size_t textBytes, std::size_t capacity) {
    return textBytes + (capacity != 0 ? capacity * sizeof(LessonComment) + kAllocOverhead : 0);
}

std::size_t VoteCore::CommentRoomLocked() const {
    // The room grows by doubling.
    return comments_.size() < comments_.capacity()
               ? comments_.capacity()
               : std::max<std::size_t>(16, 2 * comments_.capacity());
}

std::size_t VoteCore::OutsideBytesLocked() const {
    return DeviceBytesLocked() + CommentBytes(commentTextBytes_, comments_.capacity());
}

void VoteCore::AddDeviceLocked(std::string token, DeviceVote vote) {
    const auto [perAddress, newAddress] = devicesPerAddress_.try_emplace(vote.address, 0);
    if (newAddress) deviceBytes_ += AddressNodeBytes(perAddress->first);
    ++perAddress->second;
    deviceBytes_ += DeviceNodeBytes(token, vote);
    devices_.emplace(std::move(token), std::move(vote));
    store_.SetOutsideBytes(OutsideBytesLocked());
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
    store_.SetOutsideBytes(OutsideBytesLocked());
}

namespace {

// The grade's value as StrToIntDef(text, 0) reads it; nearly every grade is one digit, which
// needs no full parse.
int32_t GradeValue(std::string_view text) {
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return text[0] - '0';
    return StrToIntDef(text, 0);
}

}  // namespace

void VoteBatch::Reset(std::string_view peerAddress) {
    peerAddress_ = peerAddress;
    device_ = false;
    deviceToken_.clear();
    // Kept for the next batch, unless an unusually large one left much behind.
    constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
    if (text_.capacity() > kKeptBytes) std::string().swap(text_);
    if (items_.capacity() * sizeof(Item) > kKeptBytes) std::vector<Item>().swap(items_);
    text_.clear();
    items_.clear();
}

void VoteBatch::Add(std::string_view senderName, std::string_view gradeText) {
    // A connection's requests mostly repeat the sender's name and often the grade: a text
    // equal to the previous request's is shared rather than copied again.
    Item item;
    if (!items_.empty() && SenderName(items_.size() - 1) == senderName) {
        item.voter = items_.back().voter;
        item.voterSize = items_.back().voterSize;
        item.nameSize = items_.back().nameSize;
    } else {
        item.voter = text_.size();
        item.nameSize = senderName.size();
        text::AppendAll(text_, {" - ", senderName, "(", peerAddress_, "): "});
        item.voterSize = text_.size() - item.voter;
    }
    if (!items_.empty() && GradeText(items_.size() - 1) == gradeText) {
        item.grade = items_.back().grade;
        item.gradeSize = items_.back().gradeSize;
    } else {
        item.grade = text_.size();
        item.gradeSize = gradeText.size();
        text_.append(gradeText);
    }
    items_.push_back(item);
}

void VoteCore::RecordVote(std::string_view SenderName, std::string_view PeerAddress,
                          std::string_view GradeText) {
    thread_local VoteBatch one;
    one.Reset(PeerAddress);
    one.Add(SenderName, GradeText);
    RecordVotes(one);
}

DeviceVoteResult VoteCore::RecordDeviceVote(std::string_view PeerAddress,
                                            std::string_view GradeText,
                                            std::string_view DeviceToken) {
    thread_local VoteBatch one;
    one.Reset(PeerAddress);
    one.SetDevice(DeviceToken);
    one.Add({}, GradeText);
    DeviceVoteResult result;
    std::string key(DeviceToken);
    std::lock_guard lock(CS_Data);
    RecordLocked(one, key, &result);
    return result;
}

std::size_t VoteCore::RecordVotes(const VoteBatch& batch) {
    if (batch.Empty()) return 0;
    // The one-vote rule has two keys: a phone's device token, used up by a vote that counts
    // (and at most MaxDevicesPerAddress tokens an address), or else, with one vote per
    // address, the address, used up by any request. A batch has one key, so one look-up
    // serves all its requests; the key is made before the lock.
    std::string key(batch.ByDevice()   ? batch.DeviceToken()
                    : ByAddress(batch) ? batch.PeerAddress()
                                       : std::string_view());
    std::lock_guard lock(CS_Data);
    return RecordLocked(batch, key, nullptr);
}

void VoteCore::SetVotingOpen(bool open) {
    std::lock_guard lock(CS_Data);
    if (open == open_.load(std::memory_order_relaxed)) return;
    open_.store(open, std::memory_order_release);
    LessonJournal::Appender(journal_).Voting(open);
}

std::size_t VoteCore::RecordLocked(const VoteBatch& batch, std::string& key,
                                   DeviceVoteResult* device) {
    using Outcome = DeviceVoteResult::Outcome;
    const bool open = open_.load(std::memory_order_relaxed);
    bool keyUsed = ByAddress(batch) && SL_IP.count(key) != 0;
    std::size_t counted = 0;
    LessonJournal::Appender journal(journal_);
    // Requests alike, one after another: the first is journalled as it comes; the store takes
    // the run when it ends (and then applies its limits) and the journal the rest of it.
    struct Run {
        std::size_t first = 0, length = 0;
        std::time_t time = 0;
        bool counts = false;
    } run;
    const auto keepRun = [&] {
        if (run.length == 0) return;
        store_.AppendVotes(run.length, run.time, batch.VoterText(run.first),
                           batch.SenderName(run.first).size(), batch.GradeText(run.first),
                           run.counts);
        store_.ApplyLimits();
        journal.Repeat(run.length - 1, run.counts);
    };
    for (std::size_t i = 0; i < batch.Size(); ++i) {
        // Each time under the lock, so the log stays in time order.
        const std::time_t now = clock_();
        const int32_t grade = GradeValue(batch.GradeText(i));
        const bool isGrade = IsGrade(grade);
        bool counts = false;
        std::string_view usedAddress, usedToken;  // what this request used up, for the journal
        if (!open) {
            if (device) *device = {Outcome::Closed, 0};
        } else if (batch.ByDevice()) {
            DeviceVoteResult result;
            if (isGrade) {
                const auto voted = devices_.find(key);
                std::string address(batch.PeerAddress());
                const auto perAddress = devicesPerAddress_.find(address);
                if (voted != devices_.end()) {
                    result = {Outcome::AlreadyVoted, voted->second.grade};
                } else if (perAddress != devicesPerAddress_.end() &&
                           perAddress->second >= maxDevicesPerAddress_) {
                    result.outcome = Outcome::TooManyDevices;
                } else {
                    result = {Outcome::Counted, grade};
                    AddDeviceLocked(key, DeviceVote{std::move(address), grade});
                    counts = true;
                    usedAddress = batch.PeerAddress();
                    usedToken = key;
                }
            }
            if (device) *device = result;
        } else {
            counts = !keyUsed && isGrade;
            if (ByAddress(batch) && !keyUsed) {
                SL_IP.insert(std::move(key));
                keyUsed = true;
                usedAddress = batch.PeerAddress();
            }
        }
        if (counts) {
            int32_t& counter = Data[CountIndex(grade)];
            // Saturate rather than wrap, so a counter can never turn negative.
            if (counter < std::numeric_limits<int32_t>::max()) ++counter;
            ++counted;
        }
        if (firstVote_ == 0) firstVote_ = now;
        lastVote_ = now;
        // A request like the one before it (texts, time, outcome, nothing used up) joins its
        // run.
        if (run.length != 0 && batch.SameAsPrevious(i) && now == run.time && counts == run.counts &&
            usedAddress.empty()) {
            ++run.length;
            continue;
        }
        keepRun();
        run = Run{i, 1, now, counts};
        journal.Vote(now, batch.VoterText(i), batch.SenderName(i).size(), batch.GradeText(i),
                     counts, usedAddress, usedToken, grade);
    }
    keepRun();
    if (counted != 0) PostRefresh();
    return counted;
}

void VoteCore::SetCommentShuffle(std::function<std::size_t(std::size_t bound)> pick) {
    std::lock_guard lock(CS_Data);
    pick_ = std::move(pick);
}

CommentOutcome VoteCore::RecordComment(std::string_view DeviceToken, std::string_view text) {
    const std::string key(DeviceToken);
    std::string kept(text);
    kept.shrink_to_fit();
    const std::size_t textBytes = TextHeap(kept);
    std::lock_guard lock(CS_Data);
    const auto device = devices_.find(key);
    if (device == devices_.end()) return CommentOutcome::NoCountedVote;
    if (device->second.commented) return CommentOutcome::AlreadyCommented;
    // The room is counted before it is taken.
    const std::size_t capacity = CommentRoomLocked();
    const std::size_t maxBytes = store_.MaxBytes();
    if (maxBytes != VoteStore::kUnlimited &&
        CommentBytes(commentTextBytes_ + textBytes, capacity) > maxBytes / 2)
        return CommentOutcome::Full;
    device->second.commented = true;
    comments_.reserve(capacity);
    comments_.push_back({device->second.grade, std::move(kept)});
    commentTextBytes_ += textBytes;
    // The inside-out shuffle: every order of the comments is as likely, whatever the order
    // they came in, and a comment costs no more than one swap under the lock.
    const std::size_t last = comments_.size() - 1;
    std::size_t place = last;
    if (pick_) {
        place = std::min(pick_(last), last);
    } else {
        place = std::uniform_int_distribution<std::size_t>(0, last)(random_);
    }
    if (place != last) std::swap(comments_[place], comments_[last]);
    // No token: the journal, in the order things came, must not tie a comment to its phone.
    LessonJournal::Appender(journal_).Comment(comments_[place].grade, comments_[place].text, place,
                                              {});
    ++commentsVersion_;
    store_.SetOutsideBytes(OutsideBytesLocked());
    PostRefresh();
    return CommentOutcome::Stored;
}

LessonComments VoteCore::Comments() const {
    std::lock_guard lock(CS_Data);
    return comments_;
}

uint64_t VoteCore::CommentsVersion() const {
    std::lock_guard lock(CS_Data);
    return commentsVersion_;
}

void VoteCore::EraseCommentsLocked(const LessonComments& kept) {
    if (kept.empty()) return;
    // Comments only come in between the copy and the clear, so each kept one is still here.
    std::map<std::pair<int32_t, std::string_view>, std::size_t> going;
    for (const LessonComment& c : kept) ++going[{c.grade, c.text}];
    std::erase_if(comments_, [&going](const LessonComment& c) {
        const auto it = going.find({c.grade, c.text});
        if (it == going.end() || it->second == 0) return false;
        --it->second;
        return true;
    });
    commentTextBytes_ = 0;
    for (const LessonComment& c : comments_) commentTextBytes_ += TextHeap(c.text);
    if (comments_.empty()) LessonComments().swap(comments_);
    ++commentsVersion_;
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
        // The votes recorded since the copy (only votes: no clear came between) start the
        // next lesson.
        const bool since = store_.End() > kept.records.End();
        store_.StartLesson(kept.records.End());
        for (std::size_t i = 0; i < Data.size(); ++i)
            Data[i] = std::max(0, Data[i] - kept.summary.counts[i]);
        // Addresses are only added meanwhile: the ones of the copy belong to the kept lesson.
        for (const std::string& address : kept.addresses) SL_IP.erase(address);
        for (const auto& device : kept.devices) EraseDeviceLocked(device.first);
        EraseCommentsLocked(kept.comments);
        store_.SetOutsideBytes(OutsideBytesLocked());
        if (since) {
            firstVote_ = store_.FirstRecordTime();
        } else {
            firstVote_ = lastVote_ = 0;
        }
        store_.AddSeparator();
        // The kept lesson is no longer the journal's.
        if (journal_) journal_->Restart(WholeLessonLocked(), open_.load(std::memory_order_relaxed));
    }
    PostRefresh();
}

Lesson VoteCore::WholeLessonLocked() const {
    Lesson lesson = CurrentLessonLocked();
    lesson.addresses = SL_IP;
    lesson.devices = devices_;
    return lesson;
}

void VoteCore::AttachJournal(LessonJournal* journal) {
    std::lock_guard lock(CS_Data);
    journal_ = journal;
    if (journal_) journal_->Restart(WholeLessonLocked(), open_.load(std::memory_order_relaxed));
}

void VoteCore::RestartJournal() {
    std::lock_guard lock(CS_Data);
    if (journal_) journal_->Restart(WholeLessonLocked(), open_.load(std::memory_order_relaxed));
}

// Replays a journal's records through the same steps recording takes.
class VoteCore::JournalReader : public journal::Sink {
public:
    explicit JournalReader(VoteCore& core) : core_(core) {}
    void Vote(std::time_t time, std::string_view voterText, std::size_t nameSize,
              std::string_view gradeText, bool counted) override {
        if (counted) {
            const int32_t grade = GradeValue(gradeText);
            if (grade >= 3 && grade <= 5) {
                int32_t& counter = core_.Data[static_cast<std::size_t>(grade - 3)];
                if (counter < std::numeric_limits<int32_t>::max()) ++counter;
            }
        }
        if (core_.firstVote_ == 0) core_.firstVote_ = time;
        core_.lastVote_ = time;
        core_.store_.AddVote(time, voterText, nameSize, gradeText, counted);
    }
    void Separator() override { core_.store_.AddSeparator(); }
    void Address(std::string_view address) override { core_.SL_IP.emplace(address); }
    void Device(std::string_view token, std::string_view address, int32_t grade,
                bool commented) override {
        if (core_.devices_.count(std::string(token)) == 0)
            core_.AddDeviceLocked(std::string(token),
                                  DeviceVote{std::string(address), grade, commented});
    }
    // As RecordComment left it: the same place, the same memory counted.
    void Comment(int32_t grade, std::string_view text, std::size_t place,
                 std::string_view token) override {
        if (const auto device = core_.devices_.find(std::string(token));
            device != core_.devices_.end())
            device->second.commented = true;
        std::string kept(text);
        kept.shrink_to_fit();
        core_.commentTextBytes_ += TextHeap(kept);
        LessonComments& comments = core_.comments_;
        comments.reserve(core_.CommentRoomLocked());
        comments.push_back({grade, std::move(kept)});
        const std::size_t last = comments.size() - 1;
        if (place < last) std::swap(comments[place], comments[last]);
        ++core_.commentsVersion_;
        core_.store_.SetOutsideBytes(core_.OutsideBytesLocked());
    }
    void Voting(bool open) override { core_.open_.store(open, std::memory_order_release); }
    void State(const std::array<int32_t, 3>& counts, std::time_t first, std::time_t last) override {
        core_.Data = counts;
        core_.firstVote_ = first;
        core_.lastVote_ = last;
    }

private:
    VoteCore& core_;
};

std::size_t VoteCore::RestoreJournal(std::string_view bytes) {
    std::lock_guard lock(CS_Data);
    JournalReader reader(*this);
    const std::size_t records = journal::Read(bytes, reader).records;
    // The journal does not say which phones commented since its file began (that would tie
    // each comment to its phone), so no phone of the restored lesson comments again: at most
    // one comment a vote holds across the restart.
    for (auto& device : devices_) device.second.commented = true;
    if (records != 0) PostRefresh();
    return records;
}

void VoteCore::PostRefresh() {
    // Counted first: a window that has just asked for notices again and then finds the version
    // unchanged is sure to get this change's notice.
    refreshVersion_.fetch_add(1);
    if (!refreshPending_.exchange(true) && notice_) notice_();
}

VoteCore::Counts VoteCore::Snapshot() const {
    std::lock_guard lock(CS_Data);
    return Data;
}

void VoteCore::SetLessonName(std::string name) {
    std::lock_guard lock(CS_Data);
    lessonName_ = std::move(name);
}

std::string VoteCore::LessonName() const {
    std::lock_guard lock(CS_Data);
    return lessonName_;
}

LessonSummary VoteCore::Summary() const {
    std::lock_guard lock(CS_Data);
    return LessonSummary{Data, firstVote_, lastVote_, static_cast<int64_t>(comments_.size()),
                         lessonName_};
}

Lesson VoteCore::CurrentLesson() const {
    std::lock_guard lock(CS_Data);
    return CurrentLessonLocked();
}

Lesson VoteCore::CurrentLessonLocked() const {
    Lesson lesson;
    lesson.summary = LessonSummary{Data, firstVote_, lastVote_,
                                   static_cast<int64_t>(comments_.size()), lessonName_};
    lesson.comments = comments_;
    lesson.records = store_.Records();
    lesson.droppedRecords = store_.DroppedRecords();
    return lesson;
}

std::string VoteCore::LogText() const {
    const LogSnapshot log = SnapshotLog();
    std::string text;
    for (std::size_t i = 0; i < log.Count(); ++i) {
        log.AppendLine(i, text);
        text.append("\r\n");
    }
    return text;
}

std::vector<std::string> VoteCore::LogLines() const {
    const LogSnapshot log = SnapshotLog();
    std::vector<std::string> lines;
    lines.reserve(log.Count());
    for (std::size_t i = 0; i < log.Count(); ++i) lines.push_back(log.Line(i));
    return lines;
}

LogSnapshot VoteCore::SnapshotLog() const {
    std::lock_guard lock(CS_Data);
    return store_.Snapshot();
}

std::size_t VoteCore::LogLineCount() const {
    std::lock_guard lock(CS_Data);
    return store_.Count();
}

std::size_t VoteCore::DeviceCount() const {
    std::lock_guard lock(CS_Data);
    return devices_.size();
}

std::size_t VoteCore::LogBytes() const {
    std::lock_guard lock(CS_Data);
    return store_.Bytes() + OutsideBytesLocked();
}

std::size_t VoteCore::LogFreshBlocks() const {
    std::lock_guard lock(CS_Data);
    return store_.FreshBlocks();
}

std::size_t VoteCore::AddressCount() const {
    std::lock_guard lock(CS_Data);
    return SL_IP.size();
}

}  // namespace voxtal
