/*
 * Works out the closing timer's deadline on a clock that can be replaced, and formats a countdown
 * as minutes and seconds.
 */
#include "CloseTimer.h"

#include <cstdio>

namespace voxtal {

CloseTimer::CloseTimer(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

void CloseTimer::Start(std::chrono::seconds duration) {
    // Starting again replaces any earlier deadline.
    deadline_ = clock_() + duration;
}

bool CloseTimer::Due() const {
    return deadline_ && clock_() >= *deadline_;
}

std::chrono::seconds CloseTimer::Left() const {
    if (!deadline_) return std::chrono::seconds(0);
    const auto left = *deadline_ - clock_();
    if (left <= left.zero()) return std::chrono::seconds(0);
    // Rounded up: 2.3 seconds left reports 3.
    return std::chrono::ceil<std::chrono::seconds>(left);
}

std::string CountdownClock(std::chrono::seconds left) {
    // Negative values show as 0:00; 161 seconds gives 2 and 41, shown as "2:41".
    const long long total = left.count() < 0 ? 0 : left.count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

}  // namespace voxtal
