// What every server of ours shares: the listening socket on all IPv4 addresses, the error of
// a failed activation, and how its event-loop threads are counted and started.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <thread>

namespace voxtal::net {

// Activation failed; the text is the one shown to the user.
class BindError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kAddressInUseText =
    "Could not bind socket. Address and port are already in use.";

// Event-loop threads for a setting: the setting itself, or one per processor core when it is 0.
unsigned EventLoopThreads(unsigned setting);

// Starts a thread running the function; throws std::system_error when it cannot.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;
// The servers' default way (tests make it fail).
std::thread StartThread(std::function<void()> run);

// A non-blocking listening socket on the port of all local IPv4 addresses (0: the system
// chooses); boundPort receives the port bound. Accepted connections have no send delay, so
// small answers go out at once. Throws BindError; a taken port gives kAddressInUseText.
int ListenOnAllAddresses(uint16_t port, uint16_t& boundPort);

}  // namespace voxtal::net
