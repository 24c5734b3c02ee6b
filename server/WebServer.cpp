/*
 * Wraps a net::TcpServer for the web side: the constructor hands it a per-connection coroutine and
 * a thread count, and every other method forwards to it.
 */
#include "WebServer.h"

#include "Config.h"
#include "VoteCore.h"
#include "net/TcpServer.h"

namespace voxtal {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

asio::awaitable<void> WebSession(tcp::socket&, TVoteCore&, const TServerConfig&) { co_return; }

}  // namespace

TWebServer::TWebServer(TVoteCore& core, const TServerConfig& config, unsigned threads)
    : server_(std::make_unique<net::TcpServer>(
          [&core, &config](tcp::socket& s) { return WebSession(s, core, config); }, threads)) {}

TWebServer::~TWebServer() = default;

void TWebServer::SetPort(int32_t portSetting) { server_->SetPort(portSetting); }
void TWebServer::Activate() { server_->Activate(); }
void TWebServer::Deactivate() { server_->Deactivate(); }
bool TWebServer::Active() const { return server_->Active(); }
uint16_t TWebServer::LocalPort() const { return server_->LocalPort(); }

}  // namespace voxtal
