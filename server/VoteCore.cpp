/*
 * Keeps the vote counters, the vote log and the set of addresses that have voted, all guarded by
 * CS_Data; readers get copies taken under the lock. RecordVote builds its log line before locking
 * and decides under the lock whether the vote counts. PostRefresh and RefreshStarted share
 * refreshPending_, so the notice fires at most once until the window's handler starts a refresh.
 */
#include "VoteCore.h"

#include <ctime>
#include <limits>

#include "IntRule.h"

namespace voxtal {

std::string VoteTimestamp() {
    // Formatting the local time costs far more than a vote; reuse it within the same second.
    thread_local std::time_t cachedSecond = -1;
    thread_local std::string cached;
    const std::time_t now = std::time(nullptr);
    // The cache is per thread, so threads never share it and need no lock; the 19-character text
    // plus its terminator fits in 32 bytes.
    if (now != cachedSecond) {
        std::tm tm{};
        localtime_r(&now, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &tm);
        cached = buf;
        cachedSecond = now;
    }
    return cached;
}

void VoteCore::RecordVote(std::string_view SenderName, std::string_view PeerAddress,
                          std::string_view GradeText) {
    // Any value outside 3..5, including the 0 this call falls back to, is logged but never
    // counted.
    const int32_t grade = StrToIntDef(GradeText, 0);
    std::string line = VoteTimestamp();
    // The extra 8 bytes are the literal pieces: " - " (3), "(" (1), "): " (3) and "." (1).
    line.reserve(line.size() + SenderName.size() + PeerAddress.size() + GradeText.size() + 8);
    line.append(" - ").append(SenderName).append("(").append(PeerAddress).append("): ");
    line.append(GradeText).append(".");

    std::lock_guard lock(CS_Data);
    const bool refused = isOneIPOneVoice_ && SL_IP.count(std::string(PeerAddress)) != 0;
    if (!refused && grade >= 3 && grade <= 5) {
        int32_t& counter = Data[static_cast<std::size_t>(grade - 3)];
        // Saturate rather than wrap, so a counter can never turn negative.
        if (counter < std::numeric_limits<int32_t>::max()) ++counter;
        PostRefresh();
    }
    SL_Log.Add(line);
    // Remembered whatever the grade, so even an uncounted or refused request uses up the address's
    // vote; a repeated address is ignored by the set.
    if (isOneIPOneVoice_) SL_IP.emplace(PeerAddress);
}

void VoteCore::ClearResults() {
    {
        std::lock_guard lock(CS_Data);
        Data = {0, 0, 0};
        SL_IP.clear();
        SL_Log.Add(kSeparator);
    }
    PostRefresh();
}

void VoteCore::PostRefresh() {
    // exchange returns the previous flag, so only the first caller since RefreshStarted sees false
    // and posts; with no notice set, the flag still stays raised.
    if (!refreshPending_.exchange(true) && notice_) notice_();
}

VoteCore::Counts VoteCore::Snapshot() const {
    std::lock_guard lock(CS_Data);
    return Data;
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

std::size_t VoteCore::AddressCount() const {
    std::lock_guard lock(CS_Data);
    return SL_IP.size();
}

}  // namespace voxtal
