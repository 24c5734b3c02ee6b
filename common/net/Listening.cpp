#include "Listening.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "SocketIo.h"

namespace voxtal::net {

unsigned EventLoopThreads(unsigned setting) {
    return setting ? setting : std::max(1u, std::thread::hardware_concurrency());
}

std::thread StartThread(std::function<void()> run) {
    return std::thread(std::move(run));
}

int ListenOnAllAddresses(uint16_t port, uint16_t& boundPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw BindError(errno);
    const auto fail = [&](int error) {
        ::close(fd);
        throw BindError(error);
    };
    const int one = 1;
    // Address reuse on Linux only skips the wait for old connections; a second listener on
    // the same port still fails to bind.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) fail(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail(errno);
    // Accepted connections inherit these, which spares four system calls on every connection.
    // Without the probes (refused by the system) connections are still served.
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) fail(errno);
    SetKeepAlive(fd);
    if (::listen(fd, SOMAXCONN) != 0) fail(errno);
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail(errno);
    boundPort = ntohs(address.sin_port);
    return fd;
}

}  // namespace voxtal::net
