// The voting address shown to the pupils on the class screen: "http://HOST:PORT/p", the page
// made for phones, where HOST is the server's address on the school network.
//
// The choice is a pure function over a description of the machine's interfaces, so every case
// can be tested with a table; SystemInterfaces() and DefaultRouteInterface() read the real
// machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace voxtal {

struct ServerConfig;

// One network interface as the choice needs it. IPv4 addresses in host byte order.
struct NetInterface {
    std::string name;
    bool up = false;
    bool running = false;
    bool loopback = false;
    std::vector<uint32_t> ipv4;
};

// Dotted text of an IPv4 address in host byte order.
std::string Ipv4Text(uint32_t address);
// 10/8, 172.16/12, 192.168/16.
bool IsPrivateIpv4(uint32_t address);
// An address pupils may reach: neither 0.0.0.0, loopback (127/8), link-local (169.254/16),
// multicast nor broadcast.
bool IsUsableIpv4(uint32_t address);

// The host of the voting address:
// 1. joinHost (surrounding blanks removed) when it is not empty;
// 2. else, among the up, running, non-loopback interfaces, a usable address of the interface
//    that carries the default route (a private one of its addresses first);
// 3. else the first private address of any of them;
// 4. else the first usable address of any of them;
// 5. else fallbackHost (the web server's HTTPServerHost).
std::string ChooseJoinHost(const std::vector<NetInterface>& interfaces,
                           std::string_view defaultRouteInterface, std::string_view joinHost,
                           std::string_view fallbackHost);

// "http://HOST:PORT/p"; the port as stored, an IPv6 literal in brackets.
std::string JoinUrl(std::string_view host, int32_t port);

// The interface of the default route (destination and mask 0, route up) with the lowest
// metric, from the text of the kernel's routing table (/proc/net/route); empty when none.
std::string DefaultRouteInterface(std::string_view procNetRoute);

// The machine's interfaces, and the default route's interface read from /proc/net/route.
std::vector<NetInterface> SystemInterfaces();
std::string SystemDefaultRouteInterface();

// The voting address for the settings, worked out from the machine as it is now.
std::string DetectJoinUrl(const ServerConfig& config);

}  // namespace voxtal
