#include "VoteSender.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "CommonUnit.h"
#include "LineSplitter.h"
#include "UniqueFd.h"

namespace voxtal {
namespace {

using Clock = std::chrono::steady_clock;

// Owns the connection's descriptor; whatever happens, it is closed on the way out.
class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // A send that failed (or gave up waiting) aborts the connection with a reset rather than
    // closing it in order: a server that has not yet handled the request then drops it
    // instead of counting a vote the pupil was told had failed, and would send again.
    ~Connection() {
        if (!fd_) return;
        const linger abort{1, 0};
        ::setsockopt(fd_.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }

    bool Open() {
        fd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        return static_cast<bool>(fd_);
    }
    int Fd() const { return fd_.Get(); }

    // Reads what has already arrived, so closing does not turn into a reset that could drop
    // the server's last unread bytes, then closes. The reading is bounded: a server that keeps
    // sending must not hold the window. False when closing fails.
    bool Close() {
        char sink[4096];
        for (std::size_t drained = 0; drained < kMaxCloseDrain;) {
            const ssize_t n = ::recv(fd_.Get(), sink, sizeof sink, MSG_DONTWAIT);
            if (n <= 0) break;
            drained += static_cast<std::size_t>(n);
        }
        return fd_.Close();
    }

private:
    UniqueFd fd_;
};

// Event handling between the waits, and the question whether to give up.
class Pump {
public:
    explicit Pump(const SendOptions& options) : options_(options) {}

    // Handles pending events; false when the send is to be abandoned.
    bool Step() {
        if (options_.processEvents) {
            options_.processEvents();
        } else if (QCoreApplication::instance()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        return !(options_.abandoned && options_.abandoned());
    }

private:
    const SendOptions& options_;
};

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

// Waits up to stepMs for the events on fd; false on a poll failure.
bool WaitFor(int fd, short events, int stepMs, short& revents) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, stepMs);
    if (n < 0) {
        revents = 0;
        return errno == EINTR;
    }
    revents = n > 0 ? p.revents : 0;
    return true;
}

// The time a read or write may wait on the network. Only the waits themselves are charged:
// the event handling between them can run a modal box (the About box, the close question)
// for as long as the user keeps it open, and that time is not the server's.
class WaitBudget {
public:
    explicit WaitBudget(int32_t ms) : left_(std::chrono::milliseconds(std::max(ms, 0))) {}

    bool Spent() const { return left_ <= Clock::duration::zero(); }

    // Waits for the events on fd for at most one slice of the time left.
    bool Wait(int fd, short events, int sliceMs, short& revents) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(left_).count();
        const int step = static_cast<int>(std::min<decltype(left)>(left, sliceMs));
        const auto start = Clock::now();
        const bool ok = WaitFor(fd, events, step, revents);
        left_ -= Clock::now() - start;
        return ok;
    }

private:
    Clock::duration left_;
};

std::optional<in_addr> SystemResolve(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    const in_addr address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return address;
}

// A name lookup on a thread of its own. The thread holds a share of the outcome, so a send
// that stops waiting (the window is closing, the time is up) leaves without it: a resolver
// that never answers holds up neither the window nor the program's end.
class Lookup {
public:
    static std::shared_ptr<Lookup> Start(std::string name, const SendOptions& options) {
        auto lookup = std::make_shared<Lookup>();
        auto resolve = options.resolve ? options.resolve : SystemResolve;
        std::thread([lookup, resolve = std::move(resolve), name = std::move(name)] {
            std::optional<in_addr> address;
            try {
                address = resolve(name);
            } catch (...) {
            }
            std::lock_guard lock(lookup->mutex_);
            lookup->address_ = address;
            lookup->done_ = true;
            lookup->finished_.notify_all();
        }).detach();
        return lookup;
    }

    // Waits up to stepMs for the outcome; true once it is there.
    bool Wait(int stepMs, std::optional<in_addr>& address) {
        std::unique_lock lock(mutex_);
        if (!finished_.wait_for(lock, std::chrono::milliseconds(stepMs), [this] { return done_; }))
            return false;
        address = address_;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::optional<in_addr> address_;
};

// The server's address: a literal at once, a name looked up while the events are handled in
// steps, as during the connection attempt.
bool ResolveIPv4(const QString& host, uint16_t port, const SendOptions& options, Pump& pump,
                 sockaddr_in& address) {
    const QByteArray name = host.toUtf8();
    if (name.contains('\0')) return false;
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, name.constData(), &address.sin_addr) == 1) return true;

    const auto lookup = Lookup::Start(name.toStdString(), options);
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(std::max(options.connectTimeoutMs, 0));
    for (;;) {
        const int left = MillisecondsLeft(deadline);
        std::optional<in_addr> found;
        if (lookup->Wait(std::min(left, kConnectStepMs), found)) {
            if (!found) return false;
            address.sin_addr = *found;
            return true;
        }
        if (left == 0) return false;
        if (!pump.Step()) return false;
    }
}

// The connection attempt, waited for in steps with the events handled after each. Whether
// the attempt has completed is looked at before its time is taken as up.
bool ConnectStepwise(Connection& conn, const sockaddr_in& address, int32_t timeoutMs, Pump& pump) {
    if (::connect(conn.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    if (errno != EINPROGRESS && errno != EINTR) return false;

    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        const int left = MillisecondsLeft(deadline);
        short revents = 0;
        if (!WaitFor(conn.Fd(), POLLOUT, std::min(left, kConnectStepMs), revents)) return false;
        if (revents == 0 && left == 0) return false;
        if (!pump.Step()) return false;
        if (revents != 0) {
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(conn.Fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
            return error == 0;
        }
    }
}

bool WriteAll(Connection& conn, const std::string& bytes, WaitBudget& budget, Pump& pump) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(conn.Fd(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (budget.Spent()) return false;
        short revents = 0;
        if (!budget.Wait(conn.Fd(), POLLOUT, kReadSliceMs, revents)) return false;
        if (!pump.Step()) return false;
    }
    return pump.Step();
}

// One reply line: the bytes before the first LF, one CR before it dropped. Fails on end of
// stream before the LF and on a line over the limit. Whatever has arrived is read before the
// time is taken as up, so a reply that came in while a modal box was open still counts.
bool ReadReplyLine(Connection& conn, WaitBudget& budget, Pump& pump, std::string& line) {
    text::LineSplitter splitter(kMaxReplyLine);
    bool complete = false;
    const auto onLine = [&](std::string_view text) {
        line.assign(text);
        complete = true;
        return false;  // one line is all the client reads
    };
    char chunk[4096];
    for (;;) {
        for (;;) {
            const ssize_t n = ::recv(conn.Fd(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                const auto result = splitter.Feed(chunk, static_cast<std::size_t>(n), onLine);
                if (complete) return true;
                if (result == text::LineSplitter::Result::TooLong) return false;
                continue;
            }
            if (n == 0) return false;  // closed before a whole line came
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        if (budget.Spent()) return false;
        short revents = 0;
        if (!budget.Wait(conn.Fd(), POLLIN, kReadSliceMs, revents)) return false;
        if (!pump.Step()) return false;
    }
}

// 7-bit ASCII: every byte above 0x7F becomes U+FFFD.
QString FromAscii7(const std::string& bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        text.append(b < 0x80 ? QChar(b) : QChar(QChar::ReplacementCharacter));
    }
    return text;
}

TSendResult Send(const QString& host, uint16_t port, int32_t grade, const SendOptions& options) {
    if (host.isEmpty() || port == 0) return srFailed;
    Pump pump(options);
    sockaddr_in address{};
    if (!ResolveIPv4(host, port, options, pump, address)) return srFailed;

    Connection conn;
    if (!conn.Open()) return srFailed;
    if (!ConnectStepwise(conn, address, options.connectTimeoutMs, pump)) return srFailed;

    // From here on the connection is closed on every path (by Close or by the destructor).
    const int32_t ioLimit =
        options.readTimeoutMs > 0 ? options.readTimeoutMs : kDefaultReadTimeoutMs;
    const QString name = options.computerName ? options.computerName() : GetLocalComputerName();
    const std::string request =
        "VOXTAL\r\n" + ToAscii7(name) + "\r\n" + ToAscii7(QString::number(grade)) + "\r\n";
    // The three lines go out together, so they travel in one segment.
    WaitBudget requestBudget(ioLimit);
    if (!WriteAll(conn, request, requestBudget, pump)) return srFailed;

    std::string reply;
    WaitBudget replyBudget(ioLimit);
    if (!ReadReplyLine(conn, replyBudget, pump, reply)) return srFailed;
    WaitBudget quitBudget(ioLimit);
    if (!WriteAll(conn, "QUIT\r\n", quitBudget, pump)) return srFailed;

    if (!conn.Close()) return srFailed;
    if (!pump.Step()) return srFailed;
    return FromAscii7(reply) == QLatin1String("OK") ? srAccepted : srOtherReply;
}

}  // namespace

std::string ToAscii7(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar unit : text)
        bytes.push_back(unit.unicode() <= 0x7F ? static_cast<char>(unit.unicode()) : '?');
    return bytes;
}

TSendResult SendVote(const QString& host, uint16_t port, int32_t grade,
                     const SendOptions& options) {
    try {
        return Send(host, port, grade, options);
    } catch (...) {
        return srFailed;
    }
}

}  // namespace voxtal
