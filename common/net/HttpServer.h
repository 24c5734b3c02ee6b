// HTTP as a connection of the stream server: one request per connection, answered and closed.
//
// The connection reads one request with Beast's parser, hands the handler the method, the
// document path, the peer's address, the Cookie header (bounded) and the fields that tell
// where it comes from (Origin, Host, Sec-Fetch-Site), and writes the answer the
// handler filled in (extra header lines included), always with "Connection: close". Methods
// other than GET, HEAD and POST never reach the handler and get the empty answer; a request
// that cannot be parsed ends the connection unanswered. Request and header lines may end in
// CR LF or a bare LF. A body of any length is read; the handler is given the first
// kHttpBodyLimit bytes of a POST's body, the rest is dropped as it arrives. A header block
// over the limit is answered 431. A connection whose request head (request line and header
// fields) has not arrived whole within the head timeout, or whose whole request has not within
// the request timeout, is closed: a client that sends its head a byte now and then holds a
// connection for no longer than a silent one. After the answer the sending side is shut and what
// the client still sends is read for a moment before closing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "RecycledBlocks.h"
#include "StreamServer.h"

namespace voxtal::net {

// What the handler learns of a request. The views are valid during the handler call.
struct HttpRequest {
    std::string_view method;        // the method word as sent ("GET", "get", "Post", ...)
    std::string_view documentPath;  // target without the query string, percent-decoded
    std::string_view peerAddress;   // the peer's address as text, dotted for IPv4
    // The Cookie header's value (several joined by "; "); empty when absent or longer than
    // kHttpCookieLimit, so a handler never sees more than that.
    std::string_view cookie{};
    // Where the request says it comes from and goes to, as sent (several fields of one name
    // joined by ", "); the whole header is bounded, so these are too. Origin is nullopt when
    // absent; the others are empty.
    std::optional<std::string_view> origin{};
    std::string_view host{};
    std::string_view fetchSite{};  // Sec-Fetch-Site
    // A POST's body, its first kHttpBodyLimit bytes; bodyCut when it was longer.
    std::string_view body{};
    bool bodyCut = false;
};

// What the handler fills in. Left untouched it is the empty answer: 200 "OK", no content
// type, a content length of 0.
class HttpResponse {
public:
    HttpResponse() = default;
    // The body may point into the object itself.
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;

    void SetStatus(int code, std::string_view reason);
    // The content type and an optional character set ("text/html", "utf-8").
    void SetContentType(std::string_view type, std::string_view charSet = {});
    // A body the answer keeps a copy of.
    void SetBody(std::string bytes);
    // A body that is not copied: the bytes must stay unchanged and alive until the server
    // has been deactivated (constant pages and pictures prepared before activation).
    void SetConstantBody(std::string_view bytes);
    // One more header line ("Set-Cookie", "Location", ...), written after Content-Length in
    // the order added. A CR or LF in name or value is dropped, so it cannot split the head.
    void AddHeader(std::string_view name, std::string_view value);

    int Status() const { return status_; }
    std::string_view Reason() const { return reason_; }
    std::string_view ContentType() const { return contentType_; }
    std::string_view CharSet() const { return charSet_; }
    std::string_view Body() const { return body_; }
    std::string_view ExtraHeaders() const { return extraHeaders_; }  // "Name: value\r\n" each

    // Status line and headers, ending with the empty line. The content length is the body's
    // size also for HEAD, whose answer then carries no body.
    std::string HeadText() const;
    // The same, appended to head; room for it is HeadSize() bytes at most.
    void AppendHead(std::string& head) const;
    std::size_t HeadSize() const;

private:
    int status_ = 200;
    std::string reason_ = "OK";
    std::string contentType_;
    std::string charSet_;
    std::string ownBody_;
    std::string_view body_;
    std::string extraHeaders_;
};

// Called for GET, HEAD and POST (any letter case). A thrown exception becomes the answer 500
// "Internal Server Error" with its message as the body. Called on network threads, for many
// connections at once.
using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

// The limit of a request's header (request line and fields, as sent); a longer one is
// answered 431 "Request Header Fields Too Large".
inline constexpr std::uint32_t kHttpHeaderLimit = 8 * 1024;
// The most of a request's body a handler is given (a short form).
inline constexpr std::size_t kHttpBodyLimit = 4 * 1024;
// The most of the Cookie header a handler is given.
inline constexpr std::size_t kHttpCookieLimit = 1024;
// How long a connection may take to deliver its whole request (header and body).
inline constexpr std::chrono::milliseconds kHttpRequestTimeout = std::chrono::seconds(60);
// How long it may take to deliver the request's head, from its start.
inline constexpr std::chrono::milliseconds kHttpHeadTimeout = std::chrono::seconds(10);

// How long the connection is drained after its answer at most.
inline constexpr std::chrono::milliseconds kHttpDrainTime{500};

// One HTTP connection without its socket.
class HttpConnection final : public StreamConnection {
public:
    // The handler must outlive the connection; peerAddress is the dotted IPv4 address. The
    // request's head must have arrived by opened + headTimeout (or the request timeout, when
    // that is shorter), the whole request by opened + requestTimeout.
    HttpConnection(const HttpHandler& handler, std::string peerAddress,
                   std::chrono::milliseconds requestTimeout = kHttpRequestTimeout,
                   Clock::time_point opened = Clock::now(),
                   std::chrono::milliseconds headTimeout = kHttpHeadTimeout);
    ~HttpConnection() override;

    void Feed(const char* data, std::size_t size) override;
    // A peer that goes away before a whole request has arrived ends it quietly.
    void EndOfInput() override { closing_ = true; }
    bool Closing() const override { return closing_; }
    std::string& Output() override { return output_; }
    // The head's deadline until the head is in, then the request's, which also bounds the
    // sending of the answer and the drain.
    Clock::time_point Deadline() const override;
    bool OnDeadline() override { return false; }
    // After an answer. A client that sent its whole request and nothing after it has nothing
    // left to send (the answer says "Connection: close"), so the drain waits only when more
    // has come; after a header that was too large the rest of it is still on its way.
    Drain DrainAfterOutput() const override;
    // The unfinished head (or chunk line of a body) and the body kept, while the request
    // arrives.
    std::size_t PendingBytes() const override;

    // A loop makes one for every connection and destroys it when the connection closes.
    static void* operator new(std::size_t size) {
        return RecycledBlocks<HttpConnection>::Take(size);
    }
    static void operator delete(void* block, std::size_t size) {
        RecycledBlocks<HttpConnection>::Give(block, size);
    }

private:
    class Parser;
    void Answer();

    const HttpHandler& handler_;
    const std::string peerAddress_;
    const Clock::time_point deadline_;
    const Clock::time_point headDeadline_;
    std::unique_ptr<Parser> parser_;
    std::string output_;
    bool closing_ = false;
    bool answered_ = false;
    bool headerTooLarge_ = false;
    // Bytes came after the request: the client is still sending.
    bool moreArrived_ = false;
};

// The document path of a request target: an absolute-form target ("http://host/p") is cut to
// its path, everything from the first "?" on is dropped, and the rest is percent-decoded.
std::string DocumentPath(std::string_view target);

// Replaces every "%" followed by two hexadecimal digits by the byte they give. A "%" without
// two hexadecimal digits after it stays as it is; "+" stays "+".
std::string PercentDecode(std::string_view text);

// True for GET, HEAD and POST in any letter case: the methods that reach the handler.
bool IsHandledMethod(std::string_view method);
bool IsHeadMethod(std::string_view method);

}  // namespace voxtal::net
