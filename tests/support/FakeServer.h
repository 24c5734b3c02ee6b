// A scripted vote server on the loopback address for the client tests: it takes one
// connection after another, reads the request's three lines, answers as told and records
// every byte each connection sent.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Slowdown.h"

namespace voxtal::test {

struct FakeBehaviour {
    std::string reply;             // bytes sent once the request's three lines are in
    bool closeAfterReply = false;  // close at once; otherwise read until the client closes
    // Runs before the reply on the server's thread; false leaves the reply unsent.
    std::function<bool()> beforeReply;
    // After the reply, keep sending as fast as the connection takes it until the client has
    // closed (a server gone wrong).
    bool streamAfterReply = false;
};

class FakeServer {
public:
    explicit FakeServer(FakeBehaviour behaviour) : behaviour_(std::move(behaviour)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "fake server cannot listen";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }

    ~FakeServer() {
        stopping_ = true;
        // Wakes the blocked accept; closing alone would not.
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }

    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    uint16_t Port() const { return port_; }

    // The bytes of every connection that has ended, once count of them have, or what there is
    // when the limit passes.
    std::vector<std::string> WaitForConnections(
        std::size_t count, std::chrono::milliseconds limit = Scaled(std::chrono::seconds(10))) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return finished_.size() >= count; });
        return finished_;
    }

    std::size_t Accepted() const { return accepted_.load(); }

private:
    void Run() {
        while (!stopping_) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stopping_) return;
                continue;
            }
            ++accepted_;
            std::string received = Serve(fd);
            ::close(fd);
            std::lock_guard lock(mutex_);
            finished_.push_back(std::move(received));
            changed_.notify_all();
        }
    }

    std::string Serve(int fd) {
        std::string received;
        auto lines = [&] {
            std::size_t n = 0;
            for (const char c : received) n += c == '\n';
            return n;
        };
        while (lines() < 3 && ReadSome(fd, received)) {
        }
        if (lines() < 3) return received;
        if (behaviour_.beforeReply && !behaviour_.beforeReply()) {
            while (ReadSome(fd, received)) {
            }
            return received;
        }
        if (!behaviour_.reply.empty())
            ::send(fd, behaviour_.reply.data(), behaviour_.reply.size(), MSG_NOSIGNAL);
        if (behaviour_.closeAfterReply) return received;
        if (behaviour_.streamAfterReply) {
            const std::string block(65536, 'x');
            while (!stopping_ && ::send(fd, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
            }
            return received;
        }
        while (ReadSome(fd, received)) {
        }
        return received;
    }

    // Appends what arrives; false at the end of the stream, on an error or when stopping.
    bool ReadSome(int fd, std::string& received) {
        for (;;) {
            if (stopping_) return false;
            pollfd p{fd, POLLIN, 0};
            const int n = ::poll(&p, 1, 50);
            if (n < 0) return false;
            if (n == 0) continue;
            char chunk[4096];
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) return false;
            received.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
    }

    FakeBehaviour behaviour_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> accepted_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> finished_;
};

// A flag one thread raises and another waits for, with a deadline.
class Latch {
public:
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool Wait(std::chrono::milliseconds limit = Scaled(std::chrono::seconds(10))) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// A loopback port with nothing listening on it.
inline uint16_t ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace voxtal::test
