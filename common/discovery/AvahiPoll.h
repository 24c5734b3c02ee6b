// The mDNS daemon's client library waits on descriptors and timeouts through a table of
// functions; this one drives them from the Qt event loop of the thread that owns it.
#pragma once

#include <avahi-common/watch.h>

#include <QObject>
#include <memory>
#include <vector>

namespace voxtal::discovery {

// The library may free a watch or a timeout from inside that watch's own callback: a freed one
// is disabled at once and destroyed only once the event loop has come round, never while one of
// its callbacks runs. Everything left is destroyed with the poll, which must outlive the
// library's client.
class QtAvahiPoll : public QObject {
public:
    QtAvahiPoll();
    ~QtAvahiPoll() override;
    QtAvahiPoll(const QtAvahiPoll&) = delete;
    QtAvahiPoll& operator=(const QtAvahiPoll&) = delete;

    const AvahiPoll* Api() const { return &api_; }

    // Watches and timeouts made and not yet freed.
    int LiveWatches() const { return liveWatches_; }
    int LiveTimeouts() const { return liveTimeouts_; }

    // The table's functions reach the poll through these.
    AvahiWatch* NewWatch(int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                         void* userdata);
    void FreeWatch(AvahiWatch* watch);
    AvahiTimeout* NewTimeout(const struct timeval* tv, AvahiTimeoutCallback callback,
                             void* userdata);
    void FreeTimeout(AvahiTimeout* timeout);

    // Counts a callback under way: nothing freed is destroyed until the outermost returns.
    void Enter() { ++depth_; }
    void Leave();

private:
    void SchedulePurge();
    void Purge();

    AvahiPoll api_{};
    // Freed ones stay here, disabled, until the next purge.
    std::vector<std::unique_ptr<AvahiWatch>> watches_;
    std::vector<std::unique_ptr<AvahiTimeout>> timeouts_;
    int liveWatches_ = 0;
    int liveTimeouts_ = 0;
    int depth_ = 0;
    bool purgeScheduled_ = false;
};

}  // namespace voxtal::discovery
