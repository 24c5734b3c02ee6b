// A web server on a free port with default settings, restartable with other settings.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "Config.h"
#include "DeviceTokens.h"
#include "VoteCore.h"
#include "WebServer.h"

namespace voxtal::test {

class WebServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        SetDefaultConfig(config);
        Start();
    }
    // (Re)starts the server with the current settings on a new free port.
    void Start(std::chrono::milliseconds timeout = net::kHttpRequestTimeout, unsigned threads = 1) {
        if (web) web->Deactivate();
        web = std::make_unique<WebServer>(core, config, threads);
        web->SetDeviceSecret(deviceSecret);
        web->SetRequestTimeout(timeout);
        web->SetPort(0);
        web->Activate();
        port = web->LocalPort();
    }

    VoteCore core;
    ServerConfig config;
    // The same on every start, so a token issued once stays good.
    DeviceTokens::Secret deviceSecret{1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::unique_ptr<WebServer> web;
    uint16_t port = 0;
};

}  // namespace voxtal::test
