/*
 * Builds the two HTML pages and maps request paths to answers for web voting. A fixed route table
 * ties each path to a kind and a grade. The handler looks up the path, records a vote through the
 * core for a vote path, and answers with a text built once in the constructor: the voting page,
 * the thanks page or one of three PNG pictures.
 */
#include "WebPages.h"

#include <QByteArray>

#include "Config.h"
#include "Resources.h"
#include "VoteCore.h"

namespace voxtal {

namespace {

// Grades 5, 4 and 3 each have one vote path and one picture path; "/" is the voting page.
constexpr std::array<WebPages::Route, 7> kRoutes{{
    {"/", WebPages::Kind::VotingPage, 0},
    {"/m5.htm", WebPages::Kind::Vote, 5},
    {"/m4.htm", WebPages::Kind::Vote, 4},
    {"/m3.htm", WebPages::Kind::Vote, 3},
    {"/img5.png", WebPages::Kind::Picture, 5},
    {"/img4.png", WebPages::Kind::Picture, 4},
    {"/img3.png", WebPages::Kind::Picture, 3},
}};

constexpr std::string_view kLineEnd = "\r\n";

std::string JoinLines(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (std::string_view line : lines) text.append(line).append(kLineEnd);
    return text;
}

// Both pages up to the opening of the body; headExtra (if any) is the head's last line.
std::string PageStart(std::string_view headExtra) {
    std::string text = JoinLines({"<!DOCTYPE html>", "<html>", "<head>",
                                  R"(<meta charset="UTF-8">)", "<title>Вокстал</title>"});
    // An empty headExtra adds no line, so the head of the voting page ends with the title.
    if (!headExtra.empty()) text.append(JoinLines({headExtra}));
    return text + JoinLines({"</head>", "<body>"});
}

}  // namespace

const WebPages::Route* WebPages::FindRoute(std::string_view documentPath) {
    // Linear search over seven entries; the first exact match wins.
    for (const Route& route : kRoutes)
        if (route.path == documentPath) return &route;
    return nullptr;
}

std::string WebPages::VotingPageText(std::string_view hint5, std::string_view hint4,
                                     std::string_view hint3) {
    // The hints go in as the settings hold them, without escaping.
    std::string pictures;
    // All the links and pictures form one line of the page, which JoinLines ends with CR LF like
    // the others.
    pictures.append(R"(<p><a href="/m5.htm"><img src="/img5.png" alt=")").append(hint5);
    pictures.append(R"("></a> <a href="/m4.htm"><img src="/img4.png" alt=")").append(hint4);
    pictures.append(R"("></a> <a href="/m3.htm"><img src="/img3.png" alt=")").append(hint3);
    pictures.append(R"("></a></p>)");
    return PageStart({}) + JoinLines({
                               "<h1>Вокстал</h1>",
                               pictures,
                               "</body>",
                           });
}

std::string WebPages::ThanksPageText() {
    // The thanks page sends the browser back to "/" after 3 seconds.
    return PageStart(R"(<meta http-equiv="refresh" content="3;URL=/" >)") +
           JoinLines({
               "<h1>Спасибо</h1>",
               R"(<p><a href="/">Назад</a></p>)",
               "</body>",
           });
}

WebPages::WebPages(VoteCore& core, const ServerConfig& config)
    : core_(core),
      votingPage_(VotingPageText(config.Hint5, config.Hint4, config.Hint3)),
      thanksPage_(ThanksPageText()) {
    for (int grade = 3; grade <= 5; ++grade) {
        const QByteArray bytes = GradePictureBytes(grade);
        // Index grade - 3 puts grade 3 at 0 and grade 5 at 2, the order the Picture case reads.
        pictures_[static_cast<std::size_t>(grade - 3)].assign(
            bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
}

void WebPages::IdHTTPServerCommandGet(const net::HttpRequest& request,
                                      net::HttpResponse& response) const {
    const Route* route = FindRoute(request.documentPath);
    // The response is left as the caller made it.
    if (!route) return;  // the empty answer
    switch (route->kind) {
        case Kind::VotingPage:
            response.SetContentType("text/html", "utf-8");
            response.SetConstantBody(votingPage_);
            return;
        case Kind::Vote:
            // The grade text is the third character of the path: "5" of "/m5.htm".
            core_.RecordVote({}, request.peerAddress, request.documentPath.substr(2, 1));
            response.SetContentType("text/html", "utf-8");
            response.SetConstantBody(thanksPage_);
            return;
        case Kind::Picture:
            response.SetContentType("image/png");
            response.SetConstantBody(pictures_[static_cast<std::size_t>(route->grade - 3)]);
            return;
    }
}

}  // namespace voxtal
