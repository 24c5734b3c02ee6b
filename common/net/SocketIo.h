// Non-blocking reads and writes on a connected socket.
//
// Each call is non-blocking by itself (MSG_DONTWAIT), so a socket needs no mode switch of its
// own and a call that cannot go on at once returns WouldBlock instead of waiting.
#pragma once

#include <cstddef>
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

// Reads what has arrived, up to size bytes.
IoResult ReadSome(int fd, char* data, std::size_t size);

// Writes as much of the pieces, in order, as the socket takes now.
IoResult WriteSome(int fd, std::string_view first, std::string_view second = {});

}  // namespace voxtal::net
