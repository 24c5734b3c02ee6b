/*
 * Implements the wait table of the mDNS client library. Each watch becomes up to two Qt socket
 * notifiers, and each timeout becomes a single-shot precise QTimer. The table's functions find the
 * QtAvahiPoll through the table's userdata or the entry's poll pointer, and they create or change
 * entries that the poll owns in two vectors. Every callback into the library is wrapped in Enter
 * and Leave. Freeing an entry only marks and disables it and queues a purge. The purge destroys
 * marked entries once no callback is under way, and queues itself again otherwise.
 */
#include "AvahiPoll.h"

#include <sys/time.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <climits>

using voxtal::discovery::QtAvahiPoll;

// The library's opaque watch type is defined here. The library holds only a pointer to it and
// passes it back in every call.
struct AvahiWatch {
    QtAvahiPoll* poll = nullptr;
    int fd = -1;
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    // What the callback under way was called for; 0 outside a callback.
    AvahiWatchEvent revents = static_cast<AvahiWatchEvent>(0);
    // A notifier is made only for a direction first asked for. After that it is just enabled or
    // disabled.
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
    // Set by FreeWatch. The struct lives until the next purge, so late notifier signals and
    // library calls find this flag rather than destroyed memory.
    bool freed = false;
};

struct AvahiTimeout {
    QtAvahiPoll* poll = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    // Made single-shot and precise in NewTimeout. A stopped timer means no timeout is due.
    QTimer timer;
    bool freed = false;
};

namespace voxtal::discovery {

namespace {

// The library's times are absolute, on the wall clock.
int MillisecondsUntil(const struct timeval& when) {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    // The difference is in microseconds: for example, when at 10.5 s and now at 10.2 s gives
    // 300000 us.
    const long long us = (static_cast<long long>(when.tv_sec) - now.tv_sec) * 1'000'000LL +
                         (static_cast<long long>(when.tv_usec) - now.tv_usec);
    if (us <= 0) return 0;
    // Rounds up, so 1500 us becomes 2 ms and the timer never fires before the asked time. A past
    // time gives 0, which fires on the next loop round; very distant times are capped at INT_MAX.
    return static_cast<int>(std::min<long long>((us + 999) / 1000, INT_MAX));
}

void SetTimeout(AvahiTimeout* t, const struct timeval* tv) {
    // A null time means the library wants no timeout for now: the timer stops, but the entry
    // stays.
    if (tv == nullptr) {
        t->timer.stop();
        return;
    }
    t->timer.start(MillisecondsUntil(*tv));
}

void Dispatch(AvahiWatch* w, AvahiWatchEvent event) {
    if (w->freed) return;
    QtAvahiPoll* poll = w->poll;
    poll->Enter();
    // revents is set only while the callback runs, so watch_get_events reports the event being
    // dispatched.
    w->revents = event;
    w->callback(w, w->fd, event, w->userdata);
    // A watch freed inside its own callback is left untouched.
    if (!w->freed) w->revents = static_cast<AvahiWatchEvent>(0);
    poll->Leave();
}

void UpdateWatch(AvahiWatch* w, AvahiWatchEvent events) {
    if (w->freed) return;
    const bool wantRead = (events & AVAHI_WATCH_IN) != 0;
    const bool wantWrite = (events & AVAHI_WATCH_OUT) != 0;
    if (wantRead && !w->read) {
        w->read = std::make_unique<QSocketNotifier>(w->fd, QSocketNotifier::Read);
        QObject::connect(w->read.get(), &QSocketNotifier::activated, w->poll,
                         [w] { Dispatch(w, AVAHI_WATCH_IN); });
    }
    if (wantWrite && !w->write) {
        w->write = std::make_unique<QSocketNotifier>(w->fd, QSocketNotifier::Write);
        QObject::connect(w->write.get(), &QSocketNotifier::activated, w->poll,
                         [w] { Dispatch(w, AVAHI_WATCH_OUT); });
    }
    // A watch updated to fewer events keeps its notifier but disables it, so an unwanted direction
    // no longer wakes it.
    if (w->read) w->read->setEnabled(wantRead);
    if (w->write) w->write->setEnabled(wantWrite);
}

QtAvahiPoll* PollOf(const AvahiPoll* api) {
    return static_cast<QtAvahiPoll*>(api->userdata);
}

}  // namespace

QtAvahiPoll::QtAvahiPoll() {
    // The table's static functions reach this object through userdata via PollOf, or through the
    // entry's poll pointer.
    api_.userdata = this;
    api_.watch_new = [](const AvahiPoll* api, int fd, AvahiWatchEvent events,
                        AvahiWatchCallback callback, void* userdata) {
        return PollOf(api)->NewWatch(fd, events, callback, userdata);
    };
    api_.watch_update = [](AvahiWatch* w, AvahiWatchEvent events) { UpdateWatch(w, events); };
    api_.watch_get_events = [](AvahiWatch* w) { return w->revents; };
    api_.watch_free = [](AvahiWatch* w) { w->poll->FreeWatch(w); };
    api_.timeout_new = [](const AvahiPoll* api, const struct timeval* tv,
                          AvahiTimeoutCallback callback, void* userdata) {
        return PollOf(api)->NewTimeout(tv, callback, userdata);
    };
    api_.timeout_update = [](AvahiTimeout* t, const struct timeval* tv) {
        if (!t->freed) SetTimeout(t, tv);
    };
    api_.timeout_free = [](AvahiTimeout* t) { t->poll->FreeTimeout(t); };
}

QtAvahiPoll::~QtAvahiPoll() = default;

AvahiWatch* QtAvahiPoll::NewWatch(int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                                  void* userdata) {
    auto w = std::make_unique<AvahiWatch>();
    w->poll = this;
    w->fd = fd;
    w->callback = callback;
    w->userdata = userdata;
    UpdateWatch(w.get(), events);
    // Ownership moves to watches_. The returned pointer stays valid until a purge after FreeWatch.
    watches_.push_back(std::move(w));
    ++liveWatches_;
    return watches_.back().get();
}

void QtAvahiPoll::FreeWatch(AvahiWatch* w) {
    if (w->freed) return;
    w->freed = true;
    if (w->read) w->read->setEnabled(false);
    if (w->write) w->write->setEnabled(false);
    // The live counts leave out freed entries still waiting in the vectors.
    --liveWatches_;
    SchedulePurge();
}

AvahiTimeout* QtAvahiPoll::NewTimeout(const struct timeval* tv, AvahiTimeoutCallback callback,
                                      void* userdata) {
    auto t = std::make_unique<AvahiTimeout>();
    t->poll = this;
    t->callback = callback;
    t->userdata = userdata;
    t->timer.setSingleShot(true);
    // Never before the library's time: a coarse timer may fire up to 5 % early.
    t->timer.setTimerType(Qt::PreciseTimer);
    AvahiTimeout* raw = t.get();
    // The timer belongs to the struct, so this connection and its raw pointer are destroyed
    // together with the entry.
    QObject::connect(&t->timer, &QTimer::timeout, this, [raw] {
        if (raw->freed) return;
        raw->poll->Enter();
        raw->callback(raw, raw->userdata);
        raw->poll->Leave();
    });
    SetTimeout(raw, tv);
    timeouts_.push_back(std::move(t));
    ++liveTimeouts_;
    return raw;
}

void QtAvahiPoll::FreeTimeout(AvahiTimeout* t) {
    if (t->freed) return;
    t->freed = true;
    t->timer.stop();
    --liveTimeouts_;
    SchedulePurge();
}

void QtAvahiPoll::Leave() {
    --depth_;
}

void QtAvahiPoll::SchedulePurge() {
    if (purgeScheduled_) return;
    purgeScheduled_ = true;
    // Queued, so destruction waits until the event loop comes round, outside the library call now
    // under way.
    QMetaObject::invokeMethod(
        this, [this] { Purge(); }, Qt::QueuedConnection);
}

void QtAvahiPoll::Purge() {
    purgeScheduled_ = false;
    // An event loop run from inside a callback must not take that callback's watch away.
    if (depth_ > 0) return SchedulePurge();
    // Only here do pointers handed to the library become invalid.
    std::erase_if(watches_, [](const auto& w) { return w->freed; });
    std::erase_if(timeouts_, [](const auto& t) { return t->freed; });
}

}  // namespace voxtal::discovery
