#include "VoteListener.h"

#include <sys/socket.h>

#include <array>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>

#include "VoteCore.h"
#include "VoteProtocol.h"
#include "net/TcpServer.h"
#include "net/TextUtil.h"

namespace voxtal {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Serves one connection: reads lines, records complete vote requests, answers each with
// "OK". Everything a read brought in is handled before the answers go out in one write.
asio::awaitable<void> VoteSession(tcp::socket& socket, VoteCore& core) {
    boost::system::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec || !peer.address().is_v4()) co_return;
    const std::string peerAddress = peer.address().to_v4().to_string();
    const int fd = socket.native_handle();

    net::LineSplitter lines(VoteProtocol::kMaxLine);
    VoteProtocol protocol;
    std::string answers;
    bool ending = false;
    while (!ending) {
        co_await socket.async_wait(tcp::socket::wait_read,
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        // The buffer is only used between a read and the handling of its lines, never across
        // a suspension, so one per thread serves every connection of that thread.
        thread_local std::array<char, 65536> buffer;
        for (;;) {
            // Reads and writes do not block; the socket itself stays as it was accepted,
            // which saves a system call per connection.
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) continue;
            // Drained: the next arrival wakes the wait below.
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (got <= 0) {  // end of stream or a broken connection
                ending = true;
                break;
            }
            const auto n = static_cast<std::size_t>(got);
            const auto result = lines.Feed(buffer.data(), n, [&](std::string_view line) {
                switch (protocol.OnLine(line)) {
                    case VoteProtocol::Action::Vote:
                        core.RecordVote(protocol.SenderName(), peerAddress, protocol.GradeText());
                        answers.append("OK\r\n");
                        return true;
                    case VoteProtocol::Action::Quit:
                        return false;
                    case VoteProtocol::Action::None:
                        return true;
                }
                return true;
            });
            if (result != net::LineSplitter::Result::More) {
                ending = true;
                break;
            }
            if (n < buffer.size()) break;
        }
        if (!answers.empty()) {
            // Usually the answers fit the socket's send buffer at once; wait only for the rest.
            ssize_t sent;
            do {
                sent = ::send(fd, answers.data(), answers.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            } while (sent < 0 && errno == EINTR);
            std::size_t written = 0;
            if (sent >= 0)
                written = static_cast<std::size_t>(sent);
            else if (errno != EAGAIN && errno != EWOULDBLOCK)
                co_return;
            if (written < answers.size())
                co_await asio::async_write(
                    socket, asio::buffer(answers.data() + written, answers.size() - written),
                    asio::redirect_error(asio::use_awaitable, ec));
            answers.clear();
            if (ec) co_return;
        }
    }
}

}  // namespace

VoteListener::VoteListener(VoteCore& core, unsigned threads)
    : server_(std::make_unique<net::TcpServer>(
          [&core](tcp::socket& s) { return VoteSession(s, core); }, threads)) {}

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
