#include "VoteListener.h"

#include "VoteCore.h"
#include "VoteProtocol.h"

namespace voxtal {

// The server's loops move the bytes; VoteConnection is the protocol of one connection.
VoteListener::VoteListener(VoteCore& core, unsigned threads)
    : engine_(
          [&core](std::string peer) {
              return std::make_unique<VoteConnection>(core, std::move(peer));
          },
          threads) {}

}  // namespace voxtal
