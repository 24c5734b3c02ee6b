// The web server: the voting page, web votes and the grade pictures over HTTP.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "DeviceTokens.h"
#include "HttpServer.h"
#include "StreamServer.h"

namespace voxtal {

class VoteCore;
class WebPages;
struct ServerConfig;
// An engine serving HTTP connections with the pages; of the engine, only what the program sets
// and reads.
class WebServer {
public:
    // The configuration must outlive the server and stay unchanged while it is active.
    // threads: event-loop threads; 0 means one per processor core, as for every server of
    // ours. One is the default: see WebServer.cpp.
    WebServer(VoteCore& core, const ServerConfig& config, unsigned threads = 1);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // How long a connection may take to deliver its whole request; used from the next
    // activation on.
    void SetRequestTimeout(std::chrono::milliseconds timeout) { requestTimeout_ = timeout; }
    // Builds the pages from the settings, then binds and starts accepting. Throws
    // net::BindError.
    void Activate();
    // The engine's (see net::StreamServer).
    void Deactivate() { engine_.Deactivate(); }
    void SetPort(int32_t portSetting) { engine_.SetPort(portSetting); }
    void SetMaxConnectionsPerAddress(int32_t limit) { engine_.SetMaxConnectionsPerAddress(limit); }
    bool Active() const { return engine_.Active(); }
    uint16_t LocalPort() const { return engine_.LocalPort(); }
    std::size_t OpenConnections() const { return engine_.OpenConnections(); }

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
    // Last, so its loops stop before the pages and the handler they use are gone.
    net::StreamServer engine_;
};

}  // namespace voxtal
