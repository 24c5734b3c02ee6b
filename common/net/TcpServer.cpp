#include "TcpServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <list>
#include <optional>
#include <system_error>

#include "SocketIo.h"

namespace voxtal::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One event loop and its thread. Its connections are touched only by its own thread.
struct TcpServer::Worker {
    asio::io_context io{1};
    // This loop's handle on the listening socket (the first one's, duplicated for the others).
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::thread thread;
    std::list<Socket*> connections;
    bool stopping = false;
};

// A connection's place in the count of its address, given back however the session ends
// (also when it never ran because its loop was dropped).
struct TcpServer::AddressSlot {
    AddressCounter* counter;
    uint32_t address;

    AddressSlot(AddressCounter& c, uint32_t a) : counter(&c), address(a) {}
    AddressSlot(AddressSlot&& o) noexcept : counter(o.counter), address(o.address) {
        o.counter = nullptr;
    }
    AddressSlot(const AddressSlot&) = delete;
    AddressSlot& operator=(const AddressSlot&) = delete;
    AddressSlot& operator=(AddressSlot&&) = delete;
    ~AddressSlot() {
        if (counter) counter->Remove(address);
    }
};

unsigned EventLoopThreads(unsigned setting) {
    return setting ? setting : std::max(1u, std::thread::hardware_concurrency());
}

std::thread StartThread(std::function<void()> run) {
    return std::thread(std::move(run));
}

TcpServer::TcpServer(Session session, unsigned threads)
    : session_(std::move(session)),
      threadCount_(EventLoopThreads(threads)),
      threadStarter_(&StartThread) {}

TcpServer::~TcpServer() {
    Deactivate();
}

void TcpServer::Activate() {
    if (Active()) return;
    std::vector<std::unique_ptr<Worker>> workers;
    for (unsigned i = 0; i < threadCount_; ++i) workers.push_back(std::make_unique<Worker>());

    tcp::acceptor& acceptor = workers[0]->acceptor.emplace(workers[0]->io);
    boost::system::error_code ec;
    acceptor.open(tcp::v4(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    // Address reuse on Linux only skips the wait for old connections; a second listener on
    // the same port still fails to bind.
    if (!ec) acceptor.bind(tcp::endpoint(tcp::v4(), port_), ec);
    // Accepted connections inherit this: small answers go out at once.
    if (!ec) acceptor.set_option(tcp::no_delay(true), ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    // Shared by the duplicates below: accepting never blocks a loop.
    if (!ec) acceptor.non_blocking(true, ec);
    for (std::size_t i = 1; i < workers.size() && !ec; ++i) {
        const int copy = ::dup(acceptor.native_handle());
        if (copy < 0) {
            ec.assign(errno, asio::error::get_system_category());
            break;
        }
        workers[i]->acceptor.emplace(workers[i]->io);
        workers[i]->acceptor->assign(tcp::v4(), copy, ec);
        if (ec) ::close(copy);
    }
    if (ec) {
        if (ec == asio::error::address_in_use) throw BindError(kAddressInUseText);
        throw BindError(ec.message());
    }
    boundPort_ = acceptor.local_endpoint().port();
    workers_ = std::move(workers);
    spare_.Acquire();

    for (auto& w : workers_) asio::co_spawn(w->io, AcceptLoop(*w), asio::detached);
    for (auto& w : workers_) {
        w->guard.emplace(w->io.get_executor());
        Worker* raw = w.get();
        try {
            raw->thread = threadStarter_([raw] { raw->io.run(); });
        } catch (const std::exception& e) {
            // Nothing may stay behind: the loops already running are stopped and joined, so
            // the server is inactive as before and a later activation starts afresh.
            const std::string text = e.what();
            StopWorkers(workers_);
            workers_.clear();
            boundPort_ = 0;
            throw BindError(text);
        }
    }
}

void TcpServer::Deactivate() {
    if (!Active()) return;
    StopWorkers(workers_);
    workers_.clear();
    boundPort_ = 0;
    spare_.Release();
}

void TcpServer::StopWorkers(std::vector<std::unique_ptr<Worker>>& workers) {
    // Each step runs on the thread that owns the objects it touches.
    for (auto& w : workers) {
        Worker* raw = w.get();
        asio::post(raw->io, [raw] {
            raw->stopping = true;
            boost::system::error_code ec;
            raw->acceptor->close(ec);
            for (Socket* s : raw->connections) {
                boost::system::error_code ec;
                s->shutdown(tcp::socket::shutdown_both, ec);
                s->close(ec);
            }
        });
        w->guard.reset();
    }
    // With the guards gone each loop ends once its last session has finished. A loop whose
    // thread never started is simply dropped with its work.
    for (auto& w : workers)
        if (w->thread.joinable()) w->thread.join();
}

asio::awaitable<void> TcpServer::AcceptLoop(Worker& worker) {
    // Connections are taken with accept4: non-blocking from the start and with the peer's
    // address, which saves a mode switch and an address query per connection.
    constexpr int kBudget = 16;  // connections taken per turn before the others get the loop
    int taken = 0;
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int fd =
            ::accept4(worker.acceptor->native_handle(), reinterpret_cast<sockaddr*>(&address),
                      &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            if (worker.stopping || !worker.acceptor->is_open()) co_return;
            const int listenFd = worker.acceptor->native_handle();
            if (error == EMFILE || error == ENFILE) {
                // Out of descriptors: the oldest connection makes room for the newcomer, so
                // that connections held open cannot keep everyone else waiting. With none of
                // ours left, the newcomer is refused at once rather than left in the queue.
                // Accepting fails so whether or not one waits: with none, wait as usual.
                if (!ConnectionWaiting(listenFd)) {
                    error = EAGAIN;
                } else if (ShedOldest(worker) || spare_.RefuseOne(listenFd)) {
                    continue;
                }
            }
            if (error == EAGAIN || error == EWOULDBLOCK) {
                taken = 0;
                boost::system::error_code ec;
                co_await worker.acceptor->async_wait(tcp::acceptor::wait_read,
                                                     asio::redirect_error(asio::use_awaitable, ec));
                if (ec == asio::error::operation_aborted || worker.stopping) co_return;
                continue;
            }
            if (error == EINTR || error == ECONNABORTED) continue;
            // Out of descriptors or memory: pause briefly instead of spinning, then go on.
            asio::steady_timer pause(worker.io, std::chrono::milliseconds(20));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            if (worker.stopping) co_return;
            continue;
        }
        if (!spare_.Held()) spare_.Acquire();  // taken back at the first chance
        const uint32_t peerAddress = ntohl(address.sin_addr.s_addr);
        if (!addresses_.TryAdd(peerAddress)) {
            ::close(fd);  // this address holds as many connections as it may
            continue;
        }
        AddressSlot slot(addresses_, peerAddress);
        Socket socket(worker.io);
        boost::system::error_code ec;
        socket.assign(tcp::v4(), fd, ec);
        if (ec) {
            ::close(fd);
            continue;
        }
        const Endpoint peer(asio::ip::address_v4(peerAddress), ntohs(address.sin_port));
        asio::co_spawn(worker.io, RunSession(worker, std::move(socket), peer, std::move(slot)),
                       asio::detached);
        if (++taken == kBudget) {
            taken = 0;
            co_await YieldToLoop();
        }
    }
}

bool TcpServer::ShedOldest(Worker& worker) {
    // A closed connection stays listed until its session has ended, which is soon.
    for (Socket* s : worker.connections) {
        if (!s->is_open()) continue;
        boost::system::error_code ec;
        s->shutdown(tcp::socket::shutdown_both, ec);
        s->close(ec);
        return true;
    }
    return false;
}

asio::awaitable<void> TcpServer::RunSession(Worker& worker, Socket socket, Endpoint peer,
                                            [[maybe_unused]] AddressSlot slot) {
    if (worker.stopping) co_return;
    open_.fetch_add(1);
    auto self = worker.connections.insert(worker.connections.end(), &socket);
    try {
        co_await session_(socket, peer);
    } catch (...) {
        // A failing connection ends quietly; it never touches the others.
    }
    worker.connections.erase(self);
    boost::system::error_code ec;
    socket.close(ec);
    open_.fetch_sub(1);
}

}  // namespace voxtal::net
