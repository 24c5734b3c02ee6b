#include "WebServer.h"

#include "Config.h"
#include "StreamServer.h"
#include "VoteCore.h"
#include "WebPages.h"

namespace voxtal {

// One event loop serves the web pages by default. A request costs a few dozen microseconds,
// so one thread answers far more votes than a classroom can send, and measured faster than
// two on a two-core machine, where both loops wake for every new connection.
WebServer::WebServer(VoteCore& core, const ServerConfig& config, unsigned threads)
    : core_(core),
      config_(config),
      handler_([this](const net::HttpRequest& request, net::HttpResponse& response) {
          pages_->IdHTTPServerCommandGet(request, response);
      }),
      server_(std::make_unique<net::StreamServer>(
          [this](std::string peer) {
              return std::make_unique<net::HttpConnection>(handler_, std::move(peer),
                                                           activeTimeout_);
          },
          threads)) {}

WebServer::~WebServer() {
    Deactivate();
}

void WebServer::SetPort(int32_t portSetting) {
    server_->SetPort(portSetting);
}

void WebServer::SetMaxConnectionsPerAddress(int32_t limit) {
    server_->SetMaxConnectionsPerAddress(limit);
}

void WebServer::Activate() {
    if (server_->Active()) return;
    // The settings are complete before activation and do not change while it is active, so
    // the pages are built once here rather than for every request; the text is the same.
    pages_ = std::make_unique<WebPages>(core_, config_);
    activeTimeout_ = requestTimeout_;
    server_->Activate();
}

void WebServer::Deactivate() {
    server_->Deactivate();
}

bool WebServer::Active() const {
    return server_->Active();
}

uint16_t WebServer::LocalPort() const {
    return server_->LocalPort();
}

std::size_t WebServer::OpenConnections() const {
    return server_->OpenConnections();
}

}  // namespace voxtal
