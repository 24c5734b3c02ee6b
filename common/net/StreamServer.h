// A TCP server for line protocols whose connections are plain state machines: bytes in,
// bytes out, and a word on when to close. It runs its own small epoll loops, which costs
// fewer system calls per connection than the coroutine server (TcpServer): connections come
// non-blocking from accept4 with their peer's address, each loop registers a connection once
// (closing the socket removes it), and only one loop wakes for a new connection
// (EPOLLEXCLUSIVE).
//
// Fairness: each turn of a loop reads at most one buffer from each ready connection, sends
// the answers that produced, and goes round again. While a connection's answers wait for its
// peer to read them, it is not read at all, so a client that streams requests without reading
// is held back by TCP and its unsent answers stay bounded.
//
// Holding connections: one address may keep only so many open (further ones are closed as
// they come), and when the process runs out of descriptors the connection that has been quiet
// longest is closed to take the newcomer (see ConnectionLimits.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionLimits.h"
#include "TcpServer.h"  // BindError, kAddressInUseText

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
};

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
    // Binds and starts accepting. Throws BindError; a taken port gives kAddressInUseText.
    void Activate();
    // Stops accepting, closes every open connection and returns when the loops have ended.
    // Safe to call when inactive.
    void Deactivate();

    bool Active() const { return !loops_.empty(); }
    uint16_t LocalPort() const { return boundPort_; }
    std::size_t OpenConnections() const { return open_.load(); }
    unsigned ThreadCount() const { return threadCount_; }
    // As TcpServer::SetThreadStarter.
    void SetThreadStarter(TcpServer::ThreadStarter starter) { threadStarter_ = std::move(starter); }

private:
    struct Loop;
    struct Connection;

    void Run(Loop& loop);
    void Accept(Loop& loop);
    // Reads once (when readable) and sends; false when the connection is to be closed now.
    bool Serve(Loop& loop, Connection& c, uint32_t events);
    void Close(Loop& loop, Connection* c);
    void StopLoops();

    Factory factory_;
    unsigned threadCount_;
    TcpServer::ThreadStarter threadStarter_;
    uint16_t port_ = 0;
    uint16_t boundPort_ = 0;
    int listenFd_ = -1;
    std::vector<std::unique_ptr<Loop>> loops_;
    std::atomic<std::size_t> open_{0};
    AddressCounter addresses_;
    SpareDescriptor spare_;
};

}  // namespace voxtal::net
