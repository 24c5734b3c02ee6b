// What every server of ours shares: the listening socket on all IPv4 addresses, the error of
// a failed activation, and how its event-loop threads are counted and started.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace voxtal::net {

// Activation failed: the system's error (EADDRINUSE for a taken port) and its text.
class BindError : public std::runtime_error {
public:
    explicit BindError(int error)
        : std::runtime_error(std::system_category().message(error)),
          code_(error, std::system_category()) {}
    // A failure without an error number of its own (a thread that would not start).
    explicit BindError(const std::string& text) : std::runtime_error(text) {}
    const std::error_code& code() const noexcept { return code_; }

private:
    std::error_code code_;
};

// Event-loop threads for a setting: the setting itself, or one per processor core when it is 0.
unsigned EventLoopThreads(unsigned setting);

// Starts a thread running the function; throws std::system_error when it cannot.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;
// The servers' default way (tests make it fail).
std::thread StartThread(std::function<void()> run);

// A non-blocking listening socket on the port of all local IPv4 addresses (0: the system
// chooses); boundPort receives the port bound. Accepted connections have no send delay, so
// small answers go out at once. Throws BindError.
int ListenOnAllAddresses(uint16_t port, uint16_t& boundPort);

}  // namespace voxtal::net
