// A TCP server whose connections are plain state machines: bytes in, bytes out, a word on
// when and how to close, and a deadline. It runs its own small epoll loops: connections come
// non-blocking from accept4 with their peer's address, each loop registers a connection once
// (closing the socket removes it), and only one loop wakes for a new connection
// (EPOLLEXCLUSIVE).
//
// Deadlines: each connection may name a moment; the nearest one of a loop bounds its wait.
// When it passes, the connection is asked what to do and closed unless it goes on.
//
// Draining: a connection that closes after answering may ask to be drained first. Its output
// is sent, its sending side shut, and what the peer still sends is read and dropped until the
// peer closes or the drain time is up. Closing with unread bytes would reset the connection
// and could destroy the answer in flight.
//
// Fairness: each turn of a loop reads at most one buffer from each ready connection, sends
// the answers that produced, and goes round again. While a connection's answers wait for its
// peer to read them, it is not read at all, so a client that streams requests without reading
// is held back by TCP and its unsent answers stay bounded.
//
// Holding connections: one address may keep only so many open; a newcomer from an address at
// its limit takes the place of that address's connection quiet longest (no byte in or out for
// the longest time), which its own loop closes. When the process runs out of descriptors the
// loop's connection quiet longest is closed to take the newcomer (see ConnectionLimits.h).
// Every accepted connection has the system's keep-alive probes on, so one whose peer vanished
// without closing ends within two minutes, while a live idle one stays (SocketIo.h).
//
// Unfinished input: what the connections hold of lines or request heads not yet complete
// (StreamConnection::PendingBytes) is summed per server and kept within a bound of its own,
// 16 MiB by default. A connection whose input takes the sum past it makes the loop close its
// connection holding the most (within a factor of two), which may be that one itself. A
// connection that holds nothing unfinished, as an idle client between requests, is never
// closed for this. Memory freed by such closes is handed back to the system once a few MiB
// of it have come together.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionLimits.h"
#include "Listening.h"

namespace voxtal::net {

// One connection's protocol, without its socket.
class StreamConnection {
public:
    virtual ~StreamConnection() = default;
    // Bytes received; what to send is appended to Output().
    virtual void Feed(const char* data, std::size_t size) = 0;
    // The peer has closed its sending side.
    virtual void EndOfInput() = 0;
    // Nothing more is read; the connection closes once Output() has been sent.
    virtual bool Closing() const = 0;
    // Bytes to send; the server removes what it has sent.
    virtual std::string& Output() = 0;

    using Clock = std::chrono::steady_clock;
    static constexpr Clock::time_point kNoDeadline = Clock::time_point::max();
    // The moment the connection wants to hear of again (OnDeadline). The server reads it when
    // the connection is opened and after each call into it.
    virtual Clock::time_point Deadline() const { return kNoDeadline; }
    // The deadline has passed. False closes the connection at once; true goes on with what
    // Closing(), Output() and Deadline() say now.
    virtual bool OnDeadline() { return false; }

    // How the connection ends once it is closing and its output has been sent.
    struct Drain {
        Clock::duration time{};          // zero: close at once
        bool onlyIfMoreArrived = false;  // close at once unless bytes are waiting to be read
    };
    virtual Drain DrainAfterOutput() const { return {}; }

    // The memory the connection holds for input it has not finished (a part of a line or of a
    // request head), in bytes. Read after each call into Feed() and EndOfInput().
    virtual std::size_t PendingBytes() const { return 0; }
};

// How much unfinished input one server's connections may hold together by default.
inline constexpr std::size_t kDefaultPendingLimit = std::size_t{16} << 20;

class StreamServer {
public:
    // Makes the protocol object of a new connection; peerAddress is the dotted IPv4 address.
    using Factory = std::function<std::unique_ptr<StreamConnection>(std::string peerAddress)>;

    // threads: event-loop threads; 0 means one per processor core.
    explicit StreamServer(Factory factory, unsigned threads = 0);
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    // The port to listen on: the low 16 bits of the setting; 0 lets the system choose.
    void SetPort(int32_t portSetting) { port_ = static_cast<uint16_t>(portSetting & 0xFFFF); }
    // Connections one peer address may hold open; 0 or less means the default. Set before
    // activation.
    void SetMaxConnectionsPerAddress(int32_t limit) { addresses_.SetLimit(limit); }
    // The bound of the unfinished input all connections hold together. Set before activation.
    void SetPendingLimit(std::size_t bytes) { pendingLimit_ = bytes; }
    // Binds and starts accepting. Throws BindError (EADDRINUSE for a taken port).
    void Activate();
    // Stops accepting, closes every open connection and returns when the loops have ended.
    // Safe to call when inactive.
    void Deactivate();

    bool Active() const { return !loops_.empty(); }
    uint16_t LocalPort() const { return boundPort_; }
    std::size_t OpenConnections() const { return open_.load(); }
    // The unfinished input the open connections hold, in bytes.
    std::size_t PendingBytes() const { return pending_.load(); }
    unsigned ThreadCount() const { return threadCount_; }
    // Replaces how the event-loop threads are started (tests make it fail). A failure during
    // Activate() stops and joins the threads already started and throws BindError.
    void SetThreadStarter(ThreadStarter starter) { threadStarter_ = std::move(starter); }

private:
    struct Loop;
    struct Connection;

    void Run(Loop& loop);
    // Takes one connection off the queue; false when there was none to take.
    bool Accept(Loop& loop);
    // Reads once (when readable) and sends; false when the connection is to be closed now.
    bool Serve(Loop& loop, Connection& c, uint32_t events);
    // Sends what waits and, once all is sent, starts closing or draining.
    bool Send(Loop& loop, Connection& c);
    bool StartDrain(Loop& loop, Connection& c);
    bool Drain(Loop& loop, Connection& c);
    // Connections whose deadline has passed.
    void Expire(Loop& loop);
    void Close(Loop& loop, Connection* c);
    // A byte went in or out.
    void Active(Loop& loop, Connection& c);
    // Counts what the connection now holds unfinished; false when it is to be closed to keep
    // the bound.
    bool Account(Loop& loop, Connection& c);
    // Asks the loop holding a connection to close it (a newcomer takes its place).
    void RequestClose(const Replacement& r);
    // Closes the connections other loops asked this one to close.
    void CloseRequested(Loop& loop);
    void StopLoops();

    Factory factory_;
    unsigned threadCount_;
    ThreadStarter threadStarter_;
    uint16_t port_ = 0;
    uint16_t boundPort_ = 0;
    int listenFd_ = -1;
    std::vector<std::unique_ptr<Loop>> loops_;
    std::atomic<std::size_t> open_{0};
    std::atomic<std::size_t> pending_{0};
    std::size_t pendingLimit_ = kDefaultPendingLimit;
    AddressRegistry addresses_;
    SpareDescriptor spare_;
};

}  // namespace voxtal::net
