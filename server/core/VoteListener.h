// The vote listener: the TCP server that takes vote requests and hands them to the core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "StreamServer.h"

namespace voxtal {

class VoteCore;

// An engine serving the vote protocol; of the engine, only what the program sets and reads.
class VoteListener {
public:
    // threads: event-loop threads; 0 means one per processor core, as for every server of
    // ours. One by default: a loop answers tens of thousands of votes a second, far above a
    // classroom, and one loop measured less CPU per vote than two on a two-core machine.
    explicit VoteListener(VoteCore& core, unsigned threads = 1);

    // As the engine's (see net::StreamServer).
    void SetPort(int32_t portSetting) { engine_.SetPort(portSetting); }
    void SetMaxConnectionsPerAddress(int32_t limit) { engine_.SetMaxConnectionsPerAddress(limit); }
    // Throws net::BindError.
    void Activate() { engine_.Activate(); }
    void Deactivate() { engine_.Deactivate(); }
    bool Active() const { return engine_.Active(); }
    uint16_t LocalPort() const { return engine_.LocalPort(); }
    std::size_t OpenConnections() const { return engine_.OpenConnections(); }

private:
    net::StreamServer engine_;
};

}  // namespace voxtal
