#include "VoteCore.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "IntRule.h"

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

namespace {

// The grade's value as StrToIntDef(text, 0) reads it; nearly every grade is one digit, which
// needs no full parse.
int32_t GradeValue(std::string_view text) {
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return text[0] - '0';
    return StrToIntDef(text, 0);
}

}  // namespace

void VoteBatch::Reset(std::string_view peerAddress) {
    peerAddress_.assign(peerAddress);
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
    Item item;
    item.voter = text_.size();
    item.nameSize = senderName.size();
    text_.append(" - ").append(senderName).append("(").append(peerAddress_).append("): ");
    item.grade = text_.size();
    item.gradeSize = gradeText.size();
    text_.append(gradeText);
    items_.push_back(item);
}

void VoteCore::RecordVote(std::string_view SenderName, std::string_view PeerAddress,
                          std::string_view GradeText) {
    thread_local VoteBatch one;
    one.Reset(PeerAddress);
    one.Add(SenderName, GradeText);
    RecordVotes(one);
}

bool VoteCore::RecordDeviceVote(std::string_view PeerAddress, std::string_view GradeText,
                                std::string_view DeviceToken) {
    thread_local VoteBatch one;
    one.Reset(PeerAddress);
    one.SetDevice(DeviceToken);
    one.Add({}, GradeText);
    return RecordVotes(one) != 0;
}

std::size_t VoteCore::RecordVotes(const VoteBatch& batch) {
    if (batch.Empty()) return 0;
    // The one-vote rule has two keys: a phone's device token, used up by a vote that counts,
    // or else (with one vote per address) the address, used up by any request. A batch has
    // one key, so one look-up serves all its requests.
    std::unordered_set<std::string>* const used = batch.ByDevice()   ? &devices_
                                                  : isOneIPOneVoice_ ? &SL_IP
                                                                     : nullptr;
    std::string key(!used              ? std::string_view()
                    : batch.ByDevice() ? batch.DeviceToken()
                                       : batch.PeerAddress());
    const bool anyRequestUsesKey = !batch.ByDevice();

    std::size_t counted = 0;
    std::lock_guard lock(CS_Data);
    bool keyUsed = used && used->count(key) != 0;
    for (std::size_t i = 0; i < batch.Size(); ++i) {
        // Each time under the lock, so the log stays in time order.
        const std::time_t now = clock_();
        const int32_t grade = GradeValue(batch.GradeText(i));
        const bool isGrade = grade >= 3 && grade <= 5;
        const bool counts = !keyUsed && isGrade;
        if (used && !keyUsed && (counts || anyRequestUsesKey)) {
            used->insert(std::move(key));
            keyUsed = true;
        }
        if (counts) {
            int32_t& counter = Data[static_cast<std::size_t>(grade - 3)];
            // Saturate rather than wrap, so a counter can never turn negative.
            if (counter < std::numeric_limits<int32_t>::max()) ++counter;
            ++counted;
        }
        if (firstVote_ == 0) firstVote_ = now;
        lastVote_ = now;
        store_.AddVote(now, batch.VoterText(i), batch.SenderName(i).size(), batch.GradeText(i),
                       counts);
    }
    if (counted != 0) PostRefresh();
    return counted;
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
        for (const std::string& device : kept.devices) devices_.erase(device);
        if (since) {
            firstVote_ = store_.FirstRecordTime();
        } else {
            firstVote_ = lastVote_ = 0;
        }
        store_.AddSeparator();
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
    return store_.Bytes();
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
