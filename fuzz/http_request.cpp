// One HTTP connection end to end without a socket: the bytes go into the web server's
// connection, which parses, routes and answers them with the real voting pages and vote core,
// and its output is checked.
//
// Checked:
// - a complete request is answered while the connection is still open; the end of the
//   stream only ends requests that are cut short, unanswered; the handler always ends, and
//   never by an exception;
// - nothing is answered before a whole header has arrived (its lines may end in CR LF or a
//   bare LF); a header over the limit is answered 431 at once; a "100 Continue" only when
//   the request asked for it;
// - an answer is one well-formed HTTP/1.1 answer: status 200, "Connection: close", a content
//   length that equals the body (or no body at all for HEAD);
// - its body is what the request line asks for: the voting page, the thanks page, a picture,
//   or nothing for other paths and methods; the phone page's routes answer with their page,
//   the outcome of a POST vote or comment, or a redirect, and only the pages set a cookie; a
//   phone's vote or comment never counts without a token the server issued;
// - a vote is counted and logged exactly when the request is GET, HEAD or POST for a vote
//   page, with the empty sender name and the peer's address.
#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Config.h"
#include "DeviceTokens.h"
#include "FuzzSupport.h"
#include "HttpServer.h"
#include "Resources.h"
#include "Text.h"
#include "VoteCore.h"
#include "WebPages.h"

namespace {

using voxtal::WebPages;

struct Fixture {
    static voxtal::ServerConfig MakeConfig() {
        voxtal::ServerConfig config;
        voxtal::SetDefaultConfig(config);
        return config;
    }

    const voxtal::ServerConfig config = MakeConfig();
    const std::string votingPage =
        WebPages::VotingPageText(config.Hint5, config.Hint4, config.Hint3);
    const std::string thanksPage = WebPages::ThanksPageText();
    // With the comment field hidden until a vote counts, as comments are on by default.
    const std::string phonePage = WebPages::PhonePageText(
        config.Hint5, config.Hint4, config.Hint3, {},
        config.AskWhy ? WebPages::WhyField::Hidden : WebPages::WhyField::None);
    // A secret the input cannot know, so no token it sends is one the server issued.
    const voxtal::DeviceTokens tokens;
};

Fixture& TheFixture() {
    static Fixture* fixture = new Fixture;  // lives for the whole run
    return *fixture;
}

using voxtal::text::EqualsNoCase;

bool ContainsNoCase(std::string_view text, std::string_view word) {
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
        if (EqualsNoCase(text.substr(i, word.size()), word)) return true;
    return false;
}

// The value of a header field of the answer, which the server writes in one spelling.
std::string_view Field(std::string_view head, std::string_view name) {
    const std::string key = "\r\n" + std::string(name) + ": ";
    const std::size_t at = head.find(key);
    if (at == std::string_view::npos) return {};
    const std::size_t begin = at + key.size();
    return head.substr(begin, head.find("\r\n", begin) - begin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = TheFixture();
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // A fresh vote core for every input, so its log stays small.
    voxtal::VoteCore core;
    const WebPages pages(core, f.config, f.tokens);
    const voxtal::net::HttpHandler handler = [&pages](const voxtal::net::HttpRequest& request,
                                                      voxtal::net::HttpResponse& response) {
        pages.IdHTTPServerCommandGet(request, response);
    };

    // First the whole input with the connection left open, as a browser does, in the pieces
    // the server reads at most: the connection answers or waits for more.
    voxtal::net::HttpConnection connection(handler, "127.0.0.1");
    std::string answer;
    constexpr std::size_t kRead = 16384;
    for (std::size_t at = 0; at < input.size() && !connection.Closing(); at += kRead) {
        const std::size_t n = std::min(kRead, input.size() - at);
        connection.Feed(input.data() + at, n);
        answer += connection.Output();
        connection.Output().clear();
    }
    const std::size_t answeredBeforeClose = answer.size();
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    // An answer ends the connection (a "100 Continue" only invites the body); its deadline is
    // the request timeout.
    FUZZ_CHECK(answer.empty() || answer == kContinue || connection.Closing());
    FUZZ_CHECK(connection.Deadline() != voxtal::net::StreamConnection::kNoDeadline);

    // Then the client closes its sending side, which ends every request still waiting
    // (cut short, or a body not yet complete).
    if (!connection.Closing()) connection.EndOfInput();
    FUZZ_CHECK(connection.Closing());
    answer += connection.Output();
    // Only an answered connection is drained.
    const bool drained = connection.DrainAfterOutput().time > std::chrono::milliseconds(0);
    FUZZ_CHECK(drained == (!answer.empty() && answer != kContinue));
    const std::size_t votes = core.LogLineCount();
    FUZZ_CHECK(votes <= 1);

    std::string_view rest = answer;
    if (rest.substr(0, kContinue.size()) == kContinue) {
        FUZZ_CHECK(ContainsNoCase(input, "100-continue"));
        rest.remove_prefix(kContinue.size());
    }
    // The header ends with an empty line; lines end in LF with or without a CR before it.
    std::size_t headerSize = std::string_view::npos;  // up to and including the last LF
    for (std::size_t start = 0, index = 0; start < input.size(); ++index) {
        const std::size_t lf = input.find('\n', start);
        if (lf == std::string_view::npos) break;
        const std::string_view line = input.substr(start, lf - start);
        if (index > 0 && (line.empty() || line == "\r")) {
            headerSize = lf + 1;
            break;
        }
        start = lf + 1;
    }
    const bool tooLarge = headerSize == std::string_view::npos
                              ? input.size() > voxtal::net::kHttpHeaderLimit
                              : headerSize > voxtal::net::kHttpHeaderLimit;
    if (tooLarge) {
        // Answered at once, whatever follows; nothing counted.
        FUZZ_CHECK(rest ==
                   "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: "
                   "0\r\nConnection: close\r\n\r\n");
        FUZZ_CHECK(answeredBeforeClose == answer.size());
        FUZZ_CHECK(votes == 0);
        return 0;
    }
    if (rest.empty()) {
        FUZZ_CHECK(votes == 0);
        return 0;
    }
    // A request is complete without the end of the stream: an answer never waits for it.
    FUZZ_CHECK(answeredBeforeClose == answer.size());

    // Answered: a whole header came in, and its request line is what the parser accepted.
    FUZZ_CHECK(headerSize != std::string_view::npos);
    std::string_view requestLine = input.substr(0, input.find('\n'));
    if (!requestLine.empty() && requestLine.back() == '\r') requestLine.remove_suffix(1);
    const std::size_t sp1 = requestLine.find(' ');
    const std::size_t sp2 = requestLine.rfind(' ');
    FUZZ_CHECK(sp1 != std::string_view::npos && sp2 > sp1);
    const std::string_view method = requestLine.substr(0, sp1);
    const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    const bool head = EqualsNoCase(method, "HEAD");
    const bool handled = head || EqualsNoCase(method, "GET") || EqualsNoCase(method, "POST");

    std::string_view expectedBody;
    const WebPages::Route* route =
        handled ? WebPages::FindRoute(voxtal::net::DocumentPath(target)) : nullptr;

    const std::size_t answerHeadEnd = rest.find("\r\n\r\n");
    FUZZ_CHECK(answerHeadEnd != std::string_view::npos);
    using Kind = WebPages::Kind;
    const bool phonePage =
        route && (route->kind == Kind::PhonePage || route->kind == Kind::PhoneCounted ||
                  route->kind == Kind::PhoneRefused || route->kind == Kind::PhoneAgain ||
                  route->kind == Kind::PhoneRenew || route->kind == Kind::PhoneFull ||
                  route->kind == Kind::PhoneClosed);
    const bool comment =
        route && (route->kind == Kind::PhoneComment || route->kind == Kind::PhoneFormComment);
    if (route && (route->kind == Kind::PhoneVote || route->kind == Kind::PhoneFormVote ||
                  phonePage || comment || route->kind == Kind::PhoneCommentPage)) {
        const std::string_view answerHead = rest.substr(0, answerHeadEnd + 2);
        const std::string_view body = rest.substr(answerHeadEnd + 4);
        FUZZ_CHECK(Field(answerHead, "Connection") == "close");
        FUZZ_CHECK(Field(answerHead, "Cache-Control") == "no-store");
        const bool post = EqualsNoCase(method, "POST");
        if (route->kind == Kind::PhonePage) {
            FUZZ_CHECK(answerHead.substr(0, 17) == "HTTP/1.1 200 OK\r\n");
            FUZZ_CHECK(Field(answerHead, "Content-Length") == std::to_string(f.phonePage.size()));
            FUZZ_CHECK(body == (head ? std::string_view() : std::string_view(f.phonePage)));
        }
        if (route->kind == Kind::PhoneCommentPage) {
            // A comment's outcome page: the phone page with its words, and no cookie.
            FUZZ_CHECK(answerHead.substr(0, 17) == "HTTP/1.1 200 OK\r\n");
            if (!head) {
                FUZZ_CHECK(Field(answerHead, "Content-Length") == std::to_string(body.size()));
                FUZZ_CHECK(body.find("<html") != std::string_view::npos);
            } else {
                FUZZ_CHECK(body.empty());
            }
            FUZZ_CHECK(Field(answerHead, "Set-Cookie").empty());
        } else if (phonePage) {
            // Every page load issues a token: the input knows none the server issued.
            FUZZ_CHECK(answerHead.substr(0, 17) == "HTTP/1.1 200 OK\r\n");
            const std::string_view cookie = Field(answerHead, "Set-Cookie");
            FUZZ_CHECK(cookie.substr(0, 14) == "voxtal_device=");
            FUZZ_CHECK(
                !f.tokens.Identity(cookie.substr(14, voxtal::DeviceTokens::kTokenSize)).empty());
        } else if (!post) {
            FUZZ_CHECK(answerHead.substr(0, 22) == "HTTP/1.1 303 See Other");
            FUZZ_CHECK(Field(answerHead, "Location") == "/p");
        } else if (comment) {
            // Without a token the server issued no comment is taken: it came from another
            // site, or the phone is asked to renew its page.
            using Answer = WebPages::CommentAnswer;
            const bool otherSite = answerHead.substr(0, 24) == "HTTP/1.1 403 Forbidden\r\n";
            const Answer answer = otherSite ? Answer::OtherSite : Answer::Renew;
            FUZZ_CHECK(Field(answerHead, "Set-Cookie").empty());
            if (route->kind == Kind::PhoneComment) {
                FUZZ_CHECK(otherSite || answerHead.substr(0, 23) == "HTTP/1.1 409 Conflict\r\n");
                FUZZ_CHECK(body == WebPages::CommentAnswerText(answer));
            } else {
                FUZZ_CHECK(answerHead.substr(0, 22) == "HTTP/1.1 303 See Other");
                const std::string_view location = Field(answerHead, "Location");
                FUZZ_CHECK(location == WebPages::CommentPagePath(Answer::OtherSite) ||
                           location == WebPages::CommentPagePath(Answer::Renew));
            }
        } else if (answerHead.substr(0, 24) == "HTTP/1.1 403 Forbidden\r\n") {
            // From another site (its Origin or Sec-Fetch-Site said so).
            if (route->kind == Kind::PhoneVote) FUZZ_CHECK(body == WebPages::OtherSiteText());
        } else {
            // No token the server issued: nothing counts, and no cookie is given.
            FUZZ_CHECK(Field(answerHead, "Set-Cookie").empty());
            if (route->kind == Kind::PhoneVote) {
                FUZZ_CHECK(body == WebPages::RenewText());
            } else {
                FUZZ_CHECK(Field(answerHead, "Location") == "/p/renew");
            }
        }
        FUZZ_CHECK(votes == 0);
        FUZZ_CHECK(core.DeviceCount() == 0);
        FUZZ_CHECK(core.Comments().empty());
        return 0;
    }
    if (route && (route->kind == Kind::PhonePicture || route->kind == Kind::Icon)) {
        const std::string_view answerHead = rest.substr(0, answerHeadEnd + 2);
        FUZZ_CHECK(answerHead.substr(0, 17) == "HTTP/1.1 200 OK\r\n");
        FUZZ_CHECK(Field(answerHead, "Cache-Control").substr(0, 7) == "public,");
        FUZZ_CHECK(Field(answerHead, "Set-Cookie").empty());
        FUZZ_CHECK(votes == 0);
        return 0;
    }
    // Only the phone page's routes set cookies or add headers.
    FUZZ_CHECK(rest.substr(0, answerHeadEnd).find("Set-Cookie") == std::string_view::npos);
    FUZZ_CHECK(rest.substr(0, answerHeadEnd).find("Cache-Control") == std::string_view::npos);
    QByteArray picture;
    if (route && route->kind == WebPages::Kind::VotingPage) expectedBody = f.votingPage;
    if (route && route->kind == WebPages::Kind::Vote) expectedBody = f.thanksPage;
    if (route && route->kind == WebPages::Kind::Picture) {
        picture = voxtal::GradePictureBytes(route->grade);
        expectedBody =
            std::string_view(picture.constData(), static_cast<std::size_t>(picture.size()));
    }

    const std::string_view answerHead = rest.substr(0, answerHeadEnd + 2);
    const std::string_view body = rest.substr(answerHeadEnd + 4);
    FUZZ_CHECK(answerHead.substr(0, 17) == "HTTP/1.1 200 OK\r\n");
    FUZZ_CHECK(Field(answerHead, "Connection") == "close");
    FUZZ_CHECK(Field(answerHead, "Content-Length") == std::to_string(expectedBody.size()));
    FUZZ_CHECK(body == (head ? std::string_view() : expectedBody));

    const bool vote = route && route->kind == WebPages::Kind::Vote;
    FUZZ_CHECK(votes == (vote ? 1u : 0u));
    if (vote) {
        const std::string line = core.LogLines().back();
        const std::string tail = " - (127.0.0.1): " + std::to_string(route->grade) + ".";
        FUZZ_CHECK(line.size() == 19 + tail.size() &&
                   line.compare(19, std::string::npos, tail) == 0);
    }
    const voxtal::VoteCore::Counts counts = core.Snapshot();
    FUZZ_CHECK(int64_t{counts[0]} + counts[1] + counts[2] == static_cast<int64_t>(votes));
    return 0;
}
