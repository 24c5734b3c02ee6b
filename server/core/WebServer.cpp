#include "WebServer.h"

#include "Config.h"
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
      engine_(
          [this](std::string peer) {
              return std::make_unique<net::HttpConnection>(handler_, std::move(peer),
                                                           activeTimeout_);
          },
          threads) {}

WebServer::~WebServer() = default;

void WebServer::Activate() {
    if (Active()) return;
    // The settings are complete before activation and do not change while it is active, so
    // the pages are built once here rather than for every request; the text is the same.
    pages_ = std::make_unique<WebPages>(core_, config_, tokens_);
    activeTimeout_ = requestTimeout_;
    engine_.Activate();
}

}  // namespace voxtal
