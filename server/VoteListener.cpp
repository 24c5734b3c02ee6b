#include "VoteListener.h"

#include <array>
#include <boost/asio/use_awaitable.hpp>

#include "VoteCore.h"
#include "VoteProtocol.h"
#include "net/SocketIo.h"
#include "net/TcpServer.h"

namespace voxtal {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Moves the bytes of one connection between its socket and its VoteConnection. Each turn reads
// once, sends the answers that produced, and lets the event loop run the other connections
// before reading more; while answers wait for the peer to read them nothing more is read, so
// a client that streams requests is slowed by TCP, not by the other connections' wait.
asio::awaitable<void> VoteSession(tcp::socket& socket, const tcp::endpoint& peer, VoteCore& core) {
    if (!peer.address().is_v4()) co_return;
    VoteConnection connection(core, peer.address().to_v4().to_string());
    std::string& answers = connection.Answers();
    std::size_t sent = 0;  // of answers
    for (;;) {
        bool readAgain = false;
        if (!connection.Closing()) {
            // Used only between a read and the handling of its bytes, never across a
            // suspension, so one buffer per thread serves every connection of that thread.
            thread_local std::array<char, 65536> buffer;
            const net::IoResult r = net::ReadSome(socket, buffer.data(), buffer.size());
            if (r.status == net::IoStatus::Done) {
                connection.Feed(buffer.data(), r.bytes);
                readAgain = r.bytes == buffer.size();
            } else if (r.status == net::IoStatus::Ended) {
                connection.EndOfInput();
            } else if (r.status == net::IoStatus::Failed) {
                co_return;
            }
        }
        if (sent < answers.size()) {
            const net::IoResult w = net::WriteSome(socket, std::string_view(answers).substr(sent));
            if (w.status == net::IoStatus::Failed) co_return;
            sent += w.bytes;
            if (sent == answers.size()) {
                answers.clear();
                sent = 0;
            }
        }
        if (!answers.empty()) {
            // The peer has not read its earlier answers yet.
            if (!co_await net::WaitWritable(socket)) co_return;
        } else if (connection.Closing()) {
            co_return;
        } else if (readAgain) {
            co_await net::YieldToLoop();
        } else if (!co_await net::WaitReadable(socket)) {
            co_return;
        }
    }
}

}  // namespace

VoteListener::VoteListener(VoteCore& core, unsigned threads)
    : server_(std::make_unique<net::TcpServer>(
          [&core](tcp::socket& s, const tcp::endpoint& peer) { return VoteSession(s, peer, core); },
          threads)) {}

VoteListener::~VoteListener() = default;

void VoteListener::SetPort(int32_t portSetting) {
    server_->SetPort(portSetting);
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
