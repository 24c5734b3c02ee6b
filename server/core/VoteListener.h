// The vote listener: the TCP server that takes vote requests and hands them to the core.
#pragma once

#include "StreamServer.h"

namespace voxtal {

class VoteCore;

// The engine serving the vote protocol: its port, limits, activation and counts are the
// engine's own.
class VoteListener : public net::StreamServer {
public:
    // threads: event-loop threads; 0 means one per processor core, as for every server of
    // ours. One by default: a loop answers tens of thousands of votes a second, far above a
    // classroom, and one loop measured less CPU per vote than two on a two-core machine.
    explicit VoteListener(VoteCore& core, unsigned threads = 1);
};

}  // namespace voxtal
