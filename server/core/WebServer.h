// The web server: the voting page, web votes and the grade pictures over HTTP.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "HttpServer.h"

namespace voxtal {

class VoteCore;
class WebPages;
struct ServerConfig;
namespace net {
class StreamServer;
}

class WebServer {
public:
    // The configuration must outlive the server and stay unchanged while it is active.
    // threads: event-loop threads; 0 means one per processor core, as for every server of
    // ours. One is the default: see WebServer.cpp.
    WebServer(VoteCore& core, const ServerConfig& config, unsigned threads = 1);
    ~WebServer();

    // Low 16 bits of the setting; 0 lets the system choose.
    void SetPort(int32_t portSetting);
    // Connections one peer address may hold open; 0 or less means the default.
    void SetMaxConnectionsPerAddress(int32_t limit);
    // How long a connection may take to deliver its whole request; used from the next
    // activation on.
    void SetRequestTimeout(std::chrono::milliseconds timeout) { requestTimeout_ = timeout; }
    // Throws net::BindError.
    void Activate();
    // Closes every connection and waits until all of them have ended.
    void Deactivate();
    bool Active() const;
    uint16_t LocalPort() const;
    std::size_t OpenConnections() const;

private:
    VoteCore& core_;
    const ServerConfig& config_;
    // Built from the settings at activation and unchanged while the server is active.
    std::unique_ptr<WebPages> pages_;
    net::HttpHandler handler_;
    std::chrono::milliseconds requestTimeout_ = net::kHttpRequestTimeout;
    std::chrono::milliseconds activeTimeout_ = net::kHttpRequestTimeout;
    std::unique_ptr<net::StreamServer> server_;
};

}  // namespace voxtal
