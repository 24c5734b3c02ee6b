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
        PhoneClosed,  // where a form's vote leads while voting is closed
        PhonePicture,
        Icon,
        PhoneComment,      // a comment sent by the page's script
        PhoneFormComment,  // a comment sent by the plain form
        PhoneCommentPage,  // the outcome page of a comment sent by the plain form
    };
    // What a comment is answered: its words and, for the plain form, the path of its page.
    enum class CommentAnswer {
        Sent,
        Again,
        NoVote,
        Renew,
        OtherSite,
        Off,
        Closed,
        Empty,
        TooLong,
        Full,
    };
    static constexpr std::size_t kCommentAnswers = 10;
    // The comment field below the status region: none (AskWhy=0), hidden until a vote
    // counts, or shown.
    enum class WhyField { None, Hidden, Shown };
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
    // The phone page, with the hints HTML-escaped and status (already HTML) in its status
    // region; its buttons disabled while voting is closed.
    static std::string PhonePageText(std::string_view hint5, std::string_view hint4,
                                     std::string_view hint3, std::string_view status,
                                     WhyField why = WhyField::None, bool closed = false);
    // The phone page's heading: the text HTML-escaped, or the program's name when it is empty.
    // Every phone page shows "Оценка урока: NAME" while the lesson has a name.
    static std::string PhoneHeading(std::string_view heading);
    // The phone page's picture of a grade.
    static std::string PhonePicturePath(int grade);
    // The words of a vote's outcome, as the phone page shows them.
    static std::string CountedText(int grade);
    static std::string RefusedText();
    static std::string AgainText(int grade);  // voted already; grade is the one that counted
    static std::string RenewText();           // no token this server issued
    static std::string TooManyDevicesText();
    static std::string OtherSiteText();  // the vote came from another site's page
    static std::string ClosedText();     // voting is closed
    static std::string CommentAnswerText(CommentAnswer answer);
    static std::string CommentPagePath(CommentAnswer answer);
    // The field of the comment in the phone page's forms.
    static constexpr std::string_view kCommentField = "why";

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
    // The comment of a POST to a comment route: judged, and stored when it may be.
    CommentAnswer TakeComment(const net::HttpRequest& request) const;
    // A phone page as the answer's body, with the lesson's name in its heading when it has one.
    void SetPhonePage(net::HttpResponse& response, const std::string& page) const;

    VoteCore& core_;
    const bool askWhy_;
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
    const std::string closedText_;
    const std::string phonePage_;
    // Every phone page loaded while voting is closed.
    const std::string phoneClosed_;
    std::array<std::string, kGradeCount> phoneCounted_;  // lowest grade first
    std::array<std::string, kGradeCount> phoneAgain_;    // lowest grade first
    const std::string phoneRefused_;
    const std::string phoneRenew_;
    const std::string phoneFull_;
    const std::string phoneOtherSite_;
    std::array<std::string, kCommentAnswers> commentText_;
    std::array<std::string, kCommentAnswers> commentPage_;
    // Where the phone pages' heading is, and the heading of a named lesson around its name.
    std::size_t headingAt_ = 0;
    std::size_t headingSize_ = 0;
    std::string namedHeadingStart_;
    std::string namedHeadingEnd_;
};

}  // namespace voxtal
