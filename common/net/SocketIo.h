// Non-blocking reads and writes on a connected socket, for the sessions of both servers.
//
// The event loop is used only for waiting (readable, writable); the bytes move with per-call
// non-blocking system calls (MSG_DONTWAIT), so a socket needs no mode switch of its own and
// a call that cannot go on at once returns WouldBlock instead of waiting.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <string_view>

namespace voxtal::net {

enum class IoStatus {
    Done,        // bytes moved (count in IoResult::bytes, at least 1)
    WouldBlock,  // nothing can move now; wait for the socket
    Ended,       // the peer closed its sending side (reads only)
    Failed,      // the connection is broken or the socket closed
};

struct IoResult {
    IoStatus status;
    std::size_t bytes = 0;
};

// Reads what has arrived, up to size bytes.
IoResult ReadSome(int fd, char* data, std::size_t size);
IoResult ReadSome(boost::asio::ip::tcp::socket& socket, char* data, std::size_t size);

// Writes as much of the pieces, in order, as the socket takes now.
IoResult WriteSome(int fd, std::string_view first, std::string_view second = {});
IoResult WriteSome(boost::asio::ip::tcp::socket& socket, std::string_view first,
                   std::string_view second = {});

// Ends the sending side (the peer reads end of stream); reading stays possible.
void ShutdownSending(boost::asio::ip::tcp::socket& socket);

// Waits until the socket is readable (or writable). False when the wait failed: the socket
// was closed (deactivation, a deadline) or broke.
boost::asio::awaitable<bool> WaitReadable(boost::asio::ip::tcp::socket& socket);
boost::asio::awaitable<bool> WaitWritable(boost::asio::ip::tcp::socket& socket);

// Lets the event loop run everything else that is ready before the caller goes on: a busy
// connection yields after each piece of work so that it never holds its thread.
boost::asio::awaitable<void> YieldToLoop();

// Writes both pieces completely, waiting whenever the socket's send buffer is full. False
// when the peer has gone or the socket was closed.
boost::asio::awaitable<bool> WriteAll(boost::asio::ip::tcp::socket& socket, std::string_view first,
                                      std::string_view second = {});

}  // namespace voxtal::net
