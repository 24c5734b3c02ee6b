// The teacher's timer that closes the vote: a deadline on a steady clock, which tests replace
// so that no test waits for real time to pass.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace voxtal {

class CloseTimer {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Without a clock, the system's steady clock.
    explicit CloseTimer(Clock clock = {});

    void Start(std::chrono::seconds duration);
    void Cancel() { deadline_.reset(); }
    bool Running() const { return deadline_.has_value(); }
    // The time is up (a timer that is not running never is).
    bool Due() const;
    // Whole seconds left, rounded up, so a countdown shows 3:00 at its start and 0:01 in its
    // last second; 0 once due or when not running.
    std::chrono::seconds Left() const;

private:
    Clock clock_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// "2:41": minutes and two-digit seconds.
std::string CountdownClock(std::chrono::seconds left);

}  // namespace voxtal
