#include "SocketIo.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

namespace voxtal::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

bool WouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

}  // namespace

IoResult ReadSome(tcp::socket& socket, char* data, std::size_t size) {
    // The handle is looked up on every call: a socket closed meanwhile reads as -1 (a
    // failure), never as a descriptor number that has been given to another connection.
    return ReadSome(socket.native_handle(), data, size);
}

IoResult WriteSome(tcp::socket& socket, std::string_view first, std::string_view second) {
    return WriteSome(socket.native_handle(), first, second);
}

IoResult ReadSome(int fd, char* data, std::size_t size) {
    ssize_t n;
    do {
        n = ::recv(fd, data, size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return {IoStatus::Done, static_cast<std::size_t>(n)};
    if (n == 0) return {IoStatus::Ended};
    return {WouldBlock() ? IoStatus::WouldBlock : IoStatus::Failed};
}

IoResult WriteSome(int fd, std::string_view first, std::string_view second) {
    if (first.empty()) std::swap(first, second);
    if (first.empty()) return {IoStatus::Done};
    ssize_t n;
    do {
        if (second.empty()) {
            n = ::send(fd, first.data(), first.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            iovec pieces[2] = {{const_cast<char*>(first.data()), first.size()},
                               {const_cast<char*>(second.data()), second.size()}};
            msghdr message{};
            message.msg_iov = pieces;
            message.msg_iovlen = 2;
            n = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return {IoStatus::Done, static_cast<std::size_t>(n)};
    return {WouldBlock() ? IoStatus::WouldBlock : IoStatus::Failed};
}

void ShutdownSending(tcp::socket& socket) {
    ::shutdown(socket.native_handle(), SHUT_WR);
}

asio::awaitable<bool> WaitReadable(tcp::socket& socket) {
    boost::system::error_code ec;
    co_await socket.async_wait(tcp::socket::wait_read,
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec && socket.is_open();
}

asio::awaitable<bool> WaitWritable(tcp::socket& socket) {
    boost::system::error_code ec;
    co_await socket.async_wait(tcp::socket::wait_write,
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec && socket.is_open();
}

asio::awaitable<void> YieldToLoop() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

asio::awaitable<bool> WriteAll(tcp::socket& socket, std::string_view first,
                               std::string_view second) {
    for (;;) {
        if (first.empty()) std::swap(first, second);
        if (first.empty()) co_return true;
        const IoResult r = WriteSome(socket, first, second);
        if (r.status == IoStatus::Failed) co_return false;
        if (r.status == IoStatus::WouldBlock) {
            if (!co_await WaitWritable(socket)) co_return false;
            continue;
        }
        const std::size_t fromFirst = std::min(r.bytes, first.size());
        first.remove_prefix(fromFirst);
        second.remove_prefix(r.bytes - fromFirst);
    }
}

}  // namespace voxtal::net
