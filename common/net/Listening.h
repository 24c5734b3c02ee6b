// What every server of ours shares: the listening socket on all IPv4 addresses, the error of
// a failed activation, and how its event-loop threads are counted and started.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace voxtal::net {

// Activation failed, with the system's error: EADDRINUSE for a taken port; a thread that
// would not start gives the error it failed with.
class BindError : public std::system_error {
public:
    explicit BindError(std::error_code code) : std::system_error(code) {}
    explicit BindError(int error) : BindError(std::error_code(error, std::system_category())) {}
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
