#include "TcpServer.h"

#include <list>
#include <optional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace voxtal::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One event loop and its thread. Its connections are touched only by its own thread.
struct TcpServer::Worker {
    asio::io_context io{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::thread thread;
    std::list<Socket*> connections;
    bool stopping = false;
};

TcpServer::TcpServer(Session session, unsigned threads)
    : session_(std::move(session)),
      threadCount_(threads ? threads : std::max(1u, std::thread::hardware_concurrency())) {}

TcpServer::~TcpServer() { Deactivate(); }

void TcpServer::Activate() {
    if (Active()) return;
    std::vector<std::unique_ptr<Worker>> workers;
    for (unsigned i = 0; i < threadCount_; ++i) workers.push_back(std::make_unique<Worker>());

    auto acceptor = std::make_unique<tcp::acceptor>(workers[0]->io);
    boost::system::error_code ec;
    acceptor->open(tcp::v4(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    // Address reuse on Linux only skips the wait for old connections; a second listener on
    // the same port still fails to bind.
    if (!ec) acceptor->bind(tcp::endpoint(tcp::v4(), port_), ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        if (ec == asio::error::address_in_use) throw BindError(kAddressInUseText);
        throw BindError(ec.message());
    }
    boundPort_ = acceptor->local_endpoint().port();
    acceptor_ = std::move(acceptor);
    workers_ = std::move(workers);
    nextWorker_ = 0;

    asio::co_spawn(workers_[0]->io, AcceptLoop(), asio::detached);
    for (auto& w : workers_) {
        w->guard.emplace(w->io.get_executor());
        Worker* raw = w.get();
        raw->thread = std::thread([raw] { raw->io.run(); });
    }
}

void TcpServer::Deactivate() {
    if (!Active()) return;
    // Each step runs on the thread that owns the object it touches.
    asio::post(workers_[0]->io, [this] {
        boost::system::error_code ec;
        acceptor_->close(ec);
    });
    for (auto& w : workers_) {
        Worker* raw = w.get();
        asio::post(raw->io, [raw] {
            raw->stopping = true;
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
    acceptor_.reset();
    workers_.clear();
    boundPort_ = 0;
}

asio::awaitable<void> TcpServer::AcceptLoop() {
    for (;;) {
        Worker& target = *workers_[nextWorker_++ % workers_.size()];
        auto [ec, socket] =
            co_await acceptor_->async_accept(target.io, asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor_->is_open()) co_return;
            // Out of descriptors or a connection reset before it was accepted: pause briefly
            // instead of spinning, then keep accepting.
            asio::steady_timer pause(workers_[0]->io, std::chrono::milliseconds(20));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        asio::co_spawn(target.io, RunSession(target, std::move(socket)), asio::detached);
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
