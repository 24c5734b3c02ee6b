#include "HttpServer.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <charconv>
#include <exception>
#include <optional>

#include "Text.h"

namespace voxtal::net {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

using text::EqualsNoCase;
using text::StartsWithNoCase;

// Parses one request. Only the method word, the target, an "Expect: 100-continue" and the
// fields a handler is given are kept; other fields are ignored. Of a POST's body, the first
// kHttpBodyLimit bytes are kept and the rest is dropped; other bodies are dropped whole.
class RequestReader final : public http::basic_parser<true> {
public:
    RequestReader() {
        // The header reaches the parser with every line end made CR LF, which can double its
        // size; its limit is checked on the bytes as they arrived.
        header_limit(2 * kHttpHeaderLimit);
        body_limit(boost::none);  // any length: beyond the part kept, dropped as it arrives
        eager(true);
    }

    std::string method;
    std::string target;
    int version = 11;
    bool expectContinue = false;
    std::string cookie;
    bool cookieTooLong = false;
    std::optional<std::string> origin;
    std::string host;
    std::string fetchSite;
    std::string body;
    bool bodyCut = false;

private:
    // Only a POST carries a form; any other body is dropped whole.
    void KeepBody(beast::string_view part) {
        if (!EqualsNoCase(method, "POST")) return;
        const std::size_t room = kHttpBodyLimit - body.size();
        if (part.size() > room) bodyCut = true;
        body.append(part.data(), std::min(room, part.size()));
    }

    void on_request_impl(http::verb, beast::string_view methodText, beast::string_view targetText,
                         int httpVersion, beast::error_code&) override {
        method.assign(methodText.data(), methodText.size());
        target.assign(targetText.data(), targetText.size());
        version = httpVersion;
    }
    void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
    void on_field_impl(http::field name, beast::string_view nameText, beast::string_view value,
                       beast::error_code&) override {
        const auto join = [value](std::string& joined) {
            if (!joined.empty()) joined.append(", ");
            joined.append(value.data(), value.size());
        };
        if (name == http::field::origin) join(origin ? *origin : origin.emplace());
        if (name == http::field::host) join(host);
        if (EqualsNoCase(std::string_view(nameText.data(), nameText.size()), "Sec-Fetch-Site"))
            join(fetchSite);
        if (name == http::field::expect &&
            EqualsNoCase(std::string_view(value.data(), value.size()), "100-continue"))
            expectContinue = true;
        if (name == http::field::cookie && !cookieTooLong) {
            const std::size_t joined =
                cookie.empty() ? value.size() : cookie.size() + 2 + value.size();
            if (joined > kHttpCookieLimit) {
                cookieTooLong = true;
                cookie.clear();
                cookie.shrink_to_fit();
            } else {
                if (!cookie.empty()) cookie.append("; ");
                cookie.append(value.data(), value.size());
            }
        }
    }
    void on_header_impl(beast::error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
    std::size_t on_body_impl(beast::string_view part, beast::error_code&) override {
        KeepBody(part);
        return part.size();
    }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view part,
                                   beast::error_code&) override {
        KeepBody(part);
        return part.size();
    }
    void on_finish_impl(beast::error_code&) override {}
};

enum class FeedResult { More, Done, Failed };

// Hands the parser what has arrived; used tells how many bytes it took. Bytes it did not
// take (an unfinished header) must be offered again together with the next ones.
FeedResult Feed(RequestReader& reader, std::string_view input, std::size_t& used) {
    used = 0;
    while (used < input.size()) {
        beast::error_code ec;
        const std::size_t n =
            reader.put(boost::asio::const_buffer(input.data() + used, input.size() - used), ec);
        used += n;
        if (ec == http::error::need_more) return FeedResult::More;
        if (ec) return FeedResult::Failed;
        if (reader.is_done()) return FeedResult::Done;
        if (n == 0) return FeedResult::More;
    }
    return reader.is_done() ? FeedResult::Done : FeedResult::More;
}

// Bytes of the body the parser has not taken yet: only an unfinished chunk-size line or
// trailer, which the parser keeps below its header limit.
constexpr std::size_t kPendingLimit = kHttpHeaderLimit + 16 * 1024;

constexpr std::string_view kContinueAnswer = "HTTP/1.1 100 Continue\r\n\r\n";

constexpr std::string_view kHeaderTooLargeReason = "Request Header Fields Too Large";

// Collects the header (request line and fields, up to the empty line) and writes every line
// end as CR LF, so that lines ending in a bare LF parse as well.
class HeaderCollector {
public:
    enum class Result { More, Done, TooLarge };

    // Takes bytes of input; used tells how many belonged to the header. A line at a time: its
    // bytes, then CR LF for its end.
    Result Take(std::string_view input, std::size_t& used) {
        // Room for the first bytes, and a CR for a few bare line ends, at once rather than
        // by doubling; what follows in later reads grows it as usual.
        if (text_.empty())
            text_.reserve(std::min<std::size_t>(input.size() + 32, kHttpHeaderLimit + 32));
        for (used = 0; used < input.size();) {
            const std::size_t lf = input.find('\n', used);
            const std::size_t end = lf == std::string_view::npos ? input.size() : lf;
            const std::size_t raw = end - used + (lf == std::string_view::npos ? 0 : 1);
            if (rawSize_ + raw > kHttpHeaderLimit) return Result::TooLarge;
            rawSize_ += raw;
            if (end > used) {
                text_.append(input.substr(used, end - used));
                previous_ = input[end - 1];
            }
            used = end;
            if (lf == std::string_view::npos) break;
            ++used;
            if (previous_ != '\r') text_.push_back('\r');
            text_.push_back('\n');
            previous_ = '\n';
            if (text_.ends_with("\r\n\r\n")) return Result::Done;
        }
        return Result::More;
    }
    std::string_view Text() const { return text_; }
    bool Empty() const { return rawSize_ == 0; }
    std::size_t Held() const { return text_.empty() ? 0 : text_.capacity(); }

    // The head at the start of input when it is there whole, within the limit, with every
    // line ending in CR LF: what Take would collect from it, without a copy. Else empty.
    static std::string_view WholeHead(std::string_view input) {
        const std::size_t end = input.find("\r\n\r\n");
        if (end == std::string_view::npos || end + 4 > kHttpHeaderLimit) return {};
        const std::string_view head = input.substr(0, end + 4);
        for (std::size_t lf = head.find('\n'); lf != std::string_view::npos;
             lf = head.find('\n', lf + 1))
            if (lf == 0 || head[lf - 1] != '\r') return {};
        return head;
    }
    // Once the header has been parsed, its text is not needed any more.
    void Release() { std::string().swap(text_); }

private:
    std::string text_;
    std::size_t rawSize_ = 0;
    char previous_ = 0;
};

}  // namespace

void HttpResponse::SetStatus(int code, std::string_view reason) {
    status_ = code;
    reason_ = reason;
}

void HttpResponse::SetContentType(std::string_view type, std::string_view charSet) {
    contentType_ = type;
    charSet_ = charSet;
}

void HttpResponse::SetBody(std::string bytes) {
    ownBody_ = std::move(bytes);
    body_ = ownBody_;
}

void HttpResponse::SetConstantBody(std::string_view bytes) {
    ownBody_.clear();
    body_ = bytes;
}

void HttpResponse::AddHeader(std::string_view name, std::string_view value) {
    const auto appendClean = [this](std::string_view text) {
        for (char c : text)
            if (c != '\r' && c != '\n') extraHeaders_.push_back(c);
    };
    appendClean(name);
    extraHeaders_.append(": ");
    appendClean(value);
    extraHeaders_.append("\r\n");
}

std::string HttpResponse::HeadText() const {
    std::string head;
    AppendHead(head);
    return head;
}

std::size_t HttpResponse::HeadSize() const {
    return 112 + reason_.size() + contentType_.size() + charSet_.size() + extraHeaders_.size();
}

void HttpResponse::AppendHead(std::string& head) const {
    const auto number = [](char* buffer, std::size_t size, auto value) {
        return std::string_view(buffer, std::to_chars(buffer, buffer + size, value).ptr);
    };
    char status[24], length[24];
    const std::string_view typeStart = contentType_.empty() ? "" : "Content-Type: ";
    const std::string_view charSetStart =
        contentType_.empty() || charSet_.empty() ? "" : "; charset=";
    text::AppendAll(
        head, {"HTTP/1.1 ", number(status, sizeof status, status_), " ", reason_, "\r\n", typeStart,
               contentType_, charSetStart, charSetStart.empty() ? "" : std::string_view(charSet_),
               typeStart.empty() ? "" : "\r\n",
               "Content-Length: ", number(length, sizeof length, body_.size()), "\r\n",
               extraHeaders_, "Connection: close\r\n\r\n"});
}

std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = text::HexDigitValue(text[i + 1]);
            const int low = text::HexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string DocumentPath(std::string_view target) {
    // An absolute-form target names scheme and host before the path.
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (StartsWithNoCase(target, scheme)) {
            target.remove_prefix(scheme.size());
            const std::size_t pathStart = target.find_first_of("/?");
            target.remove_prefix(pathStart == std::string_view::npos ? target.size() : pathStart);
            if (target.empty() || target.front() == '?') return "/";
            break;
        }
    }
    // The query is cut off before decoding, so an encoded "?" stays part of the path.
    return PercentDecode(target.substr(0, target.find('?')));
}

bool IsHandledMethod(std::string_view method) {
    return EqualsNoCase(method, "GET") || EqualsNoCase(method, "HEAD") ||
           EqualsNoCase(method, "POST");
}

bool IsHeadMethod(std::string_view method) {
    return EqualsNoCase(method, "HEAD");
}

// The request as it arrives: its header collected, then parsed, then the body dropped.
class HttpConnection::Parser {
public:
    enum class Result { More, Done, TooLarge, Failed };

    Result Take(std::string_view input, bool& more) {
        more = false;
        if (!headerDone_) {
            // Mostly the whole head comes in the first read, as it is to be parsed.
            std::string_view head = header_.Empty() ? HeaderCollector::WholeHead(input) : "";
            if (head.empty()) {
                std::size_t used = 0;
                const HeaderCollector::Result h = header_.Take(input, used);
                if (h == HeaderCollector::Result::TooLarge) return Result::TooLarge;
                if (h == HeaderCollector::Result::More) return Result::More;
                head = header_.Text();
                input.remove_prefix(used);
            } else {
                input.remove_prefix(head.size());
            }
            headerDone_ = true;
            std::size_t taken = 0;
            const FeedResult result = net::Feed(reader, head, taken);
            header_.Release();
            if (result == FeedResult::Failed || !reader.is_header_done()) return Result::Failed;
            if (result == FeedResult::Done) {
                more = !input.empty();
                return Result::Done;
            }
            if (input.empty()) return Result::More;
        }
        const bool fromPending = !pending_.empty();
        if (fromPending) {
            pending_.append(input);
            input = pending_;
        }
        std::size_t used = 0;
        const FeedResult result = net::Feed(reader, input, used);
        if (result == FeedResult::Failed) return Result::Failed;  // unparsable body framing
        if (result == FeedResult::Done) {
            more = used < input.size();
            return Result::Done;
        }
        if (fromPending) {
            pending_.erase(0, used);
        } else {
            pending_.assign(input.substr(used));
        }
        if (pending_.size() > kPendingLimit) return Result::Failed;
        if (pending_.empty()) std::string().swap(pending_);
        return Result::More;
    }

    bool HeaderDone() const { return headerDone_; }
    std::size_t Held() const {
        return header_.Held() + (pending_.empty() ? 0 : pending_.capacity()) +
               (reader.body.empty() ? 0 : reader.body.capacity());
    }

    RequestReader reader;
    bool continueSent = false;

    // One for every request: a few KiB, beyond the allocator's fast lists.
    static void* operator new(std::size_t size) { return RecycledBlocks<Parser, 16>::Take(size); }
    static void operator delete(void* block, std::size_t size) {
        RecycledBlocks<Parser, 16>::Give(block, size);
    }

private:
    HeaderCollector header_;
    bool headerDone_ = false;
    std::string pending_;  // bytes the parser has not taken yet (an unfinished chunk line)
};

HttpConnection::HttpConnection(const HttpHandler& handler, std::string peerAddress,
                               std::chrono::milliseconds requestTimeout, Clock::time_point opened,
                               std::chrono::milliseconds headTimeout)
    : handler_(handler),
      peerAddress_(std::move(peerAddress)),
      deadline_(opened + requestTimeout),
      headDeadline_(opened + std::min(headTimeout, requestTimeout)),
      parser_(std::make_unique<Parser>()) {}

HttpConnection::~HttpConnection() = default;

StreamConnection::Clock::time_point HttpConnection::Deadline() const {
    return parser_ && !parser_->HeaderDone() ? headDeadline_ : deadline_;
}

std::size_t HttpConnection::PendingBytes() const {
    return parser_ ? parser_->Held() : 0;
}

void HttpConnection::Feed(const char* data, std::size_t size) {
    if (closing_) return;
    bool more = false;
    switch (parser_->Take(std::string_view(data, size), more)) {
        case Parser::Result::More: {
            RequestReader& reader = parser_->reader;
            if (reader.expectContinue && !parser_->continueSent && reader.version >= 11) {
                // The client waits for this before it sends its body.
                parser_->continueSent = true;
                output_.append(kContinueAnswer);
            }
            return;
        }
        case Parser::Result::Failed:
            // Unparsable: the connection ends unanswered.
            closing_ = true;
            return;
        case Parser::Result::TooLarge:
            headerTooLarge_ = true;
            break;
        case Parser::Result::Done:
            moreArrived_ = more;
            break;
    }
    Answer();
}

void HttpConnection::Answer() {
    closing_ = true;
    answered_ = true;
    const RequestReader& reader = parser_->reader;
    HttpResponse response;
    HttpResponse failure;
    const HttpResponse* answer = &response;
    if (headerTooLarge_) {
        response.SetStatus(431, kHeaderTooLargeReason);
    } else if (IsHandledMethod(reader.method)) {
        const std::string path = DocumentPath(reader.target);
        HttpRequest request{reader.method, path, peerAddress_, reader.cookie};
        if (reader.origin) request.origin = *reader.origin;
        request.host = reader.host;
        request.fetchSite = reader.fetchSite;
        request.body = reader.body;
        request.bodyCut = reader.bodyCut;
        try {
            handler_(request, response);
        } catch (const std::exception& e) {
            failure.SetBody(e.what());
            answer = &failure;
        } catch (...) {
            failure.SetBody("Unknown error");
            answer = &failure;
        }
        if (answer == &failure) {
            failure.SetStatus(500, "Internal Server Error");
            failure.SetContentType("text/plain", "utf-8");
        }
    }
    const bool bodyless = headerTooLarge_ || IsHeadMethod(reader.method);
    const std::string_view body = bodyless ? std::string_view() : answer->Body();
    output_.reserve(output_.size() + answer->HeadSize() + body.size());
    answer->AppendHead(output_);
    output_.append(body);
    // The parser is not needed any more; its memory goes while the answer is sent.
    parser_.reset();
}

StreamConnection::Drain HttpConnection::DrainAfterOutput() const {
    if (!answered_) return {};
    return {kHttpDrainTime, !(moreArrived_ || headerTooLarge_)};
}

}  // namespace voxtal::net
