// Non-blocking reads and writes on a connected socket.
//
// Each call is non-blocking by itself (MSG_DONTWAIT), so a socket needs no mode switch of its
// own and a call that cannot go on at once returns WouldBlock instead of waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace voxtal::net {

enum class IoStatus {
    Done,        // bytes moved (count in IoResult::bytes, at least 1)
    WouldBlock,  // nothing can move now; wait for the socket
    Ended,       // the peer closed its sending side (reads only)
    Failed,      // the connection is broken or the socket closed
};

struct IoResult {
    IoStatus status;
    std::size_t bytes = 0;
};

// An IPv4 address (in host order) as dotted text, "192.168.1.23": what inet_ntop writes, for
// every connection accepted, without formatting through the C library's printf.
std::string FormatIPv4(uint32_t address);

// Reads what has arrived, up to size bytes.
IoResult ReadSome(int fd, char* data, std::size_t size);

// Writes as much of the pieces, in order, as the socket takes now.
IoResult WriteSome(int fd, std::string_view first, std::string_view second = {});

// A peer that vanishes without closing (cut off, switched off) sends nothing ever again, and
// its connection would stay open for good. The system probes a connection after this much
// silence, then again at this interval, and drops it when this many probes in a row go
// unanswered: within two minutes. A live peer answers the probes, however long it is idle.
inline constexpr int kKeepAliveIdleSeconds = 60;
inline constexpr int kKeepAliveIntervalSeconds = 10;
inline constexpr int kKeepAliveProbes = 6;

// Turns the probes above on for a connected socket; false when the system refuses.
bool SetKeepAlive(int fd);

}  // namespace voxtal::net
