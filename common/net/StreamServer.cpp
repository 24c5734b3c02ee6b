#include "StreamServer.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <mutex>
#include <string_view>
#include <system_error>

#include "RecycledBlocks.h"
#include "SocketIo.h"

namespace voxtal::net {

namespace {

constexpr int kEventsPerTurn = 64;
constexpr int kAcceptsPerTurn = 16;
constexpr std::size_t kReadSize = 16384;
// Out of descriptors or memory: accepting pauses this long instead of spinning.
constexpr int kAcceptPauseMs = 20;
// A drain ends after this many bytes even if the peer goes on sending.
constexpr std::size_t kDrainLimit = 1 << 20;
constexpr std::size_t kNotQueued = ~std::size_t{0};
// Memory freed by closing connections that held unfinished input stays with the allocator,
// which keeps freed blocks amid used ones for reuse; once this much has come together it is
// handed back to the system, so a flood of such connections leaves nothing behind.
constexpr std::size_t kTrimAfter = std::size_t{4} << 20;

using Clock = StreamConnection::Clock;

// Event tags: the listening socket, the wake-up descriptor, or a connection's slot number
// (low half) with the slot's generation (high half).
constexpr uint64_t kListenTag = ~uint64_t{0};
constexpr uint64_t kWakeTag = ~uint64_t{0} - 1;

}  // namespace

struct StreamServer::Connection {
    int fd;
    AddressEntry entry;  // the peer's address, in host order, and when it was last active
    uint64_t tag = 0;
    std::unique_ptr<StreamConnection> protocol;
    std::size_t sent = 0;  // bytes of the protocol's output already sent
    bool writing = false;  // waiting for the peer to take answers; not reading meanwhile
    bool draining = false;
    std::size_t drained = 0;
    Clock::time_point deadline = StreamConnection::kNoDeadline;
    std::size_t heapIndex = kNotQueued;  // place in Loop::deadlines
    Connection* previous = nullptr;
    Connection* next = nullptr;
    std::size_t pending = 0;                // unfinished input, as last counted
    Connection* pendingPrevious = nullptr;  // in Loop::holding
    Connection* pendingNext = nullptr;

    ~Connection() { ::close(fd); }  // also leaves the epoll set (see Loop::slots)

    // One for every connection accepted, on its loop's thread.
    static void* operator new(std::size_t size) { return RecycledBlocks<Connection>::Take(size); }
    static void operator delete(void* block, std::size_t size) {
        RecycledBlocks<Connection>::Give(block, size);
    }
};

// One event loop and its thread. Its connections are touched only by its own thread.
struct StreamServer::Loop {
    uint32_t index = 0;  // in StreamServer::loops_
    int epollFd = -1;
    int wakeFd = -1;  // an eventfd that wakes the loop to stop or to close connections
    std::atomic<bool> stop{false};
    std::thread thread;
    // Connections other loops have asked this one to close, by tag.
    std::mutex inboxMutex;
    std::vector<uint64_t> inbox;
    std::vector<uint64_t> inboxTaken;
    Clock::time_point now = Clock::now();  // when the current turn began
    // The connections holding unfinished input, by its size: list i holds those whose count
    // has i significant bits.
    std::array<Connection*, 65> holding{};
    std::size_t released = 0;  // unfinished input closed since memory was last handed back
    // Every open connection, the one quiet longest first.
    Connection* first = nullptr;
    Connection* last = nullptr;
    // A closed connection is not removed from the epoll set one by one: closing its socket
    // removes it, unless a child process started meanwhile still holds a copy until it
    // executes its program. Events can then still name its slot, so each slot carries a
    // generation and an event for an earlier one is ignored.
    std::vector<std::unique_ptr<Connection>> slots;
    std::vector<uint32_t> generations;
    std::vector<uint32_t> freeSlots;
    // The connections with a deadline, as a heap with the nearest one first.
    std::vector<Connection*> deadlines;
    std::vector<Connection*> expired;
    bool acceptPaused = false;
    std::array<char, kReadSize> buffer;

    ~Loop() {
        if (epollFd >= 0) ::close(epollFd);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    void Append(Connection* c) {
        c->previous = last;
        c->next = nullptr;
        if (last) last->next = c;
        last = c;
        if (!first) first = c;
    }
    void Unlink(Connection* c) {
        if (c->previous) c->previous->next = c->next;
        if (c->next) c->next->previous = c->previous;
        if (first == c) first = c->next;
        if (last == c) last = c->previous;
    }
    // The connection has just sent something.
    void Touch(Connection* c) {
        if (last == c) return;
        Unlink(c);
        Append(c);
    }

    void Hold(Connection* c) {
        if (c->pending == 0) return;
        Connection*& head = holding[static_cast<std::size_t>(std::bit_width(c->pending))];
        c->pendingPrevious = nullptr;
        c->pendingNext = head;
        if (head) head->pendingPrevious = c;
        head = c;
    }
    void Unhold(Connection* c) {
        if (c->pending == 0) return;
        if (c->pendingPrevious) {
            c->pendingPrevious->pendingNext = c->pendingNext;
        } else {
            holding[static_cast<std::size_t>(std::bit_width(c->pending))] = c->pendingNext;
        }
        if (c->pendingNext) c->pendingNext->pendingPrevious = c->pendingPrevious;
        c->pendingPrevious = c->pendingNext = nullptr;
    }
    // One of the connections holding the most, or null when none holds anything.
    Connection* HoldingMost() const {
        for (std::size_t i = holding.size() - 1; i > 0; --i)
            if (holding[i]) return holding[i];
        return nullptr;
    }

    void SetDeadline(Connection* c, Clock::time_point when) {
        if (when == c->deadline) return;
        const bool later = when > c->deadline;
        c->deadline = when;
        if (c->heapIndex == kNotQueued) {
            if (when == StreamConnection::kNoDeadline) return;
            c->heapIndex = deadlines.size();
            deadlines.push_back(c);
            SiftUp(c->heapIndex);
        } else if (when == StreamConnection::kNoDeadline) {
            Unqueue(c);
        } else if (later) {
            SiftDown(c->heapIndex);
        } else {
            SiftUp(c->heapIndex);
        }
    }
    void Unqueue(Connection* c) {
        const std::size_t i = c->heapIndex;
        if (i == kNotQueued) return;
        c->heapIndex = kNotQueued;
        Connection* moved = deadlines.back();
        deadlines.pop_back();
        if (moved == c) return;
        Place(moved, i);
        SiftUp(i);
        SiftDown(moved->heapIndex);
    }
    // Milliseconds until the nearest deadline, rounded up; -1 when there is none.
    int WaitTime() const {
        if (deadlines.empty()) return -1;
        const auto left = deadlines.front()->deadline - Clock::now();
        if (left <= Clock::duration::zero()) return 0;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
    }

private:
    void Place(Connection* c, std::size_t i) {
        deadlines[i] = c;
        c->heapIndex = i;
    }
    void SiftUp(std::size_t i) {
        Connection* c = deadlines[i];
        while (i > 0) {
            const std::size_t parent = (i - 1) / 2;
            if (deadlines[parent]->deadline <= c->deadline) break;
            Place(deadlines[parent], i);
            i = parent;
        }
        Place(c, i);
    }
    void SiftDown(std::size_t i) {
        Connection* c = deadlines[i];
        for (;;) {
            std::size_t child = 2 * i + 1;
            if (child >= deadlines.size()) break;
            if (child + 1 < deadlines.size() &&
                deadlines[child + 1]->deadline < deadlines[child]->deadline)
                ++child;
            if (c->deadline <= deadlines[child]->deadline) break;
            Place(deadlines[child], i);
            i = child;
        }
        Place(c, i);
    }
};

StreamServer::StreamServer(Factory factory, unsigned threads)
    : factory_(std::move(factory)),
      threadCount_(EventLoopThreads(threads)),
      threadStarter_(&StartThread) {}

StreamServer::~StreamServer() {
    Deactivate();
}

void StreamServer::Activate() {
    if (Active()) return;
    uint16_t boundPort = 0;
    const int fd = ListenOnAllAddresses(port_, boundPort);
    const auto fail = [fd](int error) {
        ::close(fd);
        throw BindError(error);
    };
    std::vector<std::unique_ptr<Loop>> loops;
    for (unsigned i = 0; i < threadCount_; ++i) {
        auto loop = std::make_unique<Loop>();
        loop->index = i;
        loop->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        loop->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (loop->epollFd < 0 || loop->wakeFd < 0) fail(errno);
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.u64 = kWakeTag;
        // Only one loop wakes for each new connection.
        epoll_event listen{};
        listen.events = EPOLLIN | EPOLLEXCLUSIVE;
        listen.data.u64 = kListenTag;
        if (::epoll_ctl(loop->epollFd, EPOLL_CTL_ADD, loop->wakeFd, &wake) != 0 ||
            ::epoll_ctl(loop->epollFd, EPOLL_CTL_ADD, fd, &listen) != 0)
            fail(errno);
        loops.push_back(std::move(loop));
    }
    listenFd_ = fd;
    boundPort_ = boundPort;
    spare_.Acquire();
    loops_ = std::move(loops);
    for (auto& loop : loops_) {
        Loop* raw = loop.get();
        try {
            raw->thread = threadStarter_([this, raw] { Run(*raw); });
        } catch (const std::system_error& e) {
            // Nothing may stay behind: the loops already running are stopped and joined, so
            // the server is inactive as before and a later activation starts afresh.
            Deactivate();
            throw BindError(e.code());
        } catch (...) {
            Deactivate();
            throw;
        }
    }
}

void StreamServer::Deactivate() {
    if (!Active()) return;
    StopLoops();
    loops_.clear();
    ::close(listenFd_);
    listenFd_ = -1;
    boundPort_ = 0;
    spare_.Release();
}

void StreamServer::StopLoops() {
    for (auto& loop : loops_) {
        loop->stop.store(true);
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(loop->wakeFd, &one, sizeof one);
    }
    // Each loop closes its own connections before its thread ends. A loop whose thread never
    // started has none.
    for (auto& loop : loops_)
        if (loop->thread.joinable()) loop->thread.join();
}

void StreamServer::Run(Loop& loop) {
    std::array<epoll_event, kEventsPerTurn> events;
    while (!loop.stop.load()) {
        int timeout = loop.WaitTime();
        if (loop.acceptPaused && (timeout < 0 || timeout > kAcceptPauseMs))
            timeout = kAcceptPauseMs;
        const int n = ::epoll_wait(loop.epollFd, events.data(), kEventsPerTurn, timeout);
        loop.now = Clock::now();
        if (loop.acceptPaused) {
            epoll_event listen{};
            listen.events = EPOLLIN | EPOLLEXCLUSIVE;
            listen.data.u64 = kListenTag;
            if (::epoll_ctl(loop.epollFd, EPOLL_CTL_ADD, listenFd_, &listen) == 0)
                loop.acceptPaused = false;
        }
        for (int i = 0; i < n && !loop.stop.load(); ++i) {
            const uint64_t tag = events[i].data.u64;
            if (tag == kListenTag) {
                // A few connections per event: the listening socket stays ready while more
                // wait, and the next turn takes the next ones after the other connections had
                // theirs.
                for (int k = 0; k < kAcceptsPerTurn && Accept(loop); ++k) {
                }
            } else if (tag == kWakeTag) {
                uint64_t count;
                [[maybe_unused]] const ssize_t r = ::read(loop.wakeFd, &count, sizeof count);
                CloseRequested(loop);
            } else {
                const auto slot = static_cast<uint32_t>(tag);
                Connection* c = slot < loop.slots.size() ? loop.slots[slot].get() : nullptr;
                if (!c || c->tag != tag) continue;  // an earlier connection of that slot
                if (!Serve(loop, *c, events[i].events)) Close(loop, c);
            }
        }
        if (!loop.deadlines.empty()) Expire(loop);
#ifdef __GLIBC__
        if (loop.released >= kTrimAfter) {
            ::malloc_trim(0);
            loop.released = 0;
        }
#endif
    }
    while (loop.first) Close(loop, loop.first);
}

bool StreamServer::Accept(Loop& loop) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const auto acceptOne = [&] {
        length = sizeof address;
        return ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&address), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
    };
    int fd = acceptOne();
    int error = fd < 0 ? errno : 0;
    const auto outOfDescriptors = [&] { return error == EMFILE || error == ENFILE; };
    // Out of descriptors, accepting fails whether or not a connection waits.
    if (outOfDescriptors() && !ConnectionWaiting(listenFd_)) return false;
    while (outOfDescriptors() && loop.first) {
        // Out of descriptors: the connection quiet longest makes room for the newcomer, so
        // that connections held open cannot keep everyone else waiting. Another thread of
        // the process may take the freed descriptor first; then the next one goes.
        Close(loop, loop.first);
        fd = acceptOne();
        error = fd < 0 ? errno : 0;
    }
    if (fd < 0) {
        // Nothing of ours left to close: the newcomer is refused at once rather than left
        // waiting in the queue.
        if (outOfDescriptors() && spare_.RefuseOne(listenFd_)) return false;
        if (outOfDescriptors() || error == ENOBUFS || error == ENOMEM) {
            // The connection stays in the queue; look again after a pause.
            if (::epoll_ctl(loop.epollFd, EPOLL_CTL_DEL, listenFd_, nullptr) == 0)
                loop.acceptPaused = true;
        }
        return false;  // taken by another loop, or reset before it was accepted
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    try {
        c->protocol = factory_(FormatIPv4(ntohl(address.sin_addr.s_addr)));
        if (loop.freeSlots.empty()) {
            loop.freeSlots.push_back(static_cast<uint32_t>(loop.slots.size()));
            loop.slots.push_back(nullptr);
            loop.generations.push_back(0);
            // Closing returns every slot to this list without allocating.
            loop.freeSlots.reserve(loop.slots.size());
        }
    } catch (...) {
        return true;
    }
    const uint32_t slot = loop.freeSlots.back();
    c->tag = uint64_t{++loop.generations[slot]} << 32 | slot;
    c->entry.address = ntohl(address.sin_addr.s_addr);
    c->entry.owner = loop.index;
    c->entry.tag = c->tag;
    c->entry.lastActive.store(loop.now.time_since_epoch().count(), std::memory_order_relaxed);
    std::optional<Replacement> replaced;
    // Refused only while every connection of its address is already being closed.
    if (!addresses_.Add(c->entry, replaced)) return true;
    if (replaced) RequestClose(*replaced);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = c->tag;
    if (::epoll_ctl(loop.epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
        addresses_.Remove(c->entry);
        return false;
    }
    loop.freeSlots.pop_back();
    Connection* raw = c.get();
    loop.slots[slot] = std::move(c);
    loop.Append(raw);
    open_.fetch_add(1);
    loop.SetDeadline(raw, raw->protocol->Deadline());
    // Served from the next turn on: a connection that waited in the queue may have been reset
    // by its client meanwhile, and the poll tells that without a further read.
    return true;
}

bool StreamServer::Serve(Loop& loop, Connection& c, uint32_t events) {
    if (c.draining) return Drain(loop, c);
    StreamConnection& protocol = *c.protocol;
    if (c.writing) {
        if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return true;
    } else {
        // A client that gives up waiting for its answer resets the connection, and what it
        // sent must not be handled after that: its user was told it failed and may already
        // have tried again. A reset is reported only after the bytes that came before it, so
        // when the poll reports one (an error or hang-up) everything that has arrived is read
        // before any of it is handled.
        const bool mayBeReset = (events & (EPOLLERR | EPOLLHUP)) != 0;
        std::size_t got = 0;
        IoStatus status;
        for (;;) {
            const IoResult r = ReadSome(c.fd, loop.buffer.data() + got, loop.buffer.size() - got);
            status = r.status;
            if (status != IoStatus::Done) break;
            got += r.bytes;
            if (!mayBeReset || got == loop.buffer.size()) break;
        }
        if (status == IoStatus::Failed) return false;
        try {
            if (got > 0) {
                Active(loop, c);
                protocol.Feed(loop.buffer.data(), got);
            }
            if (status == IoStatus::Ended) protocol.EndOfInput();
            if (!Account(loop, c)) return false;
        } catch (...) {
            return false;  // a failing connection ends quietly; it never touches the others
        }
        loop.SetDeadline(&c, protocol.Deadline());
    }
    return Send(loop, c);
}

bool StreamServer::Send(Loop& loop, Connection& c) {
    StreamConnection& protocol = *c.protocol;
    std::string& output = protocol.Output();
    if (c.sent < output.size()) {
        const IoResult w = WriteSome(c.fd, std::string_view(output).substr(c.sent));
        if (w.status == IoStatus::Failed) return false;
        if (w.bytes > 0) Active(loop, c);
        c.sent += w.bytes;
    }
    epoll_event event{};
    event.data.u64 = c.tag;
    if (c.sent == output.size()) {
        output.clear();
        c.sent = 0;
        if (protocol.Closing()) return StartDrain(loop, c);
        if (c.writing) {
            event.events = EPOLLIN;
            if (::epoll_ctl(loop.epollFd, EPOLL_CTL_MOD, c.fd, &event) != 0) return false;
            c.writing = false;
        }
        return true;
    }
    // The peer has not taken its answers yet: read nothing more until it has.
    if (!c.writing) {
        event.events = EPOLLOUT;
        if (::epoll_ctl(loop.epollFd, EPOLL_CTL_MOD, c.fd, &event) != 0) return false;
        c.writing = true;
    }
    return true;
}

bool StreamServer::StartDrain(Loop& loop, Connection& c) {
    const StreamConnection::Drain drain = c.protocol->DrainAfterOutput();
    if (drain.time <= Clock::duration::zero()) return false;
    if (drain.onlyIfMoreArrived) {
        // Nothing waiting: the peer has nothing left to send, and a close now cannot become a
        // reset.
        const IoResult r = ReadSome(c.fd, loop.buffer.data(), loop.buffer.size());
        if (r.status != IoStatus::Done) return false;
        c.drained = r.bytes;
    }
    ::shutdown(c.fd, SHUT_WR);
    c.draining = true;
    if (c.writing) {
        epoll_event event{};
        event.data.u64 = c.tag;
        event.events = EPOLLIN;
        if (::epoll_ctl(loop.epollFd, EPOLL_CTL_MOD, c.fd, &event) != 0) return false;
        c.writing = false;
    }
    loop.SetDeadline(&c, std::min(c.deadline, Clock::now() + drain.time));
    return true;
}

bool StreamServer::Drain(Loop& loop, Connection& c) {
    // One buffer per turn, as for every other connection.
    const IoResult r = ReadSome(c.fd, loop.buffer.data(), loop.buffer.size());
    if (r.status == IoStatus::WouldBlock) return true;
    if (r.status != IoStatus::Done) return false;
    c.drained += r.bytes;
    return c.drained < kDrainLimit;
}

void StreamServer::Expire(Loop& loop) {
    const Clock::time_point now = Clock::now();
    // Taken out first: a connection that goes on is heard of again only from the next turn,
    // even if its new deadline has passed too.
    loop.expired.clear();
    while (!loop.deadlines.empty() && loop.deadlines.front()->deadline <= now) {
        Connection* c = loop.deadlines.front();
        loop.SetDeadline(c, StreamConnection::kNoDeadline);
        loop.expired.push_back(c);
    }
    for (Connection* c : loop.expired) {
        bool goOn = false;
        if (!c->draining) {
            try {
                goOn = c->protocol->OnDeadline();
                if (goOn) loop.SetDeadline(c, c->protocol->Deadline());
            } catch (...) {
                goOn = false;
            }
        }
        if (!goOn || !Send(loop, *c)) Close(loop, c);
    }
}

void StreamServer::Close(Loop& loop, Connection* c) {
    const auto slot = static_cast<uint32_t>(c->tag);
    loop.Unlink(c);
    loop.Unqueue(c);
    loop.Unhold(c);
    pending_.fetch_sub(c->pending);
    loop.released += c->pending;
    addresses_.Remove(c->entry);
    loop.freeSlots.push_back(slot);
    // Counted first: whoever sees the connection end sees it gone from the count.
    open_.fetch_sub(1);
    loop.slots[slot].reset();  // closes the socket
    // The reserve is taken back at the first chance after it was used.
    if (!spare_.Held()) spare_.Acquire();
}

void StreamServer::Active(Loop& loop, Connection& c) {
    loop.Touch(&c);
    c.entry.lastActive.store(loop.now.time_since_epoch().count(), std::memory_order_relaxed);
}

bool StreamServer::Account(Loop& loop, Connection& c) {
    const std::size_t held = c.protocol->PendingBytes();
    if (held == c.pending) return true;
    const bool grew = held > c.pending;
    loop.Unhold(&c);
    if (grew) {
        pending_.fetch_add(held - c.pending);
    } else {
        pending_.fetch_sub(c.pending - held);
    }
    c.pending = held;
    loop.Hold(&c);
    // Only a connection that has just grown makes others go, and only those holding the most:
    // a client between requests holds nothing and is never among them.
    while (grew && pending_.load() > pendingLimit_) {
        Connection* most = loop.HoldingMost();
        if (!most) break;
        if (most == &c) return false;
        Close(loop, most);
    }
    return true;
}

void StreamServer::RequestClose(const Replacement& r) {
    Loop& target = *loops_[r.owner];
    {
        std::lock_guard lock(target.inboxMutex);
        target.inbox.push_back(r.tag);
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(target.wakeFd, &one, sizeof one);
}

void StreamServer::CloseRequested(Loop& loop) {
    {
        std::lock_guard lock(loop.inboxMutex);
        loop.inboxTaken.swap(loop.inbox);
    }
    for (const uint64_t tag : loop.inboxTaken) {
        const auto slot = static_cast<uint32_t>(tag);
        Connection* c = slot < loop.slots.size() ? loop.slots[slot].get() : nullptr;
        if (c && c->tag == tag) Close(loop, c);  // unless it has closed meanwhile
    }
    loop.inboxTaken.clear();
}

}  // namespace voxtal::net
