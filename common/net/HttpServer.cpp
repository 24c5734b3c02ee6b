#include "HttpServer.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>
#include <charconv>
#include <exception>

#include "text/Text.h"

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
        header_limit(kHttpHeaderLimit);
        body_limit(kHttpBodyLimit);
        eager(true);
    }

    std::string method;
    std::string target;
    int version = 11;
    bool expectContinue = false;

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

// An unfinished header never grows beyond the header limit (the parser stops it there);
// this also bounds the line of a chunk size.
constexpr std::size_t kPendingLimit = kHttpHeaderLimit + 16 * 1024;

constexpr std::string_view kContinueAnswer = "HTTP/1.1 100 Continue\r\n\r\n";

// The socket is used with per-call non-blocking reads and writes (MSG_DONTWAIT) and the event
// loop only for waiting, so a connection costs no extra system call to switch its mode.

// Reads what has arrived: the byte count, 0 at the end of the stream, or -1 with errno set.
ssize_t ReadNow(tcp::socket& socket, char* data, std::size_t size) {
    ssize_t n;
    do {
        n = ::recv(socket.native_handle(), data, size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool WouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

// Writes all pieces: straight away when the socket takes them, as most answers fit its send
// buffer, otherwise the rest whenever the peer has read enough. False when the peer is gone.
asio::awaitable<bool> WriteAll(tcp::socket& socket, std::array<iovec, 2> pieces) {
    std::size_t first = 0;
    for (;;) {
        while (first < pieces.size() && pieces[first].iov_len == 0) ++first;
        if (first == pieces.size()) co_return true;
        msghdr message{};
        message.msg_iov = pieces.data() + first;
        message.msg_iovlen = pieces.size() - first;
        const ssize_t n = ::sendmsg(socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (!WouldBlock()) co_return false;
            boost::system::error_code ec;
            co_await socket.async_wait(tcp::socket::wait_write,
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return false;
            continue;
        }
        auto written = static_cast<std::size_t>(n);
        for (std::size_t i = first; i < pieces.size() && written > 0; ++i) {
            const std::size_t take = std::min(written, pieces[i].iov_len);
            pieces[i].iov_base = static_cast<char*>(pieces[i].iov_base) + take;
            pieces[i].iov_len -= take;
            written -= take;
        }
    }
}

iovec Piece(std::string_view bytes) {
    return iovec{const_cast<char*>(bytes.data()), bytes.size()};
}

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

std::string HttpResponse::HeadText() const {
    char number[24];
    std::string head;
    head.reserve(112 + reason_.size() + contentType_.size() + charSet_.size());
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
    head.append("\r\nConnection: close\r\n\r\n");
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

asio::awaitable<void> ServeHttpConnection(tcp::socket& socket, const HttpHandler& handler) {
    boost::system::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) co_return;

    RequestReader reader;
    std::string pending;  // bytes the parser has not taken yet (an unfinished header)
    bool continueSent = false;
    for (;;) {
        // Used only between a read and the parsing of its bytes, never across a suspension,
        // so one buffer per thread serves every connection of that thread.
        thread_local std::array<char, 16384> buffer;
        const ssize_t n = ReadNow(socket, buffer.data(), buffer.size());
        if (n < 0 && WouldBlock()) {
            co_await socket.async_wait(tcp::socket::wait_read,
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            continue;
        }
        // End of stream or a broken connection before a whole request: a quiet end. Browsers
        // open connections they never use and close them this way.
        if (n <= 0) co_return;

        std::string_view input(buffer.data(), static_cast<std::size_t>(n));
        const bool fromPending = !pending.empty();
        if (fromPending) {
            pending.append(input);
            input = pending;
        }
        std::size_t used = 0;
        const FeedResult result = Feed(reader, input, used);
        if (result == FeedResult::Failed) co_return;  // unparsable or beyond the limits
        if (result == FeedResult::Done) break;
        if (fromPending) {
            pending.erase(0, used);
        } else {
            pending.assign(input.substr(used));
        }
        if (pending.size() > kPendingLimit) co_return;
        if (reader.expectContinue && !continueSent && reader.version >= 11 &&
            reader.is_header_done()) {
            // The client waits for this before it sends its body. Nothing has been written on
            // the connection yet, so its send buffer takes these few bytes at once.
            continueSent = true;
            if (::send(socket.native_handle(), kContinueAnswer.data(), kContinueAnswer.size(),
                       MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(kContinueAnswer.size()))
                co_return;
        }
    }

    HttpResponse response;
    HttpResponse failure;
    const HttpResponse* answer = &response;
    if (IsHandledMethod(reader.method)) {
        const std::string path = DocumentPath(reader.target);
        const std::string peerAddress = peer.address().is_v4() ? peer.address().to_v4().to_string()
                                                               : peer.address().to_string();
        const HttpRequest request{reader.method, path, peerAddress};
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
    co_await WriteAll(socket,
                      {Piece(head), IsHeadMethod(reader.method) ? iovec{} : Piece(answer->Body())});
}

}  // namespace voxtal::net
