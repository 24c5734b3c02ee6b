// The vote state of the server: counters, vote log, addresses that have voted, one lock.
//
// Votes arrive on network threads from the vote listener and the web pages; the window
// thread clears and reads. Every access goes through CS_Data, held only while the data are
// changed or copied.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "VoteLog.h"

namespace voxtal {

class VoteCore {
public:
    // Counters for grades 3, 4 and 5 in that order.
    using Counts = std::array<int32_t, 3>;

    // Called (from any thread, possibly under the lock) when the window should refresh; it
    // must only post, never wait. It is not called again until RefreshStarted().
    void SetRefreshNotice(std::function<void()> notice) { notice_ = std::move(notice); }
    // The one-vote-per-address rule; set during start-up, before any vote arrives.
    void SetOneIPOneVoice(bool on) { isOneIPOneVoice_ = on; }

    // Records one vote request: address test, count, log line, remember the address.
    void RecordVote(std::string_view SenderName, std::string_view PeerAddress,
                    std::string_view GradeText);
    // Counters to 0, every address may vote again, separator line in the log.
    void ClearResults();

    // The window's refresh handler calls this first, then reads the counters: a vote counted
    // after this point posts a new notice.
    void RefreshStarted() { refreshPending_.store(false); }

    Counts Snapshot() const;
    std::string LogText() const;  // every line followed by CR LF
    std::vector<std::string> LogLines() const;
    // The log as it is now, for showing or saving at leisure; the lock is held only while
    // the snapshot's few block references are taken.
    LogSnapshot SnapshotLog() const;
    std::size_t LogLineCount() const;
    std::size_t AddressCount() const;

    static constexpr std::string_view kSeparator = "---------------";

private:
    void PostRefresh();

    std::array<int32_t, 3> Data{0, 0, 0};  // index: grade - 3
    VoteLog SL_Log;
    std::unordered_set<std::string> SL_IP;
    mutable std::mutex CS_Data;

    bool isOneIPOneVoice_ = false;
    std::function<void()> notice_;
    std::atomic<bool> refreshPending_{false};
};

// "dd.mm.yyyy hh:nn:ss" of the current local time.
std::string VoteTimestamp();

}  // namespace voxtal
