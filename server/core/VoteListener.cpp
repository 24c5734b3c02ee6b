#include "VoteListener.h"

#include "StreamServer.h"
#include "VoteCore.h"
#include "VoteProtocol.h"

namespace voxtal {

// The server's loops move the bytes; VoteConnection is the protocol of one connection.
VoteListener::VoteListener(VoteCore& core, unsigned threads)
    : server_(std::make_unique<net::StreamServer>(
          [&core](std::string peer) {
              return std::make_unique<VoteConnection>(core, std::move(peer));
          },
          threads)) {}

VoteListener::~VoteListener() = default;

void VoteListener::SetPort(int32_t portSetting) {
    server_->SetPort(portSetting);
}
void VoteListener::SetMaxConnectionsPerAddress(int32_t limit) {
    server_->SetMaxConnectionsPerAddress(limit);
}
void VoteListener::Activate() {
    server_->Activate();
}
void VoteListener::Deactivate() {
    server_->Deactivate();
}
bool VoteListener::Active() const {
    return server_->Active();
}
uint16_t VoteListener::LocalPort() const {
    return server_->LocalPort();
}
std::size_t VoteListener::OpenConnections() const {
    return server_->OpenConnections();
}

}  // namespace voxtal
