// The web server: the voting page, web votes and the grade pictures over HTTP.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "DeviceTokens.h"
#include "HttpServer.h"
#include "StreamServer.h"

namespace voxtal {

class VoteCore;
class WebPages;
struct ServerConfig;
// The engine serving HTTP connections: its port, limits, deactivation and counts are the
// engine's own.
class WebServer : public net::StreamServer {
public:
    // The configuration must outlive the server and stay unchanged while it is active.
    // threads: event-loop threads; 0 means one per processor core, as for every server of
    // ours. One is the default: see WebServer.cpp.
    WebServer(VoteCore& core, const ServerConfig& config, unsigned threads = 1);
    ~WebServer();

    // How long a connection may take to deliver its whole request; used from the next
    // activation on.
    void SetRequestTimeout(std::chrono::milliseconds timeout) { requestTimeout_ = timeout; }
    // Builds the pages from the settings, then binds and starts accepting. Throws
    // net::BindError.
    void Activate();

    // The tokens the phone page issues and its votes need: by default under a secret of this
    // object's own; another secret only while the server is not active.
    void SetDeviceSecret(const DeviceTokens::Secret& secret) { tokens_ = DeviceTokens(secret); }
    const DeviceTokens& Tokens() const { return tokens_; }

private:
    VoteCore& core_;
    const ServerConfig& config_;
    // Built from the settings at activation and unchanged while the server is active.
    std::unique_ptr<WebPages> pages_;
    DeviceTokens tokens_;
    net::HttpHandler handler_;
    std::chrono::milliseconds requestTimeout_ = net::kHttpRequestTimeout;
    std::chrono::milliseconds activeTimeout_ = net::kHttpRequestTimeout;
};

}  // namespace voxtal
