// A raw-socket HTTP client for the tests: sends exact bytes, reads until the server closes,
// and splits an answer into status line, headers and body.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace voxtal::test {

// An open client connection to 127.0.0.1:port, optionally from another loopback address.
class RawConnection {
public:
    explicit RawConnection(uint16_t port, const char* sourceAddress = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket");
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, sourceAddress, &local.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error("bind");
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
            throw std::runtime_error("connect");
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // False when the server has already closed or reset the connection.
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads until the server closes the connection (end of stream or reset); nullopt when it
    // is still open at the deadline. The bytes received so far are kept in Received().
    std::optional<std::string> ReadToClose(
        std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        return ReadUntil([](const std::string&) { return false; }, wait) ? std::optional(received_)
                                                                         : std::nullopt;
    }

    // Reads until at least count bytes have arrived or the server closes; false at the deadline.
    bool ReadAtLeast(std::size_t count, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        return ReadUntil([count](const std::string& r) { return r.size() >= count; }, wait);
    }

    // True when nothing has arrived and the connection is still open after a short look.
    bool StillOpenAndSilent() {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 50) == 0;
    }

    const std::string& Received() const { return received_; }
    bool Closed() const { return closed_; }
    // True when the connection ended in a reset rather than an orderly end of stream.
    bool WasReset() const { return reset_; }
    // Ends this side's sending; the answer can still be read.
    void ShutdownSending() { ::shutdown(fd_, SHUT_WR); }
    int Descriptor() const { return fd_; }

private:
    template <class Enough>
    bool ReadUntil(Enough enough, std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!closed_ && !enough(received_)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[16384];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                closed_ = true;  // end of stream, or reset
                reset_ = n < 0 && errno == ECONNRESET;
            } else {
                received_.append(chunk, static_cast<std::size_t>(n));
            }
        }
        return true;
    }

    int fd_ = -1;
    std::string received_;
    bool closed_ = false;
    bool reset_ = false;
};

// Sends a whole request on a new connection and returns everything the server wrote before
// it closed. Throws when the server keeps the connection open.
inline std::string Exchange(uint16_t port, std::string_view request,
                            const char* sourceAddress = "127.0.0.1") {
    RawConnection c(port, sourceAddress);
    c.Send(request);
    const std::optional<std::string> answer = c.ReadToClose();
    if (!answer) throw std::runtime_error("the server did not close the connection");
    return *answer;
}

struct ParsedAnswer {
    std::string statusLine;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool complete = false;  // head ended with an empty line
};

inline ParsedAnswer ParseAnswer(const std::string& answer) {
    ParsedAnswer parsed;
    const std::size_t headEnd = answer.find("\r\n\r\n");
    if (headEnd == std::string::npos) return parsed;
    parsed.complete = true;
    parsed.body = answer.substr(headEnd + 4);
    const std::string head = answer.substr(0, headEnd + 2);
    std::size_t at = head.find("\r\n");
    parsed.statusLine = head.substr(0, at);
    at += 2;
    while (at < head.size()) {
        const std::size_t end = head.find("\r\n", at);
        const std::string line = head.substr(at, end - at);
        const std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::size_t valueStart = colon + 1;
        while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
        parsed.headers[name] = colon == std::string::npos ? "" : line.substr(valueStart);
        at = end + 2;
    }
    return parsed;
}

inline std::string Header(const ParsedAnswer& a, const std::string& name) {
    const auto it = a.headers.find(name);
    return it == a.headers.end() ? std::string("<none>") : it->second;
}

}  // namespace voxtal::test
