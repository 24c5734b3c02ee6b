/*
 * Builds and serves the classroom voting site: a desktop page that votes through links, and a
 * phone page that votes through forms with a small script, plus an optional comment field. Routes
 * are expanded at compile time from patterns, where '#' is replaced by each grade's digit. The
 * constructor renders every page, answer text and picture once from the settings.
 * IdHTTPServerCommandGet finds the route and picks a prebuilt page, or passes votes and comments
 * to VoteCore, checking the sender's site and its device cookie against DeviceTokens. SetPhonePage
 * puts the lesson's name into the heading at the place the constructor found.
 */
#include "WebPages.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <optional>

#include "Comments.h"
#include "Config.h"
#include "DeviceTokens.h"
#include "Grades.h"
#include "Language.h"
#include "Resources.h"
#include "Text.h"
#include "VoteCore.h"

namespace voxtal {

namespace {

// The routes, as patterns: one with '#' stands for a route of each grade, in the table's order,
// with the grade in its place. No two paths are alike, so the order decides nothing.
struct RoutePattern {
    // Each path expanded from this pattern must fit in RoutePath's 16 characters; the longest
    // here, "/p/img#-1.png", becomes 13.
    std::string_view pattern;
    WebPages::Kind kind;
};
// "/p" and "/p/" both give the phone page. The ten comment-page paths share one kind; the handler
// tells them apart by comparing the path with each kCommentAnswerRules page, so each of those
// paths must match a rule's page exactly.
constexpr RoutePattern kRoutePatterns[] = {
    {"/", WebPages::Kind::VotingPage},
    {"/m#.htm", WebPages::Kind::Vote},
    {"/img#.png", WebPages::Kind::Picture},
    {"/p", WebPages::Kind::PhonePage},
    {"/p/vote/#", WebPages::Kind::PhoneVote},
    {"/p/form/#", WebPages::Kind::PhoneFormVote},
    {"/p/counted/#", WebPages::Kind::PhoneCounted},
    {"/p/again", WebPages::Kind::PhoneRefused},
    {"/p/again/#", WebPages::Kind::PhoneAgain},
    {"/p/renew", WebPages::Kind::PhoneRenew},
    {"/p/full", WebPages::Kind::PhoneFull},
    {"/p/closed", WebPages::Kind::PhoneClosed},
    // The version in the name changes with the pictures, so they may be cached for good.
    {"/p/img#-1.png", WebPages::Kind::PhonePicture},
    {"/favicon.ico", WebPages::Kind::Icon},
    {"/p/", WebPages::Kind::PhonePage},
    {"/p/why", WebPages::Kind::PhoneComment},
    {"/p/form/why", WebPages::Kind::PhoneFormComment},
    {"/p/c/sent", WebPages::Kind::PhoneCommentPage},
    {"/p/c/again", WebPages::Kind::PhoneCommentPage},
    {"/p/c/novote", WebPages::Kind::PhoneCommentPage},
    {"/p/c/renew", WebPages::Kind::PhoneCommentPage},
    {"/p/c/site", WebPages::Kind::PhoneCommentPage},
    {"/p/c/off", WebPages::Kind::PhoneCommentPage},
    {"/p/c/closed", WebPages::Kind::PhoneCommentPage},
    {"/p/c/empty", WebPages::Kind::PhoneCommentPage},
    {"/p/c/long", WebPages::Kind::PhoneCommentPage},
    {"/p/c/full", WebPages::Kind::PhoneCommentPage},
};

// Each answer to a comment: the plain form's page, the script's status code (the field stays
// for another try on 422, and goes otherwise) and the words.
struct CommentAnswerRule {
    // RuleOf indexes this table by the answer's value, so the rules must be listed in the enum's
    // order, starting at 0.
    WebPages::CommentAnswer answer;
    // The page a form-posted comment is redirected to; it must also appear in kRoutePatterns as a
    // PhoneCommentPage route.
    std::string_view page;
    // 200 leaves the response's default status; 403, 409 and 422 are set by name in the comment
    // handler, and the script keeps its field only on 422.
    int status;
    const char* text;
};
constexpr CommentAnswerRule kCommentAnswerRules[] = {
    {WebPages::CommentAnswer::Sent, "/p/c/sent", 200,
     QT_TRANSLATE_NOOP("WebPages", "Комментарий передан учителю.")},
    {WebPages::CommentAnswer::Again, "/p/c/again", 409,
     QT_TRANSLATE_NOOP("WebPages", "Вы уже отправили комментарий на этом уроке.")},
    {WebPages::CommentAnswer::NoVote, "/p/c/novote", 409,
     QT_TRANSLATE_NOOP("WebPages",
                       "Комментарий можно отправить только после голоса на этом уроке.")},
    {WebPages::CommentAnswer::Renew, "/p/c/renew", 409,
     QT_TRANSLATE_NOOP("WebPages", "Обновите страницу и проголосуйте ещё раз.")},
    {WebPages::CommentAnswer::OtherSite, "/p/c/site", 403,
     QT_TRANSLATE_NOOP("WebPages", "Голосовать можно только со страницы голосования.")},
    {WebPages::CommentAnswer::Off, "/p/c/off", 409,
     QT_TRANSLATE_NOOP("WebPages", "Учитель отключил комментарии.")},
    {WebPages::CommentAnswer::Closed, "/p/c/closed", 409,
     QT_TRANSLATE_NOOP("WebPages", "Голосование закрыто, комментарии не принимаются.")},
    {WebPages::CommentAnswer::Empty, "/p/c/empty", 422,
     QT_TRANSLATE_NOOP("WebPages", "Напишите комментарий перед отправкой.")},
    {WebPages::CommentAnswer::TooLong, "/p/c/long", 422,
     QT_TRANSLATE_NOOP("WebPages", "Комментарий длиннее 200 символов. Сократите его.")},
    {WebPages::CommentAnswer::Full, "/p/c/full", 409,
     QT_TRANSLATE_NOOP("WebPages",
                       "Комментариев на этом уроке уже слишком много, новые не принимаются.")},
};
// This checks only the count; the order of the rules is not checked.
static_assert(std::size(kCommentAnswerRules) == WebPages::kCommentAnswers);

// Works only while rule i describes the answer with value i.
constexpr const CommentAnswerRule& RuleOf(WebPages::CommentAnswer answer) {
    return kCommentAnswerRules[static_cast<std::size_t>(answer)];
}
// A grade is written as the single character '0' + grade, and the vote route reads it back as one
// character of the path.
static_assert(kLowestGrade >= 0 && kHighestGrade <= 9, "a grade is one digit of a path");

// True for patterns that expand into one route per grade.
constexpr bool ForEachGrade(const RoutePattern& p) {
    return p.pattern.find('#') != std::string_view::npos;
}

// A route's path made from its pattern, kept where the route can point at it.
struct RoutePath {
    // The path's characters; size counts those in use, with no terminating zero.
    std::array<char, 16> text{};
    std::size_t size = 0;
    WebPages::Kind kind{};
    // 0 for routes that are not per grade.
    int grade = 0;
};

// Each grade pattern expands into kGradeCount paths and every other pattern into one. The count is
// worked out first because it sets the array's size as a constant.
constexpr auto kRoutePaths = [] {
    constexpr std::size_t count = [] {
        std::size_t n = 0;
        for (const RoutePattern& p : kRoutePatterns) n += ForEachGrade(p) ? kGradeCount : 1;
        return n;
    }();
    std::array<RoutePath, count> paths{};
    std::size_t n = 0;
    // Copies the pattern one character at a time, replacing '#' with the grade's digit:
    // "/p/vote/#" with grade 5 becomes "/p/vote/5" (size 9).
    const auto add = [&](const RoutePattern& p, int grade) {
        RoutePath& path = paths[n++];
        for (const char c : p.pattern)
            path.text[path.size++] = c == '#' ? static_cast<char>('0' + grade) : c;
        path.kind = p.kind;
        path.grade = grade;
    };
    // Grade paths follow the order of kGrades, as the note above the patterns says.
    for (const RoutePattern& p : kRoutePatterns) {
        if (!ForEachGrade(p))
            add(p, 0);
        else
            for (const Grade& g : kGrades) add(p, g.value);
    }
    return paths;
}();

// The routes' string_views point into kRoutePaths, a constant object that lasts for the whole
// program, so route paths and FindRoute's pointers stay valid.
constexpr auto kRoutes = [] {
    std::array<WebPages::Route, kRoutePaths.size()> routes{};
    for (std::size_t i = 0; i < routes.size(); ++i) {
        const RoutePath& p = kRoutePaths[i];
        routes[i] = {std::string_view(p.text.data(), p.size), p.kind, p.grade};
    }
    return routes;
}();

// The path of a grade's route of that kind.
std::string GradePath(WebPages::Kind kind, int grade) {
    // A linear search over all routes. A kind and grade with no route give an empty string, which
    // then goes into a form action or a Location header.
    for (const WebPages::Route& route : kRoutes)
        if (route.kind == kind && route.grade == grade) return std::string(route.path);
    return {};
}

// Every line of the pages ends with CR LF.
constexpr std::string_view kLineEnd = "\r\n";

// Looks up the source text in the "WebPages" translation context; the source itself is used when
// no translation exists.
std::string Tr(const char* source) {
    return QCoreApplication::translate("WebPages", source).toStdString();
}

std::string TitleLine() {
    return "<title>" + Tr(QT_TRANSLATE_NOOP("WebPages", "Вокстал")) + "</title>";
}

// The voting page names no language in Russian; a translated page names its own.
std::string HtmlStartTag() {
    const std::string language = InterfaceLanguage();
    // For "ru" the tag is a bare "<html>"; any other language is written into the lang attribute
    // without escaping.
    return language == "ru" ? std::string("<html>") : R"(<html lang=")" + language + R"(">)";
}

// Every line gets a line end, the last one included.
std::string JoinLines(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (std::string_view line : lines) text.append(line).append(kLineEnd);
    return text;
}

// Both pages up to the opening of the body; headExtra (if any) is the head's last line.
std::string PageStart(std::string_view headExtra) {
    // The shared head of the desktop pages; only the refresh line of the thanks page differs.
    std::string text = JoinLines(
        {"<!DOCTYPE html>", HtmlStartTag(), "<head>", R"(<meta charset="UTF-8">)", TitleLine()});
    // An empty headExtra adds no line, so the voting page's head ends with the title.
    if (!headExtra.empty()) text.append(JoinLines({headExtra}));
    return text + JoinLines({"</head>", "<body>"});
}

// Escapes the five characters that are special in HTML text and in quoted attributes; everything
// else, multibyte UTF-8 included, passes through byte for byte.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    // Reserves only the input's size; each escape makes the string grow beyond that.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '"':
                out.append("&quot;");
                break;
            case '\'':
                out.append("&#39;");
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// The picture sits beside its caption while the caption's first words fit there, and above
// it otherwise (large text, narrow screens), so a word never breaks for want of room.
constexpr std::string_view kPhoneStyle =
    ":root{color-scheme:light dark;--bg:#f4f5f7;--fg:#15171c;--card:#fff;--edge:#c5cad3;"
    "--ring:#1f6feb}"
    "@media (prefers-color-scheme:dark){:root{--bg:#111316;--fg:#e9ebef;--card:#1e2228;"
    "--edge:#3d444f;--ring:#6ea8fe}}"
    "*{box-sizing:border-box}"
    "html{-webkit-text-size-adjust:100%;text-size-adjust:100%}"
    "body{margin:0;background:var(--bg);color:var(--fg);"
    "font:1.125rem/1.35 system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif}"
    "main{max-width:36rem;margin:0 auto;padding:12px 16px 16px}"
    "h1{margin:0 0 12px;font-size:1.4rem;text-align:center}"
    "form{margin:0 0 12px}"
    "button{display:flex;flex-wrap:wrap;align-items:center;gap:4px 16px;width:100%;"
    "min-height:88px;padding:8px 16px;border:2px solid var(--edge);border-radius:16px;"
    "background:var(--card);color:var(--fg);font:inherit;font-size:1.2rem;text-align:left;"
    "cursor:pointer;touch-action:manipulation}"
    "button:active{transform:scale(.98)}"
    "button:focus-visible{outline:3px solid var(--ring);outline-offset:2px}"
    "button img{flex:none;width:72px;height:72px}"
    "button span{flex:1 1 7em;min-width:0;overflow-wrap:break-word}"
    "#status{min-height:3.2em;margin:4px 0 0;text-align:center;font-weight:600;font-size:1.1rem}"
    "@media (orientation:landscape) and (max-height:480px){main{max-width:48rem;padding-top:8px}"
    "h1{margin-bottom:8px;font-size:1.2rem}form{margin-bottom:8px}button{min-height:72px}"
    "button img{width:56px;height:56px}#status{min-height:2.4em}}";

// Votes go by fetch, so the page stays and a reload or the history repeats nothing; one at a
// time, so a double tap cannot overwrite "counted" with "already voted". A refusal (403) says
// why in its words. Without a script the forms post and the server redirects to an outcome
// page.
constexpr std::string_view kPhoneScriptStart =
    "(function(){"
    "var st=document.getElementById('status'),busy=false,"
    "err='";
// Opens with "';", which closes the err string that kPhoneScriptStart opened after
// PhoneScriptError's text. A 403 still shows its body as the answer; any other failure, or a
// failed fetch, shows err. busy is cleared in the last then, whether or not the fetch succeeded.
constexpr std::string_view kPhoneScript =
    "';"
    "document.querySelectorAll('form[data-grade]').forEach(function(f){"
    "f.addEventListener('submit',function(e){"
    "e.preventDefault();"
    "if(busy)return;"
    "busy=true;st.textContent='';"
    "fetch('/p/vote/'+f.dataset.grade,{method:'POST',credentials:'same-origin',cache:'no-store'})"
    ".then(function(r){if(!r.ok&&r.status!==403)throw new Error(r.status);return r.text();})"
    ".then(function(t){st.textContent=t;},function(){st.textContent=err;})"
    ".then(function(){busy=false;});"
    "});"
    "});"
    "})();";

// With comments: a counted vote (its answer carries kAskWhyHeader) shows the comment field; a
// comment goes by fetch too, and its field goes once it is answered, unless it may be sent
// again (422: empty or too long). The counter follows the field.
constexpr std::string_view kAskWhyHeader = "X-Ask-Why";
// Same start as kPhoneScript. The header name 'X-Ask-Why' is written out here and must match
// kAskWhyHeader. The comment is posted as the form field 'why', while the server reads
// kCommentField, so the two names must agree. A 403, 409 or 422 shows the server's words; only 422
// keeps the text, and a network failure keeps it as well.
constexpr std::string_view kPhoneWhyScript =
    "';"
    "var wf=document.getElementById('why'),wt=document.getElementById('why-text'),"
    "wc=document.getElementById('why-count');"
    "function count(){wc.textContent=wt.value.length+' / '+wt.maxLength;}"
    "wt.addEventListener('input',count);"
    "document.querySelectorAll('form[data-grade]').forEach(function(f){"
    "f.addEventListener('submit',function(e){"
    "e.preventDefault();"
    "if(busy)return;"
    "busy=true;st.textContent='';var ask=false;"
    "fetch('/p/vote/'+f.dataset.grade,{method:'POST',credentials:'same-origin',cache:'no-store'})"
    ".then(function(r){if(!r.ok&&r.status!==403)throw new Error(r.status);"
    "ask=r.headers.get('X-Ask-Why')==='1';return r.text();})"
    ".then(function(t){st.textContent=t;if(ask){wf.hidden=false;}},"
    "function(){st.textContent=err;})"
    ".then(function(){busy=false;});"
    "});"
    "});"
    "wf.addEventListener('submit',function(e){"
    "e.preventDefault();"
    "if(busy)return;"
    "busy=true;st.textContent='';var keep=false;"
    "fetch('/p/why',{method:'POST',credentials:'same-origin',cache:'no-store',"
    "body:new URLSearchParams({why:wt.value})})"
    ".then(function(r){if(!r.ok&&r.status!==403&&r.status!==409&&r.status!==422)"
    "throw new Error(r.status);keep=r.status===422;return r.text();})"
    ".then(function(t){st.textContent=t;if(!keep){wf.hidden=true;wt.value='';count();}},"
    "function(){st.textContent=err;keep=true;})"
    ".then(function(){busy=false;});"
    "});"
    "})();";

// The comment field's look, only on pages that have it.
constexpr std::string_view kWhyStyle =
    "#why label{display:block;margin:8px 0 4px;font-weight:600}"
    "#why textarea{display:block;width:100%;min-height:5.5em;padding:8px 12px;"
    "border:2px solid var(--edge);border-radius:12px;background:var(--card);color:var(--fg);"
    "font:inherit;resize:vertical}"
    "#why textarea:focus-visible{outline:3px solid var(--ring);outline-offset:2px}"
    "#why-count{margin:4px 0 8px;text-align:right;font-size:1rem}"
    "#why button{min-height:56px;justify-content:center;text-align:center}";

// About a year, in seconds.
constexpr int kDeviceCookieSeconds = 365 * 24 * 60 * 60;

// The script's words of a failed vote, inside its quotes.
std::string PhoneScriptError() {
    // Turns the translated error into the body of a single-quoted JavaScript string inside a
    // script element.
    std::string out;
    for (char c : Tr(QT_TRANSLATE_NOOP("WebPages",
                                       "Нет связи с компьютером учителя. Попробуйте ещё раз."))) {
        // A backslash goes before a quote or a backslash, so the text cannot end the string early.
        if (c == '\'' || c == '\\') out.push_back('\\');
        // '<' becomes \x3c, so a "</script>" in a translation cannot close the element.
        if (c == '<') {
            out.append("\\x3c");
            continue;
        }
        out.push_back(c);
    }
    return out;
}

void SetPhoneCacheRules(net::HttpResponse& response) {
    // Phone pages and answers change with the vote's state and the cookie, so none are stored in a
    // cache.
    response.AddHeader("Cache-Control", "no-store");
}

// "host" of "host:80": the port an origin leaves out.
std::string_view WithoutDefaultPort(std::string_view hostAndPort) {
    // Only ":80" is removed: "pc:80" compares as "pc", while "pc:8080" stays as written.
    if (hostAndPort.ends_with(":80")) hostAndPort.remove_suffix(3);
    return hostAndPort;
}

std::string Translated(const char* source, int grade) {
    // Puts the grade in place of %1 in the translated text.
    return QCoreApplication::translate("WebPages", source).arg(grade).toStdString();
}

WebPages::WhyField HiddenWhy(const ServerConfig& config) {
    // With comments on, the field is on the page but hidden until the script reveals it.
    return config.AskWhy ? WebPages::WhyField::Hidden : WebPages::WhyField::None;
}

}  // namespace

// Renders one phone page. Everything before the heading depends only on why being None or not, and
// never on status, closed or the hints, so every page built with the same setting has its heading
// at the same offset. SetPhonePage relies on that.
std::string WebPages::PhonePageText(std::string_view hint5, std::string_view hint4,
                                    std::string_view hint3, std::string_view status, WhyField why,
                                    bool closed) {
    std::string text = JoinLines({
        "<!DOCTYPE html>",
        R"(<html lang=")" + InterfaceLanguage() + R"(">)",
        "<head>",
        R"(<meta charset="UTF-8">)",
        R"(<meta name="viewport" content="width=device-width, initial-scale=1">)",
        TitleLine(),
    });
    // The comment field's style is added for both Hidden and Shown, so pages with and without a
    // visible field share the same start.
    text.append("<style>").append(kPhoneStyle);
    if (why != WhyField::None) text.append(kWhyStyle);
    text.append("</style>").append(kLineEnd);
    text.append(JoinLines({"</head>", "<body>", "<main>", PhoneHeading({})}));
    const std::string_view hints[kGradeCount] = {hint5, hint4, hint3};  // kGrades' order
    for (std::size_t i = 0; i < kGradeCount; ++i) {
        const int grade = kGrades[i].value;
        // Without a script the form posts to /p/form/<grade> and gets a redirect; the script reads
        // data-grade and posts to /p/vote/<grade> itself.
        text.append(R"(<form method="post" action=")")
            .append(GradePath(Kind::PhoneFormVote, grade));
        text.append(R"(" data-grade=")").append(std::to_string(grade)).append(R"(">)");
        // A closed page's buttons are disabled, so neither the forms nor the script can submit
        // them.
        text.append(closed ? R"(<button type="submit" disabled><img src=")"
                           : R"(<button type="submit"><img src=")");
        text.append(PhonePicturePath(grade));
        // The hints are escaped here, unlike on the desktop page.
        text.append(R"(" alt="" width="72" height="72"><span>)").append(HtmlEscape(hints[i]));
        text.append("</span></button></form>").append(kLineEnd);
    }
    // status is appended as given; the comment pages pass theirs already escaped.
    text.append(R"(<p id="status" role="status" aria-live="polite">)").append(status);
    text.append("</p>").append(kLineEnd);
    if (why != WhyField::None) {
        text.append(R"(<form id="why" method="post" action="/p/form/why")");
        // Hidden adds the hidden attribute; Shown leaves it off, for pages seen without a script.
        text.append(why == WhyField::Hidden ? " hidden>" : ">").append(kLineEnd);
        text.append(R"(<label for="why-text">)")
            .append(HtmlEscape(Tr(QT_TRANSLATE_NOOP("WebPages", "Почему? (необязательно)"))))
            .append("</label>")
            .append(kLineEnd);
        text.append(R"(<textarea id="why-text" name=")").append(kCommentField);
        // maxlength stops typing past the limit in the browser; TakeComment checks the length
        // again on the server.
        text.append(R"(" maxlength=")").append(std::to_string(kMaxCommentChars));
        text.append(R"(" rows="3"></textarea>)").append(kLineEnd);
        text.append(R"(<p id="why-count">0 / )").append(std::to_string(kMaxCommentChars));
        text.append("</p>").append(kLineEnd);
        text.append(R"(<button type="submit">)")
            .append(HtmlEscape(Tr(QT_TRANSLATE_NOOP("WebPages", "Отправить"))))
            .append("</button></form>")
            .append(kLineEnd);
    }
    text.append("</main>").append(kLineEnd);
    // The script is assembled as start, quoted error text, then the tail that closes the string.
    text.append("<script>").append(kPhoneScriptStart).append(PhoneScriptError());
    text.append(why != WhyField::None ? kPhoneWhyScript : kPhoneScript);
    text.append("</script>").append(kLineEnd);
    text.append(JoinLines({"</body>", "</html>"}));
    return text;
}

std::string WebPages::PhoneHeading(std::string_view heading) {
    // An empty heading gives the translated site name, inserted without escaping; any other
    // heading is escaped. The constructor searches phonePage_ for the empty-heading form.
    return "<h1>" +
           (heading.empty() ? Tr(QT_TRANSLATE_NOOP("WebPages", "Вокстал")) : HtmlEscape(heading)) +
           "</h1>";
}

std::string WebPages::PhonePicturePath(int grade) {
    // Each grade's phone picture path comes from the route table, so it carries the version
    // written into that route's pattern.
    return GradePath(Kind::PhonePicture, grade);
}

std::string WebPages::CountedText(int grade) {
    return Translated(QT_TRANSLATE_NOOP("WebPages", "Оценка «%1» учтена. Спасибо!"), grade);
}

std::string WebPages::RefusedText() {
    return Tr(QT_TRANSLATE_NOOP("WebPages", "Вы уже голосовали на этом уроке."));
}

std::string WebPages::AgainText(int grade) {
    return Translated(QT_TRANSLATE_NOOP("WebPages", "Вы уже голосовали на этом уроке: «%1»."),
                      grade);
}

std::string WebPages::RenewText() {
    return Tr(QT_TRANSLATE_NOOP("WebPages", "Обновите страницу и проголосуйте ещё раз."));
}

std::string WebPages::TooManyDevicesText() {
    return Tr(
        QT_TRANSLATE_NOOP("WebPages", "С этой сети уже проголосовало слишком много устройств."));
}

std::string WebPages::OtherSiteText() {
    return Tr(QT_TRANSLATE_NOOP("WebPages", "Голосовать можно только со страницы голосования."));
}

std::string WebPages::ClosedText() {
    return Tr(QT_TRANSLATE_NOOP("WebPages", "Голосование закрыто."));
}

std::string WebPages::CommentAnswerText(CommentAnswer answer) {
    // Each answer's words come from its rule and are translated at the time of the call.
    return Tr(RuleOf(answer).text);
}

std::string WebPages::CommentPagePath(CommentAnswer answer) {
    return std::string(RuleOf(answer).page);
}

bool WebPages::FromAnotherSite(const net::HttpRequest& request) {
    if (text::EqualsNoCase(request.fetchSite, "cross-site") ||
        text::EqualsNoCase(request.fetchSite, "same-site"))
        return true;
    if (!request.origin) return false;
    constexpr std::string_view kScheme = "http://";
    const std::string_view origin = *request.origin;
    // An empty Host is refused whenever an Origin is present.
    return !text::StartsWithNoCase(origin, kScheme) || request.host.empty() ||
           !text::EqualsNoCase(WithoutDefaultPort(origin.substr(kScheme.size())),
                               WithoutDefaultPort(request.host));
}

std::optional<std::string_view> WebPages::DeviceCookieValue(std::string_view cookieHeader) {
    // "name=value; name=value": the first pair with our name decides.
    while (!cookieHeader.empty()) {
        // Takes the text up to the next ';', or the rest of the header when none is left.
        const std::size_t end = cookieHeader.find(';');
        std::string_view pair = cookieHeader.substr(0, end);
        cookieHeader.remove_prefix(end == std::string_view::npos ? cookieHeader.size() : end + 1);
        // Only leading spaces and tabs are trimmed; the name is compared exactly, with its case,
        // and the value is returned as it stands, including any trailing spaces.
        while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t'))
            pair.remove_prefix(1);
        const std::size_t eq = pair.find('=');
        // A pair without '=' is skipped. The value may be empty, and the caller then finds no
        // identity for it.
        if (eq != std::string_view::npos && pair.substr(0, eq) == kDeviceCookie)
            return pair.substr(eq + 1);
    }
    // Also the result for an empty header.
    return std::nullopt;
}

std::string WebPages::DeviceCookie(std::string_view token) {
    std::string value(kDeviceCookie);
    // Max-Age renews the cookie's lifetime of about a year each time it is sent again.
    value.append("=").append(token).append("; Max-Age=");
    value.append(std::to_string(kDeviceCookieSeconds));
    // Lax: the cookie comes along when the page is opened from another app (the QR code's
    // scanner), and never with a vote posted from another site.
    value.append("; Path=/p; SameSite=Lax; HttpOnly");
    return value;
}

const WebPages::Route* WebPages::FindRoute(std::string_view documentPath) {
    // An exact, case-sensitive match over the whole path; a query string or a trailing slash is
    // not removed, which is why "/p/" has its own route.
    for (const Route& route : kRoutes)
        if (route.path == documentPath) return &route;
    return nullptr;
}

std::string WebPages::VotingPageText(std::string_view hint5, std::string_view hint4,
                                     std::string_view hint3) {
    // The hints go in as the settings hold them, without escaping.
    const std::string_view hints[kGradeCount] = {hint5, hint4, hint3};  // kGrades' order
    // One linked picture per grade, in kGrades' order, separated by spaces.
    std::string pictures = "<p>";
    for (std::size_t i = 0; i < kGradeCount; ++i) {
        const int grade = kGrades[i].value;
        if (i != 0) pictures.append(" ");
        pictures.append(R"(<a href=")").append(GradePath(Kind::Vote, grade));
        pictures.append(R"("><img src=")").append(GradePath(Kind::Picture, grade));
        pictures.append(R"(" alt=")").append(hints[i]).append(R"("></a>)");
    }
    pictures.append("</p>");
    return PageStart({}) + JoinLines({
                               "<h1>" + Tr(QT_TRANSLATE_NOOP("WebPages", "Вокстал")) + "</h1>",
                               pictures,
                               "</body>",
                           });
}

std::string WebPages::ThanksPageText() {
    // Goes back to the voting page on its own after three seconds.
    return PageStart(R"(<meta http-equiv="refresh" content="3;URL=/" >)") +
           JoinLines({
               "<h1>" + Tr(QT_TRANSLATE_NOOP("WebPages", "Спасибо")) + "</h1>",
               R"(<p><a href="/">)" + Tr(QT_TRANSLATE_NOOP("WebPages", "Назад")) + "</a></p>",
               "</body>",
           });
}

// Member initializers run in the order the members are declared, so closedText_, renewText_,
// tooManyText_ and otherSiteText_ must be declared before the pages that use them.
WebPages::WebPages(VoteCore& core, const ServerConfig& config, const DeviceTokens& tokens)
    : core_(core),
      askWhy_(config.AskWhy),
      tokens_(tokens),
      votingPage_(VotingPageText(config.Hint5, config.Hint4, config.Hint3)),
      thanksPage_(ThanksPageText()),
      renewText_(RenewText()),
      tooManyText_(TooManyDevicesText()),
      otherSiteText_(OtherSiteText()),
      closedText_(ClosedText()),
      phonePage_(PhonePageText(config.Hint5, config.Hint4, config.Hint3, {}, HiddenWhy(config))),
      phoneClosed_(PhonePageText(config.Hint5, config.Hint4, config.Hint3, closedText_,
                                 HiddenWhy(config), true)),
      phoneRefused_(PhonePageText(config.Hint5, config.Hint4, config.Hint3, RefusedText(),
                                  HiddenWhy(config))),
      phoneRenew_(
          PhonePageText(config.Hint5, config.Hint4, config.Hint3, renewText_, HiddenWhy(config))),
      phoneFull_(
          PhonePageText(config.Hint5, config.Hint4, config.Hint3, tooManyText_, HiddenWhy(config))),
      phoneOtherSite_(PhonePageText(config.Hint5, config.Hint4, config.Hint3, otherSiteText_,
                                    HiddenWhy(config))) {
    // A counted vote's page without a script has the field shown; so has the page of a
    // comment that may be sent again.
    const WhyField shown = config.AskWhy ? WhyField::Shown : WhyField::None;
    // A rule answered with 422 (empty or too long) gets a page with the field shown, so the
    // comment can be sent again without a script; the other answers keep it hidden.
    for (const CommentAnswerRule& rule : kCommentAnswerRules) {
        const auto at = static_cast<std::size_t>(rule.answer);
        commentText_[at] = CommentAnswerText(rule.answer);
        commentPage_[at] =
            PhonePageText(config.Hint5, config.Hint4, config.Hint3, HtmlEscape(commentText_[at]),
                          rule.status == 422 ? shown : HiddenWhy(config));
    }
    // Every phone page has the same heading at the same place: a lesson's name goes there.
    const std::string heading = PhoneHeading({});
    // The heading's offset in phonePage_ holds for every phone page, because what comes before the
    // heading depends only on config.AskWhy.
    headingAt_ = phonePage_.find(heading);
    headingSize_ = heading.size();
    const std::string named = Tr(QT_TRANSLATE_NOOP("WebPages", "Оценка урока: %1"));
    // When the translation has no %1, the whole text goes before the name and nothing follows it.
    const std::size_t arg = named.find("%1");
    namedHeadingStart_ = named.substr(0, arg);
    if (arg != std::string::npos) namedHeadingEnd_ = named.substr(arg + 2);
    // Pictures, answer texts and per-grade pages are stored at CountIndex(grade), the same index
    // the handler uses.
    for (const Grade& g : kGrades) {
        const int grade = g.value;
        const QByteArray bytes = GradePictureBytes(grade);
        pictures_[CountIndex(grade)].assign(bytes.constData(),
                                            static_cast<std::size_t>(bytes.size()));
        countedText_[CountIndex(grade)] = CountedText(grade);
        againText_[CountIndex(grade)] = AgainText(grade);
        phoneCounted_[CountIndex(grade)] = PhonePageText(config.Hint5, config.Hint4, config.Hint3,
                                                         countedText_[CountIndex(grade)], shown);
        phoneAgain_[CountIndex(grade)] =
            PhonePageText(config.Hint5, config.Hint4, config.Hint3, againText_[CountIndex(grade)],
                          HiddenWhy(config));
    }
    // Only the last icon path is read; if it cannot be opened, icon_ stays empty and the icon
    // route answers 404.
    QFile icon(ServerIconPaths().constLast());
    if (icon.open(QIODevice::ReadOnly)) icon_ = icon.readAll().toStdString();
}

void WebPages::IdHTTPServerCommandGet(const net::HttpRequest& request,
                                      net::HttpResponse& response) const {
    // An unknown path leaves the response as it came.
    const Route* route = FindRoute(request.documentPath);
    if (!route) return;  // the empty answer
    switch (route->kind) {
        case Kind::VotingPage:
            response.SetContentType("text/html", "utf-8");
            response.SetConstantBody(votingPage_);
            return;
        // A desktop vote is recorded on any method, GET included, with an empty first argument,
        // and always gets the thanks page.
        case Kind::Vote:
            // The grade text is the third character of the path: "5" of "/m5.htm".
            core_.RecordVote({}, request.peerAddress, request.documentPath.substr(2, 1));
            response.SetContentType("text/html", "utf-8");
            response.SetConstantBody(thanksPage_);
            return;
        case Kind::Picture:
            response.SetContentType("image/png");
            response.SetConstantBody(pictures_[CountIndex(route->grade)]);
            return;
        case Kind::PhonePicture:
            response.SetContentType("image/png");
            // The picture's path carries a version, so phones may keep it for a year without
            // asking again.
            response.AddHeader("Cache-Control", "public, max-age=31536000, immutable");
            response.SetConstantBody(pictures_[CountIndex(route->grade)]);
            return;
        case Kind::Icon:
            if (icon_.empty()) {
                response.SetStatus(404, "Not Found");
                return;
            }
            response.SetContentType("image/png");
            response.AddHeader("Cache-Control", "public, max-age=86400");
            response.SetConstantBody(icon_);
            return;
        case Kind::PhonePage:
        case Kind::PhoneCounted:
        case Kind::PhoneRefused:
        case Kind::PhoneAgain:
        case Kind::PhoneRenew:
        case Kind::PhoneFull:
        case Kind::PhoneClosed: {
            response.SetContentType("text/html", "utf-8");
            SetPhoneCacheRules(response);
            // Starts with the plain page, then applies the route's own page; a closed vote
            // replaces whichever page was chosen.
            const std::string* page = &phonePage_;
            if (route->kind == Kind::PhoneCounted) page = &phoneCounted_[CountIndex(route->grade)];
            if (route->kind == Kind::PhoneAgain) page = &phoneAgain_[CountIndex(route->grade)];
            if (route->kind == Kind::PhoneRefused) page = &phoneRefused_;
            if (route->kind == Kind::PhoneRenew) page = &phoneRenew_;
            if (route->kind == Kind::PhoneFull) page = &phoneFull_;
            if (!core_.VotingOpen()) page = &phoneClosed_;
            SetPhonePage(response, *page);
            // The page issues the token its votes need, or renews the one the phone has.
            const std::optional<std::string_view> token = DeviceCookieValue(request.cookie);
            // A token that DeviceTokens still knows is sent back, extending its lifetime; an
            // absent or unknown one is replaced by a newly issued token.
            response.AddHeader("Set-Cookie", DeviceCookie(token && !tokens_.Identity(*token).empty()
                                                              ? std::string(*token)
                                                              : tokens_.Issue()));
            return;
        }
        case Kind::PhoneVote:
        case Kind::PhoneFormVote: {
            SetPhoneCacheRules(response);
            // Only a POST votes: a GET may be a prefetch, a reload or the history.
            if (!text::EqualsNoCase(request.method, "POST")) {
                response.SetStatus(303, "See Other");
                response.AddHeader("Location", "/p");
                return;
            }
            const bool form = route->kind == Kind::PhoneFormVote;
            // The site check comes before the token is read, so a vote from another site never
            // reaches VoteCore.
            if (FromAnotherSite(request)) {
                response.SetStatus(403, "Forbidden");
                if (form) {
                    response.SetContentType("text/html", "utf-8");
                    response.SetConstantBody(phoneOtherSite_);
                } else {
                    response.SetContentType("text/plain", "utf-8");
                    response.SetConstantBody(otherSiteText_);
                }
                return;
            }
            const std::optional<std::string_view> token = DeviceCookieValue(request.cookie);
            const std::string_view identity = token ? tokens_.Identity(*token) : std::string_view();
            // Without a known identity, or on an outcome not handled below, the answer is the
            // renew text and the redirect goes to /p/renew.
            std::string_view text = renewText_;
            std::string location = "/p/renew";
            if (!identity.empty()) {
                // Only a known token is renewed here; an unknown one gets a new token when the
                // phone page is loaded again.
                response.AddHeader("Set-Cookie", DeviceCookie(*token));
                using Outcome = DeviceVoteResult::Outcome;
                const DeviceVoteResult result = core_.RecordDeviceVote(
                    request.peerAddress, std::to_string(route->grade), identity);
                if (result.outcome == Outcome::Counted) {
                    text = countedText_[CountIndex(route->grade)];
                    location = GradePath(Kind::PhoneCounted, route->grade);
                    // Only a script vote gets the header; a form vote is sent to the counted page,
                    // which already shows the field.
                    if (askWhy_ && !form) response.AddHeader(kAskWhyHeader, "1");
                } else if (result.outcome == Outcome::AlreadyVoted) {
                    // The text and page use result.grade, the grade of the earlier vote, not the
                    // one just sent.
                    text = againText_[CountIndex(result.grade)];
                    location = GradePath(Kind::PhoneAgain, result.grade);
                } else if (result.outcome == Outcome::TooManyDevices) {
                    text = tooManyText_;
                    location = "/p/full";
                } else if (result.outcome == Outcome::Closed) {
                    text = closedText_;
                    location = "/p/closed";
                }
            }
            // A form post always ends in a 303 to the outcome page, which a GET then renders from
            // the prebuilt pages.
            if (form) {
                response.SetStatus(303, "See Other");
                response.AddHeader("Location", location);
                return;
            }
            response.SetContentType("text/plain", "utf-8");
            response.SetConstantBody(text);
            return;
        }
        case Kind::PhoneComment:
        case Kind::PhoneFormComment: {
            SetPhoneCacheRules(response);
            if (!text::EqualsNoCase(request.method, "POST")) {
                response.SetStatus(303, "See Other");
                response.AddHeader("Location", "/p");
                return;
            }
            // The comment is taken before the form and script cases split, so both follow the same
            // checks.
            const CommentAnswer answer = TakeComment(request);
            const auto at = static_cast<std::size_t>(answer);
            if (route->kind == Kind::PhoneFormComment) {
                response.SetStatus(303, "See Other");
                // The form post is redirected to its answer's page, where the comment-page route
                // shows the prebuilt page.
                response.AddHeader("Location", RuleOf(answer).page);
                return;
            }
            // A 200 answer keeps the response's default status.
            const int status = RuleOf(answer).status;
            if (status == 403) response.SetStatus(403, "Forbidden");
            if (status == 409) response.SetStatus(409, "Conflict");
            if (status == 422) response.SetStatus(422, "Unprocessable Content");
            response.SetContentType("text/plain", "utf-8");
            response.SetConstantBody(commentText_[at]);
            return;
        }
        case Kind::PhoneCommentPage:
            response.SetContentType("text/html", "utf-8");
            SetPhoneCacheRules(response);
            // Chooses the page whose rule has this exact path; a path with no matching rule gets
            // no body.
            for (const CommentAnswerRule& rule : kCommentAnswerRules)
                if (rule.page == route->path)
                    SetPhonePage(response, commentPage_[static_cast<std::size_t>(rule.answer)]);
            return;
    }
}

void WebPages::SetPhonePage(net::HttpResponse& response, const std::string& page) const {
    // Without a lesson name the prebuilt page is sent as it is; with one, a copy gets the named
    // heading, and the name is escaped through PhoneHeading.
    if (const std::string name = core_.LessonName(); name.empty()) {
        response.SetConstantBody(page);
    } else {
        std::string named = page;
        // The replacement is made at the offset measured in phonePage_, which every phone page
        // shares.
        named.replace(headingAt_, headingSize_,
                      PhoneHeading(namedHeadingStart_ + name + namedHeadingEnd_));
        response.SetBody(std::move(named));
    }
}

WebPages::CommentAnswer WebPages::TakeComment(const net::HttpRequest& request) const {
    // Checks run in this order: the sender's site, comments turned off, the device's identity, an
    // open vote, a cut-off body, the text itself, and finally VoteCore's own checks.
    if (FromAnotherSite(request)) return CommentAnswer::OtherSite;
    if (!askWhy_) return CommentAnswer::Off;
    const std::optional<std::string_view> token = DeviceCookieValue(request.cookie);
    const std::string_view identity = token ? tokens_.Identity(*token) : std::string_view();
    if (identity.empty()) return CommentAnswer::Renew;
    // Comments are refused while votes are not taken.
    if (!core_.VotingOpen()) return CommentAnswer::Closed;
    // A body cut off at the server's size limit counts as too long, without being read.
    if (request.bodyCut) return CommentAnswer::TooLong;
    std::string comment;
    // CleanComment fills comment only when it reports Ok; the other results return before comment
    // is used.
    switch (CleanComment(FormFieldValue(request.body, kCommentField), comment)) {
        case CommentCheck::Empty:
            return CommentAnswer::Empty;
        case CommentCheck::TooLong:
            return CommentAnswer::TooLong;
        case CommentCheck::Ok:
            break;
    }
    switch (core_.RecordComment(identity, comment)) {
        case CommentOutcome::Stored:
            return CommentAnswer::Sent;
        case CommentOutcome::NoCountedVote:
            return CommentAnswer::NoVote;
        case CommentOutcome::AlreadyCommented:
            return CommentAnswer::Again;
        case CommentOutcome::Full:
            break;
    }
    // CommentOutcome::Full ends here.
    return CommentAnswer::Full;
}

}  // namespace voxtal
