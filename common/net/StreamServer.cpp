#include "StreamServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>

#include "SocketIo.h"

namespace voxtal::net {

namespace {

constexpr int kEventsPerTurn = 64;
constexpr std::size_t kReadSize = 16384;
// Out of descriptors or memory: accepting pauses this long instead of spinning.
constexpr int kAcceptPauseMs = 20;

// Event tags: the listening socket, the wake-up descriptor, or a connection's slot number
// (low half) with the slot's generation (high half).
constexpr uint64_t kListenTag = ~uint64_t{0};
constexpr uint64_t kWakeTag = ~uint64_t{0} - 1;

std::string ErrorText(int error) {
    return std::system_category().message(error);
}

}  // namespace

struct StreamServer::Connection {
    int fd;
    uint32_t address;  // the peer's, in host order
    uint64_t tag;
    std::unique_ptr<StreamConnection> protocol;
    std::size_t sent = 0;  // bytes of the protocol's output already sent
    bool writing = false;  // waiting for the peer to take answers; not reading meanwhile
    Connection* previous = nullptr;
    Connection* next = nullptr;
};

// One event loop and its thread. Its connections are touched only by its own thread.
struct StreamServer::Loop {
    int epollFd = -1;
    int wakeFd = -1;  // an eventfd that wakes the loop to stop
    std::atomic<bool> stop{false};
    std::thread thread;
    // Every open connection, the one quiet longest first.
    Connection* first = nullptr;
    Connection* last = nullptr;
    // A closed connection is not removed from the epoll set one by one: closing its socket
    // removes it, unless a child process started meanwhile still holds a copy until it
    // executes its program. Events can then still name its slot, so each slot carries a
    // generation and an event for an earlier one is ignored.
    std::vector<Connection*> slots;
    std::vector<uint32_t> generations;
    std::vector<uint32_t> freeSlots;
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
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw BindError(ErrorText(errno));
    const auto fail = [fd](int error) {
        ::close(fd);
        if (error == EADDRINUSE) throw BindError(kAddressInUseText);
        throw BindError(ErrorText(error));
    };
    const int one = 1;
    // Address reuse on Linux only skips the wait for old connections; a second listener on
    // the same port still fails to bind.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) fail(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail(errno);
    // Accepted connections inherit this: small answers go out at once.
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) fail(errno);
    if (::listen(fd, SOMAXCONN) != 0) fail(errno);
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail(errno);

    std::vector<std::unique_ptr<Loop>> loops;
    for (unsigned i = 0; i < threadCount_; ++i) {
        auto loop = std::make_unique<Loop>();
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
    boundPort_ = ntohs(address.sin_port);
    spare_.Acquire();
    loops_ = std::move(loops);
    for (auto& loop : loops_) {
        Loop* raw = loop.get();
        try {
            raw->thread = threadStarter_([this, raw] { Run(*raw); });
        } catch (const std::exception& e) {
            // Nothing may stay behind: the loops already running are stopped and joined, so
            // the server is inactive as before and a later activation starts afresh.
            const std::string text = e.what();
            Deactivate();
            throw BindError(text);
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
        const int n = ::epoll_wait(loop.epollFd, events.data(), kEventsPerTurn,
                                   loop.acceptPaused ? kAcceptPauseMs : -1);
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
                Accept(loop);
            } else if (tag == kWakeTag) {
                uint64_t count;
                [[maybe_unused]] const ssize_t r = ::read(loop.wakeFd, &count, sizeof count);
            } else {
                const auto slot = static_cast<uint32_t>(tag);
                Connection* c = slot < loop.slots.size() ? loop.slots[slot] : nullptr;
                if (!c || c->tag != tag) continue;  // an earlier connection of that slot
                if (!Serve(loop, *c, events[i].events)) Close(loop, c);
            }
        }
    }
    while (loop.first) Close(loop, loop.first);
}

void StreamServer::Accept(Loop& loop) {
    // One connection per event: the listening socket stays ready while more wait, and the
    // next turn takes the next one after the other connections had theirs.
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
    if (outOfDescriptors() && !ConnectionWaiting(listenFd_)) return;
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
        if (outOfDescriptors() && spare_.RefuseOne(listenFd_)) return;
        if (outOfDescriptors() || error == ENOBUFS || error == ENOMEM) {
            // The connection stays in the queue; look again after a pause.
            if (::epoll_ctl(loop.epollFd, EPOLL_CTL_DEL, listenFd_, nullptr) == 0)
                loop.acceptPaused = true;
        }
        return;  // taken by another loop, or reset before it was accepted
    }
    const uint32_t peer = ntohl(address.sin_addr.s_addr);
    if (!addresses_.TryAdd(peer)) {
        ::close(fd);  // this address holds as many connections as it may
        return;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    auto* c = new Connection{fd, peer, 0, nullptr};
    try {
        c->protocol = factory_(text);
        if (loop.freeSlots.empty()) {
            loop.freeSlots.push_back(static_cast<uint32_t>(loop.slots.size()));
            loop.slots.push_back(nullptr);
            loop.generations.push_back(0);
            // Closing returns every slot to this list without allocating.
            loop.freeSlots.reserve(loop.slots.size());
        }
    } catch (...) {
        ::close(fd);
        addresses_.Remove(peer);
        delete c;
        return;
    }
    const uint32_t slot = loop.freeSlots.back();
    c->tag = uint64_t{++loop.generations[slot]} << 32 | slot;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = c->tag;
    if (::epoll_ctl(loop.epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
        ::close(fd);
        addresses_.Remove(peer);
        delete c;
        return;
    }
    loop.freeSlots.pop_back();
    loop.slots[slot] = c;
    loop.Append(c);
    open_.fetch_add(1);
    // Served from the next turn on: a connection that waited in the queue may have been reset
    // by its client meanwhile, and the poll tells that without a further read.
}

bool StreamServer::Serve(Loop& loop, Connection& c, uint32_t events) {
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
                loop.Touch(&c);
                protocol.Feed(loop.buffer.data(), got);
            }
            if (status == IoStatus::Ended) protocol.EndOfInput();
        } catch (...) {
            return false;  // a failing connection ends quietly; it never touches the others
        }
    }
    std::string& output = protocol.Output();
    if (c.sent < output.size()) {
        const IoResult w = WriteSome(c.fd, std::string_view(output).substr(c.sent));
        if (w.status == IoStatus::Failed) return false;
        c.sent += w.bytes;
    }
    epoll_event event{};
    event.data.u64 = c.tag;
    if (c.sent == output.size()) {
        output.clear();
        c.sent = 0;
        if (protocol.Closing()) return false;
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

void StreamServer::Close(Loop& loop, Connection* c) {
    ::close(c->fd);  // also leaves the epoll set (see Loop::slots)
    const auto slot = static_cast<uint32_t>(c->tag);
    loop.slots[slot] = nullptr;
    loop.freeSlots.push_back(slot);
    loop.Unlink(c);
    addresses_.Remove(c->address);
    delete c;
    open_.fetch_sub(1);
    // The reserve is taken back at the first chance after it was used.
    if (!spare_.Held()) spare_.Acquire();
}

}  // namespace voxtal::net
