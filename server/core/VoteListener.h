// The vote listener: the TCP server that takes vote requests and hands them to the core.
#pragma once

#include <cstdint>
#include <memory>

namespace voxtal {

class VoteCore;
namespace net {
class StreamServer;
}

class VoteListener {
public:
    // threads: event-loop threads; 0 means one per processor core, as for every server of
    // ours. One by default: a loop answers tens of thousands of votes a second, far above a
    // classroom, and one loop measured less CPU per vote than two on a two-core machine.
    explicit VoteListener(VoteCore& core, unsigned threads = 1);
    ~VoteListener();

    // Low 16 bits of the setting; 0 lets the system choose.
    void SetPort(int32_t portSetting);
    // Connections one peer address may hold open; 0 or less means the default.
    void SetMaxConnectionsPerAddress(int32_t limit);
    // Throws net::BindError.
    void Activate();
    // Closes every connection and waits until all of them have ended.
    void Deactivate();
    bool Active() const;
    uint16_t LocalPort() const;
    std::size_t OpenConnections() const;

private:
    std::unique_ptr<net::StreamServer> server_;
};

}  // namespace voxtal
