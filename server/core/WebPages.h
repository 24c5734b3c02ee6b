// The web voting pages: which request is a vote, and what every request is answered with.
//
// No sockets here: the HTTP layer hands a request in and sends the filled-in answer out.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Grades.h"
#include "HttpServer.h"

namespace voxtal {

class DeviceTokens;
class VoteCore;
struct ServerConfig;

class WebPages {
public:
    // The phone page's kinds: the page; a vote sent by the page's script (answered with the
    // outcome's words); a vote sent by the plain form (answered with a redirect to an outcome
    // page, so a reload never votes again); the outcome pages; the phone page's pictures,
    // which may be cached for good (their paths change with them).
    enum class Kind {
        VotingPage,
        Vote,
        Picture,
        PhonePage,
        PhoneVote,
        PhoneFormVote,
        PhoneCounted,
        PhoneRefused,  // an outcome page of earlier versions, without the grade
        PhoneAgain,
        PhoneRenew,
        PhoneFull,
        PhonePicture,
        Icon
    };
    struct Route {
        std::string_view path;
        Kind kind;
        int grade;  // a grade for votes, pictures and the phone's votes and outcome pages; else 0
    };

    // Exact, case-sensitive match of the document path; nullptr for every other path, which
    // gets the empty answer.
    static const Route* FindRoute(std::string_view documentPath);

    // The hints are the settings' Hint5, Hint4 and Hint3, inserted as they are; the pictures
    // are the stored PNG files. Both are taken once here: the settings do not change while
    // the web server runs. Votes from the phone page count only with a token of tokens, which
    // must outlive the pages.
    WebPages(VoteCore& core, const ServerConfig& config, const DeviceTokens& tokens);

    // The request handler, called for GET, HEAD and POST alike.
    void IdHTTPServerCommandGet(const net::HttpRequest& request, net::HttpResponse& response) const;

    // Page texts: every line followed by CR LF, the last one included.
    static std::string VotingPageText(std::string_view hint5, std::string_view hint4,
                                      std::string_view hint3);
    static std::string ThanksPageText();
    // The phone page, with the hints HTML-escaped and status (already HTML) in its status region.
    static std::string PhonePageText(std::string_view hint5, std::string_view hint4,
                                     std::string_view hint3, std::string_view status);
    // The phone page's picture of a grade.
    static std::string PhonePicturePath(int grade);
    // The words of a vote's outcome, as the phone page shows them.
    static std::string CountedText(int grade);
    static std::string RefusedText();
    static std::string AgainText(int grade);  // voted already; grade is the one that counted
    static std::string RenewText();           // no token this server issued
    static std::string TooManyDevicesText();
    static std::string OtherSiteText();  // the vote came from another site's page

    // A vote request sent from another site's page: its Origin is not this server's (http and
    // the Host the request went to; "null" is no origin), or the browser says it came from
    // another site. A request with neither field is not judged here.
    static bool FromAnotherSite(const net::HttpRequest& request);

    // The device cookie: a token of DeviceTokens, kept for about a year.
    static constexpr std::string_view kDeviceCookie = "voxtal_device";
    // The device cookie's value as sent; nullopt when there is none.
    static std::optional<std::string_view> DeviceCookieValue(std::string_view cookieHeader);
    // The Set-Cookie value that keeps a token for about a year.
    static std::string DeviceCookie(std::string_view token);

private:
    VoteCore& core_;
    const DeviceTokens& tokens_;
    const std::string votingPage_;
    const std::string thanksPage_;
    std::array<std::string, kGradeCount> pictures_;  // lowest grade first
    std::string icon_;
    // The texts were translated once, at the start: requests come on the network threads.
    std::array<std::string, kGradeCount> countedText_;  // lowest grade first
    std::array<std::string, kGradeCount> againText_;    // lowest grade first
    const std::string renewText_;
    const std::string tooManyText_;
    const std::string otherSiteText_;
    const std::string phonePage_;
    std::array<std::string, kGradeCount> phoneCounted_;  // lowest grade first
    std::array<std::string, kGradeCount> phoneAgain_;    // lowest grade first
    const std::string phoneRefused_;
    const std::string phoneRenew_;
    const std::string phoneFull_;
    const std::string phoneOtherSite_;
};

}  // namespace voxtal
