// The web voting pages: which request is a vote, and what every request is answered with.
//
// No sockets here: the HTTP layer hands a request in and sends the filled-in answer out.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "HttpServer.h"

namespace voxtal {

class VoteCore;
struct ServerConfig;

class WebPages {
public:
    // The phone page's kinds: the page; a vote sent by the page's script (answered with the
    // outcome's words); a vote sent by the plain form (answered with a redirect to an outcome
    // page, so a reload never votes again); the two outcome pages.
    enum class Kind {
        VotingPage,
        Vote,
        Picture,
        PhonePage,
        PhoneVote,
        PhoneFormVote,
        PhoneCounted,
        PhoneRefused
    };
    struct Route {
        std::string_view path;
        Kind kind;
        int grade;  // 3, 4 or 5 for votes, pictures and the phone's votes and counted pages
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
    // The phone page, with the hints HTML-escaped and status (already HTML) in its status region.
    static std::string PhonePageText(std::string_view hint5, std::string_view hint4,
                                     std::string_view hint3, std::string_view status);
    // The words of a vote's outcome, as the phone page shows them.
    static std::string CountedText(int grade);
    static std::string RefusedText();

    // The device token of a phone: 32 lowercase hexadecimal digits (128 random bits).
    static constexpr std::string_view kDeviceCookie = "voxtal_device";
    static std::string NewDeviceToken();
    // The device cookie's value in a Cookie header when it is a well-formed token, else empty.
    static std::string_view DeviceTokenOf(std::string_view cookieHeader);
    // The device cookie's value as sent, well-formed or not; nullopt when there is none.
    static std::optional<std::string_view> DeviceCookieValue(std::string_view cookieHeader);
    // The Set-Cookie value that keeps a token for about a year.
    static std::string DeviceCookie(std::string_view token);

private:
    VoteCore& core_;
    const std::string votingPage_;
    const std::string thanksPage_;
    std::array<std::string, 3> pictures_;  // grade 3 first
    const std::string phonePage_;
    std::array<std::string, 3> phoneCounted_;  // grade 3 first
    const std::string phoneRefused_;
    std::array<std::string, 3> countedText_;  // grade 3 first
    const std::string refusedText_;
};

}  // namespace voxtal
