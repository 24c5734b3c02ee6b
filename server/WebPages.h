// The web voting pages: which request is a vote, and what every request is answered with.
//
// No sockets here: the HTTP layer hands a request in and sends the filled-in answer out.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "net/HttpServer.h"

namespace voxtal {

class VoteCore;
struct ServerConfig;

class WebPages {
public:
    enum class Kind { VotingPage, Vote, Picture };
    struct Route {
        std::string_view path;
        Kind kind;
        int grade;  // 3, 4 or 5 for votes and pictures
    };

    // Exact, case-sensitive match of the document path; nullptr for every other path, which
    // gets the empty answer.
    static const Route* FindRoute(std::string_view documentPath);

    // The hints are the settings' Hint5, Hint4 and Hint3, inserted as they are; the pictures
    // are the stored PNG files. Both are taken once here: the settings do not change while
    // the web server runs.
    WebPages(VoteCore& core, const ServerConfig& config);

    // The request handler, called for GET, HEAD and POST alike.
    void IdHTTPServerCommandGet(const net::HttpRequest& request, net::HttpResponse& response) const;

    // Page texts: every line followed by CR LF, the last one included.
    static std::string VotingPageText(std::string_view hint5, std::string_view hint4,
                                      std::string_view hint3);
    static std::string ThanksPageText();

private:
    VoteCore& core_;
    const std::string votingPage_;
    const std::string thanksPage_;
    std::array<std::string, 3> pictures_;  // grade 3 first
};

}  // namespace voxtal
