#include "TcpServer.h"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <list>
#include <optional>
#include <thread>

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

TcpServer::TcpServer(Session session, unsigned threads)
    : session_(std::move(session)),
      threadCount_(threads ? threads : std::max(1u, std::thread::hardware_concurrency())) {}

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

    for (auto& w : workers_) asio::co_spawn(w->io, AcceptLoop(*w), asio::detached);
    for (auto& w : workers_) {
        w->guard.emplace(w->io.get_executor());
        Worker* raw = w.get();
        raw->thread = std::thread([raw] { raw->io.run(); });
    }
}

void TcpServer::Deactivate() {
    if (!Active()) return;
    // Each step runs on the thread that owns the objects it touches.
    for (auto& w : workers_) {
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
    // With the guards gone each loop ends once its last session has finished.
    for (auto& w : workers_) w->thread.join();
    workers_.clear();
    boundPort_ = 0;
}

asio::awaitable<void> TcpServer::AcceptLoop(Worker& worker) {
    for (;;) {
        auto [ec, socket] =
            co_await worker.acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (ec == asio::error::operation_aborted || !worker.acceptor->is_open()) co_return;
            // Out of descriptors or a connection reset before it was accepted: pause briefly
            // instead of spinning, then keep accepting.
            asio::steady_timer pause(worker.io, std::chrono::milliseconds(20));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        asio::co_spawn(worker.io, RunSession(worker, std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> TcpServer::RunSession(Worker& worker, Socket socket) {
    if (worker.stopping) co_return;
    open_.fetch_add(1);
    auto self = worker.connections.insert(worker.connections.end(), &socket);
    try {
        co_await session_(socket);
    } catch (...) {
        // A failing connection ends quietly; it never touches the others.
    }
    worker.connections.erase(self);
    boost::system::error_code ec;
    socket.close(ec);
    open_.fetch_sub(1);
}

}  // namespace voxtal::net
