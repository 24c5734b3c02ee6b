// A small blocking TCP client for tests: connect, send exact bytes, read with a deadline,
// and tell an orderly end from a reset.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Slowdown.h"

namespace voxtal::test {

class LoopbackClient {
public:
    LoopbackClient() = default;
    // Connects to 127.0.0.1:port, optionally from another loopback source address
    // (127.0.0.2 …) so that one test can act as several machines.
    explicit LoopbackClient(uint16_t port, const char* source = nullptr) { Connect(port, source); }
    ~LoopbackClient() { Close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;
    LoopbackClient(LoopbackClient&& o) noexcept
        : fd_(o.fd_), buffer_(std::move(o.buffer_)), closed_(o.closed_), reset_(o.reset_) {
        o.fd_ = -1;
    }

    bool Connect(uint16_t port, const char* source = nullptr) {
        Close();
        buffer_.clear();
        closed_ = reset_ = false;
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (source) {
            sockaddr_in src{};
            src.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &src.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) return Fail();
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Fail();
        return true;
    }

    bool IsOpen() const { return fd_ >= 0; }

    // False when the peer has already closed or reset the connection.
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads until the buffer holds `count` bytes, the peer closes or the deadline passes;
    // returns what was read (and consumes it).
    std::string ReadBytes(std::size_t count,
                          std::chrono::milliseconds timeout = Scaled(std::chrono::seconds(5))) {
        ReadAtLeast(count, timeout);
        std::string out = buffer_.substr(0, std::min(count, buffer_.size()));
        buffer_.erase(0, out.size());
        return out;
    }

    // Reads one line including its LF; empty when none arrived before the peer closed or
    // the deadline passed.
    std::string ReadLine(std::chrono::milliseconds timeout = Scaled(std::chrono::seconds(5))) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf + 1);
                buffer_.erase(0, lf + 1);
                return line;
            }
            if (!Fill(deadline)) return {};
        }
    }

    // Reads until at least `count` unread bytes are buffered or the peer closes (true);
    // false at the deadline. Nothing is consumed; see Received().
    bool ReadAtLeast(std::size_t count,
                     std::chrono::milliseconds timeout = Scaled(std::chrono::seconds(10))) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!closed_ && buffer_.size() < count) {
            if (!Fill(deadline) && !closed_) return false;
        }
        return true;
    }

    // Reads until the peer closes the connection (end of stream or reset) and returns the
    // unread bytes; nullopt when it is still open at the deadline (what arrived stays in
    // Received()).
    std::optional<std::string> ReadToClose(
        std::chrono::milliseconds timeout = Scaled(std::chrono::seconds(10))) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!closed_) {
            if (!Fill(deadline) && !closed_) return std::nullopt;
        }
        return buffer_;
    }

    // True when the peer closed the connection before the deadline, with nothing more sent.
    bool WaitClosed(std::chrono::milliseconds timeout = Scaled(std::chrono::seconds(5))) {
        const std::optional<std::string> rest = ReadToClose(timeout);
        return rest && rest->empty();
    }

    // True when nothing at all arrives within the time (and the connection stays open).
    bool StaysSilent(std::chrono::milliseconds quiet) {
        const auto deadline = std::chrono::steady_clock::now() + quiet;
        const std::size_t before = buffer_.size();
        while (Fill(deadline)) {
        }
        return buffer_.size() == before && !closed_;
    }

    // The bytes received and not yet consumed by ReadLine/ReadBytes.
    const std::string& Received() const { return buffer_; }
    // True once the peer ended the connection, in order or with a reset.
    bool Closed() const { return closed_; }
    // True when the connection ended in a reset rather than an orderly end of stream.
    bool WasReset() const { return reset_; }
    // Ends this side's sending; the answer can still be read.
    void ShutdownSending() { ::shutdown(fd_, SHUT_WR); }
    int Descriptor() const { return fd_; }

    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Closes with a reset instead of an orderly end.
    void Reset() {
        if (fd_ < 0) return;
        linger lg{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        Close();
    }

private:
    bool Fail() {
        Close();
        return false;
    }

    // Waits for data until the deadline; false on timeout, close or error.
    bool Fill(std::chrono::steady_clock::time_point deadline) {
        if (fd_ < 0 || closed_) return false;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            break;
        }
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed_ = true;  // end of stream, or reset
            reset_ = n < 0 && errno == ECONNRESET;
            return false;
        }
        buffer_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string buffer_;
    bool closed_ = false;
    bool reset_ = false;
};

// Polls a condition until it holds or the deadline passes.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = Scaled(std::chrono::seconds(5))) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        ::usleep(1000);
    }
    return true;
}

}  // namespace voxtal::test
