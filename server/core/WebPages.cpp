#include "WebPages.h"

#include <sys/random.h>

#include <QByteArray>
#include <QCoreApplication>
#include <cerrno>
#include <optional>
#include <random>

#include "Config.h"
#include "Language.h"
#include "Resources.h"
#include "Text.h"
#include "VoteCore.h"

namespace voxtal {

namespace {

constexpr std::array<WebPages::Route, 19> kRoutes{{
    {"/", WebPages::Kind::VotingPage, 0},
    {"/m5.htm", WebPages::Kind::Vote, 5},
    {"/m4.htm", WebPages::Kind::Vote, 4},
    {"/m3.htm", WebPages::Kind::Vote, 3},
    {"/img5.png", WebPages::Kind::Picture, 5},
    {"/img4.png", WebPages::Kind::Picture, 4},
    {"/img3.png", WebPages::Kind::Picture, 3},
    {"/p", WebPages::Kind::PhonePage, 0},
    {"/p/vote/5", WebPages::Kind::PhoneVote, 5},
    {"/p/vote/4", WebPages::Kind::PhoneVote, 4},
    {"/p/vote/3", WebPages::Kind::PhoneVote, 3},
    {"/p/form/5", WebPages::Kind::PhoneFormVote, 5},
    {"/p/form/4", WebPages::Kind::PhoneFormVote, 4},
    {"/p/form/3", WebPages::Kind::PhoneFormVote, 3},
    {"/p/counted/5", WebPages::Kind::PhoneCounted, 5},
    {"/p/counted/4", WebPages::Kind::PhoneCounted, 4},
    {"/p/counted/3", WebPages::Kind::PhoneCounted, 3},
    {"/p/again", WebPages::Kind::PhoneRefused, 0},
    {"/p/", WebPages::Kind::PhonePage, 0},
}};

constexpr std::string_view kLineEnd = "\r\n";

std::string Tr(const char* source) {
    return QCoreApplication::translate("WebPages", source).toStdString();
}

std::string TitleLine() {
    return "<title>" + Tr(QT_TRANSLATE_NOOP("WebPages", "Вокстал")) + "</title>";
}

// The voting page names no language in Russian; a translated page names its own.
std::string HtmlStartTag() {
    const std::string language = InterfaceLanguage();
    return language == "ru" ? std::string("<html>") : R"(<html lang=")" + language + R"(">)";
}

std::string JoinLines(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (std::string_view line : lines) text.append(line).append(kLineEnd);
    return text;
}

// Both pages up to the opening of the body; headExtra (if any) is the head's last line.
std::string PageStart(std::string_view headExtra) {
    std::string text = JoinLines(
        {"<!DOCTYPE html>", HtmlStartTag(), "<head>", R"(<meta charset="UTF-8">)", TitleLine()});
    if (!headExtra.empty()) text.append(JoinLines({headExtra}));
    return text + JoinLines({"</head>", "<body>"});
}

std::string HtmlEscape(std::string_view text) {
    std::string out;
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

constexpr std::string_view kPhoneStyle =
    ":root{color-scheme:light dark;--bg:#f4f5f7;--fg:#15171c;--card:#fff;--edge:#c5cad3;"
    "--ring:#1f6feb}"
    "@media (prefers-color-scheme:dark){:root{--bg:#111316;--fg:#e9ebef;--card:#1e2228;"
    "--edge:#3d444f;--ring:#6ea8fe}}"
    "*{box-sizing:border-box}"
    "html{-webkit-text-size-adjust:100%;text-size-adjust:100%}"
    "body{margin:0;background:var(--bg);color:var(--fg);"
    "font:18px/1.35 system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif}"
    "main{max-width:36rem;margin:0 auto;padding:12px 16px 16px}"
    "h1{margin:0 0 12px;font-size:1.4rem;text-align:center}"
    "form{margin:0 0 12px}"
    "button{display:flex;align-items:center;gap:16px;width:100%;min-height:88px;"
    "padding:8px 16px;border:2px solid var(--edge);border-radius:16px;background:var(--card);"
    "color:var(--fg);font:inherit;font-size:1.2rem;text-align:left;cursor:pointer;"
    "touch-action:manipulation}"
    "button:active{transform:scale(.98)}"
    "button:focus-visible{outline:3px solid var(--ring);outline-offset:2px}"
    "button img{flex:none;width:72px;height:72px}"
    "button span{flex:1;min-width:0;overflow-wrap:anywhere}"
    "#status{min-height:3.2em;margin:4px 0 0;text-align:center;font-weight:600;font-size:1.1rem}"
    "@media (orientation:landscape) and (max-height:480px){main{max-width:48rem;padding-top:8px}"
    "h1{margin-bottom:8px;font-size:1.2rem}form{margin-bottom:8px}button{min-height:72px}"
    "button img{width:56px;height:56px}#status{min-height:2.4em}}";

// Votes go by fetch, so the page stays and a reload or the history repeats nothing; one at a
// time, so a double tap cannot overwrite "counted" with "already voted". Without a script the
// forms post and the server redirects to an outcome page.
constexpr std::string_view kPhoneScriptStart =
    "(function(){"
    "var st=document.getElementById('status'),busy=false,"
    "err='";
constexpr std::string_view kPhoneScript =
    "';"
    "document.querySelectorAll('form[data-grade]').forEach(function(f){"
    "f.addEventListener('submit',function(e){"
    "e.preventDefault();"
    "if(busy)return;"
    "busy=true;st.textContent='';"
    "fetch('/p/vote/'+f.dataset.grade,{method:'POST',credentials:'same-origin',cache:'no-store'})"
    ".then(function(r){if(!r.ok)throw new Error(r.status);return r.text();})"
    ".then(function(t){st.textContent=t;},function(){st.textContent=err;})"
    ".then(function(){busy=false;});"
    "});"
    "});"
    "})();";

// About a year, in seconds.
constexpr int kDeviceCookieSeconds = 365 * 24 * 60 * 60;
constexpr std::size_t kDeviceTokenBytes = 16;

// The script's words of a failed vote, inside its quotes.
std::string PhoneScriptError() {
    std::string out;
    for (char c : Tr(QT_TRANSLATE_NOOP("WebPages",
                                       "Нет связи с компьютером учителя. Попробуйте ещё раз."))) {
        if (c == '\'' || c == '\\') out.push_back('\\');
        if (c == '<') {
            out.append("\\x3c");
            continue;
        }
        out.push_back(c);
    }
    return out;
}

void SetPhoneCacheRules(net::HttpResponse& response) {
    response.AddHeader("Cache-Control", "no-store");
}

}  // namespace

std::string WebPages::PhonePageText(std::string_view hint5, std::string_view hint4,
                                    std::string_view hint3, std::string_view status) {
    std::string text = JoinLines({
        "<!DOCTYPE html>",
        R"(<html lang=")" + InterfaceLanguage() + R"(">)",
        "<head>",
        R"(<meta charset="UTF-8">)",
        R"(<meta name="viewport" content="width=device-width, initial-scale=1">)",
        TitleLine(),
    });
    text.append("<style>").append(kPhoneStyle).append("</style>").append(kLineEnd);
    text.append(JoinLines({"</head>", "<body>", "<main>",
                           "<h1>" + Tr(QT_TRANSLATE_NOOP("WebPages", "Вокстал")) + "</h1>"}));
    const std::pair<int, std::string_view> faces[] = {{5, hint5}, {4, hint4}, {3, hint3}};
    for (const auto& [grade, hint] : faces) {
        const std::string g = std::to_string(grade);
        text.append(R"(<form method="post" action="/p/form/)").append(g);
        text.append(R"(" data-grade=")").append(g).append(R"(">)");
        text.append(R"(<button type="submit"><img src="/img)").append(g);
        text.append(R"(.png" alt="" width="72" height="72"><span>)").append(HtmlEscape(hint));
        text.append("</span></button></form>").append(kLineEnd);
    }
    text.append(R"(<p id="status" role="status" aria-live="polite">)").append(status);
    text.append("</p>").append(kLineEnd);
    text.append("</main>").append(kLineEnd);
    text.append("<script>").append(kPhoneScriptStart).append(PhoneScriptError());
    text.append(kPhoneScript).append("</script>").append(kLineEnd);
    text.append(JoinLines({"</body>", "</html>"}));
    return text;
}

std::string WebPages::CountedText(int grade) {
    return QCoreApplication::translate("WebPages", "Оценка «%1» учтена. Спасибо!")
        .arg(grade)
        .toStdString();
}

std::string WebPages::RefusedText() {
    return Tr(QT_TRANSLATE_NOOP("WebPages", "Вы уже голосовали на этом уроке."));
}

std::string WebPages::NewDeviceToken() {
    std::array<unsigned char, kDeviceTokenBytes> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (filled < bytes.size()) {
        // Only where the system call is missing; the library's device reads the same source.
        std::random_device device;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
    }
    constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(2 * bytes.size());
    for (unsigned char b : bytes) {
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 0x0F]);
    }
    return token;
}

std::optional<std::string_view> WebPages::DeviceCookieValue(std::string_view cookieHeader) {
    // "name=value; name=value": the first pair with our name decides.
    while (!cookieHeader.empty()) {
        const std::size_t end = cookieHeader.find(';');
        std::string_view pair = cookieHeader.substr(0, end);
        cookieHeader.remove_prefix(end == std::string_view::npos ? cookieHeader.size() : end + 1);
        while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t'))
            pair.remove_prefix(1);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == kDeviceCookie)
            return pair.substr(eq + 1);
    }
    return std::nullopt;
}

std::string_view WebPages::DeviceTokenOf(std::string_view cookieHeader) {
    const std::optional<std::string_view> value = DeviceCookieValue(cookieHeader);
    if (!value || value->size() != 2 * kDeviceTokenBytes) return {};
    for (char c : *value)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    return *value;
}

std::string WebPages::DeviceCookie(std::string_view token) {
    std::string value(kDeviceCookie);
    value.append("=").append(token).append("; Max-Age=");
    value.append(std::to_string(kDeviceCookieSeconds));
    value.append("; Path=/p; SameSite=Strict; HttpOnly");
    return value;
}

const WebPages::Route* WebPages::FindRoute(std::string_view documentPath) {
    for (const Route& route : kRoutes)
        if (route.path == documentPath) return &route;
    return nullptr;
}

std::string WebPages::VotingPageText(std::string_view hint5, std::string_view hint4,
                                     std::string_view hint3) {
    // The hints go in as the settings hold them, without escaping.
    std::string pictures;
    pictures.append(R"(<p><a href="/m5.htm"><img src="/img5.png" alt=")").append(hint5);
    pictures.append(R"("></a> <a href="/m4.htm"><img src="/img4.png" alt=")").append(hint4);
    pictures.append(R"("></a> <a href="/m3.htm"><img src="/img3.png" alt=")").append(hint3);
    pictures.append(R"("></a></p>)");
    return PageStart({}) + JoinLines({
                               "<h1>" + Tr(QT_TRANSLATE_NOOP("WebPages", "Вокстал")) + "</h1>",
                               pictures,
                               "</body>",
                           });
}

std::string WebPages::ThanksPageText() {
    return PageStart(R"(<meta http-equiv="refresh" content="3;URL=/" >)") +
           JoinLines({
               "<h1>" + Tr(QT_TRANSLATE_NOOP("WebPages", "Спасибо")) + "</h1>",
               R"(<p><a href="/">)" + Tr(QT_TRANSLATE_NOOP("WebPages", "Назад")) + "</a></p>",
               "</body>",
           });
}

WebPages::WebPages(VoteCore& core, const ServerConfig& config)
    : core_(core),
      votingPage_(VotingPageText(config.Hint5, config.Hint4, config.Hint3)),
      thanksPage_(ThanksPageText()),
      phonePage_(PhonePageText(config.Hint5, config.Hint4, config.Hint3, {})),
      phoneRefused_(PhonePageText(config.Hint5, config.Hint4, config.Hint3, RefusedText())),
      refusedText_(RefusedText()) {
    for (int grade = 3; grade <= 5; ++grade) {
        const QByteArray bytes = GradePictureBytes(grade);
        pictures_[static_cast<std::size_t>(grade - 3)].assign(
            bytes.constData(), static_cast<std::size_t>(bytes.size()));
        countedText_[static_cast<std::size_t>(grade - 3)] = CountedText(grade);
        phoneCounted_[static_cast<std::size_t>(grade - 3)] =
            PhonePageText(config.Hint5, config.Hint4, config.Hint3, CountedText(grade));
    }
}

void WebPages::IdHTTPServerCommandGet(const net::HttpRequest& request,
                                      net::HttpResponse& response) const {
    const Route* route = FindRoute(request.documentPath);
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
        case Kind::PhonePage:
        case Kind::PhoneCounted:
        case Kind::PhoneRefused: {
            response.SetContentType("text/html", "utf-8");
            SetPhoneCacheRules(response);
            response.SetConstantBody(
                route->kind == Kind::PhonePage ? std::string_view(phonePage_)
                : route->kind == Kind::PhoneRefused
                    ? std::string_view(phoneRefused_)
                    : std::string_view(phoneCounted_[static_cast<std::size_t>(route->grade - 3)]));
            // A page load only renews a good token or replaces a bad one. With none it sets
            // nothing: a strict cookie is not sent when the page is opened from another
            // site or app (the QR code), and a new token would then replace the phone's own.
            const std::string_view token = DeviceTokenOf(request.cookie);
            if (!token.empty()) {
                response.AddHeader("Set-Cookie", DeviceCookie(token));
            } else if (DeviceCookieValue(request.cookie)) {
                response.AddHeader("Set-Cookie", DeviceCookie(NewDeviceToken()));
            }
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
            std::string token(DeviceTokenOf(request.cookie));
            if (token.empty()) token = NewDeviceToken();
            const bool counted =
                core_.RecordDeviceVote(request.peerAddress, std::to_string(route->grade), token);
            response.AddHeader("Set-Cookie", DeviceCookie(token));
            if (route->kind == Kind::PhoneFormVote) {
                response.SetStatus(303, "See Other");
                response.AddHeader("Location", counted
                                                   ? "/p/counted/" + std::to_string(route->grade)
                                                   : std::string("/p/again"));
                return;
            }
            response.SetContentType("text/plain", "utf-8");
            // The words were translated once, at the start: requests come on the network threads.
            response.SetBody(counted ? countedText_[static_cast<std::size_t>(route->grade - 3)]
                                     : refusedText_);
            return;
        }
    }
}

}  // namespace voxtal
