// A TCP server on all local IPv4 addresses that serves every connection independently.
//
// Connections are spread over a few event-loop threads; each connection runs its own session
// coroutine, so an idle or slow connection never delays another, and an idle connection costs
// about a kilobyte instead of a thread. Every event loop accepts on the one listening socket
// itself, so a connection stays on the thread that accepted it and no hand-over between
// threads is needed. Sessions do a bounded amount of work before they let the loop run the
// others (see SocketIo.h), so a busy connection never holds its thread.
//
// Holding connections: one address may keep only so many open (further ones are closed as
// they come), and when the process runs out of descriptors the oldest connection is closed
// to take the newcomer (see ConnectionLimits.h).
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ConnectionLimits.h"

namespace voxtal::net {

// Activation failed; the text is the one shown to the user.
class BindError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kAddressInUseText =
    "Could not bind socket. Address and port are already in use.";

// Event-loop threads for a setting: the setting itself, or one per processor core when it is 0.
unsigned EventLoopThreads(unsigned setting);
// Starts a thread running the function: the servers' default way (tests make it fail).
std::thread StartThread(std::function<void()> run);

class TcpServer {
public:
    using Socket = boost::asio::ip::tcp::socket;
    using Endpoint = boost::asio::ip::tcp::endpoint;
    // Serves one connection; when it returns (or throws) the connection is closed. The socket
    // does not block (every call on it returns at once); peer is the address it came from.
    using Session = std::function<boost::asio::awaitable<void>(Socket&, const Endpoint& peer)>;
    // Starts a thread running the function; throws std::system_error when it cannot.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    // threads: event-loop threads; 0 means one per processor core.
    explicit TcpServer(Session session, unsigned threads = 0);
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // The port to listen on: the low 16 bits of the setting; 0 lets the system choose.
    void SetPort(int32_t portSetting) { port_ = static_cast<uint16_t>(portSetting & 0xFFFF); }
    uint16_t Port() const { return port_; }
    // Connections one peer address may hold open; 0 or less means the default. Set before
    // activation.
    void SetMaxConnectionsPerAddress(int32_t limit) { addresses_.SetLimit(limit); }

    // Binds and starts accepting. Throws BindError; a taken port gives kAddressInUseText.
    void Activate();
    // Stops accepting, closes every open connection and returns when all work on them has
    // ended. Safe to call when inactive. Must not be called from a session.
    void Deactivate();

    bool Active() const { return !workers_.empty(); }
    // The port actually bound (useful when the setting was 0); 0 while inactive.
    uint16_t LocalPort() const { return boundPort_; }
    // Connections currently open.
    std::size_t OpenConnections() const { return open_.load(); }
    unsigned ThreadCount() const { return threadCount_; }

    // Replaces how the event-loop threads are started (tests make it fail). A failure during
    // Activate() stops and joins the threads already started and throws BindError.
    void SetThreadStarter(ThreadStarter starter) { threadStarter_ = std::move(starter); }

private:
    struct Worker;

    boost::asio::awaitable<void> AcceptLoop(Worker& worker);
    struct AddressSlot;
    boost::asio::awaitable<void> RunSession(Worker& worker, Socket socket, Endpoint peer,
                                            AddressSlot slot);
    // Closes the worker's oldest connection; false when it has none open.
    static bool ShedOldest(Worker& worker);
    // Closes the listening socket and every connection, then joins the threads.
    void StopWorkers(std::vector<std::unique_ptr<Worker>>& workers);

    Session session_;
    unsigned threadCount_;
    ThreadStarter threadStarter_;
    uint16_t port_ = 0;
    uint16_t boundPort_ = 0;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::atomic<std::size_t> open_{0};
    AddressCounter addresses_;
    SpareDescriptor spare_;
};

}  // namespace voxtal::net
