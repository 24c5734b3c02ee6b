/*
 * Wraps recv, send and sendmsg so that each call is non-blocking by its flags, retries after a
 * signal interruption (EINTR), and reports a byte count or a status. It also formats IPv4
 * addresses and turns on keep-alive probes.
 */
#include "SocketIo.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <charconv>
#include <utility>

namespace voxtal::net {

namespace {

bool WouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

}  // namespace

std::string FormatIPv4(uint32_t address) {
    char text[16];
    char* at = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        at = std::to_chars(at, text + sizeof text, (address >> shift) & 0xFF).ptr;
        if (shift != 0) *at++ = '.';
    }
    return std::string(text, at);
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
    // When both pieces are empty, this returns Done with zero bytes and makes no system call.
    if (first.empty()) std::swap(first, second);
    if (first.empty()) return {IoStatus::Done};
    ssize_t n;
    do {
        if (second.empty()) {
            // With MSG_NOSIGNAL, writing to a broken connection fails with EPIPE (Failed) instead
            // of raising SIGPIPE.
            n = ::send(fd, first.data(), first.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            iovec pieces[2] = {{const_cast<char*>(first.data()), first.size()},
                               {const_cast<char*>(second.data()), second.size()}};
            msghdr message{};
            message.msg_iov = pieces;
            message.msg_iovlen = 2;
            // Both pieces are sent in one gathered call, so the second cannot go out before the
            // first.
            n = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return {IoStatus::Done, static_cast<std::size_t>(n)};
    return {WouldBlock() ? IoStatus::WouldBlock : IoStatus::Failed};
}

bool SetKeepAlive(int fd) {
    const int on = 1;
    // The && stops at the first option the system refuses and returns false.
    return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds,
                        sizeof kKeepAliveIdleSeconds) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds,
                        sizeof kKeepAliveIntervalSeconds) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes) ==
               0;
}

}  // namespace voxtal::net
