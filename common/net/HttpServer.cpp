#include "HttpServer.h"

#include <algorithm>
#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <charconv>
#include <exception>
#include <memory>

#include "SocketIo.h"
#include "Text.h"

namespace voxtal::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

using text::EqualsNoCase;
using text::StartsWithNoCase;

// Parses one request. Only the method word, the target and an "Expect: 100-continue" are
// kept; other fields are ignored and a body is read and dropped.
class RequestReader final : public http::basic_parser<true> {
public:
    RequestReader() {
        // The header reaches the parser with every line end made CR LF, which can double its
        // size; its limit is checked on the bytes as they arrived.
        header_limit(2 * kHttpHeaderLimit);
        body_limit(boost::none);  // any length: the body is dropped as it arrives
        eager(true);
    }

    std::string method;
    std::string target;
    int version = 11;
    bool expectContinue = false;
    std::string cookie;
    bool cookieTooLong = false;

private:
    void on_request_impl(http::verb, beast::string_view methodText, beast::string_view targetText,
                         int httpVersion, beast::error_code&) override {
        method.assign(methodText.data(), methodText.size());
        target.assign(targetText.data(), targetText.size());
        version = httpVersion;
    }
    void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
    void on_field_impl(http::field name, beast::string_view, beast::string_view value,
                       beast::error_code&) override {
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
    std::size_t on_body_impl(beast::string_view body, beast::error_code&) override {
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                   beast::error_code&) override {
        return body.size();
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
            reader.put(asio::buffer(input.data() + used, input.size() - used), ec);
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

// After the answer the connection is drained this long at most, or this much, before it is
// closed: closing with unread bytes would reset it and could destroy the answer in flight.
constexpr auto kDrainTime = std::chrono::milliseconds(500);
constexpr std::size_t kDrainLimit = 1 << 20;

// Closes the socket when the time is up, which ends every wait on it. Only the thread of the
// socket's event loop uses it.
class SocketDeadline {
public:
    explicit SocketDeadline(tcp::socket& socket)
        : socket_(socket), timer_(socket.get_executor()), alive_(std::make_shared<bool>(true)) {}
    ~SocketDeadline() {
        *alive_ = false;
        timer_.cancel();
    }
    SocketDeadline(const SocketDeadline&) = delete;
    SocketDeadline& operator=(const SocketDeadline&) = delete;

    void Set(std::chrono::steady_clock::time_point when) {
        when_ = when;
        timer_.expires_at(when);
        timer_.async_wait([alive = alive_, socket = &socket_](const boost::system::error_code& ec) {
            if (ec || !*alive) return;
            boost::system::error_code ignored;
            socket->close(ignored);
        });
    }
    // Moves the deadline earlier, never later.
    void NoLaterThan(std::chrono::steady_clock::time_point when) {
        if (when < when_) Set(when);
    }

private:
    tcp::socket& socket_;
    asio::steady_timer timer_;
    std::shared_ptr<bool> alive_;
    std::chrono::steady_clock::time_point when_;
};

// Collects the header (request line and fields, up to the empty line) and writes every line
// end as CR LF, so that lines ending in a bare LF parse as well.
class HeaderCollector {
public:
    enum class Result { More, Done, TooLarge };

    // Takes bytes of input; used tells how many belonged to the header.
    Result Take(std::string_view input, std::size_t& used) {
        for (used = 0; used < input.size();) {
            const char c = input[used++];
            if (++rawSize_ > kHttpHeaderLimit) return Result::TooLarge;
            if (c == '\n') {
                if (previous_ != '\r') text_.push_back('\r');
                text_.push_back('\n');
                previous_ = c;
                if (text_.size() >= 4 && text_.compare(text_.size() - 4, 4, "\r\n\r\n") == 0)
                    return Result::Done;
                continue;
            }
            text_.push_back(c);
            previous_ = c;
        }
        return Result::More;
    }
    std::string_view Text() const { return text_; }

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
    char number[24];
    std::string head;
    head.reserve(112 + reason_.size() + contentType_.size() + charSet_.size() +
                 extraHeaders_.size());
    head.append("HTTP/1.1 ");
    head.append(number, std::to_chars(number, number + sizeof number, status_).ptr);
    head.append(" ").append(reason_).append("\r\n");
    if (!contentType_.empty()) {
        head.append("Content-Type: ").append(contentType_);
        if (!charSet_.empty()) head.append("; charset=").append(charSet_);
        head.append("\r\n");
    }
    head.append("Content-Length: ");
    head.append(number, std::to_chars(number, number + sizeof number, body_.size()).ptr);
    head.append("\r\n").append(extraHeaders_);
    head.append("Connection: close\r\n\r\n");
    return head;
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

asio::awaitable<void> ServeHttpConnection(tcp::socket& socket, tcp::endpoint peer,
                                          const HttpHandler& handler,
                                          std::chrono::milliseconds requestTimeout) {
    SocketDeadline deadline(socket);
    deadline.Set(std::chrono::steady_clock::now() + requestTimeout);

    RequestReader reader;
    HeaderCollector header;
    bool headerDone = false;
    bool headerTooLarge = false;
    std::string pending;  // bytes the parser has not taken yet (an unfinished chunk line)
    bool continueSent = false;
    // The client may still be sending: bytes came after the request, or a read filled the
    // buffer, so more may be waiting. Only then is the close preceded by a drain.
    bool maybeMore = false;
    for (;;) {
        // Used only between a read and the parsing of its bytes, never across a suspension,
        // so one buffer per thread serves every connection of that thread.
        thread_local std::array<char, 16384> buffer;
        const IoResult r = ReadSome(socket, buffer.data(), buffer.size());
        if (r.status == IoStatus::WouldBlock) {
            if (!co_await WaitReadable(socket)) co_return;
            continue;
        }
        // End of stream or a broken connection before a whole request: a quiet end. Browsers
        // open connections they never use and close them this way.
        if (r.status != IoStatus::Done) co_return;

        std::string_view input(buffer.data(), r.bytes);
        maybeMore = r.bytes == buffer.size();
        if (!headerDone) {
            std::size_t used = 0;
            const HeaderCollector::Result h = header.Take(input, used);
            if (h == HeaderCollector::Result::TooLarge) {
                headerTooLarge = true;
                break;
            }
            if (h == HeaderCollector::Result::More) continue;
            headerDone = true;
            input.remove_prefix(used);
            std::size_t taken = 0;
            const FeedResult result = Feed(reader, header.Text(), taken);
            if (result == FeedResult::Failed || !reader.is_header_done()) co_return;  // unparsable
            if (result == FeedResult::Done) {
                maybeMore = maybeMore || !input.empty();
                break;
            }
        }
        const bool fromPending = !pending.empty();
        if (fromPending) {
            pending.append(input);
            input = pending;
        }
        std::size_t used = 0;
        const FeedResult result = Feed(reader, input, used);
        if (result == FeedResult::Failed) co_return;  // unparsable body framing
        if (result == FeedResult::Done) {
            maybeMore = maybeMore || used < input.size();
            break;
        }
        if (fromPending) {
            pending.erase(0, used);
        } else {
            pending.assign(input.substr(used));
        }
        if (pending.size() > kPendingLimit) co_return;
        if (reader.expectContinue && !continueSent && reader.version >= 11) {
            // The client waits for this before it sends its body. Nothing has been written on
            // the connection yet, so its send buffer takes these few bytes at once.
            continueSent = true;
            const IoResult w = WriteSome(socket, kContinueAnswer);
            if (w.status != IoStatus::Done || w.bytes != kContinueAnswer.size()) co_return;
        }
        // A long body is read a buffer at a time, letting the other connections go first.
        if (r.bytes == buffer.size()) co_await YieldToLoop();
    }

    HttpResponse response;
    HttpResponse failure;
    const HttpResponse* answer = &response;
    if (headerTooLarge) {
        response.SetStatus(431, kHeaderTooLargeReason);
    } else if (IsHandledMethod(reader.method)) {
        const std::string path = DocumentPath(reader.target);
        const std::string peerAddress = peer.address().is_v4() ? peer.address().to_v4().to_string()
                                                               : peer.address().to_string();
        const HttpRequest request{reader.method, path, peerAddress, reader.cookie};
        try {
            handler(request, response);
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

    // A failed write means the peer has gone: the connection ends quietly either way.
    const std::string head = answer->HeadText();
    const bool bodyless = headerTooLarge || IsHeadMethod(reader.method);
    if (!co_await WriteAll(socket, head, bodyless ? std::string_view() : answer->Body())) co_return;

    // The answer is complete. A client that sent its whole request and nothing after it has
    // nothing left to send (the answer says "Connection: close"): a close now cannot become a
    // reset, so the connection ends without the drain's extra wait. Otherwise end the sending
    // side and read what the client still sends (trailing bytes, a second request, the rest of
    // an oversized header) until it closes, for a short while at most.
    if (!maybeMore && !headerTooLarge) {
        thread_local std::array<char, 512> probe;
        const IoResult r = ReadSome(socket, probe.data(), probe.size());
        if (r.status != IoStatus::Done) co_return;  // nothing more arrived, or the client closed
    }
    ShutdownSending(socket);
    deadline.NoLaterThan(std::chrono::steady_clock::now() + kDrainTime);
    std::size_t drained = 0;
    while (drained < kDrainLimit) {
        thread_local std::array<char, 16384> sink;
        const IoResult r = ReadSome(socket, sink.data(), sink.size());
        if (r.status == IoStatus::WouldBlock) {
            if (!co_await WaitReadable(socket)) co_return;
            continue;
        }
        if (r.status != IoStatus::Done) co_return;
        drained += r.bytes;
        if (r.bytes == sink.size()) co_await YieldToLoop();
    }
}

}  // namespace voxtal::net
