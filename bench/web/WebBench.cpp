// Load on the web pages: a fixed number of connections, each sending one request with
// "Connection: close", reading the answer to the end and starting over at once, as browsers
// and wrk do. Every answer is compared byte for byte with the first one. Against the web
// server of this process the vote counters and the log are checked as well.
//
//   voxtal_bench_web [--seconds S] [--connections N] [--server-threads T] [--server HOST:PORT]
//                    [--phones N]
//   voxtal_bench_web --serve-only PORT SECONDS [--server-threads T]
//
// Without --server a web server with the default settings (T event-loop threads, by default
// the web server's own choice of one; 0 means one per core) is started in this process on a free
// port. Exit status 1 when an answer was wrong or missing or a vote was lost; the figures are
// printed beside their targets either way. With --serve-only the process only runs that web server,
// for another load tool such as wrk, and prints the vote counters and log size when the time is up.
//
// Then, when nginx is installed (make bench installs it), the voting page once more against
// nginx with one worker process serving a file with exactly the bytes of our page, on a free
// loopback port with a configuration of its own, our server a process of its own as well: our
// CPU per answer must be at most 0.85 times its, and our rate at least 1.2 times its.
//
// Then a lecture hall (in this process only): --phones N phones (500) arrive evenly over 5 s,
// behind one address with IsOneIPOneVoice=1, and each loads the phone page with its three
// pictures (in parallel, as a browser does), votes with the token the page gave, and taps
// once more.
// Every first vote must be counted and every second one refused; the round trips of the votes
// give the p99.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Config.h"
#include "CpuTime.h"
#include "DeviceTokens.h"
#include "VoteCore.h"
#include "WebPages.h"
#include "WebServer.h"

namespace {

using voxtal::bench::ProcessCpuSeconds;
using voxtal::bench::ThreadCpuSeconds;

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Options {
    double seconds = 5.0;
    int connections = 50;
    std::string host = "127.0.0.1";
    uint16_t port = 0;           // 0: a web server in this process
    unsigned serverThreads = 1;  // of the web server in this process (its default); 0: one per core
    double serveOnly = 0;        // > 0: only serve on servePort for that many seconds
    uint16_t servePort = 0;
    int phones = 500;
};

// The rates are printed for information: what they reach depends on the machine; the speed
// targets are ratios to nginx measured in the same run (below).
struct Scenario {
    const char* name;
    const char* path;
    bool vote;
};

constexpr Scenario kScenarios[] = {
    {"voting page", "/", false},
    {"vote", "/m5.htm", true},
    {"picture", "/img5.png", false},
};
constexpr double kTargetP99Ms = 10.0;
constexpr double kWarmUpSeconds = 0.5;

std::string RequestText(const char* path) {
    return std::string("GET ") + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: voxtal-bench\r\nConnection: close\r\n\r\n";
}

// One request on a fresh connection, synchronously: the reference answer.
std::string FetchOnce(const tcp::endpoint& server, const std::string& request) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(server);
    asio::write(socket, asio::buffer(request));
    std::string answer;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
}

struct Results {
    uint64_t answered = 0;  // complete and correct answers in the measured time
    uint64_t all = 0;       // complete and correct answers, warm-up included
    uint64_t failures = 0;  // refused, broken or different answers
    std::vector<uint32_t> latencyUs;
};

// The connections are driven straight on epoll with as few system calls as a request allows
// (socket, connect, send, two reads, close), so that the load generator takes as little of
// the machine's time as possible from the server it measures.
class Load {
public:
    Load(const tcp::endpoint& server, const std::string& request, const std::string& expected,
         Clock::time_point measureFrom, Clock::time_point until, Results& results,
         std::size_t compareFrom)
        : request_(request),
          expected_(expected),
          compareFrom_(compareFrom),
          measureFrom_(measureFrom),
          until_(until),
          results_(results) {
        std::memcpy(&address_, server.data(), sizeof address_);
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) throw std::runtime_error("epoll_create1");
    }
    ~Load() { ::close(epoll_); }

    void Run(int connections) {
        slots_.resize(static_cast<std::size_t>(connections));
        for (Slot& slot : slots_) {
            slot.buffer.resize(expected_.size() + 1024);
            Start(slot);
        }
        std::vector<epoll_event> events(static_cast<std::size_t>(connections));
        while (active_ > 0) {
            const int n =
                ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 1000);
            for (int i = 0; i < n; ++i)
                OnEvent(*static_cast<Slot*>(events[static_cast<std::size_t>(i)].data.ptr),
                        events[static_cast<std::size_t>(i)].events);
        }
    }

private:
    struct Slot {
        int fd = -1;
        bool sent = false;
        std::size_t received = 0;
        Clock::time_point started;
        std::vector<char> buffer;
    };

    void Start(Slot& slot) {
        const Clock::time_point now = Clock::now();
        if (now >= until_) return;
        slot.started = now;
        slot.sent = false;
        slot.received = 0;
        slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (slot.fd < 0) throw std::runtime_error("socket");
        ++active_;
        if (::connect(slot.fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) !=
                0 &&
            errno != EINPROGRESS)
            return End(slot, false);
        // Edge-triggered: one registration serves the connect, the answer and the close.
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        ev.data.ptr = &slot;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, slot.fd, &ev) != 0) return End(slot, false);
    }

    void OnEvent(Slot& slot, uint32_t events) {
        if (!slot.sent) {
            if (events & EPOLLERR) return End(slot, false);
            if (!(events & EPOLLOUT)) return;
            const ssize_t n = ::send(slot.fd, request_.data(), request_.size(), MSG_NOSIGNAL);
            if (n != static_cast<ssize_t>(request_.size())) return End(slot, false);
            slot.sent = true;
            // The answer cannot be there yet: wait for it instead of asking in vain.
            if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP))) return;
        }
        for (;;) {
            if (slot.received == slot.buffer.size()) return End(slot, false);  // too long
            const ssize_t n = ::recv(slot.fd, slot.buffer.data() + slot.received,
                                     slot.buffer.size() - slot.received, 0);
            if (n > 0) {
                slot.received += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0) return End(slot, true);  // the server closed after its answer
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            return End(slot, false);
        }
    }

    void End(Slot& slot, bool closedByServer) {
        ::close(slot.fd);  // also leaves the epoll set
        slot.fd = -1;
        --active_;
        const bool correct =
            closedByServer && slot.received == expected_.size() &&
            std::memcmp(slot.buffer.data() + compareFrom_, expected_.data() + compareFrom_,
                        slot.received - compareFrom_) == 0;
        if (!correct) {
            ++results_.failures;
        } else {
            ++results_.all;
            if (slot.started >= measureFrom_) {
                ++results_.answered;
                results_.latencyUs.push_back(
                    static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              Clock::now() - slot.started)
                                              .count()));
            }
        }
        Start(slot);
    }

    const std::string& request_;
    const std::string& expected_;
    // Bytes before this may differ from the expected ones (a date in another server's head).
    const std::size_t compareFrom_;
    const Clock::time_point measureFrom_;
    const Clock::time_point until_;
    Results& results_;
    sockaddr_in address_{};
    int epoll_ = -1;
    int active_ = 0;
    std::vector<Slot> slots_;
};

Results Run(const Options& options, const tcp::endpoint& server, const std::string& request,
            const std::string& expected, std::size_t compareFrom = 0) {
    Results results;
    const Clock::time_point measureFrom =
        Clock::now() +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kWarmUpSeconds));
    const Clock::time_point until =
        measureFrom +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    Load(server, request, expected, measureFrom, until, results, compareFrom)
        .Run(options.connections);
    return results;
}

double Percentile(std::vector<uint32_t>& values, double fraction) {
    if (values.empty()) return 0;
    const std::size_t k = std::min(
        values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k] / 1000.0;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue) {
            options.seconds = std::atof(argv[++i]);
        } else if (arg == "--connections" && hasValue) {
            options.connections = std::atoi(argv[++i]);
        } else if (arg == "--server-threads" && hasValue) {
            options.serverThreads = static_cast<unsigned>(std::atoi(argv[++i]));
        } else if (arg == "--serve-only" && i + 2 < argc) {
            options.servePort = static_cast<uint16_t>(std::atoi(argv[++i]));
            options.serveOnly = std::atof(argv[++i]);
        } else if (arg == "--phones" && hasValue) {
            options.phones = std::atoi(argv[++i]);
        } else if (arg == "--server" && hasValue) {
            const std::string value = argv[++i];
            const std::size_t colon = value.rfind(':');
            if (colon == std::string::npos) return false;
            options.host = value.substr(0, colon);
            options.port = static_cast<uint16_t>(std::atoi(value.c_str() + colon + 1));
        } else {
            return false;
        }
    }
    return options.seconds > 0 && options.connections > 0 && options.phones > 0;
}

// ---- against nginx ----

constexpr double kTargetNginxRatio = 1.2;
constexpr double kTargetNginxCpuRatio = 0.85;
constexpr const char* kNginx = "/usr/sbin/nginx";

// A port no one listens on now (the system's choice for a socket bound to 0).
uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool Accepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// nginx in the foreground, one process, serving body as "/"; stopped when this ends.
class Nginx {
public:
    explicit Nginx(const std::string& body) {
        char pattern[] = "/tmp/voxtal-bench-nginx-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        dir_ = pattern;
        std::ofstream(dir_ / "index.html", std::ios::binary) << body;
        port_ = FreePort();
        const std::string d = dir_.string();
        std::ofstream(dir_ / "nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "error_log " << d << "/error.log;\npid " << d << "/nginx.pid;\n"
            << "events { worker_connections 4096; }\n"
            << "http {\n  access_log off;\n  client_body_temp_path " << d << ";\n"
            << "  proxy_temp_path " << d << ";\n  fastcgi_temp_path " << d << ";\n"
            << "  uwsgi_temp_path " << d << ";\n  scgi_temp_path " << d << ";\n"
            << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << d << ";\n"
            << "    location = / { default_type text/html; try_files /index.html =404; }\n"
            << "  }\n}\n";
        const std::string conf = (dir_ / "nginx.conf").string();
        const std::string log = (dir_ / "error.log").string();
        const char* args[] = {kNginx,      "-p", d.c_str(),    "-e",
                              log.c_str(), "-c", conf.c_str(), nullptr};
        if (::posix_spawn(&pid_, kNginx, nullptr, nullptr, const_cast<char**>(args), environ) !=
            0) {
            pid_ = -1;
            return;
        }
        const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
        while (!Accepts(port_) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Nginx() {
        if (pid_ > 0) {
            ::kill(pid_, SIGQUIT);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    bool Running() const { return pid_ > 0 && Accepts(port_); }
    uint16_t Port() const { return port_; }
    pid_t Pid() const { return pid_; }

private:
    std::filesystem::path dir_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// Our web server with the default settings as a process of its own (this program with
// --serve-only), so that its CPU is read from /proc as nginx's is; stopped when this ends.
class OwnServer {
public:
    OwnServer() {
        char exe[4096] = {};
        if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return;
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const char* args[] = {exe, "--serve-only", "0", "86400", nullptr};
        if (::posix_spawn(&pid_, exe, &actions, nullptr, const_cast<char**>(args), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // "serving on 127.0.0.1:PORT for S s"
        std::string line;
        char c;
        while (pid_ > 0 && line.size() < 200 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        const std::size_t colon = line.rfind(':');
        if (colon != std::string::npos) port_ = static_cast<uint16_t>(std::atoi(&line[colon + 1]));
    }
    ~OwnServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool Running() const { return pid_ > 0 && port_ != 0 && Accepts(port_); }
    uint16_t Port() const { return port_; }
    pid_t Pid() const { return pid_; }

private:
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Our voting page against nginx serving the same bytes, each server a process of its own:
// the CPU each spends per answer, and the rates; false only for wrong answers.
bool CompareWithNginx(const Options& options, bool& targetMet) {
    targetMet = false;
    if (::access(kNginx, X_OK) != 0) {
        std::printf("against nginx: not installed, skipped\n");
        return true;
    }
    OwnServer own;
    if (!own.Running()) {
        std::printf("against nginx: our server process did not start\n");
        return false;
    }
    const std::string request = RequestText("/");
    const tcp::endpoint ours(asio::ip::address_v4::loopback(), own.Port());
    const std::string ourAnswer = FetchOnce(ours, request);
    const std::size_t bodyAt = ourAnswer.find("\r\n\r\n");
    if (bodyAt == std::string::npos) return false;
    Nginx nginx(ourAnswer.substr(bodyAt + 4));
    if (!nginx.Running()) {
        std::printf("against nginx: it did not start, skipped\n");
        return true;
    }
    const tcp::endpoint theirs(asio::ip::address_v4::loopback(), nginx.Port());
    const std::string theirAnswer = FetchOnce(theirs, request);
    const std::size_t theirBody = theirAnswer.find("\r\n\r\n");
    if (theirBody == std::string::npos ||
        theirAnswer.substr(theirBody) != ourAnswer.substr(bodyAt)) {
        std::fprintf(stderr, "nginx answers other bytes:\n%s\n", theirAnswer.c_str());
        return false;
    }
    // Three rounds taking turns, and the median of each figure, so that a passing load on the
    // machine hurts both alike. CPU is each server process's user+system time over its run.
    std::vector<double> ourRates, theirRates, ourCpu, theirCpu;
    uint64_t failures = 0;
    const auto perAnswerUs = [](double seconds, uint64_t answers) {
        return answers ? seconds * 1e6 / static_cast<double>(answers) : 0.0;
    };
    for (int round = 0; round < 3; ++round) {
        const double our0 = ProcessCpuSeconds(own.Pid());
        const Results a = Run(options, ours, request, ourAnswer);
        ourCpu.push_back(perAnswerUs(ProcessCpuSeconds(own.Pid()) - our0, a.all));
        // Its head carries the date: only the length of the answer and its body must match.
        const double their0 = ProcessCpuSeconds(nginx.Pid());
        const Results b = Run(options, theirs, request, theirAnswer, theirBody);
        theirCpu.push_back(perAnswerUs(ProcessCpuSeconds(nginx.Pid()) - their0, b.all));
        ourRates.push_back(static_cast<double>(a.answered) / options.seconds);
        theirRates.push_back(static_cast<double>(b.answered) / options.seconds);
        failures += a.failures + b.failures;
    }
    const double ourRate = Median(ourRates), theirRate = Median(theirRates);
    const double rateRatio = theirRate > 0 ? ourRate / theirRate : 0;
    const double cpuRatio = Median(theirCpu) > 0 ? Median(ourCpu) / Median(theirCpu) : 0;
    const bool rateMet = rateRatio >= kTargetNginxRatio;
    const bool cpuMet = cpuRatio > 0 && cpuRatio <= kTargetNginxCpuRatio;
    targetMet = rateMet && cpuMet;
    std::printf(
        "against nginx (1 worker, same bytes), GET / with Connection: close, %d connections,\n"
        "each server a process of its own, medians of 3 rounds%s\n",
        options.connections, failures ? ": WRONG ANSWERS" : "");
    std::printf(
        "  server CPU per answer: ours %.1f us, nginx %.1f us, ratio %.3f (target <= %.2f): "
        "%s\n",
        Median(ourCpu), Median(theirCpu), cpuRatio, kTargetNginxCpuRatio, cpuMet ? "ok" : "missed");
    std::printf("  answers: ours %.0f req/s, nginx %.0f req/s, ratio %.2f (target >= %.1f): %s\n",
                ourRate, theirRate, rateRatio, kTargetNginxRatio, rateMet ? "ok" : "missed");
    return failures == 0;
}

// ---- the lecture hall ----

constexpr double kHallSeconds = 5.0;
constexpr double kHallTargetP99Ms = 20.0;

// One request on a fresh connection, blocking; the whole answer or "" when it failed.
std::string Exchange(const tcp::endpoint& server, const std::string& request) {
    try {
        return FetchOnce(server, request);
    } catch (const std::exception&) {
        return {};
    }
}

std::string Body(const std::string& answer) {
    const std::size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

std::string DeviceToken(const std::string& answer) {
    const std::string key = "\r\nSet-Cookie: voxtal_device=";
    const std::size_t at = answer.find(key);
    return at == std::string::npos
               ? std::string()
               : answer.substr(at + key.size(), voxtal::DeviceTokens::kTokenSize);
}

struct Phone {
    bool loaded = false;   // page and pictures as expected
    bool counted = false;  // the first tap said "counted"
    bool refused = false;  // the second tap said "already voted"
    uint32_t voteUs[2] = {0, 0};
};

void RunPhone(const tcp::endpoint& server, int grade, const std::string& page,
              const std::array<std::string, 3>& pictures, Phone& phone) {
    const auto get = [](const std::string& path) {
        return "GET " + path +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: voxtal-bench phone\r\n"
               "Connection: close\r\n\r\n";
    };
    std::string pageAnswer = Exchange(server, get("/p"));
    std::array<std::string, 3> pictureAnswers;
    {
        std::vector<std::thread> loaders;
        for (int g = 3; g <= 5; ++g)
            loaders.emplace_back([&, g] {
                pictureAnswers[static_cast<std::size_t>(g - 3)] =
                    Exchange(server, get(voxtal::WebPages::PhonePicturePath(g)));
            });
        for (std::thread& t : loaders) t.join();
    }
    phone.loaded = Body(pageAnswer) == page;
    for (std::size_t i = 0; i < 3; ++i)
        phone.loaded = phone.loaded && Body(pictureAnswers[i]) == pictures[i];

    const std::string counted = voxtal::WebPages::CountedText(grade);
    const std::string refused = voxtal::WebPages::AgainText(grade);
    // The page gave the token the votes need.
    const std::string token = DeviceToken(pageAnswer);
    if (token.size() != voxtal::DeviceTokens::kTokenSize) return;
    for (int tap = 0; tap < 2; ++tap) {
        const std::string request = "POST /p/vote/" + std::to_string(grade) +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                                    "Cookie: voxtal_device=" +
                                    token + "\r\nConnection: close\r\n\r\n";
        const Clock::time_point start = Clock::now();
        const std::string answer = Exchange(server, request);
        phone.voteUs[tap] = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
        if (tap == 0) {
            phone.counted = Body(answer) == counted;
        } else {
            phone.refused = Body(answer) == refused && DeviceToken(answer) == token;
        }
    }
}

// Returns true when every vote was counted once.
bool RunLectureHall(int phones, bool& targetMet) {
    voxtal::VoteCore core;
    voxtal::ServerConfig config;
    voxtal::SetDefaultConfig(config);
    config.IsOneIPOneVoice = true;
    core.SetOneIPOneVoice(true);
    // Every phone of the hall behind the one address counts.
    config.MaxDevicesPerAddress = phones;
    core.SetMaxDevicesPerAddress(phones);
    voxtal::WebServer web(core, config);
    web.SetPort(0);
    web.Activate();
    const tcp::endpoint server(asio::ip::address_v4::loopback(), web.LocalPort());

    // The comment field is hidden until a vote counts (comments are on by default).
    const std::string page = voxtal::WebPages::PhonePageText(
        config.Hint5, config.Hint4, config.Hint3, {},
        config.AskWhy ? voxtal::WebPages::WhyField::Hidden : voxtal::WebPages::WhyField::None);
    std::array<std::string, 3> pictures;
    for (int g = 3; g <= 5; ++g)
        pictures[static_cast<std::size_t>(g - 3)] = Body(
            FetchOnce(server, "GET /img" + std::to_string(g) +
                                  ".png HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));

    // Each phone on a thread of its own, started at its arrival time: phones that are still
    // loading when the next arrive overlap as they would in the hall.
    std::vector<Phone> results(static_cast<std::size_t>(phones));
    std::vector<std::thread> threads;
    threads.reserve(results.size());
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < phones; ++i) {
        const Clock::time_point arrival =
            start + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(kHallSeconds * i / phones));
        std::this_thread::sleep_until(arrival);  // pacing the arrivals, not synchronisation
        threads.emplace_back([&, i] {
            RunPhone(server, 5 - i % 3, page, pictures, results[static_cast<std::size_t>(i)]);
        });
    }
    for (std::thread& t : threads) t.join();
    const double tookSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    web.Deactivate();

    std::vector<uint32_t> voteUs;
    int loaded = 0, counted = 0, refused = 0;
    for (const Phone& p : results) {
        loaded += p.loaded;
        counted += p.counted;
        refused += p.refused;
        voteUs.push_back(p.voteUs[0]);
        voteUs.push_back(p.voteUs[1]);
    }
    const voxtal::VoteCore::Counts counts = core.Snapshot();
    const int64_t total = int64_t{counts[0]} + counts[1] + counts[2];
    const bool once = loaded == phones && counted == phones && refused == phones &&
                      total == phones && core.DeviceCount() == static_cast<std::size_t>(phones) &&
                      core.LogLineCount() == static_cast<std::size_t>(2 * phones);
    const double p50 = Percentile(voteUs, 0.50);
    const double p99 = Percentile(voteUs, 0.99);
    std::printf(
        "lecture hall: %d phones arriving over %.0f s, done in %.1f s, one address, "
        "IsOneIPOneVoice=1\n",
        phones, tookSeconds, kHallSeconds);
    std::printf(
        "  pages and pictures loaded %d of %d; votes counted %lld of %d (target: every one, "
        "once), second taps refused %d of %d: %s\n",
        loaded, phones, static_cast<long long>(total), phones, refused, phones,
        once ? "ok" : "VOTES WRONG");
    std::printf("  vote round trip p50 %.2f ms, p99 %.2f ms (target <= %.0f): %s\n", p50, p99,
                kHallTargetP99Ms, p99 <= kHallTargetP99Ms ? "ok" : "missed");
    targetMet = p99 <= kHallTargetP99Ms;
    return once;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--seconds S] [--connections N] [--server-threads T] "
                     "[--server HOST:PORT] [--phones N]\n"
                     "       %s --serve-only PORT SECONDS [--server-threads T]\n",
                     argv[0], argv[0]);
        return 2;
    }

    voxtal::VoteCore core;
    voxtal::ServerConfig config;
    voxtal::SetDefaultConfig(config);
    std::optional<voxtal::WebServer> web;
    if (options.serveOnly > 0) {
        web.emplace(core, config, options.serverThreads);
        web->SetPort(options.servePort);
        web->Activate();
        std::printf("serving on 127.0.0.1:%u for %.0f s\n", web->LocalPort(), options.serveOnly);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::duration<double>(options.serveOnly));
        web->Deactivate();
        const voxtal::VoteCore::Counts counts = core.Snapshot();
        std::printf("votes counted: grade 5 %d, grade 4 %d, grade 3 %d; log lines %zu\n", counts[2],
                    counts[1], counts[0], core.LogLineCount());
        return 0;
    }
    if (options.port == 0) {
        web.emplace(core, config, options.serverThreads);
        web->SetPort(0);
        web->Activate();
        options.port = web->LocalPort();
    }
    const tcp::endpoint server(asio::ip::make_address(options.host), options.port);

    std::printf("web pages: %d connections, Connection: close, %.1f s per path, server %s:%u%s\n",
                options.connections, options.seconds, options.host.c_str(), options.port,
                web ? " (in this process)" : "");
    std::printf("%-12s %-10s %10s %10s %9s %9s %9s %8s  %s\n", "answer", "path", "req/s", "target",
                "p50 ms", "p99 ms", "target", "errors", "result");

    bool correct = true;
    bool targetsMet = true;
    uint64_t votesAnswered = 0;
    for (const Scenario& scenario : kScenarios) {
        const std::string request = RequestText(scenario.path);
        std::string expected;
        try {
            expected = FetchOnce(server, request);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cannot reach the server: %s\n", e.what());
            return 1;
        }
        if (expected.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) {
            std::fprintf(stderr, "unexpected answer to %s:\n%s\n", scenario.path, expected.c_str());
            return 1;
        }
        Results results = Run(options, server, request, expected);
        if (scenario.vote) votesAnswered += results.all + 1;  // the reference request voted too

        const double rate = static_cast<double>(results.answered) / options.seconds;
        const double p50 = Percentile(results.latencyUs, 0.50);
        const double p99 = Percentile(results.latencyUs, 0.99);
        const bool met = p99 <= kTargetP99Ms;
        targetsMet = targetsMet && met;
        correct = correct && results.failures == 0;
        std::printf("%-12s %-10s %10.0f %10s %9.2f %9.2f %9s %8llu  %s\n", scenario.name,
                    scenario.path, rate, "(info)", p50, p99, "<= 10",
                    static_cast<unsigned long long>(results.failures),
                    results.failures ? "WRONG ANSWERS"
                    : met            ? "ok"
                                     : "missed");
    }

    if (web) {
        bool nginxMet = false;
        correct = CompareWithNginx(options, nginxMet) && correct;
        targetsMet = targetsMet && nginxMet;
        web->Deactivate();
        const voxtal::VoteCore::Counts counts = core.Snapshot();
        const std::size_t logged = core.LogLineCount();
        const bool votesKept = static_cast<uint64_t>(counts[2]) == votesAnswered &&
                               logged == votesAnswered && counts[0] == 0 && counts[1] == 0;
        std::printf("votes: answered %llu, counted %d, logged %zu: %s\n",
                    static_cast<unsigned long long>(votesAnswered), counts[2], logged,
                    votesKept ? "ok" : "VOTES LOST");
        correct = correct && votesKept;
    }
    if (web) {
        bool hallMet = false;
        correct = RunLectureHall(options.phones, hallMet) && correct;
        targetsMet = targetsMet && hallMet;
    }
    std::printf("result: %s\n", !correct     ? "FAILED (wrong answers or lost votes)"
                                : targetsMet ? "all targets met"
                                             : "correct, some targets missed");
    return correct ? 0 : 1;
}
