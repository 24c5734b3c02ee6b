// The web server: the voting page, web votes and the grade pictures over HTTP.
#pragma once

#include <cstdint>
#include <memory>

#include "net/HttpServer.h"

namespace voxtal {

class VoteCore;
class WebPages;
struct ServerConfig;
namespace net {
class TcpServer;
}

class WebServer {
public:
    // The configuration must outlive the server and stay unchanged while it is active.
    // threads: event-loop threads; 0 means one (see WebServer.cpp).
    WebServer(VoteCore& core, const ServerConfig& config, unsigned threads = 0);
    ~WebServer();

    // Low 16 bits of the setting; 0 lets the system choose.
    void SetPort(int32_t portSetting);
    // Throws net::BindError.
    void Activate();
    // Closes every connection and waits until all of them have ended.
    void Deactivate();
    bool Active() const;
    uint16_t LocalPort() const;

private:
    VoteCore& core_;
    const ServerConfig& config_;
    // Built from the settings at activation and unchanged while the server is active.
    std::unique_ptr<WebPages> pages_;
    net::HttpHandler handler_;
    std::unique_ptr<net::TcpServer> server_;
};

}  // namespace voxtal
