// The yardstick for the vote listener's benchmark: the smallest server that answers the vote
// protocol, written directly on epoll in one thread, recording nothing.
//
// It reads lines, follows the same three-line request ("VOXTAL", name, grade; blanks trimmed),
// answers "OK" CR LF to each and closes on "QUIT" or at the end of the stream. Connections are
// taken with accept4 (non-blocking at once), registered with one epoll_ctl and removed with one
// before closing, as a typical hand-written epoll server does. Prints "PORT n" and serves until
// it is killed.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Conn {
    int fd;
    int state = 0;  // 0: command, 1: name, 2: grade
    std::string partial;
};

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// One line (without its LF); false when the connection is to close.
bool OnLine(Conn& c, const char* p, std::size_t n, std::string& out) {
    while (n > 0 && IsBlank(*p)) ++p, --n;
    while (n > 0 && IsBlank(p[n - 1])) --n;
    switch (c.state) {
        case 0:
            if (n == 4 && std::memcmp(p, "QUIT", 4) == 0) return false;
            if (n == 6 && std::memcmp(p, "VOXTAL", 6) == 0) c.state = 1;
            return true;
        case 1:
            c.state = 2;
            return true;
        default:
            c.state = 0;
            out.append("OK\r\n");
            return true;
    }
}

void Close(int ep, Conn* c) {
    epoll_ctl(ep, EPOLL_CTL_DEL, c->fd, nullptr);
    close(c->fd);
    delete c;
}

}  // namespace

int main() {
    const int lfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
    setsockopt(lfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (listen(lfd, SOMAXCONN) != 0) return 1;
    socklen_t len = sizeof addr;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::printf("PORT %u\n", ntohs(addr.sin_port));
    std::fflush(stdout);

    const int ep = epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &ev);
    static char buf[65536];
    std::string out;
    epoll_event events[64];
    for (;;) {
        const int n = epoll_wait(ep, events, 64, -1);
        for (int i = 0; i < n; ++i) {
            if (!events[i].data.ptr) {
                const int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK);
                if (fd < 0) continue;
                Conn* c = new Conn{fd, 0, {}};
                epoll_event cev{};
                cev.events = EPOLLIN;
                cev.data.ptr = c;
                epoll_ctl(ep, EPOLL_CTL_ADD, fd, &cev);
                continue;
            }
            Conn* c = static_cast<Conn*>(events[i].data.ptr);
            const ssize_t got = read(c->fd, buf, sizeof buf);
            if (got < 0 && errno == EAGAIN) continue;
            if (got <= 0) {
                Close(ep, c);
                continue;
            }
            out.clear();
            bool keep = true;
            const char* p = buf;
            const char* end = buf + got;
            while (keep && p < end) {
                const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
                if (!lf) {
                    c->partial.append(p, end);
                    break;
                }
                std::size_t l = lf - p;
                const char* line = p;
                if (!c->partial.empty()) {
                    c->partial.append(p, lf);
                    line = c->partial.data();
                    l = c->partial.size();
                }
                if (l > 0 && line[l - 1] == '\r') --l;
                keep = OnLine(*c, line, l, out);
                c->partial.clear();
                p = lf + 1;
            }
            // What does not fit the send buffer waits for the client to read: the benchmark
            // always reads, and this keeps the yardstick short.
            std::size_t done = 0;
            while (done < out.size()) {
                const ssize_t w = write(c->fd, out.data() + done, out.size() - done);
                if (w > 0) {
                    done += static_cast<std::size_t>(w);
                } else if (w < 0 && errno == EAGAIN) {
                    pollfd wait{c->fd, POLLOUT, 0};
                    poll(&wait, 1, -1);
                } else {
                    keep = false;
                    break;
                }
            }
            if (!keep) Close(ep, c);
        }
    }
}
