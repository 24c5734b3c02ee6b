// The server program as main builds it: the application, reading its settings from a folder of
// the caller's, then the results window on it. Tests and benchmarks reach the core and the
// network servers through the application, as the window does.
#pragma once

#include <memory>
#include <string>

#include "VoteServer.h"
#include "VoxtalSever.h"

namespace voxtal::test {

struct ServerProgram {
    ServerProgram() = default;
    explicit ServerProgram(const std::string& settingsFolder) { Start(settingsFolder); }
    ~ServerProgram() { End(); }
    ServerProgram(const ServerProgram&) = delete;
    ServerProgram& operator=(const ServerProgram&) = delete;

    // Ends a program still running, then starts one reading Config.ini in settingsFolder.
    void Start(const std::string& settingsFolder) {
        End();
        server = std::make_unique<VoteServer>(
            [settingsFolder](ServerConfig& c) { c.DirForConfig = settingsFolder; });
        form = std::make_unique<TVoxtalSeverForm>(*server);
    }
    // The window goes first, as at the end of main: it stops the servers and keeps the lesson.
    void End() {
        form.reset();
        server.reset();
    }

    std::unique_ptr<VoteServer> server;
    std::unique_ptr<TVoxtalSeverForm> form;
};

}  // namespace voxtal::test
